// --version e --help no executavel de verdade: respondem e terminam antes de
// qualquer janela ou banco. A plataforma grafica inexistente prova isso: se o
// programa chegasse a criar a aplicacao, o Qt abortaria por falta dela.
#include "tests/suporte/BancoTeste.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Caso {
    const char* Nome;
    QStringList Argumentos;
    bool Responde;     // termina com 0 sem criar a aplicacao
    const char* Saida; // trecho da saida padrao (quando responde)
};

const Caso Casos[] = {
    {"Versao", {"--version"}, true, "Frentix v14.10a\n"},
    {"Ajuda", {"--help"}, true, "Uso: frentix [--version | --help]\n"},
    {"VersaoDepoisDeOutro", {"-x", "--version"}, true, "Frentix v14.10a\n"},
    {"PrimeiroVale", {"--help", "--version"}, true, "Uso: frentix"},
    {"OutroIgnorado", {"--versao"}, false, ""},
    {"SemArgumento", {}, false, ""},
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.Nome;
}

class Opcoes : public ::testing::TestWithParam<Caso> {};

TEST_P(Opcoes, RespondeSoAsDuas) {
    const Caso& c = GetParam();
    QTemporaryDir corrente;
    ASSERT_TRUE(corrente.isValid());
    QProcess p;
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    amb.insert("QT_QPA_PLATFORM", "inexistente");
    p.setProcessEnvironment(amb);
    p.setWorkingDirectory(corrente.path());
    p.start(BancoTeste::Bin("frentix"), c.Argumentos);
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString saida = QString::fromUtf8(p.readAllStandardOutput());
    const QString erro = QString::fromUtf8(p.readAllStandardError());
    if (c.Responde) {
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(saida.startsWith(QString::fromUtf8(c.Saida))) << saida.toStdString();
        EXPECT_TRUE(erro.isEmpty()) << erro.toStdString();
    } else {
        // Seguiu para a partida normal: o Qt procurou a plataforma.
        EXPECT_TRUE(erro.contains("inexistente")) << erro.toStdString();
        EXPECT_FALSE(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0);
        EXPECT_TRUE(saida.isEmpty()) << saida.toStdString();
    }
    // Nada e criado na pasta corrente.
    EXPECT_TRUE(QDir(corrente.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

INSTANTIATE_TEST_SUITE_P(Frentix, Opcoes, ::testing::ValuesIn(Casos),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST(Opcoes, AjudaEmPortugues) {
    QProcess p;
    p.start(BancoTeste::Bin("frentix"), {"--help"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString ajuda = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* trecho :
         {"--version  mostra a versão e termina", "--help     mostra esta ajuda e termina", "caminho.ini",
          "KalvaneECF.INI", "libduravantec.so", "LogFrentixddmmaaaa"})
        EXPECT_TRUE(ajuda.contains(QString::fromUtf8(trecho))) << trecho;
}

} // namespace
