// Acerto do relogio do concentrador pelo botao da janela principal, com o
// concentrador simulado real e o relogio de teste.
#include "ApoioDialogos.h"
#include "app/Menu.h"
#include "common/Relogio.h"

#include <QToolButton>

using namespace ApoioDialogos;

namespace {

struct CasoRelogio {
    const char* Nome;
    RespostaMsg Resposta;
    bool Falha;   // a biblioteca falha no SetClock
    int Acertos;  // SetClock que chegaram ao concentrador
    bool Sucesso; // caixa de sucesso mostrada
    bool Fecha;   // janela principal fechada e porta liberada
};

void PrintTo(const CasoRelogio& c, std::ostream* os) {
    *os << c.Nome;
}

class RelogioTeste : public ::testing::TestWithParam<CasoRelogio> {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        Relogio::Fixa(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)));
    }
    void TearDown() override { Relogio::Real(); }
    PostoTeste Posto;
};

} // namespace

TEST_P(RelogioTeste, Sincroniza) {
    const CasoRelogio& c = GetParam();
    TMenuPrin menu;
    ASSERT_EQ(Posto.Liga(menu.Canal), ResultadoPartida::Ok);
    if (c.Falha)
        Posto.Sim({"falha", "SetClock"});
    // No momento da caixa de sucesso a porta ainda esta aberta e a janela tambem.
    QString portaNoSucesso;
    bool fechadaNoSucesso = true;
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        if (p.Botoes == BotoesMsg::SimNao)
            return c.Resposta;
        if (p.Texto.startsWith("Data/Hora sincronizada")) {
            portaNoSucesso = Posto.EstadoSimulador("porta_aberta");
            fechadaNoSucesso = menu.Fechando();
        }
        return RespostaMsg::Ok;
    });
    QTest::mouseClick(menu.SpeedButton2, Qt::LeftButton);
    ASSERT_TRUE(PostoTeste::EsperaPedidos(menu.Canal));
    Mensagem::DefineExibidor({});

    const QList<PedidoMsg>& h = Mensagem::Historico();
    ASSERT_GE(h.size(), 1);
    EXPECT_EQ(h[0].Texto,
              QString("Deseja sincronizar a Data/Hora do Concentrador com a Data/Hora do Sistema?\n"
                      "Data: 05/03/2026\nHora: 14:07:09"));
    EXPECT_EQ(h[0].Botoes, BotoesMsg::SimNao);
    EXPECT_EQ(h[0].Icone, IconeMsg::Confirmacao);
    EXPECT_EQ(Sim(Posto, "chamadas", "SetClock").toInt(), c.Resposta == RespostaMsg::Sim ? 1 : 0);
    EXPECT_EQ(Posto.EstadoSimulador("acertos_relogio").toInt(), c.Acertos);
    if (c.Acertos) {
        EXPECT_EQ(Sim(Posto, "concentrador", "ultimo_texto_relogio"), QString("AUTO"));
        EXPECT_EQ(Sim(Posto, "argumentos", "SetClock"), QString("AUTO"));
    }
    if (c.Sucesso) {
        ASSERT_EQ(h.size(), 2);
        EXPECT_EQ(h[1].Texto, QString("Data/Hora sincronizada com sucesso!"));
        EXPECT_EQ(h[1].Icone, IconeMsg::Informacao);
        EXPECT_EQ(h[1].Botoes, BotoesMsg::Ok);
        EXPECT_EQ(portaNoSucesso, QString("S"));
        EXPECT_FALSE(fechadaNoSucesso);
    } else if (c.Falha) {
        ASSERT_EQ(h.size(), 2);
        EXPECT_TRUE(h[1].RelatorioGeral);
        EXPECT_TRUE(h[1].Texto.contains("SetClock")) << h[1].Texto.toStdString();
    } else {
        EXPECT_EQ(h.size(), 1);
    }
    EXPECT_EQ(menu.Fechando(), c.Fecha);
    EXPECT_EQ(Posto.EstadoSimulador("porta_aberta"), c.Fecha ? QString("N") : QString("S"));
    EXPECT_EQ(Sim(Posto, "chamadas", "FechaSerial").toInt(), c.Fecha ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RelogioTeste,
    ::testing::Values(CasoRelogio{"NaoDeixaTudoComoEstava", RespostaMsg::Nao, false, 0, false, false},
                      CasoRelogio{"SimAcertaEFecha", RespostaMsg::Sim, false, 1, true, true},
                      CasoRelogio{"ErroDoDriverDeixaAberta", RespostaMsg::Sim, true, 0, false, false}),
    [](const auto& info) { return std::string(info.param.Nome); });

namespace {

// O fim pedido com a caixa de sucesso aberta (o "Sair" da bandeja, ou o sinal
// que fecha a janela) vence: o programa termina sem pedir o recomeco.
TEST(RelogioFim, SairComACaixaDeSucessoAbertaNaoPedeRecomeco) {
    Mensagem::Reinicia();
    PostoTeste posto;
    TMenuPrin menu;
    ASSERT_EQ(posto.Liga(menu.Canal), ResultadoPartida::Ok);
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        if (p.Botoes == BotoesMsg::SimNao)
            return RespostaMsg::Sim;
        if (p.Texto.startsWith("Data/Hora sincronizada"))
            menu.Sair1Click();
        return RespostaMsg::Ok;
    });
    QTest::mouseClick(menu.SpeedButton2, Qt::LeftButton);
    ASSERT_TRUE(PostoTeste::EsperaPedidos(menu.Canal));
    Mensagem::DefineExibidor({});
    EXPECT_EQ(Sim(posto, "chamadas", "SetClock").toInt(), 1);
    EXPECT_TRUE(menu.Fechando());
    EXPECT_EQ(menu.StatusDoFim, 0);
}

// Sem concentrador iniciado (a partida espera a porta), os botoes que falam
// com ele dizem por que nada abre; nada vai ao concentrador nem ao banco.
struct CasoSemConcentrador {
    const char* Nome;
    QToolButton* TMenuPrin::*Botao;
};

void PrintTo(const CasoSemConcentrador& c, std::ostream* os) {
    *os << c.Nome;
}

class SemConcentrador : public ::testing::TestWithParam<CasoSemConcentrador> {};

TEST_P(SemConcentrador, BotaoDizQueNaoIniciou) {
    Mensagem::Reinicia();
    PostoTeste posto;
    // A porta do ParaPosto nao abre: a partida fica esperando por ela.
    posto.EscreveCenario("porta=3");
    posto.EscreveCaminhoIni();
    TMenuPrin menu;
    ASSERT_EQ(menu.Canal.Hospedeiro().Inicializa(), ResultadoPartida::EmAndamento);
    ASSERT_FALSE(menu.Canal.Hospedeiro().ConcentradorIniciado());
    QList<bool> dialogoAberto;
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        dialogoAberto << (QApplication::activeModalWidget() != nullptr);
        return RespostaMsg::Ok;
    });
    QTest::mouseClick(menu.*(GetParam().Botao), Qt::LeftButton);
    Mensagem::DefineExibidor({});
    ASSERT_EQ(Textos(), QStringList{"Concentrador não iniciado."});
    EXPECT_TRUE(Mensagem::Historico().first().RelatorioGeral);
    EXPECT_EQ(dialogoAberto, QList<bool>{false});
    EXPECT_FALSE(menu.Fechando());
    EXPECT_EQ(Valor(posto, "Select Count(*) From Bombas Where PrecoVenda <> 5.799 And CodBico = '01'"),
              QString("0"));
}

INSTANTIATE_TEST_SUITE_P(Botoes, SemConcentrador,
                         ::testing::Values(CasoSemConcentrador{"AlterarPrecos", &TMenuPrin::SpAlteraPreco},
                                           CasoSemConcentrador{"BloquearBicos", &TMenuPrin::SpeedButton1},
                                           CasoSemConcentrador{"AlterarDataHora", &TMenuPrin::SpeedButton2}),
                         [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
