// As operacoes do operador sem janela nenhuma: banco Firebird real, a
// libduravantec.so simulada carregada pelo driver, e um ambiente do teste que
// faz o papel do motor (fim pedido, captura segura, interferencias antes de
// uma chamada ao concentrador). Cada caso confere o resultado em valores, as
// caixas na ordem, o banco, a bomba e a captura solta em toda saida.
#include "common/Banco.h"
#include "common/Erro.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "driver/ClassDuravantec.h"
#include "operacoes/Operacoes.h"
#include "tests/suporte/BancoTeste.h"
#include "tests/suporte/PostoTeste.h"

#include <QMap>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// It stays outside the unnamed namespace because googletest finds PrintTo through the namespace of
// the argument type, and QString lives in the global one.
inline void PrintTo(const QString& texto, std::ostream* os) {
    *os << '"' << texto.toStdString() << '"';
}

namespace {

// Stands in for the engine that the operations talk to. A test sets the flags and the hook before
// the call, the operation asks for the connection, the driver and the end flag through the
// overrides, and the counters are checked afterwards.
class AmbienteTeste : public TAmbienteOperacao {
public:
    TConexao Cn;
    std::unique_ptr<TDuravantec> Real;
    bool Fim = false;
    bool SemConcentrador = false;
    // Seguras and Liberadas only count and block nothing; equal values show that each hold was
    // matched by a release.
    int Seguras = 0;
    int Liberadas = 0;
    // Counts requests for the driver, including those that end in an exception, and is not reset
    // between operations of the same test.
    int Chamadas = 0;
    // Roda antes da chamada n (1, 2...) ao concentrador.
    std::function<void(int)> AntesDaChamada;

    TConexao& Conexao() override { return Cn; }
    // The order matters: the count gives the hook its number, and the hook runs before the driver
    // is handed over. So the hook can prepare a failure in the simulator, ask for the end, or
    // throw by itself, in which case the real driver is not reached.
    TConcentrador& Driver() override {
        ++Chamadas;
        if (AntesDaChamada)
            AntesDaChamada(Chamadas);
        if (SemConcentrador)
            Levanta(QStringLiteral("Concentrador não iniciado."));
        return *Real;
    }
    bool FimPedido() const override { return Fim; }
    void SeguraCaptura() override { ++Seguras; }
    void LiberaCaptura() override { ++Liberadas; }
};

// Os tres primeiros bicos da grade e o codigo de cada um no concentrador.
const char* const Bicos[][2] = {{"01", "004"}, {"02", "068"}, {"03", "132"}};
// Three different values, so that a price written to the wrong nozzle shows up in the comparison.
const double Novos[] = {6.111, 6.222, 6.333};

// Half a unit of the third decimal: 6.111 and 6.1114 are equal, 6.111 and 6.112 are not.
bool Igual(double a, double b) {
    return std::fabs(a - b) < 0.0005;
}

class Operacoes : public ::testing::Test {
protected:
    // Declared before Ambiente, so it is built first and destroyed last; the connection and the
    // driver are gone before it is.
    PostoTeste Posto;
    AmbienteTeste Ambiente;

    void SetUp() override {
        Conecta(Ambiente.Cn);
        Ambiente.Real = std::make_unique<TDuravantec>(BancoTeste::Bin(QStringLiteral("libduravantec.so")));
        // The library has to be loaded before InicializaSerial can use it, and the tests need the
        // port open, hence the fatal check that follows.
        Ambiente.Real->PCarregaDllConcentrador();
        ASSERT_TRUE(Ambiente.Real->InicializaSerial(1));
    }

    // O que esta confirmado, por outra conexao deste processo (o banco embarcado e dele).
    void Conecta(TConexao& cn) const {
        cn.DefineParam(QStringLiteral("Database"), Posto.Banco);
        cn.DefineParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        cn.DefineParam(QStringLiteral("Password"), QStringLiteral("masterkey"));
        cn.Conecta();
    }
    // Opens a new connection at each call, so it sees only committed prices. Reading through
    // Ambiente.Cn could show a price still pending in its own transaction, and would not work
    // after the case that drops that connection.
    double PrecoNoBanco(const QString& codBico) const {
        TConexao cn;
        Conecta(cn);
        TConsulta q(&cn);
        q.DefineSQL(QStringLiteral("Select PrecoVenda From Bombas Where CodBico = :PCodBico"));
        q.ParamByName(QStringLiteral("PCodBico")) = codBico;
        q.Abre();
        return q.FieldByName(QStringLiteral("PrecoVenda")).AsFloat();
    }
    // Asks the simulator for the price held by the pump, independently of the database. The answer
    // is text, so it is trimmed before the conversion.
    double PrecoNaBomba(const char* codigo) const {
        return Posto
            .Sim({QStringLiteral("valor"), QStringLiteral("bico ") + QString::fromLatin1(codigo),
                  QStringLiteral("preco")})
            .trimmed()
            .toDouble();
    }
    QList<TLinhaPreco> Linhas() const {
        QList<TLinhaPreco> l;
        for (int i = 0; i < 3; ++i)
            l.append({QString::fromLatin1(Bicos[i][0]), QString::fromLatin1(Bicos[i][1]), Novos[i]});
        return l;
    }
};

TEST_F(Operacoes, CargaDosPrecosEDosBicos) {
    const QList<TBicoPreco> precos = CarregaPrecos(Ambiente);
    ASSERT_EQ(precos.size(), 8);
    EXPECT_EQ(precos[0].CodBico, QStringLiteral("01"));
    EXPECT_EQ(precos[0].CodConcentrador, QStringLiteral("004"));
    // The loaded price is text with three decimals, so the number from the database is formatted
    // with the same mask before comparing.
    EXPECT_EQ(precos[0].Preco, FormataMascara(QStringLiteral("0.000"), PrecoNoBanco("01")));
    const QList<TBicoBloqueio> bicos = CarregaBicosBloqueio(Ambiente);
    ASSERT_EQ(bicos.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bicos[i].CodBico, precos[i].CodBico);
    EXPECT_EQ(Ambiente.Seguras, 0) << "carga nao segura a captura";
}

// ------------------------------------------------------------------ passe de precos

enum class Fora {
    Nada,
    FalhaNaChamada2,      // a biblioteca recusa o preco da linha 02
    SemConcentrador,      // o motor diz que nao ha concentrador
    FimAntesDaChamada2,   // fim pedido com a linha 02 indo a bomba
    FimCortaAChamada2,    // a chamada da linha 02 volta com erro porque o fim veio
    RetaguardaPrendeA03,  // outra conexao segura a linha 03 o passe inteiro
    ConexaoCaiNaChamada2, // a conexao do passe cai com a linha 02 a caminho da bomba
};

// Only the start of the text is given, because what follows may be detail from the database or the
// library.
struct Caixa {
    TCaixaOperacao::Tipo Forma;
    const char* Texto; // prefixo
};

// As caixas devolvidas, na ordem: a forma e o comeco do texto de cada uma;
// as de informacao da gravacao dos encerrantes tem ainda o titulo.
void ConfereCaixas(const QList<TCaixaOperacao>& vistas, const std::vector<Caixa>& esperadas,
                   bool tituloInformacao = false) {
    // A fatal check inside a helper leaves only the helper: the indexing below is protected, but
    // the calling test goes on with its other checks.
    ASSERT_EQ(vistas.size(), esperadas.size());
    for (qsizetype i = 0; i < vistas.size(); ++i) {
        const Caixa& e = esperadas[static_cast<std::size_t>(i)];
        EXPECT_EQ(vistas[i].Forma, e.Forma) << i;
        EXPECT_TRUE(vistas[i].Texto.startsWith(QString::fromUtf8(e.Texto))) << vistas[i].Texto.toStdString();
        if (tituloInformacao && vistas[i].Forma == TCaixaOperacao::Tipo::Informacao) {
            EXPECT_EQ(vistas[i].Titulo, QStringLiteral("Informação"));
        }
    }
}

// Database and pump have separate flags, indexed by row, because they can end up different. When
// the connection drops, the database keeps its old prices and the pump already has two new ones.
struct CasoPreco {
    const char* Nome;
    Fora Interferencia;
    bool NoBanco[3];
    bool NaBomba[3];
    bool Interrompido;
    std::vector<Caixa> Caixas;
    const char* LinhaNoLog; // prefixo de uma linha do log de erros, ou nulo
};

void PrintTo(const CasoPreco& c, std::ostream* os) {
    *os << c.Nome;
}

constexpr auto Info = TCaixaOperacao::Tipo::Informacao;
constexpr auto Geral = TCaixaOperacao::Tipo::Relatorio;

class PassePrecos : public Operacoes, public ::testing::WithParamInterface<CasoPreco> {};

TEST_P(PassePrecos, BancoIgualABombaOuDivergenciaNoLog) {
    const CasoPreco& c = GetParam();
    // Taken before the interference is set up; a row marked false in NoBanco must still have this
    // price afterwards.
    double antes[3];
    for (int i = 0; i < 3; ++i)
        antes[i] = PrecoNoBanco(Bicos[i][0]);
    // Declared outside the switch so that the lock taken in one of the cases lasts through the
    // whole pass. It stays null in the others.
    std::unique_ptr<TConexao> retaguarda;
    switch (c.Interferencia) {
    case Fora::Nada:
        break;
    case Fora::FalhaNaChamada2:
        // The pass asks for the driver once per row, so call 2 is row 02. The failure is prepared
        // only then, and rows 01 and 03 go through.
        Ambiente.AntesDaChamada = [&](int n) {
            if (n == 2)
                Posto.Sim({"falha", "RefAltPreco", "1"});
        };
        break;
    case Fora::SemConcentrador:
        Ambiente.SemConcentrador = true;
        break;
    case Fora::FimAntesDaChamada2:
        // The flag is set but the driver is still returned, so row 02 is finished in both places
        // and only row 03 is left undone. The OR keeps the request standing once it has been made.
        Ambiente.AntesDaChamada = [&](int n) { Ambiente.Fim = Ambiente.Fim || n == 2; };
        break;
    case Fora::FimCortaAChamada2:
        Ambiente.AntesDaChamada = [&](int n) {
            if (n == 2) {
                // Set before the throw, so that whoever catches the error already sees the end
                // requested. The case expects an interruption with no box, not a report of
                // failure.
                Ambiente.Fim = true;
                Levanta(QStringLiteral("chamada cortada pelo fim"));
            }
        };
        break;
    case Fora::RetaguardaPrendeA03: {
        retaguarda = std::make_unique<TConexao>();
        Conecta(*retaguarda);
        // The update stays uncommitted and holds row 03 against the pass. The case expects the
        // pump to keep its old price for that row too, while rows 01 and 02 are written.
        IniciaTransacao(*retaguarda);
        retaguarda->ExecutaDireto(QStringLiteral("Update Bombas Set PrecoVenda = 9 Where CodBico = '03'"));
        break;
    }
    case Fora::ConexaoCaiNaChamada2: {
        TConsulta id(&Ambiente.Cn);
        // The number of the connection has to be read from that same connection, before the pass
        // begins.
        id.DefineSQL(QStringLiteral("Select Current_Connection As Id From Rdb$Database"));
        id.Abre();
        const QString anexo = id.FieldByName(QStringLiteral("Id")).AsString();
        id.Fecha();
        // The number is captured by value because the local variable ends with this case block,
        // before the pass calls the hook.
        Ambiente.AntesDaChamada = [this, anexo](int n) {
            if (n != 2)
                return;
            TConexao dba;
            Conecta(dba);
            IniciaTransacao(dba);
            // In Firebird, deleting a row from Mon$Attachments ends that connection. A second
            // connection does it and commits before the hook returns, so the pass loses its
            // transaction while row 02 still goes on to the pump.
            dba.ExecutaDireto(QStringLiteral("Delete From Mon$Attachments Where Mon$Attachment_Id = ") +
                              anexo);
            ConfirmaTransacao(dba);
        };
        break;
    }
    }

    const TResultadoPasse r = AlteraPrecos(Ambiente, Linhas());
    // Undone before the prices are read back, so the 9 disappears and row 03 must show its earlier
    // price.
    if (retaguarda)
        DesfazTransacao(*retaguarda);

    EXPECT_EQ(r.Interrompido, c.Interrompido);
    ConfereCaixas(r.Caixas, c.Caixas);
    for (int i = 0; i < 3; ++i) {
        // When the connection drops, the three rows must show the old price, row 01 included: it
        // had been updated but not yet committed.
        EXPECT_TRUE(Igual(PrecoNoBanco(Bicos[i][0]), c.NoBanco[i] ? Novos[i] : antes[i]))
            << "banco, linha " << i;
        const double bomba = PrecoNaBomba(Bicos[i][1]);
        // The flag is compared with the result of Igual, so false requires the pump to have a
        // price different from the new one.
        EXPECT_EQ(Igual(bomba, Novos[i]), c.NaBomba[i]) << "bomba, linha " << i << ": " << bomba;
    }
    // A captura volta a andar em qualquer saida.
    EXPECT_EQ(Ambiente.Seguras, 1);
    EXPECT_EQ(Ambiente.Liberadas, 1);
    const QStringList log = Posto.LinhasDoArquivo(QStringLiteral("LogErroConcentrador"));
    bool achou = false;
    // The two markers receive the prices of rows 01 and 02 with three decimals, 6.111 and 6.222.
    // Row 03 has none because it never reached the pump.
    const QString esperada = c.LinhaNoLog ? QString::fromUtf8(c.LinhaNoLog)
                                                .arg(FormataMascara(QStringLiteral("0.000"), Novos[0]),
                                                     FormataMascara(QStringLiteral("0.000"), Novos[1]))
                                          : QString();
    // The search uses contains, so text before or after the message does not matter. LinhaNoLog is
    // tested first because a case that expects no line must not count one as found.
    for (const QString& l : log)
        achou = achou || (c.LinhaNoLog && l.contains(esperada));
    EXPECT_EQ(achou, c.LinhaNoLog != nullptr) << log.join('\n').toStdString();
}

const char* const Divergencia =
    "Preços enviados ao concentrador e não gravados em Bombas.PrecoVenda (a bomba "
    "cobra este preço): 01 = %1, 02 = %2. Erro: A conexão com o banco de "
    "dados caiu no meio da alteração dos preços.";

// The two groups of three flags are the rows 01, 02 and 03, first in the database and then in the
// pump. They agree in the cases except the last, where the connection drops: nothing is committed,
// two prices are already in the pump, and that difference has to be written to the log.
INSTANTIATE_TEST_SUITE_P(
    Casos, PassePrecos,
    ::testing::Values(
        CasoPreco{"TodasAsLinhas", Fora::Nada, {true, true, true}, {true, true, true}, false, {}, nullptr},
        CasoPreco{"ConcentradorRecusaALinha2",
                  Fora::FalhaNaChamada2,
                  {true, false, true},
                  {true, false, true},
                  false,
                  {{Info, "Erro ao atualizar o preco na Bomba: 068"}},
                  nullptr},
        CasoPreco{"ConcentradorNaoIniciado",
                  Fora::SemConcentrador,
                  {false, false, false},
                  {false, false, false},
                  false,
                  {{Info, "Erro ao atualizar o preco na Bomba: 004"},
                   {Info, "Erro ao atualizar o preco na Bomba: 068"},
                   {Info, "Erro ao atualizar o preco na Bomba: 132"}},
                  nullptr},
        CasoPreco{"FimComALinha2ACaminho",
                  Fora::FimAntesDaChamada2,
                  {true, true, false},
                  {true, true, false},
                  true,
                  {},
                  nullptr},
        CasoPreco{"FimCortaAChamadaDaLinha2",
                  Fora::FimCortaAChamada2,
                  {true, false, false},
                  {true, false, false},
                  true,
                  {},
                  nullptr},
        CasoPreco{"RetaguardaPrendeALinha3",
                  Fora::RetaguardaPrendeA03,
                  {true, true, false},
                  {true, true, false},
                  false,
                  {{Geral, "O preço do bico 03 não foi alterado: "}},
                  nullptr},
        CasoPreco{"ConexaoCaiComALinha2NaBomba",
                  Fora::ConexaoCaiNaChamada2,
                  {false, false, false},
                  {true, true, false},
                  false,
                  {{Geral, "O preço do bico 03 não foi alterado: "},
                   {Geral, "A conexão com o banco de dados caiu no meio da alteração dos preços."}},
                  Divergencia}),
    [](const auto& info) { return info.param.Nome; });

// ------------------------------------------------------------------ bloqueio

struct CasoBloqueio {
    const char* Nome;
    int FalhaNaChamada; // 0: nenhuma
    int FimNaChamada;   // 0: nenhum; o fim vem antes dessa chamada
    int Chamadas;       // que chegaram ao concentrador
    bool Interrompido;
    int Caixas;
};

void PrintTo(const CasoBloqueio& c, std::ostream* os) {
    *os << c.Nome;
}

// Commands need neither a transaction nor the database to be undone: what was sent before a stop
// stays sent.
class PasseBloqueio : public Operacoes, public ::testing::WithParamInterface<CasoBloqueio> {};

TEST_P(PasseBloqueio, ComandosNaOrdemAtePararOuFalhar) {
    const CasoBloqueio& c = GetParam();
    Ambiente.AntesDaChamada = [&](int n) {
        // The failure has to be prepared for the function that this call will use. The second
        // command is the only release, so it goes to AutoLibera and the others to BloqueiaBico.
        if (n == c.FalhaNaChamada)
            Posto.Sim({"falha", n == 2 ? "AutoLibera" : "BloqueiaBico", "1"});
        // The end is noticed only after the current command, so with the request at call 2 two
        // commands arrive and the third is not sent.
        if (n == c.FimNaChamada)
            Ambiente.Fim = true;
    };
    // 004 e 068 sao bicos da posicao 1, 005 da posicao 2.
    const QList<TComandoBloqueio> comandos{{"004", true}, {"068", false}, {"005", true}};
    const TResultadoPasse r = AplicaBloqueios(Ambiente, comandos);
    EXPECT_EQ(r.Interrompido, c.Interrompido);
    // Fatal, because the first box is indexed right after.
    ASSERT_EQ(r.Caixas.size(), c.Caixas);
    if (c.Caixas > 0) {
        EXPECT_EQ(r.Caixas[0].Forma, Geral);
        EXPECT_TRUE(r.Caixas[0].Texto.contains(QStringLiteral("AutoLibera")))
            << r.Caixas[0].Texto.toStdString();
    }
    // The simulator counts calls per function, the refused ones included. With the failure at the
    // second command that gives one block plus one release, and the third is not tried.
    const int bloqueios = Posto.Sim({"valor", "chamadas", "BloqueiaBico"}).trimmed().toInt();
    const int liberacoes = Posto.Sim({"valor", "chamadas", "AutoLibera"}).trimmed().toInt();
    EXPECT_EQ(bloqueios + liberacoes, c.Chamadas);
    // Sem transacao: a captura nao e segura por um passe so de comandos.
    EXPECT_EQ(Ambiente.Seguras, 0);
    EXPECT_EQ(Ambiente.Liberadas, 0);
    // The final state is only known when the three commands went through. 004 blocks position 1,
    // 068 frees it and 005 blocks position 2, which gives LB; with the first two swapped it would
    // be BB.
    if (c.Chamadas == 3 && !c.Interrompido && c.Caixas == 0) {
        const QByteArray status = LeStatusDasPosicoes(Ambiente);
        // Na ordem: a liberacao do 068 solta a posicao que o 004 tinha bloqueado.
        ASSERT_GE(status.size(), 2);
        EXPECT_EQ(status.left(2), QByteArray("LB")) << status.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, PasseBloqueio,
                         ::testing::Values(CasoBloqueio{"TodosOsComandos", 0, 0, 3, false, 0},
                                           CasoBloqueio{"LiberacaoFalhaNoSegundo", 2, 0, 2, false, 1},
                                           CasoBloqueio{"FimAntesDoSegundo", 0, 2, 2, true, 0}),
                         [](const auto& info) { return info.param.Nome; });

// ------------------------------------------------------------------ encerrantes

TEST_F(Operacoes, LeituraDosEncerrantesNaOrdemEAFalhaDizOBico) {
    QList<double> lidos;
    // The receiver gets each reading as soon as it is made, and its return value says whether to
    // go on.
    const auto guarda = [&](int, const TotalizerRecord& r) {
        lidos << r.Encerrante;
        return true;
    };
    EXPECT_EQ(LeEncerrantes(Ambiente, {"004", "068"}, guarda), QString());
    EXPECT_EQ(lidos, (QList<double>{10000, 20000}));
    // A segunda leitura falha: a terceira nao e feita.
    lidos.clear();
    // The count continues from the first reading, which used calls 1 and 2. Here 004 is call 3 and
    // 068 is call 4, the one that fails.
    Ambiente.AntesDaChamada = [&](int n) {
        if (n == 4)
            Posto.Sim({"falha", "ConsultaEncerrante", "1"});
    };
    EXPECT_EQ(LeEncerrantes(Ambiente, {"004", "068", "132"}, guarda), QStringLiteral("068"));
    EXPECT_EQ(lidos, (QList<double>{10000}));
    // Quem recebe diz que nao segue (o dialogo fechou): para ali.
    lidos.clear();
    Ambiente.AntesDaChamada = nullptr;
    EXPECT_EQ(LeEncerrantes(Ambiente, {"004", "068"},
                            [&](int i, const TotalizerRecord& r) {
                                lidos << r.Encerrante;
                                // The index is never negative, so this stores the value and then
                                // refuses to go on. Stopping this way is not a failure, and no
                                // nozzle code is returned.
                                return i < 0;
                            }),
              QString());
    EXPECT_EQ(lidos.size(), 1);
}

enum class Gravacao { Normal, SemTurno, FimDepoisDaPrimeira, LinhaRecusada };

// The expected end of one recording. Fecha is true only in the case that saves the three rows; an
// interruption or an error leaves it false.
struct CasoEncerrantes {
    const char* Nome;
    Gravacao Como;
    QString Controle;
    int Linhas; // no MvEncerrantes depois
    bool Interrompido;
    bool Fecha;
    bool Segura; // o passe chegou a segurar a captura
    std::vector<Caixa> Caixas;
};

void PrintTo(const CasoEncerrantes& c, std::ostream* os) {
    *os << c.Nome;
}

class PasseEncerrantes : public Operacoes, public ::testing::WithParamInterface<CasoEncerrantes> {};

TEST_P(PasseEncerrantes, TudoOuNadaNoTurnoAberto) {
    const CasoEncerrantes& c = GetParam();
    // The date stays the current one and only the time is fixed, so the hour seen by the recording
    // does not depend on when the test runs.
    Relogio::Fixa(QDateTime(QDate::currentDate(), QTime(9, 8, 7)));
    // In each row the last number is the third minus the second: 10123.456 - 10000 = 123.456.
    QList<TLinhaEncerrante> linhas{
        {"01", 10000, 10123.456, 123.456}, {"02", 20000, 20010, 10}, {"03", 30000, 30001, 1}};
    // The search for a shift accepts only status N, so with F none is found and the recording
    // stops before holding the capture.
    if (c.Como == Gravacao::SemTurno)
        Ambiente.Cn.ExecutaDireto(QStringLiteral("Update MvTurno Set Status = 'F'"));
    // The refused row is the last one, so two rows have already been accepted when the error
    // comes. The count of zero then proves that they were undone as well.
    if (c.Como == Gravacao::LinhaRecusada)
        linhas[2].CodBico = QStringLiteral("bico-longo-demais");
    QStringList gravados;
    // Called after each row. Asking for the end at the first one must undo that row too, so this
    // case also ends with none saved.
    const TResultadoEncerrantes r = GravaEncerrantes(Ambiente, linhas, [&](const QString& bico) {
        gravados << bico;
        if (c.Como == Gravacao::FimDepoisDaPrimeira)
            Ambiente.Fim = true;
    });
    // The fixed clock is shared by the whole process, so the real one is put back before the
    // checks and the following tests.
    Relogio::Real();
    EXPECT_EQ(r.Controle, c.Controle);
    EXPECT_EQ(r.Interrompido, c.Interrompido);
    EXPECT_EQ(r.Fecha, c.Fecha);
    ConfereCaixas(r.Caixas, c.Caixas, true);
    // A second connection sees only what was committed, so rows left pending would not be counted.
    TConexao cn;
    Conecta(cn);
    TConsulta q(&cn);
    q.DefineSQL(QStringLiteral("Select Count(*) As N From MvEncerrantes Where CodTurno = '1'"));
    q.Abre();
    EXPECT_EQ(q.FieldByName(QStringLiteral("N")).AsInteger(), c.Linhas);
    // Without an open shift the capture is not held at all; in the other cases it is held once and
    // released once, after an error or an interruption too.
    EXPECT_EQ(Ambiente.Seguras, c.Segura ? 1 : 0);
    EXPECT_EQ(Ambiente.Liberadas, Ambiente.Seguras);
}

// Without an open shift two boxes come in sequence, the first from the search for the shift and
// the second from the recording, which says that nothing will be saved.
INSTANTIATE_TEST_SUITE_P(
    Casos, PasseEncerrantes,
    ::testing::Values(
        CasoEncerrantes{"TresLinhasNoTurno1",
                        Gravacao::Normal,
                        "1",
                        3,
                        false,
                        true,
                        true,
                        {{Info, "Encerrantes gravados com sucesso!"}}},
        CasoEncerrantes{"SemTurnoAberto",
                        Gravacao::SemTurno,
                        "",
                        0,
                        false,
                        false,
                        false,
                        {{Info, "Não há turno aberto para este usuário!"},
                         {Info, "Não há turno aberto. Os encerrantes não serão gravados!"}}},
        CasoEncerrantes{
            "FimDepoisDaPrimeiraNadaGrava", Gravacao::FimDepoisDaPrimeira, "1", 0, true, false, true, {}},
        CasoEncerrantes{
            "LinhaRecusadaDesfazTudo", Gravacao::LinhaRecusada, "1", 0, false, false, true, {{Geral, ""}}}),
    [](const auto& info) { return info.param.Nome; });

// ------------------------------------------------------------------ relogio

TEST_F(Operacoes, RelogioSincronizadoOuErroSemCaixaDeSucesso) {
    try {
        SincronizaRelogio(nullptr);
        // Reached only if the call returns normally, because a null concentrator has to raise an
        // error and not be ignored.
        ADD_FAILURE() << "sem concentrador devia subir erro";
    } catch (const EFrentix& e) {
        EXPECT_EQ(TextoDoErro(e), QStringLiteral("Concentrador não iniciado."));
    }
    const TResultadoPasse r = SincronizaRelogio(Ambiente.Real.get());
    ASSERT_EQ(r.Caixas.size(), 1);
    EXPECT_EQ(r.Caixas[0].Texto, QStringLiteral("Data/Hora sincronizada com sucesso!"));
    // The simulator counts one clock setting, from the good call; the call with the null pointer
    // did not reach it.
    EXPECT_EQ(Posto.Sim({"valor", "concentrador", "acertos_relogio"}).trimmed(), QStringLiteral("1"));
    Posto.Sim({"falha", "SetClock", "1"});
    // After a refusal the error must leave as an exception, so the caller cannot receive the
    // success box.
    EXPECT_THROW(SincronizaRelogio(Ambiente.Real.get()), std::exception);
}

} // namespace
