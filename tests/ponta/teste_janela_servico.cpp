// A janela ligada ao frentix-captura de verdade (outro processo) pelo soquete:
// mostra as vendas, faz um passe de precos por ele, sobrevive a queda de uma
// janela e diz quando o servico para, religando sozinha quando ele volta.
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Regional.h"
#include "dialogs/AlteraPreco.h"
#include "dialogs/GradeTexto.h"
#include "operacoes/CanalSoquete.h"
#include "tests/ponta/DialogoModal.h"
#include "tests/ponta/PostoExecutavel.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// A janela deste processo, cliente do servico do posto.
struct JanelaCliente {
    // Canal is declared before Janela, so it already exists when its address is passed on, and it
    // is destroyed after the window that holds that address.
    explicit JanelaCliente(const QString& soquete) : Canal(soquete), Janela(&Canal) {
        // Janela is the context object: Qt drops this connection when the window is destroyed, so
        // a link change while Canal is going away never reaches a dead window. It is made before
        // Liga, so no change is missed.
        QObject::connect(&Canal, &TCanalSoquete::LigacaoMudou, &Janela,
                         [this](bool ligado) { Janela.ServicoMudou(ligado); });
        Janela.ServicoMudou(false);
        Canal.Liga();
        Janela.FormCreate();
    }
    // Counts only lines with visible text. An empty log splits into one empty string and gives 0,
    // and "a\n\nb\n" gives 2.
    int LinhasNaTela() const {
        int n = 0;
        for (const QString& l : Janela.VisualizaLog->toPlainText().split(QLatin1Char('\n')))
            n += l.trimmed().isEmpty() ? 0 : 1;
        return n;
    }
    TCanalSoquete Canal;
    TMenuPrin Janela;
};

class JanelaServico : public ::testing::Test {
protected:
    explicit JanelaServico(bool servidor = false) : Posto(servidor) {}
    void SetUp() override {
        // The box history is reached through static calls and outlives a test, so it is cleared
        // here; otherwise a box from an earlier test would show up in a later check.
        Mensagem::Reinicia();
        Posto.UsaServico();
        Soquete = Posto.Caminho("captura.sock");
        // The socket path has to be in the environment before Inicia, since a process receives its
        // environment when it starts. JanelaCliente gets the same path directly.
        Posto.AmbientePrograma = Posto.Ambiente();
        Posto.AmbientePrograma.insert("FRENTIX_SOQUETE", Soquete);
        Posto.Inicia();
    }
    // Also runs after the clock test, where the service has already ended by itself, so Termina
    // has to succeed for a finished process too.
    void TearDown() override { EXPECT_TRUE(Posto.Termina(5000)); }
    // Returns once the concentrator queue is empty, meaning the sale was read; the screen may
    // still lag, so callers wait for it separately. qWaitFor keeps the event loop turning, which
    // lets windows in this process receive data meanwhile. A failed ASSERT leaves only this
    // helper, not the calling test.
    void Vende(const char* bico) {
        Posto.Sim({"abastece", bico, "10"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return Posto.NaFila() == 0; }, 30000));
    }
    PostoExecutavel Posto;
    QString Soquete;
};

class JanelaServicoNoServidor : public JanelaServico {
protected:
    JanelaServicoNoServidor() : JanelaServico(true) {}
};

} // namespace

TEST_F(JanelaServico, MostraAsVendasSobreviveAQuedaDaJanelaEDizQuandoOServicoPara) {
    Vende("004");
    // A janela chega depois da partida do servico: a tela vem como esta.
    auto cliente = std::make_unique<JanelaCliente>(Soquete);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return cliente->Canal.Ligado() && cliente->LinhasNaTela() == 1; }, 10000))
        << cliente->Janela.VisualizaLog->toPlainText().toStdString();
    EXPECT_NE(cliente->Janela.StatusPainel1->text(), TCanalSoquete::TextoServicoParado());
    Vende("068");
    EXPECT_TRUE(QTest::qWaitFor([&] { return cliente->LinhasNaTela() == 2; }, 10000));

    // Outra janela (o programa frentix) liga, cai com SIGKILL, e a captura segue.
    const int aberturas = Posto.Chamadas("InicializaSerial");
    QProcess outra;
    // SetUp put the socket path only into AmbientePrograma, so this fresh copy of the environment
    // needs it inserted again.
    QProcessEnvironment a = Posto.Ambiente();
    a.insert("FRENTIX_SOQUETE", Soquete);
    outra.setProcessEnvironment(a);
    outra.setWorkingDirectory(Posto.Pasta.path());
    outra.start(Posto.Caminho("frentix"), {});
    ASSERT_TRUE(outra.waitForStarted(10000));
    // A fixed wait, because the expected result is that nothing happens: the program stays up and
    // has time to open the port if it were going to. The InicializaSerial count is compared after
    // its end.
    QTest::qWait(3000);
    EXPECT_EQ(outra.state(), QProcess::Running) << outra.readAll().toStdString();
    ::kill(pid_t(outra.processId()), SIGKILL);
    ASSERT_TRUE(outra.waitForFinished(10000));
    // Nunca um motor proprio com o servico no posto.
    EXPECT_EQ(Posto.Chamadas("InicializaSerial"), aberturas);
    Vende("004");
    EXPECT_TRUE(QTest::qWaitFor([&] { return cliente->LinhasNaTela() == 3; }, 10000));
    // Uma janela nova liga e mostra a venda seguinte.
    cliente = std::make_unique<JanelaCliente>(Soquete);
    // The replacement window is built before the assignment destroys the old one, so both exist
    // for a moment. The new one has to show the three sales made so far: 004, 068 and 004.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return cliente->Canal.Ligado() && cliente->LinhasNaTela() == 3; }, 10000));
    Vende("068");
    EXPECT_TRUE(QTest::qWaitFor([&] { return cliente->LinhasNaTela() == 4; }, 10000));

    // O servico cai: em ate 5 s a janela diz.
    Posto.Mata();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cliente->Janela.StatusPainel1->text() == TCanalSoquete::TextoServicoParado(); }, 5000));
    EXPECT_EQ(cliente->Janela.SituacaoMostrada(), SituacaoCaptura::Parada);
    EXPECT_TRUE(cliente->Janela.StatusPainel2->toolTip().contains(TCanalSoquete::TextoServicoParado()));
    // Volta: em ate 5 s a janela religa sozinha e mostra a captura.
    Posto.Inicia();
    // Both conditions are needed: the channel state and the panel text are separate, and the text
    // changes only when the window handles the link signal.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return cliente->Canal.Ligado() &&
                   cliente->Janela.StatusPainel1->text() != TCanalSoquete::TextoServicoParado();
        },
        5000));
    Vende("004");
    // Five lines are joined by four newlines, so the fifth sale satisfies this. Blank lines count
    // here, unlike in LinhasNaTela.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cliente->Janela.VisualizaLog->toPlainText().count(QLatin1Char('\n')) >= 4; }, 10000));

    // "Sair" na janela ligada: so a janela fecha, a captura segue.
    cliente->Janela.Sair1Click();
    EXPECT_TRUE(Posto.Rodando());
    cliente.reset();
    // No client object is left in this process, so the queue can only be emptied by the service
    // itself.
    Vende("068");
}

TEST_F(JanelaServicoNoServidor, PasseDePrecosPeloSoquete) {
    JanelaCliente cliente(Soquete);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return cliente.Canal.Ligado() && cliente.Canal.ConcentradorIniciado(); }, 10000));
    cliente.Janela.show();
    const char* novos[] = {"6.111", "6.222", "6.333"};
    QStringList falhas;
    // Problems are gathered in falhas and checked outside, so that the callback can close the
    // dialog on each early exit and the modal loop can end.
    const bool abriu =
        ClicaERodaNoDialogo<TFAlteraPreco>(cliente.Janela.SpAlteraPreco, [&](TFAlteraPreco* d) {
            // The waits below run the event loop, where the dialog may be destroyed; QPointer then
            // becomes null and ends the wait early.
            QPointer<TFAlteraPreco> p(d);
            // More than 3 rows means the heading plus at least the three nozzles edited below.
            if (!QTest::qWaitFor([&] { return !p || (!p->Carregando() && p->GridBombas->RowCount() > 3); },
                                 60000) ||
                !p) {
                falhas << "a grade nao carregou";
                if (p)
                    p->close();
                return;
            }
            // Row 0 is skipped, so novos[0] goes to row 1. The text must use the regional
            // separator: with a decimal comma, "6.111" is typed as "6,111".
            for (int i = 0; i < 3; ++i)
                p->GridBombas->SetCells(
                    2, i + 1, QString::fromUtf8(novos[i]).replace('.', Regional::SeparadorDecimal()));
            QTest::mouseClick(p->BtOk, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return !p || (!p->EmPasse() && cliente.Canal.PedidosFora() == 0); },
                                 60000))
                falhas << "o passe nao voltou";
            if (p)
                p->close();
        });
    EXPECT_TRUE(abriu);
    EXPECT_TRUE(falhas.isEmpty()) << falhas.join('\n').toStdString();

    // O banco (no servidor, lido com o servico rodando) e a bomba concordam.
    const char* bicos[][2] = {{"01", "004"}, {"02", "068"}, {"03", "132"}};
    TConexao cn;
    Posto.Conecta(cn);
    for (int i = 0; i < 3; ++i) {
        TConsulta q(&cn);
        q.DefineSQL(QStringLiteral("Select PrecoVenda From Bombas Where CodBico = '%1'").arg(bicos[i][0]));
        q.Abre();
        const double banco = q.FieldByName(QStringLiteral("PrecoVenda")).AsFloat();
        const double bomba =
            Posto.Estado(QStringLiteral("bico ") + bicos[i][1], QStringLiteral("preco")).toDouble();
        // The tolerance is half a thousandth, so a price off by one in the third decimal, such as
        // 6.112 for 6.111, fails. The database is compared with the typed value, then the pump
        // with the database.
        EXPECT_NEAR(banco, QString::fromLatin1(novos[i]).toDouble(), 0.0005) << bicos[i][0];
        EXPECT_NEAR(bomba, banco, 0.0005) << bicos[i][0];
    }
}

namespace {
struct CasoBotao {
    const char* Nome;
    // A pointer to member lets the table choose a button before any window exists; the test
    // applies it to its own window with .*.
    QToolButton* TMenuPrin::*Botao;
};
void PrintTo(const CasoBotao& c, std::ostream* os) {
    *os << c.Nome;
}
// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class BotaoPeloSoquete : public JanelaServicoNoServidor, public ::testing::WithParamInterface<CasoBotao> {};
} // namespace

// Cada dialogo abre e carrega pelo soquete, sem caixa de erro, e fecha sem
// deixar pedido fora; o servico segue capturando.
TEST_P(BotaoPeloSoquete, AbreCarregaEFecha) {
    JanelaCliente cliente(Soquete);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return cliente.Canal.Ligado() && cliente.Canal.ConcentradorIniciado(); }, 10000));
    cliente.Janela.show();
    bool carregou = false;
    const bool abriu = ClicaERodaNoDialogo<QDialog>(cliente.Janela.*(GetParam().Botao), [&](QDialog* d) {
        QPointer<QDialog> p(d);
        // Gives the dialog time to send its first requests; without it, PedidosFora could still be
        // 0 and the wait below would pass before loading began.
        QTest::qWait(200);
        carregou = QTest::qWaitFor([&] { return !p || cliente.Canal.PedidosFora() == 0; }, 30000);
        if (p)
            p->close();
    });
    EXPECT_TRUE(abriu);
    EXPECT_TRUE(carregou);
    QStringList caixas;
    for (const PedidoMsg& m : Mensagem::Historico())
        caixas << m.Texto;
    EXPECT_TRUE(caixas.isEmpty()) << caixas.join('\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cliente.Canal.PedidosFora() == 0; }, 30000));
    Vende("004");
    EXPECT_TRUE(Posto.Rodando());
}

INSTANTIATE_TEST_SUITE_P(Dialogos, BotaoPeloSoquete,
                         ::testing::Values(CasoBotao{"TirarEncerrantes", &TMenuPrin::SpEncerrantes},
                                           CasoBotao{"AlterarPrecos", &TMenuPrin::SpAlteraPreco},
                                           CasoBotao{"BloquearBico", &TMenuPrin::SpeedButton1}),
                         [](const auto& i) { return std::string(i.param.Nome); });

// O acerto do relogio pela janela ligada: a caixa de sucesso, a janela fica, e
// o servico recomeca com 10.
TEST_F(JanelaServicoNoServidor, AcertoDoRelogioPelaJanela) {
    JanelaCliente cliente(Soquete);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return cliente.Canal.Ligado() && cliente.Canal.ConcentradorIniciado(); }, 10000));
    cliente.Janela.show();
    // Answers boxes without a person: Sim to a yes/no question, Ok to the others.
    Mensagem::DefineExibidor([](const PedidoMsg& p) {
        return p.Botoes == BotoesMsg::SimNao ? RespostaMsg::Sim : RespostaMsg::Ok;
    });
    // Taken as a baseline, so calls made before the click do not count; only an increase is
    // required.
    const int acertos = Posto.Chamadas("SetClock");
    QTest::mouseClick(cliente.Janela.SpeedButton2, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const PedidoMsg& m : Mensagem::Historico())
                if (m.Texto.contains("sincronizada com sucesso"))
                    return true;
            return false;
        },
        10000));
    // Removes the automatic answers so that they do not carry over into later tests.
    Mensagem::DefineExibidor({});
    EXPECT_GT(Posto.Chamadas("SetClock"), acertos);
    EXPECT_TRUE(Posto.EsperaFim(10000));
    EXPECT_EQ(Posto.CodigoDeSaida(), 10);
    EXPECT_TRUE(cliente.Janela.isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cliente.Janela.StatusPainel1->text() == TCanalSoquete::TextoServicoParado(); }, 5000));
}
