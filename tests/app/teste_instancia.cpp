// Copia unica sem a outra copia responder: a trava esta tomada (por outro
// dono do arquivo) e ninguem atende o canal. A partida avisa pela costura das
// caixas e nao segue; no reinicio do lancador, sai calada.
#include "app/Instancia.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class Instancia : public ::testing::TestWithParam<bool> {};

TEST_P(Instancia, TravadaSemRespostaAvisaENaoSegue) {
    const bool reinicio = GetParam();
    QTemporaryDir programa;
    ASSERT_TRUE(programa.isValid());
    DefinePastaExecutavel(programa.path());
    Mensagem::Reinicia();
    if (reinicio)
        qputenv("FRENTIX_REINICIO", "sinal 9");
    else
        qunsetenv("FRENTIX_REINICIO");
    // Outra abertura do arquivo: o flock dela vale contra a da instancia.
    const int outra =
        ::open(QFile::encodeName(TInstancia::CaminhoTrava()).constData(), O_RDWR | O_CREAT, 0664);
    ASSERT_GE(outra, 0);
    ASSERT_EQ(::flock(outra, LOCK_EX | LOCK_NB), 0);
    {
        TInstancia instancia;
        EXPECT_FALSE(instancia.Garante());
    }
    if (reinicio) {
        EXPECT_TRUE(Mensagem::Historico().isEmpty());
    } else {
        ASSERT_EQ(Mensagem::Historico().size(), 1);
        EXPECT_EQ(Mensagem::Historico()[0].Texto,
                  QStringLiteral("O Frentix já está rodando neste computador."));
    }
    // Solta a trava: a proxima partida toma e abre o canal.
    ::close(outra);
    TInstancia instancia;
    EXPECT_EQ(instancia.Toma(), TInstancia::Resultado::Unica);
    EXPECT_EQ(Mensagem::Historico().size(), reinicio ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Partidas, Instancia, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "Reinicio" : "PeloOperador");
});

} // namespace
