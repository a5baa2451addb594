// Servidor Firebird em 127.0.0.1 parado com SIGSTOP enquanto as vendas
// chegam: a janela segue viva, a captura fica Parada com o motivo e volta
// sozinha; e um SIGTERM no meio da parada termina o programa em 5 s sem
// perder venda. Estes casos param o servidor: rodam sozinhos.
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "tests/suporte/BancoTeste.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace {

// Sends the signal with pkill -x, so it reaches every process with exactly these names that the
// user may signal, not just one started by the test. Each call blocks until pkill ends, and its
// exit code is ignored.
void SinalNoServidor(const char* sinal) {
    QProcess::execute("pkill", {QString("-") + sinal, "-x", "fbguard"});
    QProcess::execute("pkill", {QString("-") + sinal, "-x", "firebird"});
}

// O servidor volta a andar em qualquer fim do teste.
struct GuardaContinua {
    // The destructor also runs when an ASSERT leaves the test early. SIGCONT does nothing to a
    // process that is already running, so repeating it after a test has resumed the server is
    // harmless.
    ~GuardaContinua() { SinalNoServidor("CONT"); }
};

// Opens its own connection for each call. An exception becomes -1, which no real count can equal,
// so the comparison in the test fails instead of throwing.
int Contagem(const PostoExecutavel& posto, const QString& sql) {
    try {
        TConexao cn;
        posto.Conecta(cn);
        return Inteiro(cn, sql);
    } catch (const std::exception&) {
        return -1;
    }
}

int Distintos(const PostoExecutavel& posto) {
    // Rows that agree in all four columns collapse into one: five rows with one sale repeated give
    // 4 here. The tests compare this with the total to find duplicates.
    return Contagem(posto,
                    "Select Count(*) From (Select Distinct CodBico, Data, Id, EncerranteFinal From MvAbast)");
}

int LinhasCom(const QStringList& linhas, const QString& trecho) {
    int n = 0;
    for (const QString& l : linhas)
        n += l.contains(trecho) ? 1 : 0;
    return n;
}

// Vende de outra thread, a cada intervalo: a janela do teste nunca espera a ferramenta.
class Vendedor {
public:
    Vendedor(const PostoExecutavel& posto, int intervaloMs) : Posto(posto), Intervalo(intervaloMs) {
        // The thread starts in the constructor body, when the fields it reads are already
        // initialised. It keeps using Posto by reference, so the posto must outlive the Vendedor.
        Thread = std::thread([this] {
            const char* bicos[] = {"004", "005", "068", "069", "132", "133", "196", "197"};
            while (!Parar) {
                // Sale number 21 goes to bicos[5], "133", with 5 + 1 = 6. The nozzles repeat every
                // 8 sales and the amounts run from 5 to 24.
                Posto.Sim({"abastece", bicos[Vendidos % 8], QString::number(5 + Vendidos % 20)});
                // Counted only after Sim returns, so a reading taken during a sale does not
                // include it yet. The total is final once Para has joined the thread.
                ++Vendidos;
                // Sleeps in 50 ms slices, 80 of them for 4000 ms, so Para need not wait out the
                // whole interval.
                for (int i = 0; i < Intervalo / 50 && !Parar; ++i)
                    QThread::msleep(50);
            }
        });
    }
    ~Vendedor() { Para(); }
    // Can be called twice: the test stops the sales itself and the destructor calls this again,
    // when the thread is no longer joinable.
    void Para() {
        Parar = true;
        if (Thread.joinable())
            Thread.join();
    }
    std::atomic<int> Vendidos{0};

private:
    const PostoExecutavel& Posto;
    int Intervalo;
    std::atomic<bool> Parar{false};
    std::thread Thread;
};

class ServidorParado : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running.
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

// A janela do programa neste processo, com a captura na thread dela.
TEST_F(ServidorParado, JanelaVivaParadaComMotivoENadaPerdido) {
    GuardaContinua guarda;
    PostoExecutavel posto(true);
    posto.UsaNesteProcesso();
    Mensagem::Reinicia();
    QElapsedTimer relogio;
    relogio.start();
    qint64 perguntaEm = -1;
    // Answers the boxes in place of a person and keeps only the time of the first yes/no question.
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        if (p.Botoes == BotoesMsg::SimNao && perguntaEm < 0)
            perguntaEm = relogio.elapsed();
        return p.Botoes == BotoesMsg::SimNao ? RespostaMsg::Nao : RespostaMsg::Ok;
    });

    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    janela.show();

    // O laco de eventos da janela: maior intervalo entre dois toques de 50 ms.
    qint64 ultimoToque = relogio.elapsed(), maiorIntervalo = 0;
    QTimer toque;
    // A free event loop gives gaps near 50 ms; if something holds it for 700 ms, the next tick
    // records at least that much.
    QObject::connect(&toque, &QTimer::timeout, [&] {
        const qint64 agora = relogio.elapsed();
        maiorIntervalo = std::max(maiorIntervalo, agora - ultimoToque);
        ultimoToque = agora;
    });
    toque.start(50);
    int mudancasDoPainel = 0;
    QObject contaPainel;
    janela.Canal.Assina(&contaPainel, [&](const TEvento& e) {
        mudancasDoPainel +=
            e.Tipo == Pedidos::EventoStatus && e.Dados.value(QStringLiteral("painel")).toInt() == 0 ? 1 : 0;
    });

    Vendedor vendedor(posto, 4000);
    QTest::qWait(10000);
    ASSERT_GE(Gravados(posto), 1) << posto.LogErros().join('\n').toStdString();

    SinalNoServidor("STOP");
    const qint64 parouEm = relogio.elapsed();
    // Both counters restart here so that the start-up does not count. ultimoToque is kept, so the
    // first gap also includes the time spent in the pkill calls.
    maiorIntervalo = 0;
    mudancasDoPainel = 0;
    qint64 paradaEm = -1;
    bool cliqueFeito = false;
    qint64 cliqueEm = -1;
    // Runs the full 180 s even after the stop is noticed, because the window must stay responsive
    // throughout. qWait keeps its events flowing.
    while (relogio.elapsed() - parouEm < 180000) {
        QTest::qWait(100);
        if (paradaEm < 0 && janela.SituacaoMostrada() == SituacaoCaptura::Parada &&
            janela.DicaCompleta().contains("o banco de dados não responde há"))
            paradaEm = relogio.elapsed() - parouEm;
        // Clicks once, at 40 s, after the 35 s allowed for the stop to show.
        if (!cliqueFeito && relogio.elapsed() - parouEm > 40000) {
            cliqueFeito = true;
            cliqueEm = relogio.elapsed();
            QTest::mouseClick(janela.SpeedButton2, Qt::LeftButton);
        }
    }
    // Copied before SIGCONT, because the timer and the event subscription keep changing the
    // originals.
    const qint64 maiorNaParada = maiorIntervalo;
    const int animacao = mudancasDoPainel;
    const int vendidosNaVolta = vendedor.Vendidos;
    SinalNoServidor("CONT");
    const qint64 voltouEm = relogio.elapsed();
    const int gravadosNaVolta = Gravados(posto);
    qint64 retomou = -1;
    while (relogio.elapsed() - voltouEm < 30000) {
        // The first row beyond the count taken just after SIGCONT marks the recovery.
        if (Gravados(posto) > gravadosNaVolta) {
            retomou = relogio.elapsed() - voltouEm;
            break;
        }
        QTest::qWait(50);
    }
    QTest::qWait(8000);
    // Sales stop before the final wait, so the target no longer moves while the backlog drains.
    vendedor.Para();
    QDeadlineTimer prazo(60000);
    while (Gravados(posto) < vendedor.Vendidos && !prazo.hasExpired())
        QTest::qWait(200);
    const int gravados = Gravados(posto);
    const QStringList erros = posto.LogErros();
    std::cout << vendedor.Vendidos << " vendas (" << vendidosNaVolta << " ate a volta), " << gravados
              << " gravadas; parada em " << paradaEm << " ms, retomou " << retomou
              << " ms depois do SIGCONT; maior intervalo do laco da janela na parada " << maiorNaParada
              << " ms; " << animacao << " passos da animacao\n"
              << erros.join('\n').toStdString() << "\n";
    EXPECT_EQ(gravados, vendedor.Vendidos) << "perdidos";
    // Catches what the total alone would hide: with 48 sales, one lost and another stored twice
    // still give 48 rows, but only 47 distinct ones.
    EXPECT_EQ(Distintos(posto), gravados) << "duplicados";
    EXPECT_EQ(posto.NaFila(), 0);
    EXPECT_GE(paradaEm, 0) << "a parada nao apareceu";
    EXPECT_LE(paradaEm, 35000);
    EXPECT_GE(retomou, 0) << "a captura nao voltou";
    EXPECT_LE(retomou, 2000);
    // A janela viva: o laco nunca parou e a animacao andou a parada inteira.
    EXPECT_LT(maiorNaParada, 1000);
    // 150 steps in 180 s is one every 1.2 s on average.
    EXPECT_GE(animacao, 150);
    ASSERT_GE(perguntaEm, 0) << "o clique nao abriu a caixa do acerto do relogio";
    EXPECT_LT(perguntaEm - cliqueEm, 1000);
    // Exactly one line for the whole stop, however long it lasts.
    EXPECT_EQ(LinhasCom(erros, "Captura parada: o banco de dados não responde há"), 1);
    EXPECT_EQ(LinhasCom(erros, "Captura de volta: o banco de dados respondeu depois de"), 1);
    RecordProperty("ParadaMs", static_cast<int>(paradaEm));
    RecordProperty("RetomouMs", static_cast<int>(retomou));
    RecordProperty("MaiorIntervaloMs", static_cast<int>(maiorNaParada));
    janela.Canal.Hospedeiro().FinalizaConcentrador();
}

// O programa de verdade: SIGTERM com o servidor parado, nova partida depois.
TEST_F(ServidorParado, SigtermNaParadaTerminaEm5sENadaSePerde) {
    GuardaContinua guarda;
    PostoExecutavel posto(true);
    posto.Inicia();
    int vendidos = 0;
    auto vende = [&] {
        const char* bicos[] = {"004", "005", "068", "069"};
        // The amount grows with each sale, 6, 7, 8 and so on, so no two sales in this test are
        // alike.
        posto.Sim({"abastece", bicos[vendidos % 4], QString::number(6 + vendidos)});
        ++vendidos;
    };
    for (int i = 0; i < 3; ++i) {
        vende();
        QThread::msleep(2000);
    }
    QDeadlineTimer antes(30000);
    while (Gravados(posto) < vendidos && !antes.hasExpired())
        QThread::msleep(100);
    // The first three sales must be stored before the stop, so that only the later ones are at
    // stake.
    ASSERT_EQ(Gravados(posto), vendidos);

    SinalNoServidor("STOP");
    for (int i = 0; i < 3; ++i) {
        vende();
        QThread::msleep(4000);
    }
    QElapsedTimer fim;
    fim.start();
    posto.Sinal(SIGTERM);
    const bool terminou = posto.EsperaFim(5000);
    const qint64 ms = fim.elapsed();
    if (!terminou)
        posto.Mata();
    // Resumes the server before the ASSERT, which may leave the test, and before the new start
    // that needs the database.
    SinalNoServidor("CONT");
    ASSERT_TRUE(terminou) << "nao terminou em 5 s\n" << posto.SaidaDoPrograma().toStdString();
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
    // Read before the second start, so the count covers only the first run.
    const QStringList errosNoFim = posto.LogErros();
    EXPECT_EQ(LinhasCom(errosNoFim, "Frentix encerrado com a captura presa numa chamada ao banco de dados"),
              1)
        << errosNoFim.join('\n').toStdString();

    // The seventh sale happens with the program down and must be picked up by the next start.
    vende();
    posto.Inicia();
    QDeadlineTimer prazo(60000);
    while (Gravados(posto) < vendidos && !prazo.hasExpired())
        QThread::msleep(200);
    ASSERT_TRUE(posto.Termina(20000));
    std::cout << vendidos << " vendas, fim em " << ms << " ms\n"
              << posto.LogErros().join('\n').toStdString() << "\n";
    EXPECT_EQ(Gravados(posto), vendidos) << "perdidos";
    EXPECT_EQ(Distintos(posto), vendidos) << "duplicados";
    EXPECT_EQ(posto.NaFila(), 0);
    RecordProperty("FimMs", static_cast<int>(ms));
}

} // namespace
