#pragma once
// Nucleo da janela principal, sem widgets: dono da conexao, dos conjuntos de
// dados, do driver do concentrador e do timer de leitura. A janela TMenuPrin
// so mostra o que este objeto avisa por sinais; os testes dirigem este objeto.
#include "capture/Captura.h"
#include "capture/Log.h"
#include "common/Banco.h"
#include "driver/ClassConcentrador.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

// Resultado da partida (passos 1 a 11).
// Interrompida: um sinal de fim chegou durante a partida (fim normal).
enum class ResultadoPartida { Ok, NaoConfigurado, Falhou, Interrompida };

class TComunicador : public QObject {
    Q_OBJECT
public:
    explicit TComunicador(QObject* pai = nullptr);
    ~TComunicador() override;

    // ---------------------------------------------------------- conexao
    TConexao CnKalvane;
    // Parametros do componente de banco por alias (nunca aberto).
    QStringList DbKalvaneParams{QStringLiteral("USER NAME=SYSDBA"), QStringLiteral("PASSWORD=quillfern")};
    TConsulta ParaPosto;
    TConsulta SequenciaAbast;

private:
    std::unique_ptr<TLogOperacao> LogOperacao;

public:
    // Captura com os conjuntos de dados da janela; os nomes de sempre apontam para ela.
    TCaptura Captura{CnKalvane, ParaPosto, SequenciaAbast, *LogOperacao};
    TConsulta& Bombas = Captura.Bombas;
    TConsulta& ValidaID = Captura.ValidaID;
    TConsulta& MvAbast = Captura.MvAbast;

    bool TentaAbrirConexao();
    void AbreConexao();
    int SequenciaAtual() { return Captura.SequenciaAtual(); }
    // Da a conexao a todos os conjuntos de dados deste objeto.
    void AssociaConexao();
    static QString TextoSqlParaPosto();

    // ---------------------------------------------------------- partida
    bool& UsaFid = Captura.UsaFid;
    bool& SequenciaAlterada = Captura.SequenciaAlterada;
    QString Versao;
    QString& CanalAtual = Captura.CanalAtual;

    // Passos 2 a 11 da partida (o passo 1, limpar o log na tela, e da janela).
    // Em falha ja mostrou a caixa e gravou "Erro na inicialização: " no log de erros.
    ResultadoPartida Inicializa();
    // Para testes e para a janela: texto da ultima falha de partida.
    QString ErroPartida;

    // ---------------------------------------------------------- concentrador
    // Criado no passo 7 e nunca liberado antes do fim do processo.
    TConcentrador* Concentrador = nullptr;
    // Quem cria o driver no passo 7 (padrao: TDuravantec). Testes trocam.
    std::function<TConcentrador*()> FabricaConcentrador;
    static TConcentrador* CriaDriverPadrao();
    void IniciaConcentrador();   // passos 7 a 10
    void FinalizaConcentrador(); // parte do FormClose

    // ---------------------------------------------------------- leitura
    QTimer LeConcentrador;
    void LeConcentradorTimer();
    void AnimaStatus();
    QString StatusPainel0() const { return Painel0; }
    QString StatusPainel1() const { return Painel1; }
    void DefineStatusPainel0(const QString& texto);
    void DefineStatusPainel1(const QString& texto);

    // Segura o timer enquanto um passe de dialogo grava no banco; volta sozinho.
    void SeguraLeitura();
    void LiberaLeitura();
    bool EmTick() const { return DentroDoTick; }

    // ---------------------------------------------------------- captura
    TLogOperacao* Log() const { return LogOperacao.get(); }
    void ProcessaAbastecimento(const FuelingRecord& registro) { Captura.ProcessaAbastecimento(registro); }
    void ProcessaAbastecimentoFid(const FuelingRecordFid& registro) {
        Captura.ProcessaAbastecimentoFid(registro);
    }
    bool IdValido(int numero) { return Captura.IdValido(numero); }
    bool LocalizaBico() { return Captura.LocalizaBico(); }
    bool GravaAbastecimento(QString& hora, const QString& data, const QString& codBico,
                            const QString& descricao, const QString& codProd, const QString& grade,
                            const QString& codFid, double volume, double valor, double precoUnit,
                            double desconto, double encerrante, int numero, const QString& canal) {
        return Captura.GravaAbastecimento(hora, data, codBico, descricao, codProd, grade, codFid, volume,
                                          valor, precoUnit, desconto, encerrante, numero, canal);
    }
    static QString SqlInsereAbastecimento() { return TCaptura::SqlInsereAbastecimento(); }
    void AvancaSequencia() { Captura.AvancaSequencia(); }

    // ---------------------------------------------------------- status dos bicos
    void AtualizaStatusBicos();

    // Quanto um tick que grava ainda pode gastar lendo o proximo da fila.
    int OrcamentoDoTickMs = 200;
    // O ultimo tick parou no orcamento ainda gravando: o seguinte vem sem esperar o intervalo.
    bool Atrasado = false;

    // ---------------------------------------------------------- queda do banco
    // Desde quando a conexao caiu (invalido: conectado).
    QDateTime SemConexaoDesde;
    // Confere com um select se a conexao vive; morta, marca a queda (uma linha
    // no log de erros e o texto da barra de status). Devolve se vive.
    bool ConfereConexao(const QString& motivo);
    // Reconecta sem perguntar nada e reabre os conjuntos de dados.
    bool TentaReconectar();

signals:
    // A janela deve aparecer (caminho de erro de um abastecimento).
    void MostraJanelaPedida();
    // A janela deve fechar (fim do programa).
    void FechamentoPedido();
    void StatusMudou(int painel, const QString& texto);

private:
    void MostraCaixasAdiadas();
    QList<QPair<QString, bool>> CaixasAdiadas;
    QString StatusGravado; // letras da ultima gravacao confirmada do espelho
    QString Painel0 = QStringLiteral(" Procurando Abastecimentos");
    QString Painel1;
    int Segurando = 0;
    bool DentroDoTick = false;
    bool LeituraLigada = false;
    // Biblioteca que nao carregou na partida: fechar nao pede o FechaSerial.
    bool BibliotecaNaoCarregou = false;
};
