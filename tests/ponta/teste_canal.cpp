// Cada tipo de pedido das operacoes do operador pelo canal, como a janela
// pede: a captura na thread dela, o banco real, a biblioteca simulada. A
// resposta vem em valores, na thread de quem pediu, com os eventos do meio
// antes dela; o erro vem como texto; a captura anda depois de cada passe.
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "capture/EstadoCaptura.h"
#include "capture/Saude.h"
#include "capture/ServidorCanal.h"
#include "operacoes/CanalSoquete.h"
#include "operacoes/Pedidos.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A repeated key keeps the last value, since insert replaces it. Text values given as plain
// literals become QString inside the QVariant, while 6.5 stays a double and false a bool, so the
// type written in the table is the type the request carries.
QVariantMap Linha(std::initializer_list<std::pair<const char*, QVariant>> campos) {
    QVariantMap m;
    for (const auto& [k, v] : campos)
        m.insert(QString::fromLatin1(k), v);
    return m;
}

// One row drives the direct channel, the socket and the arrival order test. Pedido is a function
// because the request is built inside the running test; Executa calls it twice, once to look at
// Tipo and once to send, so it must return the same request each time and have no side effects.
struct CasoCanal {
    const char* Nome;
    std::function<TPedido()> Pedido;
    // Compared for equality, so an extra event fails as much as a missing one. LeEncerrantes asks
    // for two codes and GravaEncerrantes sends two lines; both expect 2.
    int Eventos; // eventos antes da volta
    // Confere a resposta; devolve o que falhou (vazio: certo).
    std::function<QString(const TResposta&, const PostoExecutavel&)> Confere;
    // Depois do passe uma venda neste bico (livre depois dele) chega ao MvAbast; nulo: nao confere.
    const char* BicoDaVenda;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages;
// without it a failing case would be shown as raw bytes.
void PrintTo(const CasoCanal& c, std::ostream* os) {
    *os << c.Nome;
}

// Joins the texts of the boxes the pass returned, so one comparison covers both wording and
// number: a second box would add "|" and its text and break an exact match. Empty is read as no
// box at all.
QString Caixas(const TResposta& r) {
    QStringList t;
    for (const TCaixaOperacao& c : Pedidos::ResultadoPasse(r.Valor).Caixas)
        t << c.Texto;
    return t.join(QLatin1Char('|'));
}

// Nome becomes part of the GoogleTest test name, so it must be unique and use only letters, digits
// or underscores. The arrival order test sends these rows in this order to a single station, so a
// new row that reads encerrantes would also change the ConsultaEncerrante total expected there.
const CasoCanal Casos[] = {
    {"CarregaPrecos",
     [] {
         return TPedido{Pedidos::CarregaPrecos, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         const QList<TBicoPreco> l = Pedidos::BicosPreco(r.Valor);
         // The size is tested first so that l[1] is not reached on a short list.
         return l.size() == 8 && l[1].CodBico == QLatin1String("02") &&
                        l[1].CodConcentrador == QLatin1String("068")
                    ? QString()
                    : QStringLiteral("8 bicos, o 02 no 068");
     },
     nullptr},
    {"AlteraPrecos",
     [] {
         return TPedido{Pedidos::AlteraPrecos,
                        {{QStringLiteral("linhas"),
                          QVariantList{Linha({{"bico", "02"}, {"concentrador", "068"}, {"preco", 6.5}})}}}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel& p) {
         // A separate connection sees only committed data, so finding 6.5 here proves the pass
         // committed the new price and did not merely hold it in its own transaction.
         TConexao cn;
         p.Conecta(cn);
         TConsulta q(&cn);
         q.DefineSQL(QStringLiteral("Select PrecoVenda From Bombas Where CodBico = '02'"));
         q.Abre();
         // Boxes are looked at before the values, so that a failure reports what the program
         // itself said instead of the general price message.
         if (!Caixas(r).isEmpty())
             return QStringLiteral("caixas: ") + Caixas(r);
         // Exact comparison of the double works because 6.5 has an exact binary form; a price such
         // as 6.49 would need a tolerance. The simulator side is compared as text, so it must read
         // "6.5", with a point and no trailing zeros.
         return q.FieldByName(QStringLiteral("PrecoVenda")).AsFloat() == 6.5 &&
                        p.Estado(QStringLiteral("bico 068"), QStringLiteral("preco")) == QLatin1String("6.5")
                    ? QString()
                    : QStringLiteral("preco 6,5 no banco e na bomba");
     },
     "133"},
    {"CarregaBicosBloqueio",
     [] {
         return TPedido{Pedidos::CarregaBicosBloqueio, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         return Pedidos::BicosBloqueio(r.Valor).size() == 8 ? QString() : QStringLiteral("8 bicos");
     },
     nullptr},
    {"LeStatus",
     [] {
         return TPedido{Pedidos::LeStatus, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         // SetUp put position 1 in state B before the capture started. Only the first two
         // characters are checked, so the rest of the status text may vary.
         return r.Valor.value(QStringLiteral("status")).toString().startsWith(QLatin1String("BL"))
                    ? QString()
                    : QStringLiteral("status BL...: ") + r.Valor.value(QStringLiteral("status")).toString();
     },
     nullptr},
    {"AplicaBloqueios",
     [] {
         return TPedido{
             Pedidos::AplicaBloqueios,
             {{QStringLiteral("comandos"), QVariantList{Linha({{"codigo", "004"}, {"bloqueia", false}}),
                                                        Linha({{"codigo", "005"}, {"bloqueia", true}})}}}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel& p) {
         // The two commands differ in bloqueia: false for 004 must give the one AutoLibera, true
         // for 005 the one BloqueiaBico. The counts are totals for the station, which is new in
         // each test, so a stray call during the start would fail here too.
         return Caixas(r).isEmpty() && p.Chamadas(QStringLiteral("AutoLibera")) == 1 &&
                        p.Chamadas(QStringLiteral("BloqueiaBico")) == 1
                    ? QString()
                    : QStringLiteral("uma liberacao e um bloqueio, sem caixas: ") + Caixas(r);
     },
     "196"}, // a posicao 1, liberada pelo passe (a 2 ficou bloqueada)
    {"CarregaEncerrantes",
     [] {
         return TPedido{Pedidos::CarregaEncerrantes, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         return Pedidos::BicosEncerrante(r.Valor).size() == 8 ? QString() : QStringLiteral("8 bicos");
     },
     nullptr},
    {"LeEncerrantes",
     [] {
         return TPedido{Pedidos::LeEncerrantes, {{QStringLiteral("codigos"), QStringList{"004", "068"}}}};
     },
     2,
     [](const TResposta& r, const PostoExecutavel& p) {
         return r.Valor.value(QStringLiteral("falhou")).toString().isEmpty() &&
                        p.Chamadas(QStringLiteral("ConsultaEncerrante")) == 2
                    ? QString()
                    : QStringLiteral("duas leituras sem falha");
     },
     nullptr},
    {"GravaEncerrantes",
     [] {
         return TPedido{
             Pedidos::GravaEncerrantes,
             {{QStringLiteral("linhas"),
               QVariantList{
                   Linha({{"bico", "01"}, {"inicial", 10000.0}, {"final", 10010.0}, {"saida", 10.0}}),
                   Linha({{"bico", "02"}, {"inicial", 20000.0}, {"final", 20020.0}, {"saida", 20.0}})}}}};
     },
     2,
     [](const TResposta& r, const PostoExecutavel& p) {
         // The two lines sent must become two rows under turn 1, which is also the Controle
         // returned. Executa fixes the clock at 09:08:07 for this request so that the open turn is
         // the one found.
         const TResultadoEncerrantes e = Pedidos::ResultadoEncerrantes(r.Valor);
         TConexao cn;
         p.Conecta(cn);
         TConsulta q(&cn);
         q.DefineSQL(QStringLiteral("Select Count(*) As N From MvEncerrantes Where CodTurno = '1'"));
         q.Abre();
         return e.Controle == QLatin1String("1") && e.Fecha &&
                        Caixas(r) == QLatin1String("Encerrantes gravados com sucesso!") &&
                        q.FieldByName(QStringLiteral("N")).AsInteger() == 2
                    ? QString()
                    : QStringLiteral("duas linhas no turno 1: ") + Caixas(r);
     },
     "133"},
    {"SincronizaRelogio",
     [] {
         return TPedido{Pedidos::SincronizaRelogio, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel& p) {
         // The counter must be exactly 1, so a clock adjustment made by anything other than this
         // request, such as the start of the capture, would fail the case.
         return Caixas(r) == QLatin1String("Data/Hora sincronizada com sucesso!") &&
                        p.Estado(QStringLiteral("concentrador"), QStringLiteral("acertos_relogio")) ==
                            QLatin1String("1")
                    ? QString()
                    : QStringLiteral("um acerto e a caixa de sucesso: ") + Caixas(r);
     },
     nullptr},
    {"ConfereLeituras",
     [] {
         // The check wants the key diferencas present as well as empty. Reading a key that is
         // absent would also give empty text, so without contains an answer lacking the result
         // would pass as "no differences".
         return TPedido{
             Pedidos::ConfereLeituras,
             {{QStringLiteral("leituras"), QVariantList{QVariantMap{{QStringLiteral("bico"), "01"},
                                                                    {QStringLiteral("lido"), 10123.0}}}}}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         // Sem venda gravada do bico 01 nao ha com o que comparar: nada a dizer.
         return r.Valor.contains(QStringLiteral("diferencas")) &&
                        r.Valor.value(QStringLiteral("diferencas")).toString().isEmpty()
                    ? QString()
                    : QStringLiteral("sem diferencas: ") +
                          r.Valor.value(QStringLiteral("diferencas")).toString();
     },
     nullptr},
    {"Situacao",
     [] {
         return TPedido{Pedidos::Situacao, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         return r.Valor.value(QStringLiteral("situacao")).toString() ==
                            TEstadoCaptura::Palavra(SituacaoCaptura::Normal) &&
                        !r.Valor.value(QStringLiteral("dica")).toString().isEmpty()
                    ? QString()
                    : QStringLiteral("situacao normal com dica: ") +
                          r.Valor.value(QStringLiteral("situacao")).toString();
     },
     nullptr},
    {"Saude",
     [] {
         return TPedido{Pedidos::Saude, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         // A missing codigo would also convert to 0, so the start of linha is what proves that an
         // answer really came.
         return r.Valor.value(QStringLiteral("linha")).toString().startsWith(QLatin1String("FRENTIX OK")) &&
                        r.Valor.value(QStringLiteral("codigo")).toInt() == 0
                    ? QString()
                    : QStringLiteral("FRENTIX OK: ") + r.Valor.value(QStringLiteral("linha")).toString();
     },
     nullptr},
    // As respostas de quem mostra.
    {"CaixaNaoVista",
     [] {
         return TPedido{Pedidos::CaixaNaoVista,
                        {{QStringLiteral("texto"), QStringLiteral("Preço 6,5 no bico 02")}}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel& p) {
         // Only the end of the last line is compared, because whatever the log writes ahead of the
         // message is not part of the case. The emptiness test must come before last(), which
         // needs at least one element.
         const QStringList log = p.LogErros();
         return r.Valor.isEmpty() && !log.isEmpty() &&
                        log.last().endsWith(QString::fromUtf8(
                            "Mensagem não vista (o Frentix foi encerrado antes): Preço 6,5 no bico 02"))
                    ? QString()
                    : QStringLiteral("uma linha no log de erros: ") + log.join(QLatin1Char('|'));
     },
     nullptr},
    {"LacunasVistas",
     [] {
         return TPedido{Pedidos::LacunasVistas, {}};
     },
     0,
     [](const TResposta& r, const PostoExecutavel&) {
         return r.Valor.isEmpty() ? QString() : QStringLiteral("resposta vazia");
     },
     "133"},
    {"DesisteDoBancoDepoisDaPartida",
     [] {
         return TPedido{Pedidos::DesisteDoBanco, {}};
     },
     0,
     // Tarde demais: a partida ja passou do banco e a captura segue.
     [](const TResposta& r, const PostoExecutavel&) {
         return r.Valor.isEmpty() ? QString() : QStringLiteral("resposta vazia");
     },
     "133"},
};

class Canal : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the window is created: from here on the simulator, the executable
        // folder and the current folder of this process are those of the station.
        Posto.UsaNesteProcesso();
        TConexao cn;
        Posto.Conecta(cn);
        // Both options are set before the window starts the capture. With visualizastatusbomba on,
        // ticks would make LeStatus calls of their own.
        cn.ExecutaDireto("Update ParaPosto Set visualizastatusbomba = 'N', AcertaDataConc = 'N'");
        cn.Desconecta();
        Posto.Sim({"status", "1", "B"});
        Mensagem::Reinicia();
        Janela = std::make_unique<TMenuPrin>();
        ASSERT_EQ(PartidaDaJanela(*Janela), ResultadoPartida::Ok)
            << Janela->Canal.Hospedeiro().ErroPartida.toStdString();
        // O primeiro tick publica a situacao e grava o arquivo de saude.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Waits for both signs of a finished first tick. The Situacao and Saude cases
                // expect a normal state and would depend on timing if the request could arrive
                // earlier.
                return Janela->Canal.Hospedeiro().Situacao() == SituacaoCaptura::Normal &&
                       LeSaude(CaminhoSaude(), Relogio::Agora()).Codigo == CodigoSaude::Ok;
            },
            30000));
    }
    void TearDown() override {
        // The client goes first, then the server, which was built on the window's host. Both must
        // go before the window: Janela is declared last and so is destroyed first, which would
        // leave the server on a dead host if it were left to the member destructors.
        Cliente.reset();
        Servidor.reset();
        if (Janela)
            Janela->Canal.Hospedeiro().FinalizaConcentrador();
    }
    // O mesmo motor pelo soquete: um servidor do canal no hospedeiro e um cliente dele.
    void LigaPeloSoquete() {
        // The server attaches to the host that SetUp already started, so no second capture runs.
        // It must be listening before the client calls Liga, and the socket lives in a temporary
        // folder of its own.
        Servidor = std::make_unique<TServidorCanal>(Janela->Canal.Hospedeiro());
        const QString caminho = PastaSoquete.filePath(QStringLiteral("captura.sock"));
        ASSERT_TRUE(Servidor->Escuta(caminho)) << Servidor->ErroEscuta.toStdString();
        Cliente = std::make_unique<TCanalSoquete>(caminho);
        Cliente->Liga();
        // Being connected is not enough: the client must also have learnt that the concentrator is
        // started. qWaitFor keeps the event loop running, which the socket exchange needs in order
        // to advance.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Cliente->Ligado() && Cliente->ConcentradorIniciado(); }, 10000));
    }
    // Um caso da tabela pelo transporte da vez.
    void Executa(const CasoCanal& c);
    TCanalPedidos& Transporte() {
        // The presence of a client chooses the transport, so the same test body serves both:
        // LigaPeloSoquete creates it, and otherwise requests go straight to the window's channel.
        if (Cliente)
            return *Cliente;
        return Janela->Canal;
    }
    QTemporaryDir PastaSoquete;
    std::unique_ptr<TServidorCanal> Servidor;
    std::unique_ptr<TCanalSoquete> Cliente;

    // Filled by the callbacks of Pede through a reference, so it must outlive the request.
    // NaJanela starts true and is only ever combined with AND, so one callback on a wrong thread
    // leaves it false for good.
    struct Volta {
        bool Veio = false;
        TResposta Resposta;
        int Eventos = 0;
        int EventosDepois = 0; // chegados depois da volta
        bool NaJanela = true;
    };
    // The answer goes to contexto, the window when none is given; destroying that object before
    // the answer discards the request. The calling thread is noted here and compared inside each
    // callback.
    void Pede(const TPedido& p, Volta& v, QObject* contexto = nullptr) {
        QThread* janela = QThread::currentThread();
        Transporte().Pede(
            contexto ? contexto : Janela.get(), p,
            [&v, janela](const TEvento&) {
                ++v.Eventos;
                v.EventosDepois += v.Veio ? 1 : 0;
                v.NaJanela = v.NaJanela && QThread::currentThread() == janela;
            },
            [&v, janela](const TResposta& r) {
                v.Resposta = r;
                v.Veio = true;
                v.NaJanela = v.NaJanela && QThread::currentThread() == janela;
            });
    }
    // Opens a new connection on each call, so every poll reads what is committed at that moment
    // and not the snapshot of an older transaction.
    int Vendas() const {
        TConexao cn;
        Posto.Conecta(cn);
        TConsulta q(&cn);
        q.DefineSQL(QStringLiteral("Select Count(*) As N From MvAbast"));
        q.Abre();
        return q.FieldByName(QStringLiteral("N")).AsInteger();
    }

    PostoExecutavel Posto;
    std::unique_ptr<TMenuPrin> Janela;
};

class CadaTipo : public Canal, public ::testing::WithParamInterface<CasoCanal> {};

// A class of its own gives the socket run a separate suite; with a second TEST_P on CadaTipo, both
// runs would share one suite name.
class CadaTipoNoSoquete : public CadaTipo {};

TEST_P(CadaTipo, RespostaEmValoresNaThreadDeQuemPediu) {
    Executa(GetParam());
}

// A mesma tabela, sem mudar uma linha, pelo soquete.
TEST_P(CadaTipoNoSoquete, RespostaEmValoresPeloSoquete) {
    LigaPeloSoquete();
    Executa(GetParam());
}

void Canal::Executa(const CasoCanal& c) {
    // Os encerrantes vao ao turno aberto do posto de teste, que cobre 09:08:07.
    // Os outros pedidos leem a hora de verdade: com ela fixada horas adiante, a
    // situacao e o arquivo de saude diriam que a captura parou.
    if (c.Pedido().Tipo.startsWith(QLatin1String("encerrantes.")))
        Relogio::Fixa(QDateTime(QDate::currentDate(), QTime(9, 8, 7)));
    Volta v;
    Pede(c.Pedido(), v);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.Veio; }, 30000));
    // Runs for every case, fixed clock or not. Real time must be back before the sale below, since
    // the capture goes on working after the answer.
    Relogio::Real();
    EXPECT_TRUE(v.Resposta.Erro.isEmpty()) << v.Resposta.Erro.toStdString();
    EXPECT_TRUE(v.NaJanela);
    EXPECT_EQ(v.Eventos, c.Eventos);
    EXPECT_EQ(v.EventosDepois, 0) << "os eventos chegam antes da volta";
    const QString falha = c.Confere(v.Resposta, Posto);
    EXPECT_TRUE(falha.isEmpty()) << falha.toStdString();
    // Once the answer is delivered the channel must count no request as outstanding, otherwise the
    // request was answered but not closed.
    EXPECT_EQ(Transporte().PedidosFora(), 0);
    if (c.BicoDaVenda) {
        // O passe soltou a captura: uma venda de agora chega ao banco.
        const int antes = Vendas();
        // The simulator sells only after the starting count was read. With 3 rows before, the wait
        // ends when the count reaches 4; if the pass had left the capture held, it would stay at 3
        // until the 30 seconds ran out.
        Posto.Sim({"abastece", c.BicoDaVenda, "5"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return Vendas() == antes + 1; }, 30000));
    }
}

// The last argument names each test after its row, for example
// Tipos/CadaTipo.RespostaEmValoresNaThreadDeQuemPediu/LeStatus, so one case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Tipos, CadaTipo, ::testing::ValuesIn(Casos),
                         [](const auto& info) { return std::string(info.param.Nome); });
INSTANTIATE_TEST_SUITE_P(Tipos, CadaTipoNoSoquete, ::testing::ValuesIn(Casos),
                         [](const auto& info) { return std::string(info.param.Nome); });

// O que o canal recusa: o erro volta como texto na thread de quem pediu, e o
// pedido seguinte anda.
struct CasoRecusa {
    const char* Nome;
    TPedido Pedido;
    const char* Erro;
};

void PrintTo(const CasoRecusa& c, std::ostream* os) {
    *os << c.Nome;
}

class Recusa : public Canal, public ::testing::WithParamInterface<CasoRecusa> {};

TEST_P(Recusa, ErroEmTextoEOProximoAnda) {
    const CasoRecusa& c = GetParam();
    Volta v;
    Pede(c.Pedido, v);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.Veio; }, 30000));
    // The whole message is compared, so a change of wording in the channel has to be repeated in
    // the table. fromUtf8 is needed for the accented letters.
    EXPECT_EQ(v.Resposta.Erro, QString::fromUtf8(c.Erro));
    EXPECT_TRUE(v.NaJanela);
    // Sent only after the refusal has come back: a valid request on the same channel must then be
    // answered without error, which shows that the refusal did not leave the queue stuck.
    Volta depois;
    Pede({Pedidos::LeStatus, {}}, depois);
    ASSERT_TRUE(QTest::qWaitFor([&] { return depois.Veio; }, 30000));
    EXPECT_TRUE(depois.Resposta.Erro.isEmpty());
}

// The refusals go from the outside in: unknown type, missing argument, argument of the wrong kind,
// and last a well-formed list whose price is text instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Casos, Recusa,
    ::testing::Values(
        CasoRecusa{"TipoDesconhecido", {QStringLiteral("apaga.tudo"), {}}, "Pedido desconhecido: apaga.tudo"},
        CasoRecusa{
            "SemArgumento", {Pedidos::AlteraPrecos, {}}, "Pedido precos.altera sem o argumento linhas."},
        CasoRecusa{"ArgumentoQueNaoELista",
                   {Pedidos::AplicaBloqueios, {{QStringLiteral("comandos"), QStringLiteral("004")}}},
                   "Pedido bloqueio.aplica: o argumento comandos não é uma lista."},
        CasoRecusa{"PrecoQueNaoENumero",
                   {Pedidos::AlteraPrecos,
                    {{QStringLiteral("linhas"),
                      QVariantList{Linha({{"bico", "02"}, {"concentrador", "068"}, {"preco", "seis"}})}}}},
                   "Pedido precos.altera: preço inválido."}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Todos os tipos de uma vez: as voltas chegam na ordem dos pedidos; o pedido
// de quem fechou antes da volta e descartado, com os eventos dele.
TEST_F(Canal, OrdemDeChegadaEContextoQueFecha) {
    // Fixed for the whole batch because GravaEncerrantes is in it. The effect on Situacao and
    // Saude does not matter here, since only the arrival of the answers is checked, not their
    // contents.
    Relogio::Fixa(QDateTime(QDate::currentDate(), QTime(9, 8, 7)));
    // The callbacks keep references to each Volta. Holding them by pointer keeps their addresses
    // fixed while the vector grows.
    std::vector<std::unique_ptr<Volta>> voltas;
    QStringList pedidos;
    QStringList chegadas;
    for (const CasoCanal& c : Casos) {
        // O relogio vai direto a captura, na fila dela: passa a frente do banco da janela.
        if (c.Pedido().Tipo == Pedidos::SincronizaRelogio)
            continue;
        // Names and answers are added together, after the skip above, so pedidos[i] always names
        // voltas[i].
        pedidos << c.Nome;
        voltas.push_back(std::make_unique<Volta>());
        Pede(c.Pedido(), *voltas.back());
    }
    auto fechado = std::make_unique<QObject>();
    Volta descartada;
    Pede({Pedidos::LeEncerrantes, {{QStringLiteral("codigos"), QStringList{"004", "068"}}}}, descartada,
         fechado.get());
    // The context is destroyed before the event loop runs again, so neither an event nor the
    // answer can have been delivered to it yet.
    fechado.reset();
    (void)QTest::qWaitFor(
        [&] {
            // Each poll adds the names newly answered. If the answer at index 3 is seen in one
            // poll and index 2 only in the next, index 3 lands first and the comparison with
            // pedidos fails.
            for (int i = 0; i < int(voltas.size()); ++i)
                if (voltas[i]->Veio && !chegadas.contains(pedidos[i]))
                    chegadas << pedidos[i];
            // The result of the wait is dropped on purpose: on a timeout the comparison of the two
            // lists below shows which answers are missing.
            return chegadas.size() == pedidos.size();
        },
        30000);
    Relogio::Real();
    EXPECT_EQ(chegadas, pedidos);
    Volta depois;
    // This request is queued behind the discarded one. Once it is answered, the turn of the
    // discarded one has passed, so its empty Volta means it was dropped and not merely late.
    Pede({Pedidos::LeStatus, {}}, depois);
    ASSERT_TRUE(QTest::qWaitFor([&] { return depois.Veio; }, 30000));
    EXPECT_FALSE(descartada.Veio);
    EXPECT_EQ(descartada.Eventos, 0);
    // O pedido de quem fechou nao leu nada: as duas leituras sao as do caso da tabela.
    EXPECT_EQ(Posto.Chamadas(QStringLiteral("ConsultaEncerrante")), 2);
}

} // namespace
