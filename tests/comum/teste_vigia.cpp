// Vigia da thread de captura: passo preso vira parada com o motivo (uma linha
// na entrada, outra na volta) e a biblioteca presa alem do limite encerra.
#include "common/Vigia.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

struct CasoVigia {
    const char* Nome;
    TipoPasso Tipo;
    const char* Entrada;
    // Must be above 100, because the thread sleeps for this time minus 100 ms before reading the
    // reason.
    int DuracaoMs;
    bool NaThreadVigiada;
    // O que se espera
    const char* MotivoDuranteComeca; // vazio: sem parada
    // Only the beginning of each line is compared, but the count and the order must match exactly.
    QStringList LinhasComecam;
    int StatusDeFim; // -1: o processo nao termina
};

void PrintTo(const CasoVigia& c, std::ostream* os) {
    *os << c.Nome;
}

class Vigia : public ::testing::TestWithParam<CasoVigia> {};

// TVigia::Global() is shared by all the cases, and the handlers capture locals of this test by
// reference. Each run therefore installs its own pair before Inicia and calls Para before checking
// the results.
TEST_P(Vigia, ParadaEFimPeloTempoDoPasso) {
    const CasoVigia& c = GetParam();
    TVigia& v = TVigia::Global();
    std::mutex trava;
    QStringList linhas;
    std::atomic<int> fim{-1};
    v.LogErro = [&](const QString& l) {
        // Keeps the appends to linhas from overlapping, whichever thread the handler is called on.
        std::lock_guard<std::mutex> g(trava);
        linhas << l;
    };
    // Records the status instead of ending the process, which lets the case go on and also see the
    // line logged when the step returns.
    v.Termina = [&](int status) { fim = status; };
    // Parada com 300 ms, biblioteca travada com 1,2 s.
    v.Inicia(300, 1200);
    QString motivoDurante;
    std::thread captura([&] {
        if (c.NaThreadVigiada)
            v.VigiaEstaThread();
        // The step lasts as long as this object, so it needs a name: an unnamed temporary would
        // end before the sleeps.
        const PassoVigiado passo(c.Tipo, c.Entrada);
        // The reason is read 100 ms before the step ends. For 800 ms that is at 700, past the 300
        // ms limit; for 150 ms it is at 50, with no stop yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.DuracaoMs - 100));
        motivoDurante = v.MotivoParada();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // After the join, motivoDurante can be read without a lock.
    captura.join();
    // Leaves time for the return to be noticed and logged before the watch is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    v.Para();
    EXPECT_TRUE(v.MotivoParada().isEmpty()) << "o passo terminou";
    if (QString(c.MotivoDuranteComeca).isEmpty())
        EXPECT_TRUE(motivoDurante.isEmpty()) << motivoDurante.toStdString();
    else
        EXPECT_TRUE(motivoDurante.startsWith(c.MotivoDuranteComeca)) << motivoDurante.toStdString();
    // Has to be an ASSERT: the loop below indexes LinhasComecam by the size of linhas and would
    // run past its end if they differed.
    ASSERT_EQ(linhas.size(), c.LinhasComecam.size()) << linhas.join('\n').toStdString();
    for (int i = 0; i < linhas.size(); ++i)
        EXPECT_TRUE(linhas[i].startsWith(c.LinhasComecam[i])) << linhas[i].toStdString();
    EXPECT_EQ(fim.load(), c.StatusDeFim);
}

// Only a library step can end the process: the database one lasts 2000 ms, well past the 1200 ms
// limit, and still expects -1. At 1700 ms the library case logs three lines, the return included,
// because Termina only records. In the last case the thread never registers itself, so an equally
// long step leaves no trace.
INSTANTIATE_TEST_SUITE_P(
    Casos, Vigia,
    ::testing::Values(
        CasoVigia{"PassoCurtoNaoDizNada", TipoPasso::Banco, "banco", 150, true, "", {}, -1},
        CasoVigia{"BancoPresoParaEVolta",
                  TipoPasso::Banco,
                  "banco",
                  800,
                  true,
                  "o banco de dados não responde há",
                  {"Captura parada: o banco de dados não responde há",
                   "Captura de volta: o banco de dados respondeu depois de"},
                  -1},
        CasoVigia{"BancoPresoMuitoTempoNaoEncerra",
                  TipoPasso::Banco,
                  "banco",
                  2000,
                  true,
                  "o banco de dados não responde há",
                  {"Captura parada: o banco de dados não responde há",
                   "Captura de volta: o banco de dados respondeu depois de"},
                  -1},
        CasoVigia{"BibliotecaPresaParaAntes",
                  TipoPasso::Biblioteca,
                  "LeAbastecimento",
                  800,
                  true,
                  "a biblioteca do concentrador não responde há",
                  {"Captura parada: a biblioteca do concentrador não responde há",
                   "Captura de volta: a biblioteca do concentrador (LeAbastecimento) respondeu depois de"},
                  -1},
        CasoVigia{"BibliotecaTravadaEncerraComONome",
                  TipoPasso::Biblioteca,
                  "LeAbastecimentoFid",
                  1700,
                  true,
                  "a biblioteca do concentrador não responde há",
                  {"Captura parada: a biblioteca do concentrador não responde há",
                   "Biblioteca do concentrador travada: a chamada LeAbastecimentoFid não voltou em 1 s.",
                   "Captura de volta: a biblioteca do concentrador (LeAbastecimentoFid) respondeu depois de"},
                  TVigia::SaidaBibliotecaTravada},
        CasoVigia{"OutraThreadNaoEVigiada", TipoPasso::Biblioteca, "LeStatus", 1700, false, "", {}, -1}),
    [](const auto& i) { return std::string(i.param.Nome); });

// Runs without calling Inicia: OndeEsta answers from the open step alone. The inner braces matter,
// since each step closes with its block and the final check expects an empty answer once the outer
// one has gone.
TEST(VigiaOnde, DizOPontoDeEntradaEmCurso) {
    TVigia& v = TVigia::Global();
    EXPECT_TRUE(v.OndeEsta().isEmpty());
    v.VigiaEstaThread();
    {
        const PassoVigiado passo(TipoPasso::Biblioteca, "AlteraPreco");
        EXPECT_TRUE(v.OndeEsta().startsWith("na chamada AlteraPreco da biblioteca do concentrador havia"))
            << v.OndeEsta().toStdString();
        {
            // Dentro de outro passo conta o de fora.
            const PassoVigiado dentro(TipoPasso::Banco, "banco");
            EXPECT_TRUE(v.OndeEsta().startsWith("na chamada AlteraPreco")) << v.OndeEsta().toStdString();
        }
    }
    EXPECT_TRUE(v.OndeEsta().isEmpty());
}

} // namespace
