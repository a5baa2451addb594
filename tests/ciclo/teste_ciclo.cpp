// Tick do timer de leitura chamado direto: animacao, escolha da chamada,
// falhas do driver, espelho do status e a falha do espelho.
#include "tests/ciclo/ApoioCiclo.h"

#include <QCoreApplication>

using namespace ApoioCiclo;

namespace {

// ------------------------------------------------------------------ animacao

TEST_F(Ciclo, AnimacaoDe14TicksVoltaAoTextoSemPontos) {
    TMotorTeste& n = Liga();
    ASSERT_EQ(n.StatusPainel0(), TextoAnimacao);
    for (int tick = 1; tick <= 15; ++tick) {
        Tick();
        // 1 a 13 pontos, o 14o sem pontos, o 15o com 1 ponto de novo.
        const int pontos = tick % 14;
        EXPECT_EQ(n.StatusPainel0(), TextoAnimacao + QString(pontos, QLatin1Char('.'))) << "tick " << tick;
    }
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

struct CasoTextoEstranho {
    const char* Nome;
    QString Texto;
};

void PrintTo(const CasoTextoEstranho& c, std::ostream* os) {
    *os << c.Nome;
}

class AnimacaoParada : public Ciclo, public ::testing::WithParamInterface<CasoTextoEstranho> {};

TEST_P(AnimacaoParada, TextoAlheioFicaNoPainel) {
    TMotorTeste& n = Liga();
    n.DefineStatusPainel0(GetParam().Texto);
    for (int tick = 1; tick <= 3; ++tick) {
        Tick();
        EXPECT_EQ(n.StatusPainel0(), GetParam().Texto) << "tick " << tick;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, AnimacaoParada,
    ::testing::Values(CasoTextoEstranho{"OutraFrase", "Gravando preços"}, CasoTextoEstranho{"Vazio", ""},
                      CasoTextoEstranho{"CatorzePontos", TextoAnimacao + QString(14, QLatin1Char('.'))},
                      CasoTextoEstranho{"SemBrancoInicial", "Procurando Abastecimentos."},
                      CasoTextoEstranho{"BrancoNoFim", TextoAnimacao + ". "},
                      CasoTextoEstranho{"Minusculas", " procurando abastecimentos.."}),
    [](const auto& i) { return std::string(i.param.Nome); });

// ------------------------------------------------------------------ leitura

struct CasoVariante {
    const char* Nome;
    bool UsaFid;
    const char* Usada;
    const char* NaoUsada;
    const char* CodFidGravado; // do abastecimento com --fid
};

void PrintTo(const CasoVariante& c, std::ostream* os) {
    *os << c.Nome;
}

const CasoVariante Plano{"Plano", false, "LeAbastecimento", "LeAbastecimentoFid", "<nulo>"};
const CasoVariante ComFid{"Fid", true, "LeAbastecimentoFid", "LeAbastecimento", "7788990011223344"};

class Variante : public Ciclo, public ::testing::WithParamInterface<CasoVariante> {};

TEST_P(Variante, SoAChamadaDaVarianteEFeitaUmaPorTick) {
    TMotorTeste& n = Liga(GetParam().UsaFid);
    n.OrcamentoDoTickMs = 0; // uma leitura por tick, sem ler o seguinte
    ASSERT_EQ(n.UsaFid, GetParam().UsaFid);
    Abastece("004", "10", "7788990011223344");
    Abastece("069", "5");
    for (int tick = 1; tick <= 3; ++tick) {
        Tick();
        EXPECT_EQ(Chamadas(GetParam().Usada), tick);
        EXPECT_EQ(Chamadas(GetParam().NaoUsada), 0);
        // Um abastecimento por tick; o terceiro acha a fila vazia.
        EXPECT_EQ(Abastecimentos(), std::min(tick, 2)) << "tick " << tick;
    }
    EXPECT_EQ(Banco().Texto("Select CodFid From MvAbast Where CodBico = '01'"), GetParam().CodFidGravado);
    EXPECT_EQ(Banco().Texto("Select CodFid From MvAbast Where CodBico = '06'"), "<nulo>");
    EXPECT_EQ(LogDoDia().size(), 2);
    EXPECT_TRUE(LogErros().isEmpty());
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

// Driver que falha em todo tick: uma linha no log de erros por tick, nenhuma
// caixa, o timer ligado depois de cada tick e o abastecimento que esperava na
// fila gravado quando o driver volta.
TEST_P(Variante, DriverQueFalhaEmTodoTick) {
    TMotorTeste& n = Liga(GetParam().UsaFid);
    ASSERT_TRUE(n.LeConcentrador.isActive());
    Abastece("005", "12.5");
    const QString entrada = GetParam().Usada;
    Posto->Sim({"falha", entrada, "1000"});
    const QString esperada =
        "Erro ao ler abastecimento: " + QStringLiteral("Falha simulada no concentrador em ") + entrada;
    for (int tick = 1; tick <= 4; ++tick) {
        Tick();
        const QStringList log = LogErros();
        ASSERT_EQ(log.size(), tick);
        EXPECT_EQ(MensagemDaLinhaDeErro(log.last()), esperada);
        EXPECT_TRUE(n.LeConcentrador.isActive()) << "tick " << tick;
        EXPECT_EQ(n.LeConcentrador.interval(), 1000);
        // A animacao anda antes da leitura, tambem quando ela falha.
        EXPECT_EQ(n.StatusPainel0(), TextoAnimacao + QString(tick, QLatin1Char('.')));
    }
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_EQ(NaFila(), 1);

    Posto->Sim({"falha", entrada, "0"});
    Tick();
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(LogErros().size(), 4);
    EXPECT_EQ(Banco().Texto("Select Litragem From MvAbast"), "12.5");
}

INSTANTIATE_TEST_SUITE_P(Casos, Variante, ::testing::Values(Plano, ComFid),
                         [](const auto& i) { return std::string(i.param.Nome); });

// ------------------------------------------------------------------ espelho do status

struct CasoVisualiza {
    const char* Nome;
    const char* Valor; // SQL
    bool Espelha;
};

void PrintTo(const CasoVisualiza& c, std::ostream* os) {
    *os << c.Nome;
}

class Visualiza : public Ciclo, public ::testing::WithParamInterface<CasoVisualiza> {};

TEST_P(Visualiza, SoOSMaiusculoEspelhaOStatus) {
    Prepara({QString("UPDATE PARAPOSTO SET VISUALIZASTATUSBOMBA = %1").arg(GetParam().Valor)});
    Liga();
    Posto->Sim({"status", "1", "B", "2", "A"});
    Tick();
    Tick();
    const QString pos1 = GetParam().Espelha ? "B" : "L";
    const QString pos2 = GetParam().Espelha ? "A" : "L";
    for (const char* c : {"004", "068", "132", "196"})
        EXPECT_EQ(StatusDe(c), pos1) << c;
    for (const char* c : {"005", "069", "133", "197"})
        EXPECT_EQ(StatusDe(c), pos2) << c;
    // Sem espelho nem se pergunta o status ao concentrador.
    EXPECT_EQ(Chamadas("LeStatus"), GetParam().Espelha ? 2 : 0);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Casos, Visualiza,
                         ::testing::Values(CasoVisualiza{"S", "'S'", true},
                                           CasoVisualiza{"Minusculo", "'s'", false},
                                           CasoVisualiza{"N", "'N'", false},
                                           CasoVisualiza{"Vazio", "''", false},
                                           CasoVisualiza{"Nulo", "NULL", false}),
                         [](const auto& i) { return std::string(i.param.Nome); });

// Um update de status recusado pelo banco: o tick grava o abastecimento,
// religa o timer e so depois o erro chega ao relatorio geral, uma vez por
// episodio; as outras linhas da posicao sao gravadas.
TEST_F(Ciclo, FalhaDoEspelhoVaiAoRelatorioGeralComOTimerLigado) {
    Prepara({"CREATE EXCEPTION E_STATUS 'bico 068 recusa status'",
             "CREATE TRIGGER TR_STATUS FOR BOMBAS BEFORE UPDATE AS BEGIN "
             "IF (NEW.CODCONCENTRADOR = '068') THEN EXCEPTION E_STATUS; END"});
    TMotorTeste& n = Liga();
    QList<bool> timerNaHora;
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        timerNaHora << n.LeConcentrador.isActive();
        return RespostaMsg::Ok;
    });
    Posto->Sim({"status", "1", "P"});
    Abastece("197", "8");
    for (int tick = 1; tick <= 3; ++tick) {
        Tick();
        QCoreApplication::processEvents(); // a caixa vem pela fila da janela
        ASSERT_EQ(Mensagem::Historico().size(), 1) << "tick " << tick;
        const PedidoMsg& caixa = Mensagem::Historico().last();
        EXPECT_TRUE(caixa.RelatorioGeral);
        EXPECT_TRUE(caixa.Texto.startsWith("Erro ao tentar gravar o status do bico"))
            << caixa.Texto.toStdString();
        EXPECT_TRUE(caixa.Texto.contains("bico 068 recusa status")) << caixa.Texto.toStdString();
        EXPECT_TRUE(n.LeConcentrador.isActive()) << "tick " << tick;
        const QStringList log = LogErros();
        ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
        EXPECT_EQ(MensagemDaLinhaDeErro(log.last()), "Erro ao tentar gravar status do bico 01");
    }
    EXPECT_EQ(timerNaHora, QList<bool>({true}));
    // A leitura vem antes do espelho: o abastecimento do primeiro tick ficou.
    EXPECT_EQ(Abastecimentos(), 1);
    // Os bicos da posicao antes e depois do 068 recusado foram gravados.
    EXPECT_EQ(StatusDe("004"), "P");
    EXPECT_EQ(StatusDe("068"), "L");
    EXPECT_EQ(StatusDe("132"), "P");
    EXPECT_EQ(StatusDe("196"), "P");
}

} // namespace
