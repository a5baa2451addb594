#pragma once
// Log de operacao (um arquivo por dia, espelhado na tela) e log de erros.
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

// Grava uma linha no "LogErroConcentrador" da pasta do executavel.
// Erros de arquivo sobem para quem chamou.
void GravaLogErro(const QString& mensagem);
// A mesma linha quando quem chama segue de qualquer jeito (o log de erros e o
// registro, nao o trabalho): sem disco para ela, nada sobe.
void GravaLogErroSemFalha(const QString& mensagem);
// A mesma linha sem esperar mais que esperaMs pela vez (outra thread presa
// escrevendo): false quando nao gravou.
bool GravaLogErroSeLivre(const QString& mensagem, int esperaMs);

class TLogOperacao : public QObject {
    Q_OBJECT
public:
    explicit TLogOperacao(QObject* pai = nullptr) : QObject(pai) {}

    // Cabecalho de quatro linhas e o arquivo de hoje (quando existe) na tela.
    void MontaCabecalhoLog();
    void GravaLog(const QString& data, const QString& hora, const QString& codBico, double volume,
                  double valor, double precoUnit, const QString& sequencia, const QString& numero,
                  const QString& canal);

    // Conteudo espelhado dos paineis CabecalhoLog e VisualizaLog.
    QStringList CabecalhoLog() const { return Cabecalho; }
    // As ultimas LinhasNaTela linhas: o programa roda meses sem reiniciar e a
    // tela nao cresce sem fim. O total continua contando todas.
    QStringList VisualizaLog() const { return Linhas; }
    static constexpr int LinhasNaTela = 1000;
    int TotalDeLinhas() const { return Total; }
    void LimpaVisualizaLog();
    // Linha de aviso so na tela: nao vai ao arquivo do dia nem conta como abastecimento.
    void MostraAviso(const QString& texto);
    QStringList Avisos() const { return ListaAvisos; }
    // Avisos guardados: os ultimos LinhasNaTela, como a tela.
    // "Total de Abastecimentos: " + linhas do VisualizaLog (as que ja sairam da tela tambem).
    QString TextoTotal() const;

    static QString NomeArquivoDoDia(const QDate& dia);
    static QString CaminhoArquivoDoDia(const QDate& dia);
    static QString CaminhoLogErro();
    static QString MontaLinha(const QString& data, const QString& hora, const QString& codBico, double volume,
                              double valor, double precoUnit, const QString& sequencia, const QString& numero,
                              const QString& canal);
    static QStringList LinhasDoCabecalho(const QDate& dia);
    // Costura de medicao (frentix-bench): a linha do dia sem o fdatasync. O
    // programa sempre sincroniza.
    static void DefineSincronia(bool sincroniza);

signals:
    void CabecalhoMudou(const QStringList& linhas);
    // VisualizaLog trocado por inteiro (limpo ou carregado do arquivo).
    void VisualizaLogCarregado(const QStringList& linhas);
    void LinhaAdicionada(const QString& linha);
    void AvisoAdicionado(const QString& linha);
    // Equivale ao VisualizaLogChange: o texto do painel 1.
    void VisualizaLogChange(const QString& textoTotal);

private:
    QStringList Cabecalho;
    QStringList Linhas;
    int Total = 0;
    QStringList ListaAvisos;
};

// Grava o texto no arquivo como uma linha so (quebras viram " - ") com fim
// CR LF, em Windows-1252, abrindo e fechando o arquivo; levanta EFrentix com
// o erro do arquivo.
// duravel: espera o disco confirmar (fdatasync) antes de voltar.
void AcrescentaLinha(const QString& caminho, const QString& texto, bool duravel = false);
// Acrescenta os bytes ao arquivo aberto com O_APPEND, tudo ou nada: uma escrita
// cortada (disco cheio) volta o arquivo ao tamanho de antes, se ninguem mais
// escreveu nele; com sincroniza, espera o disco (fdatasync). Falso com errno.
// Uma rotina so para o diario, o arquivo de rejeitados e os logs.
bool AcrescentaDuravel(int fd, const QByteArray& bytes, bool sincroniza);
// Sincroniza a pasta do arquivo: o nome de um arquivo novo so e duravel assim.
void SincronizaPastaDe(const QString& caminho);
// Ate onde o arquivo chegou ao disco com certeza nas escritas duraveis deste
// processo (0 se nenhuma): o que uma queda de energia nao leva.
qint64 TamanhoDuravel(const QString& caminho);
// O texto numa linha: cada quebra (CR LF, CR ou LF) vira " - "; as do fim saem.
QString UmaLinha(const QString& texto);
QByteArray ParaWindows1252(const QString& texto);
QString DeWindows1252(const QByteArray& bytes);
