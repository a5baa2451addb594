// O timer de verdade rodando no laco de eventos: captura, falha do espelho a
// cada tick e uma caixa modal real aberta enquanto a captura continua.
#include "tests/ciclo/ApoioCiclo.h"
#include "common/MensagemQt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

using namespace ApoioCiclo;

namespace {

int EmissoesDoPainel(const QSignalSpy& spy, int painel) {
    int n = 0;
    for (const QList<QVariant>& args : spy)
        if (args.at(0).toInt() == painel)
            ++n;
    return n;
}

TEST_F(Ciclo, TimerDoLacoDeEventosCapturaUmPorTick) {
    TMotorTeste& n = Liga();
    n.OrcamentoDoTickMs = 0; // sem ler o seguinte no mesmo tick
    ASSERT_TRUE(n.LeConcentrador.isActive());
    EXPECT_EQ(n.LeConcentrador.interval(), 1000);
    QSignalSpy spy(&n.Motor, &TMotorCaptura::StatusMudou);
    Abastece("004", "10");
    Abastece("133", "20");
    Abastece("196", "30");
    ASSERT_TRUE(Espera([&] { return Abastecimentos() == 3; }, 30000)) << "capturados: " << Abastecimentos();
    // Tres abastecimentos pedem pelo menos tres ticks, cada um animando o painel 0.
    EXPECT_GE(Chamadas("LeAbastecimento"), 3);
    EXPECT_GE(EmissoesDoPainel(spy, 0), 3);
    EXPECT_EQ(Banco().Inteiro("Select Count(Distinct Id) From MvAbast"), 3);
    EXPECT_EQ(Banco().Texto("Select List(CodBico, ',') From (Select CodBico From MvAbast Order By Id)"),
              "01,07,04");
    EXPECT_EQ(LogDoDia().size(), 3);
    // O painel 1 conta as linhas do log na tela.
    EXPECT_EQ(n.StatusPainel1(), "Total de Abastecimentos: 3");
    EXPECT_TRUE(n.LeConcentrador.isActive());
    EXPECT_TRUE(LogErros().isEmpty());
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

// Pelo timer real: o espelho falha em todo tick, a falha chega uma vez ao
// relatorio geral e a captura segue.
TEST_F(Ciclo, TimerSegueComOEspelhoFalhandoEmTodoTick) {
    Prepara({"CREATE EXCEPTION E_STATUS 'bico 132 recusa status'",
             "CREATE TRIGGER TR_STATUS FOR BOMBAS BEFORE UPDATE AS BEGIN "
             "IF (NEW.CODCONCENTRADOR = '132') THEN EXCEPTION E_STATUS; END"});
    TMotorTeste& n = Liga();
    Abastece("005", "10");
    Abastece("069", "11");
    const int ticks = Chamadas("LeStatus");
    ASSERT_TRUE(Espera([&] { return Abastecimentos() == 2 && Chamadas("LeStatus") >= ticks + 3; }, 30000));
    QTest::qWait(100);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    const PedidoMsg& p = Mensagem::Historico().first();
    EXPECT_TRUE(p.RelatorioGeral);
    EXPECT_TRUE(p.Texto.startsWith("Erro ao tentar gravar o status do bico")) << p.Texto.toStdString();
    EXPECT_TRUE(n.LeConcentrador.isActive());
    EXPECT_EQ(LogErros().size(), 1) << LogErros().join('\n').toStdString();
    // So a posicao da linha recusada volta a cada tick.
    EXPECT_EQ(n.Motor.Espelho.Falhas(), QList<int>{1});
}

// Uma caixa de mensagem real (modal, laco proprio) fica aberta por varios
// ticks: abastecimentos de antes e de durante a caixa entram no MvAbast
// enquanto ela ainda esta aberta.
TEST_F(Ciclo, CapturaContinuaComCaixaModalAberta) {
    MensagemQt::Instala();
    TMotorTeste& n = Liga();
    Abastece("004", "10"); // antes da caixa

    bool caixaFechada = false;
    QTimer::singleShot(0, [&] {
        Mensagem::Informa("Conferindo o caixa do turno");
        caixaFechada = true;
    });

    QString textoDaCaixa;
    int chamadasNaAbertura = -1;
    int capturadosComCaixaAberta = -1;
    int chamadasComCaixaAberta = -1;
    bool despachou = false;
    QDeadlineTimer prazo(40000);
    QTimer vigia;
    vigia.setInterval(200);
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa)
            return;
        if (!despachou) {
            despachou = true;
            textoDaCaixa = caixa->text();
            chamadasNaAbertura = Chamadas("LeAbastecimento");
            Abastece("069", "20"); // com a caixa aberta
            Abastece("197", "30");
        }
        const int capturados = Abastecimentos();
        if (capturados == 3 || prazo.hasExpired()) {
            capturadosComCaixaAberta = capturados;
            chamadasComCaixaAberta = Chamadas("LeAbastecimento");
            vigia.stop();
            caixa->buttons().first()->click(); // o operador fecha a caixa
        }
    });
    vigia.start();
    ASSERT_TRUE(Espera([&] { return caixaFechada; }, 60000));

    EXPECT_EQ(textoDaCaixa, "Conferindo o caixa do turno");
    EXPECT_EQ(capturadosComCaixaAberta, 3);
    // Os dois de durante a caixa pediram pelo menos dois ticks no laco dela.
    EXPECT_GE(chamadasComCaixaAberta - chamadasNaAbertura, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(n.LeConcentrador.isActive());
    EXPECT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(LogErros().isEmpty());
}

} // namespace
