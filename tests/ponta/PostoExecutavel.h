#pragma once
// Um posto de verdade numa pasta temporaria: o executavel frentix, a
// libduravantec.so e o duravantec-sim copiados lado a lado, o banco, o
// caminho.ini, o KalvaneECF.INI e um cenario do simulador sem demonstracao.
// O programa roda como processo filho (plataforma offscreen).
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class TConexao;

class PostoExecutavel {
public:
    // servidor=true: o caminho.ini aponta para localhost:<banco> (servidor
    // Firebird em 127.0.0.1) com a senha do SYSDBA do servidor.
    explicit PostoExecutavel(bool servidor = false);
    ~PostoExecutavel();

    QTemporaryDir Pasta;
    QString Banco;        // arquivo do banco
    QString CaminhoBanco; // como vai no CAMINHO do caminho.ini
    QString Usuario;
    QString Senha;

    QString Caminho(const QString& arquivo) const { return Pasta.filePath(arquivo); }
    // Liga uma conexao do teste (a retaguarda, um leitor) ao banco do posto.
    void Conecta(TConexao& cn) const;
    void EscreveOpcoes(const QString& usaFid);
    QProcessEnvironment Ambiente() const;
    // A janela do programa roda neste processo: o simulador, a pasta do
    // executavel e a pasta corrente passam a ser as do posto.
    void UsaNesteProcesso() const;

    // Roda o duravantec-sim da pasta do posto; devolve a saida.
    QString Sim(const QStringList& argumentos) const;
    // Valor do arquivo de estado do simulador (secao, chave).
    QString Estado(const QString& secao, const QString& chave) const;
    int Chamadas(const QString& entrada) const;
    int NaFila() const;

    // Daqui em diante o programa e o frentix-captura (o servico, sem tela),
    // copiado para a pasta do posto ao lado dos outros.
    void UsaServico();
    // Inicia o programa e espera a porta serial aberta por ele.
    void Inicia();
    bool Rodando() const;
    // O pid do programa (0 sem programa rodando).
    qint64 Pid() const;
    // SIGTERM (o programa fecha a janela como o "Sair"); devolve se ele
    // terminou dentro do prazo.
    bool Termina(int prazoMs);
    // SIGKILL: como uma queda de energia.
    void Mata();
    // So lanca o processo, sem esperar a porta (partidas que param antes).
    void Lanca();
    // Lanca pelo lancador do pacote (pacotes/frentix) apontado para a pasta do
    // posto: o programa e filho dele e volta quando cai ou pede para recomecar.
    void LancaPeloLancador();
    // "frentix-posto situacao" sobre a pasta do posto: codigo de saida e a linha.
    QPair<int, QString> Situacao() const;
    // Manda o sinal ao programa.
    void Sinal(int sinal);
    // Espera o fim; false no prazo vencido.
    bool EsperaFim(int prazoMs);
    // Fim normal (nao morto por sinal) e o codigo de saida.
    bool SaiuNormal() const;
    int CodigoDeSaida() const;
    QString SaidaDoPrograma() const { return Saida; }
    // Espera o trecho na saida do programa (a caixa que ele abriu, por exemplo);
    // false no prazo vencido ou com o programa parado.
    bool EsperaNaSaida(const QString& trecho, int prazoMs);

    // Linhas de todos os LogFrentix* da pasta, em ordem de arquivo.
    QStringList LinhasDoLog() const;
    QStringList LogErros() const;
    // Espera um tick terminar por inteiro: leitura e espelho do status feitos.
    // So vale com visualizastatusbomba = 'S' (a chamada LeStatus fecha o tick).
    // minimoDeLeituras conta as leituras desde o ultimo Inicia.
    bool EsperaFimDeTick(int minimoDeLeituras, int prazoMs) const;

    // Ambiente do programa (vazio: o do posto); os testes mudam antes de Inicia/Lanca.
    QProcessEnvironment AmbientePrograma;

private:
    QString Executavel = QStringLiteral("frentix");
    int BaseLeituras = 0;
    int BaseStatus = 0;
    int Leituras() const;
    void Espera(int ms) const;
    void ColheSaida();
    std::unique_ptr<QProcess> Programa;
    QString Saida;
};

// Primeira coluna da primeira linha do select como inteiro; -1 sem linhas.
int Inteiro(TConexao& cn, const QString& sql);
// Linhas do MvAbast vistas por uma conexao nova; -1 sem banco.
int Gravados(const PostoExecutavel& posto);

// O servidor Firebird em 127.0.0.1 dos testes que o param.
bool Ouvindo();
// Manda o sinal ao guardiao e ao servidor e espera a porta fechar.
void ParaServidor(const char* sinal);
// Sobe o servidor e espera ele aceitar conexoes.
void SobeServidor();
// Qualquer que seja o fim do teste, o servidor volta para os outros.
struct GuardaServidor {
    ~GuardaServidor() {
        if (!Ouvindo())
            SobeServidor();
    }
};
