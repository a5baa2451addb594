#pragma once
#include <QThread>
// Captura dos abastecimentos: le do concentrador, passa pelo diario,
// decodifica, confere a identidade da venda, grava no MvAbast e escreve os
// dois logs. Recebe de fora a conexao, os conjuntos de dados do posto, o log
// e o driver; os testes dirigem esta classe sem janela.
#include "capture/Continuidade.h"
#include "capture/Diario.h"
#include "capture/EstadoCaptura.h"
#include "common/Banco.h"
#include "driver/ClassConcentrador.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <optional>

class TLogOperacao;

// Uma venda como vai ao MvAbast.
struct TVendaMvAbast {
    QString Data; // dd/mm/yyyy
    // hh:nn:ss; volta com a hora gravada (um segundo depois quando o bico ja
    // tem venda nesse segundo).
    QString Hora;
    QString CodBico;
    QString Descricao;
    QString CodProd;
    QString Grade;
    QString CodFid;
    double Volume = 0;
    double Valor = 0;
    double PrecoUnit = 0;
    double Desconto = 0;
    double Encerrante = 0;
    int Numero = 0;
    QString Canal;
};

// Campos lidos dos dois leiautes de registro.
struct TLeitura {
    bool Valido = false;
    double Valor = 0;
    double Litros = 0;
    double Preco = 0;
    QString Canal;
    QString Data;
    QString Hora;
    int Numero = 0;
    double Encerrante = 0;
    QString Fid;
    bool UsaLeiauteFid = false;
};

TLeitura DecodificaRegistro(const QByteArray& bytes, bool fid);
// Texto do motivo quando o registro nao pode ser uma venda; vazio se pode.
// vendaMaisNova: a data da venda mais nova ja gravada. Um computador que
// volta com o relogio anos atras (bateria fraca) nao recusa as vendas do
// concentrador, que estao com a data certa.
QString ProblemaDoRegistro(const TLeitura& r, const QDate& vendaMaisNova = QDate());

// Limites que nenhuma bomba alcanca num abastecimento.
namespace LimitesRegistro {
constexpr double Litros = 10000.0;
constexpr double Valor = 1000000.0;
constexpr double Preco = 1000.0;
constexpr double Encerrante = 1e12;
constexpr int AnoMinimo = 2000;
} // namespace LimitesRegistro

// Falha da gravacao com a causa guardada: a mensagem e a da caixa, a causa
// vai ao log de erros e decide se a venda fica pendente (transitoria).
class EGravacao : public EFrentix {
public:
    EGravacao(QString mensagem, QString causa, bool transitoria)
        : EFrentix(std::move(mensagem)), Causa(std::move(causa)), Transitoria(transitoria) {}
    QString Causa;
    bool Transitoria;
};

// RejeitadosIndisponivel: a entrada espera o arquivo de rejeitados; nada novo e lido.
enum class ResultadoCaptura {
    Nada,
    Gravado,
    Descartado,
    Rejeitado,
    Pendente,
    DiarioIndisponivel,
    RejeitadosIndisponivel
};

class TCaptura {
public:
    TCaptura(TConexao& conexao, TConsulta& paraPosto, TConsulta& sequenciaAbast, TLogOperacao& log);

    // --- o que vem de fora
    bool UsaFid = false;
    bool SequenciaAlterada = false;
    // Caixa de erro; quem dona da janela decide quando mostrar (padrao: ja).
    std::function<void(const QString& texto, bool erro)> Avisa;
    // A janela deve aparecer (caminho de erro de um abastecimento).
    std::function<void()> MostraJanela;
    // Costura de teste: chamado em cada passo entre a leitura e o fim da
    // entrada ("diario", "antes do commit", "depois do commit", "depois do log
    // do dia", "depois do fim", "antes do csv", "depois do csv").
    std::function<void(const char* passo)> Passo;

    // --- conjuntos de dados proprios
    TConsulta Bombas;
    TConsulta ValidaID;
    TConsulta MvAbast;
    QString CanalAtual;

    TDiario& Diario() { return DiarioCaptura; }
    // Situacao da captura (bandeja, barra de status, testes).
    TEstadoCaptura Estado;
    // Continuidade do encerrante por bico (venda gravada e leitura do operador).
    TContinuidade Continuidade;
    // Leitura dos encerrantes pelo operador: linhas no log de erros e o texto
    // para a linha de status (vazio quando nao ha diferenca).
    QString ConfereLeituras(const QList<QPair<QString, double>>& leituras);

    // Passo de leitura do tick: refaz a entrada pendente ou le o proximo
    // registro. Sem diario disponivel nao le nada.
    ResultadoCaptura LeProximo(TConcentrador& concentrador);
    // Thread dona da captura (a do motor, com thread propria): nas compilacoes
    // de depuracao e de teste, chamar de outra e erro. Nula: sem conferencia.
    QThread* Dona = nullptr;
    void ConfereThread() const {
        Q_ASSERT_X(!Dona || QThread::currentThread() == Dona, "TCaptura", "fora da thread do motor");
    }
    // Partida: entradas do diario que nao terminaram, em ordem.
    void RetomaDiario();
    // Contagem de hoje e a venda mais nova, lidas do banco (a primeira leitura
    // tambem le, se a partida nao leu).
    void CarregaResumo();
    bool TemPendente() const { return !Fila.isEmpty(); }
    int Pendentes() const { return static_cast<int>(Fila.size()); }
    bool DiarioDisponivel() const { return !DiarioIndisponivel; }
    // Causa da ultima falha que deixou a venda pendente.
    QString UltimaFalha() const { return Falha; }

    // Fim do programa: registro lido que o diario nao aceitou vai ao diario
    // (se aceitar agora) ou ao arquivo de rejeitados, nunca so a memoria.
    void GuardaNoFim();
    static QString MotivoFimSemDiario() { return QStringLiteral("diário indisponível no fim do programa"); }

    // Registro ja lido do concentrador: vai ao diario e e processado.
    ResultadoCaptura ProcessaAbastecimento(const FuelingRecord& registro);
    ResultadoCaptura ProcessaAbastecimentoFid(const FuelingRecordFid& registro);

    bool IdValido(int numero);
    bool LocalizaBico();
    // true: a linha entrou no MvAbast. Insert recusado de vez: caixa, log de
    // erros e false. Erro transitorio: EGravacaoPendente. Outros: "Erro ao
    // Gravar o Abastecimento".
    bool GravaAbastecimento(TVendaMvAbast& venda, QString* erroInsert = nullptr);
    static QString SqlInsereAbastecimento();
    void AvancaSequencia();
    int SequenciaAtual();
    // Venda ja no MvAbast: mesmo bico, data, numero e encerrante final.
    bool VendaJaGravada(const QString& codBico, const QDate& data, int numero, double encerrante);

    static QString NomeArquivoRejeitados();
    static QString CaminhoRejeitados();

private:
    ResultadoCaptura Registra(const QByteArray& bytes, bool fid);
    // Registro com a marca de valido: retoma o diario na primeira vez e registra.
    ResultadoCaptura ProcessaValido(bool valido, const void* registro, qsizetype tamanho, bool fid);
    // Uma entrada do diario ate o fim dela, nos passos que o diario marca.
    ResultadoCaptura Processa(TEntradaDiario& entrada);
    // Registro sem venda possivel (invalido, sem litros, preco zero, canal ruim): o fim dele.
    std::optional<ResultadoCaptura> ConfereRegistro(TEntradaDiario& entrada, const TLeitura& r);
    // Canal sem bico completo no Bombas: log de erros e csv.
    ResultadoCaptura SemBico(TEntradaDiario& entrada, const TLeitura& r);
    struct TVendaAGravar {
        QString CodBico, Descricao, Grade, CodProd;
        QDate Dia;
    };
    // O que o bico achado (Bombas) da a venda.
    TVendaAGravar VendaDoBico(const TLeitura& r) const;
    struct TVendaGravada {
        bool Inseriu = false;
        int Sequencia = 0;
        QString Hora; // a do registro, ou um segundo depois quando a unicidade pede
        QString ErroInsert;
    };
    // Transacao da venda: numero, sequencia, insert e commit ("antes do commit", "depois do commit").
    TVendaGravada GravaAteOCommit(TGuardaTransacao& transacao, const TLeitura& r, const TVendaAGravar& venda);
    // Depois do commit: log do dia e fim da entrada ("depois do log do dia", "depois do fim").
    void FechaDepoisDoCommit(TEntradaDiario& entrada, const TLeitura& r, const TVendaAGravar& venda,
                             const TVendaGravada& gravada);
    // Erro do banco no meio: transitorio fica pendente no diario; o resto e rejeitado.
    ResultadoCaptura FalhaAoGravar(TEntradaDiario& entrada, const TLeitura& r, const std::exception& e);
    ResultadoCaptura Rejeita(TEntradaDiario& entrada, const TLeitura& r, const QString& motivo,
                             const QString& caixa, bool jaAvisado, const QString& codBico = QString());
    // Sem lugar no MvAbast: a linha do csv no disco e so entao o fim da entrada.
    ResultadoCaptura ParaOCsv(TEntradaDiario& entrada, const TLeitura& r, const QString& motivo,
                              const QString& codBico);
    bool EscreveRejeitado(const TEntradaDiario& entrada, const TLeitura& r, const QString& motivo,
                          const QString& codBico, QString& erro);
    bool CsvTemRegistro(const QByteArray& registro);
    // Venda ja gravada: a linha do log do dia (e da tela), se a queda ou a
    // resposta perdida do commit a levou. true: a linha faltava e foi escrita.
    bool CompletaLogDoDia(const TEntradaDiario& entrada, const TLeitura& r, const QString& codBico,
                          const QDate& dia);
    static bool FicaAberta(ResultadoCaptura r) {
        return r == ResultadoCaptura::Pendente || r == ResultadoCaptura::RejeitadosIndisponivel;
    }
    static QString DescricaoCampos(const TEntradaDiario& e);
    void Termina(TEntradaDiario& entrada, FimEntrada fim, const QString& detalhe);
    // janela: o caminho de erro da leitura traz a janela para a frente.
    void AvisaCaixa(const QString& texto, bool erro, bool janela = true);
    void LogErro(const QString& texto);
    // Venda gravada: compara o encerrante inicial com o final da anterior.
    void ConfereContinuidade(const QString& codBico, std::optional<double> anterior, const TLeitura& r,
                             const QString& hora);
    // Consulta minima ao banco: diz ao estado se a conexao responde.
    void SondaBanco();
    void Marca(const char* passo) {
        if (Passo)
            Passo(passo);
    }

    TConexao& Cn;
    TConsulta& ParaPosto;
    TConsulta& SequenciaAbast;
    TLogOperacao& LogOperacao;
    TDiario DiarioCaptura;
    QList<TEntradaDiario> Fila;  // entradas abertas, a cabeca primeiro
    qint64 PendenteAvisada = -1; // entrada cuja falha ja foi registrada
    bool DiarioIndisponivel = false;
    bool CsvIndisponivel = false;
    // Registros do csv lidos por ultimo, e o tamanho do arquivo quando foi lido.
    QSet<QByteArray> NoCsv;
    qint64 TamanhoCsvLido = -1;
    bool RetomadaFeita = false;
    QString Falha;
    bool ResumoCarregado = false;
    QDateTime UltimaSonda;
};
