// Concentrador simulado: a pista vista pelo programa (biblioteca real pelo
// driver) e por outro processo (a ferramenta duravantec-sim).
#include "common/Erro.h"
#include "driver/ClassDuravantec.h"
#include "tests/simulador/ApoioSimulador.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

struct TPista {
    explicit TPista(const QByteArray& cenario = CenarioTeste())
        : Sim(cenario), Driver(TSimuladorTeste::Biblioteca()) {
        Driver.PCarregaDllConcentrador();
    }
    QString Valor(const QString& secao, const QString& chave) const { return Sim.Valor(secao, chave); }
    TSimuladorTeste Sim;
    TDuravantec Driver;
};

template <std::size_t N> QByteArray Texto(const TextoCurto<N>& t) {
    return QByteArray(t.Caracteres, t.Tamanho);
}

template <class Registro> bool TodoZerado(const Registro& r) {
    static const Registro zero{};
    return std::memcmp(&r, &zero, sizeof(Registro)) == 0;
}

// Registro lido pelo driver nas duas variantes, com os campos comuns.
struct Lido {
    std::uint8_t Valido;
    std::int64_t Dinheiro;
    double Litros;
    std::int64_t PrecoLitro;
    QByteArray Canal, Data, Hora, Fid;
    std::int32_t Numero;
    double Encerrante;
    bool Zerado;
};

template <class Registro> Lido Converte(const Registro& r) {
    Lido l{r.Valido,       r.Dinheiro,         r.Litros,           r.PrecoLitro,
           Texto(r.Canal), Texto(r.DataAbast), Texto(r.HoraAbast), {},
           r.NumeroAbast,  r.EncerranteAbast,  TodoZerado(r)};
    if constexpr (std::is_same_v<Registro, FuelingRecordFid>)
        l.Fid = Texto(r.CodigoFid);
    return l;
}

Lido LePlano(TDuravantec& d) {
    FuelingRecord r;
    std::memset(&r, 0xEE, sizeof r); // lixo: a biblioteca escreve o registro inteiro
    d.GetLeAbastecimento(r);
    return Converte(r);
}

Lido LeFid(TDuravantec& d) {
    FuelingRecordFid r;
    std::memset(&r, 0xEE, sizeof r);
    d.GetLeAbastecimentoFID(r);
    return Converte(r);
}

} // namespace

// ---------------------------------------------------------------- abastecimento

struct CasoAbastece {
    const char* Nome;
    bool UsaFid;
    QStringList Argumentos; // depois de "abastece"
    QByteArray CanalEsperado;
    double Litros;
    double Preco;
    double EncerranteInicial;
    QByteArray FidEsperado; // so na variante Fid
};
void PrintTo(const CasoAbastece& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

class SimuladorAbastecimento : public ::testing::TestWithParam<CasoAbastece> {};

TEST_P(SimuladorAbastecimento, SaiUmaVezComValorEncerranteENumero) {
    const CasoAbastece& caso = GetParam();
    TPista p(CenarioTeste("proximo_numero=17\n"));
    const QDateTime antes = QDateTime::currentDateTime();
    p.Sim.Roda(QStringList{QStringLiteral("abastece")} + caso.Argumentos);
    const QDateTime depois = QDateTime::currentDateTime();
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("fila")), QStringLiteral("1"));

    const Lido l = caso.UsaFid ? LeFid(p.Driver) : LePlano(p.Driver);
    EXPECT_EQ(l.Valido, 1);
    EXPECT_EQ(l.Canal, caso.CanalEsperado);
    EXPECT_EQ(l.Litros, caso.Litros);
    EXPECT_EQ(l.PrecoLitro, std::llround(caso.Preco * 10000));
    EXPECT_EQ(l.Dinheiro, std::llround(caso.Litros * caso.Preco * 10000));
    EXPECT_EQ(l.Numero, 17);
    EXPECT_DOUBLE_EQ(l.Encerrante, caso.EncerranteInicial + caso.Litros);
    const QDateTime quando = QDateTime::fromString(QString::fromLatin1(l.Data + ' ' + l.Hora),
                                                   QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    ASSERT_TRUE(quando.isValid()) << l.Data.constData() << ' ' << l.Hora.constData();
    EXPECT_GE(quando, antes.addMSecs(-antes.time().msec()));
    EXPECT_LE(quando, depois);
    if (caso.UsaFid) {
        EXPECT_EQ(l.Fid, caso.FidEsperado);
    }

    // O encerrante do bico cresceu e o proximo numero andou.
    const QString secao = QStringLiteral("bico %1").arg(caso.Argumentos[0]);
    EXPECT_DOUBLE_EQ(p.Valor(secao, QStringLiteral("encerrante")).toDouble(),
                     caso.EncerranteInicial + caso.Litros);
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("proximo_numero")),
              QStringLiteral("18"));

    // Depois dele, registro invalido e todo zerado.
    const Lido vazio = caso.UsaFid ? LeFid(p.Driver) : LePlano(p.Driver);
    EXPECT_EQ(vazio.Valido, 0);
    EXPECT_TRUE(vazio.Zerado);
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("fila")), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, SimuladorAbastecimento,
    ::testing::Values(
        CasoAbastece{"Plano068", false, {"068", "10"}, "44", 10.0, 5.999, 20000, {}},
        CasoAbastece{"PlanoFracionado004", false, {"004", "12,345"}, "04", 12.345, 5.799, 10000, {}},
        CasoAbastece{"FidSemCodigo", true, {"005", "30.5"}, "05", 30.5, 5.799, 15000, "0000000000000000"},
        CasoAbastece{"FidComCodigo",
                     true,
                     {"068", "1", "--fid", "1234567890ABCDEF"},
                     "44",
                     1.0,
                     5.999,
                     20000,
                     "1234567890ABCDEF"}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST(SimuladorAbastecimento, FilaEntregaNaOrdemEONumeroVoltaAZeroDepoisDe9999) {
    TPista p(CenarioTeste("proximo_numero=9998\n"));
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("004"), QStringLiteral("1")});
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("005"), QStringLiteral("2")});
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("x44"), QStringLiteral("3")});
    const Lido a = LePlano(p.Driver);
    const Lido b = LePlano(p.Driver);
    const Lido c = LePlano(p.Driver);
    EXPECT_EQ(a.Numero, 9998);
    EXPECT_EQ(a.Canal, QByteArray("04"));
    EXPECT_EQ(b.Numero, 9999);
    EXPECT_EQ(b.Canal, QByteArray("05"));
    EXPECT_EQ(c.Numero, 0);
    EXPECT_EQ(c.Canal, QByteArray("44"));
    EXPECT_EQ(LePlano(p.Driver).Valido, 0);
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("proximo_numero")), QStringLiteral("1"));
}

TEST(SimuladorAbastecimento, BicoBloqueadoNaoAbastece) {
    TPista p;
    p.Driver.FBloqueiaBico("004"); // posicao 1, a mesma do 068
    const QString saida =
        p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("068"), QStringLiteral("10")}, 2);
    EXPECT_TRUE(saida.isEmpty());
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("fila")), QStringLiteral("0"));
    EXPECT_EQ(p.Valor(QStringLiteral("bico 068"), QStringLiteral("encerrante")), QStringLiteral("20000"));
    EXPECT_EQ(LePlano(p.Driver).Valido, 0);

    // Liberado, volta a abastecer.
    p.Driver.FLiberaBico("068");
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("068"), QStringLiteral("10")});
    EXPECT_EQ(LePlano(p.Driver).Valido, 1);
}

// Despejo sem venda: so o encerrante anda (tambem com o bico bloqueado); a
// venda seguinte sai com o encerrante inicial acima do final da anterior.
TEST(SimuladorAbastecimento, AvulsoSoMoveOEncerrante) {
    TPista p(CenarioTeste("proximo_numero=17\n"));
    p.Driver.FBloqueiaBico("068");
    const QString saida =
        p.Sim.Roda({QStringLiteral("avulso"), QStringLiteral("068"), QStringLiteral("2,5")});
    EXPECT_TRUE(saida.contains(QStringLiteral("encerrante 20002.500"))) << saida.toStdString();
    EXPECT_EQ(p.Valor(QStringLiteral("bico 068"), QStringLiteral("encerrante")), QStringLiteral("20002.5"));
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("fila")), QStringLiteral("0"));
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("proximo_numero")),
              QStringLiteral("17"));
    EXPECT_EQ(LePlano(p.Driver).Valido, 0);
    // Outro bico nao muda.
    EXPECT_EQ(p.Valor(QStringLiteral("bico 004"), QStringLiteral("encerrante")), QStringLiteral("10000"));

    p.Driver.FLiberaBico("068");
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("068"), QStringLiteral("10")});
    const Lido venda = LePlano(p.Driver);
    EXPECT_EQ(venda.Numero, 17);
    EXPECT_DOUBLE_EQ(venda.Encerrante, 20012.5);
    EXPECT_DOUBLE_EQ(venda.Encerrante - venda.Litros, 20002.5);
    // Bico desconhecido: recusado, nada muda.
    p.Sim.Roda({QStringLiteral("avulso"), QStringLiteral("099"), QStringLiteral("1")}, 2);
}

TEST(SimuladorAbastecimento, TrocaDePrecoValeParaOProximo) {
    TPista p;
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("068"), QStringLiteral("10")});
    p.Driver.AlteraPrecoBico("44", 6.123, 3);
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("068"), QStringLiteral("10")});
    const Lido antigo = LePlano(p.Driver);
    const Lido novo = LePlano(p.Driver);
    EXPECT_EQ(antigo.PrecoLitro, 59990);
    EXPECT_EQ(antigo.Dinheiro, 599900);
    EXPECT_EQ(novo.PrecoLitro, 61230);
    EXPECT_EQ(novo.Dinheiro, 612300);
}

// ---------------------------------------------------------------- registros crus

struct CasoCru {
    const char* Nome;
    QStringList Opcoes;
    std::uint8_t Valido;
    QByteArray Canal;
    double Litros;
    std::int64_t Dinheiro;
};
void PrintTo(const CasoCru& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

class SimuladorRegistroCru : public ::testing::TestWithParam<CasoCru> {};

TEST_P(SimuladorRegistroCru, SaiComoFoiMontado) {
    const CasoCru& caso = GetParam();
    TPista p;
    p.Sim.Roda(
        QStringList{QStringLiteral("cru")} + caso.Opcoes +
        QStringList{"--numero", "321", "--data", "31/12/2023", "--hora", "23:59:58", "--encerrante", "7.5"});
    const Lido l = LePlano(p.Driver);
    EXPECT_EQ(l.Valido, caso.Valido);
    EXPECT_EQ(l.Canal, caso.Canal);
    EXPECT_EQ(l.Litros, caso.Litros);
    EXPECT_EQ(l.Dinheiro, caso.Dinheiro);
    EXPECT_EQ(l.Numero, 321);
    EXPECT_EQ(l.Data, QByteArray("31/12/2023"));
    EXPECT_EQ(l.Hora, QByteArray("23:59:58"));
    EXPECT_EQ(l.Encerrante, 7.5);
    // Registro cru nao mexe na pista.
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("proximo_numero")), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, SimuladorRegistroCru,
    ::testing::Values(
        CasoCru{"CanalNaoHexa", {"--canal", "G1", "--litros", "2", "--valor", "11"}, 1, "G1", 2.0, 110000},
        CasoCru{"CanalVazio", {"--canal", "", "--litros", "2", "--dinheiro", "5"}, 1, "", 2.0, 5},
        CasoCru{
            "CanalMinusculo", {"--canal", "0a", "--litros", "1", "--valor", "5.799"}, 1, "0a", 1.0, 57990},
        CasoCru{"VolumeZero", {"--canal", "44", "--litros", "0", "--valor", "3"}, 1, "44", 0.0, 30000},
        CasoCru{"Invalido",
                {"--valido", "0", "--canal", "44", "--litros", "4", "--valor", "8"},
                0,
                "44",
                4.0,
                80000}),
    [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------------- estado entre processos

TEST(SimuladorEstado, SobreviveAReaberturaEOutroProcessoVe) {
    TSimuladorTeste sim;
    {
        TDuravantec driver(TSimuladorTeste::Biblioteca());
        driver.PCarregaDllConcentrador();
        driver.AlteraPrecoBico("05", 6.5, 3);
        driver.FBloqueiaBico("005");
        driver.AcertaDataHora();
    }
    // Outro processo le o mesmo estado.
    EXPECT_EQ(sim.Valor(QStringLiteral("bico 005"), QStringLiteral("preco")), QStringLiteral("6.5"));
    EXPECT_EQ(sim.Valor(QStringLiteral("status"), QStringLiteral("2")), QStringLiteral("B"));
    const QString estado = sim.Roda({QStringLiteral("estado")});
    EXPECT_TRUE(estado.contains(QStringLiteral("005 (hexa 05) posição 2 status B preço 6.500")))
        << estado.toStdString();
    EXPECT_TRUE(estado.contains(QStringLiteral("acertos: 1"))) << estado.toStdString();
    // A ultima linha tambem termina: o prompt do terminal nao cola nela.
    EXPECT_TRUE(estado.endsWith(QLatin1Char('\n'))) << estado.toStdString();

    // E o que o outro processo muda, um driver novo ve.
    sim.Roda({QStringLiteral("status"), QStringLiteral("2"), QStringLiteral("L"), QStringLiteral("1"),
              QStringLiteral("E")});
    TDuravantec outro(TSimuladorTeste::Biblioteca());
    outro.PCarregaDllConcentrador();
    EXPECT_EQ(outro.GetLeStatus(), "EL" + QByteArray(46, 'L'));

    // reinicia volta ao cenario.
    sim.Roda({QStringLiteral("reinicia")});
    EXPECT_EQ(sim.Valor(QStringLiteral("bico 005"), QStringLiteral("preco")), QStringLiteral("5.799"));
    EXPECT_EQ(outro.GetLeStatus(), QByteArray(48, 'L'));
}

TEST(SimuladorEstado, ProcessosAoMesmoTempoNaoPerdemAbastecimentos) {
    TSimuladorTeste sim;
    std::vector<std::unique_ptr<QProcess>> processos;
    const int quantidade = 12;
    for (int i = 0; i < quantidade; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(TSimuladorTeste::Ferramenta(),
                 {QStringLiteral("abastece"), QStringLiteral("004"), QStringLiteral("1")});
        processos.push_back(std::move(p));
    }
    for (auto& p : processos) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    }
    TDuravantec driver(TSimuladorTeste::Biblioteca());
    driver.PCarregaDllConcentrador();
    std::set<int> numeros;
    for (int i = 0; i < quantidade; ++i) {
        const Lido l = LePlano(driver);
        ASSERT_EQ(l.Valido, 1);
        numeros.insert(l.Numero);
    }
    EXPECT_EQ(LePlano(driver).Valido, 0);
    EXPECT_EQ(numeros.size(), std::size_t(quantidade));
    EXPECT_EQ(*numeros.begin(), 1);
    EXPECT_EQ(*numeros.rbegin(), quantidade);
    EXPECT_DOUBLE_EQ(sim.Valor(QStringLiteral("bico 004"), QStringLiteral("encerrante")).toDouble(),
                     10000.0 + quantidade);
}

// ---------------------------------------------------------------- falhas e porta

TEST(SimuladorFalha, ProximasChamadasDaEntradaFalham) {
    TPista p;
    p.Sim.Roda({QStringLiteral("falha"), QStringLiteral("LeStatus"), QStringLiteral("2")});
    EXPECT_THROW(p.Driver.GetLeStatus(), EFrentix);
    EXPECT_EQ(p.Valor(QStringLiteral("falhas"), QStringLiteral("LeStatus")), QStringLiteral("1"));
    // Outra entrada nao e afetada.
    EXPECT_NO_THROW(p.Driver.FGetStStatusBico());
    EXPECT_THROW(p.Driver.GetLeStatus(), EFrentix);
    EXPECT_EQ(p.Driver.GetLeStatus(), QByteArray(48, 'L'));
    EXPECT_EQ(p.Valor(QStringLiteral("chamadas"), QStringLiteral("LeStatus")), QStringLiteral("3"));
    // Nome que nao e ponto de entrada e recusado.
    p.Sim.Roda({QStringLiteral("falha"), QStringLiteral("LeQualquerCoisa")}, 1);
}

// Falha no meio de um passe: as primeiras chamadas dao certo, as seguintes falham.
TEST(SimuladorFalha, DepoisDeChamadasQueDaoCerto) {
    TPista p;
    p.Sim.Roda(
        {QStringLiteral("falha"), QStringLiteral("LeStatus"), QStringLiteral("1"), QStringLiteral("2")});
    EXPECT_NO_THROW(p.Driver.GetLeStatus());
    EXPECT_EQ(p.Valor(QStringLiteral("falhas_depois"), QStringLiteral("LeStatus")), QStringLiteral("1"));
    EXPECT_NO_THROW(p.Driver.GetLeStatus());
    EXPECT_THROW(p.Driver.GetLeStatus(), EFrentix);
    EXPECT_NO_THROW(p.Driver.GetLeStatus());
    // Cancelar a falha cancela tambem a espera dela.
    p.Sim.Roda(
        {QStringLiteral("falha"), QStringLiteral("LeStatus"), QStringLiteral("1"), QStringLiteral("5")});
    p.Sim.Roda({QStringLiteral("falha"), QStringLiteral("LeStatus"), QStringLiteral("0")});
    p.Sim.Roda({QStringLiteral("valor"), QStringLiteral("falhas_depois"), QStringLiteral("LeStatus")}, 3);
    EXPECT_NO_THROW(p.Driver.GetLeStatus());
}

TEST(SimuladorFalha, AbastecimentoNaoSePerdeNaLeituraQueFalhou) {
    TPista p;
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("004"), QStringLiteral("5")});
    p.Sim.Roda({QStringLiteral("falha"), QStringLiteral("LeAbastecimento")});
    FuelingRecord r;
    std::memset(&r, 0x5A, sizeof r);
    const FuelingRecord antes = r;
    EXPECT_THROW(p.Driver.GetLeAbastecimento(r), EFrentix);
    EXPECT_EQ(std::memcmp(&r, &antes, sizeof r), 0);
    const Lido l = LePlano(p.Driver);
    EXPECT_EQ(l.Valido, 1);
    EXPECT_EQ(l.Litros, 5.0);
}

// Trava: a proxima leitura fica presa (driver serial parado) sem segurar o
// arquivo de estado; a ferramenta responde enquanto isso e nada sai da fila
// ate a chamada voltar. Depois dela, a leitura seguinte nao prende.
struct CasoTrava {
    const char* Nome;
    const char* Entrada;
    bool UsaFid;
};
void PrintTo(const CasoTrava& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

class SimuladorTrava : public ::testing::TestWithParam<CasoTrava> {};

TEST_P(SimuladorTrava, ProximaLeituraFicaPresaSemPerderOAbastecimento) {
    const CasoTrava& caso = GetParam();
    TPista p;
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("004"), QStringLiteral("5")});
    p.Sim.Roda({QStringLiteral("trava"), QLatin1String(caso.Entrada), QStringLiteral("3")});
    EXPECT_EQ(p.Valor(QStringLiteral("travas"), QLatin1String(caso.Entrada)), QStringLiteral("3"));
    // Outra entrada nao prende.
    EXPECT_EQ(p.Driver.GetLeStatus(), QByteArray(48, 'L'));

    QElapsedTimer relogio;
    relogio.start();
    auto leitura =
        std::async(std::launch::async, [&] { return caso.UsaFid ? LeFid(p.Driver) : LePlano(p.Driver); });
    // Presa: a chamada entrou, a trava foi consumida, a fila continua e a ferramenta responde.
    QDeadlineTimer prazo(20000);
    while (p.Valor(QStringLiteral("chamadas"), QLatin1String(caso.Entrada)) != QStringLiteral("1") &&
           !prazo.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(p.Valor(QStringLiteral("chamadas"), QLatin1String(caso.Entrada)), QStringLiteral("1"));
    EXPECT_EQ(leitura.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("fila")), QStringLiteral("1"));
    p.Sim.Roda({QStringLiteral("valor"), QStringLiteral("travas"), QLatin1String(caso.Entrada)}, 3);
    p.Sim.Roda({QStringLiteral("abastece"), QStringLiteral("068"), QStringLiteral("7")});

    ASSERT_EQ(leitura.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_GE(relogio.elapsed(), 3000);
    const Lido l = leitura.get();
    EXPECT_EQ(l.Valido, 1);
    EXPECT_EQ(l.Litros, 5.0);
    // A seguinte volta na hora com o outro abastecimento.
    const Lido seguinte = caso.UsaFid ? LeFid(p.Driver) : LePlano(p.Driver);
    EXPECT_EQ(seguinte.Litros, 7.0);
    EXPECT_EQ(p.Valor(QStringLiteral("chamadas"), QLatin1String(caso.Entrada)), QStringLiteral("2"));
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("fila")), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Tabela, SimuladorTrava,
                         ::testing::Values(CasoTrava{"Simples", "LeAbastecimento", false},
                                           CasoTrava{"Fid", "LeAbastecimentoFid", true}),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST(SimuladorTrava, ZeroCancelaEEntradaDesconhecidaERecusada) {
    TPista p;
    p.Sim.Roda({QStringLiteral("trava"), QStringLiteral("LeAbastecimento")});
    EXPECT_EQ(p.Valor(QStringLiteral("travas"), QStringLiteral("LeAbastecimento")), QStringLiteral("3600"));
    EXPECT_TRUE(p.Sim.Roda({QStringLiteral("estado")})
                    .contains(QStringLiteral("Travas pendentes: LeAbastecimento 3600 s")));
    p.Sim.Roda({QStringLiteral("trava"), QStringLiteral("LeAbastecimento"), QStringLiteral("0")});
    p.Sim.Roda({QStringLiteral("valor"), QStringLiteral("travas"), QStringLiteral("LeAbastecimento")}, 3);
    // Cancelada: a leitura volta na hora, com a fila vazia.
    EXPECT_TRUE(LePlano(p.Driver).Zerado);
    p.Sim.Roda({QStringLiteral("trava"), QStringLiteral("LeQualquerCoisa")}, 1);
    p.Sim.Roda({QStringLiteral("trava"), QStringLiteral("LeAbastecimento"), QStringLiteral("x")}, 1);
}

struct CasoPorta {
    const char* Nome;
    int PortaCenario;
    std::uint8_t PortaPedida;
    bool Abre;
};
void PrintTo(const CasoPorta& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

class SimuladorPorta : public ::testing::TestWithParam<CasoPorta> {};

TEST_P(SimuladorPorta, SoAbreAPortaDoCenario) {
    const CasoPorta& caso = GetParam();
    TPista p(CenarioTeste("porta=" + QByteArray::number(caso.PortaCenario) + "\n"));
    EXPECT_EQ(p.Driver.InicializaSerial(caso.PortaPedida), caso.Abre);
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("porta_aberta")),
              caso.Abre ? QStringLiteral("S") : QStringLiteral("N"));
    EXPECT_EQ(p.Valor(QStringLiteral("argumentos"), QStringLiteral("InicializaSerial")),
              QString::number(caso.PortaPedida));
    p.Driver.FinalizaSerial();
    EXPECT_EQ(p.Valor(QStringLiteral("concentrador"), QStringLiteral("porta_aberta")), QStringLiteral("N"));
    EXPECT_EQ(p.Valor(QStringLiteral("chamadas"), QStringLiteral("FechaSerial")), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Tabela, SimuladorPorta,
                         ::testing::Values(CasoPorta{"Porta1", 1, 1, true}, CasoPorta{"Porta3", 3, 3, true},
                                           CasoPorta{"ErradaPara1", 1, 2, false},
                                           CasoPorta{"ErradaPara3", 3, 1, false},
                                           CasoPorta{"ByteAlto", 1, 255, false}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------------- demonstracao

TEST(SimuladorDemonstracao, BicoLivreAbasteceComPrecoEEncerrante) {
    // Intervalo e duracao zero: cada chamada comeca e termina um abastecimento.
    TPista p(CenarioTeste(
        "demo=S\ndemo_intervalo=0\ndemo_duracao=0\ndemo_litros_minimo=2\ndemo_litros_maximo=3\n"));
    const Lido l = LePlano(p.Driver);
    ASSERT_EQ(l.Valido, 1);
    EXPECT_GE(l.Litros, 2.0);
    EXPECT_LE(l.Litros, 3.0);
    const std::map<QByteArray, std::pair<double, double>> bicos{
        {"04", {5.799, 10000}}, {"05", {5.799, 15000}}, {"44", {5.999, 20000}}};
    ASSERT_TRUE(bicos.count(l.Canal)) << l.Canal.constData(); // o 003 nao tem posicao
    const auto [preco, encerrante] = bicos.at(l.Canal);
    EXPECT_EQ(l.PrecoLitro, std::llround(preco * 10000));
    EXPECT_EQ(l.Dinheiro, std::llround(l.Litros * preco * 10000));
    EXPECT_DOUBLE_EQ(l.Encerrante, encerrante + l.Litros);
    EXPECT_EQ(l.Numero, 1);
}

TEST(SimuladorDemonstracao, PosicoesBloqueadasOuDesligadaNaoAbastecem) {
    TPista p(CenarioTeste("demo=S\ndemo_intervalo=0\ndemo_duracao=0\n"));
    p.Sim.Roda({QStringLiteral("status"), QStringLiteral("1"), QStringLiteral("B"), QStringLiteral("2"),
                QStringLiteral("B")});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LePlano(p.Driver).Valido, 0);
    p.Sim.Roda({QStringLiteral("status"), QStringLiteral("1"), QStringLiteral("L")});
    p.Sim.Roda({QStringLiteral("demo"), QStringLiteral("off")});
    EXPECT_EQ(LePlano(p.Driver).Valido, 0);
    p.Sim.Roda({QStringLiteral("demo"), QStringLiteral("on")});
    const Lido l = LePlano(p.Driver);
    EXPECT_EQ(l.Valido, 1);
    // So a posicao 1 estava livre.
    EXPECT_TRUE(l.Canal == "04" || l.Canal == "44") << l.Canal.constData();
}
