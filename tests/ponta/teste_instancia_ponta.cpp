// O executavel de verdade num posto: uma captura por pasta de programa, a
// trava de quem caiu nao segura a partida, a linha do reinicio que o lancador
// pede e o arquivo de situacao que o monitoramento le.
#include "tests/ponta/PostoExecutavel.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct Fim {
    bool Terminou = false;
    bool Normal = false;
    int Codigo = -1;
    QString Saida;
};

// Outra partida do mesmo programa na mesma pasta, como pelo menu.
Fim Roda(const PostoExecutavel& posto, const QStringList& argumentos = {}, int prazoMs = 30000) {
    QProcess p;
    p.setProcessEnvironment(posto.Ambiente());
    p.setWorkingDirectory(posto.Pasta.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(posto.Caminho("frentix"), argumentos);
    Fim f;
    f.Terminou = p.waitForStarted(10000) && p.waitForFinished(prazoMs);
    if (!f.Terminou) {
        p.kill();
        p.waitForFinished(10000);
    }
    f.Normal = p.exitStatus() == QProcess::NormalExit;
    f.Codigo = p.exitCode();
    f.Saida = QString::fromLocal8Bit(p.readAll());
    return f;
}

bool EsperaLinha(const PostoExecutavel& posto, const QString& trecho, int prazoMs) {
    QDeadlineTimer prazo(prazoMs);
    while (!prazo.hasExpired()) {
        for (const QString& l : posto.LinhasDoLog())
            if (l.contains(trecho))
                return true;
        QThread::msleep(100);
    }
    return false;
}

TEST(InstanciaPonta, SegundaPartidaMostraAJanelaDaPrimeiraESai) {
    PostoExecutavel posto;
    posto.Inicia();
    for (int vez = 0; vez < 2; ++vez) {
        const Fim segunda = Roda(posto);
        ASSERT_TRUE(segunda.Terminou) << "a segunda partida nao terminou";
        EXPECT_TRUE(segunda.Normal);
        EXPECT_EQ(segunda.Codigo, 0) << segunda.Saida.toStdString();
    }
    // O concentrador foi aberto uma vez so, e a primeira continua capturando.
    EXPECT_EQ(posto.Chamadas("InicializaSerial"), 1);
    ASSERT_TRUE(posto.Rodando());
    posto.Sim({"abastece", "004", "12.5"});
    EXPECT_TRUE(EsperaLinha(posto, "12.500", 20000)) << posto.LinhasDoLog().join('\n').toStdString();
    EXPECT_EQ(posto.LinhasDoLog().filter("12.500").size(), 1);
    EXPECT_TRUE(posto.LogErros().isEmpty()) << posto.LogErros().join('\n').toStdString();
    EXPECT_TRUE(posto.Termina(10000));
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
}

TEST(InstanciaPonta, TravaDeQuemCaiuNaoSeguraAPartida) {
    PostoExecutavel posto;
    posto.Inicia();
    posto.Mata();
    // Inicia levanta se a porta nao for aberta de novo.
    posto.Inicia();
    EXPECT_EQ(posto.Chamadas("InicializaSerial"), 2);
    // E a nova copia e a que atende a proxima partida.
    const Fim segunda = Roda(posto);
    EXPECT_TRUE(segunda.Terminou && segunda.Normal && segunda.Codigo == 0) << segunda.Saida.toStdString();
    EXPECT_EQ(posto.Chamadas("InicializaSerial"), 2);
    EXPECT_TRUE(posto.Termina(10000));
}

// O lancador conta a causa da queda pelo ambiente; a linha sai no log de
// erros no formato dele, uma vez.
struct CasoReinicio {
    const char* Nome;
    const char* Causa;
    const char* Quedas;
    const char* Linha; // depois de data e hora; vazio: nenhuma linha
};
void PrintTo(const CasoReinicio& c, std::ostream* os) {
    *os << c.Nome;
}

class ReinicioPonta : public ::testing::TestWithParam<CasoReinicio> {};

TEST_P(ReinicioPonta, UmaLinhaNoLogDeErros) {
    const CasoReinicio& c = GetParam();
    qputenv("FRENTIX_REINICIO", c.Causa);
    qputenv("FRENTIX_QUEDAS_HORA", c.Quedas);
    PostoExecutavel posto;
    posto.Inicia();
    const QStringList erros = posto.LogErros();
    if (QString(c.Linha).isEmpty()) {
        EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
    } else {
        ASSERT_EQ(erros.size(), 1) << erros.join('\n').toStdString();
        EXPECT_EQ(erros[0].mid(18), QString::fromUtf8(c.Linha));
    }
    EXPECT_TRUE(posto.Termina(10000));
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, ReinicioPonta,
    ::testing::Values(
        CasoReinicio{
            "Kill", "sinal 9", "1",
            "Frentix reiniciado pelo lançador: o programa terminou pelo sinal 9 (SIGKILL); quedas na "
            "última hora: 1"},
        CasoReinicio{
            "Segv", "sinal 11", "3",
            "Frentix reiniciado pelo lançador: o programa terminou pelo sinal 11 (SIGSEGV); quedas na "
            "última hora: 3"},
        CasoReinicio{"Status", "status 2", "2",
                     "Frentix reiniciado pelo lançador: o programa terminou com o status 2; quedas na última "
                     "hora: 2"},
        CasoReinicio{"SemLancador", "", "", ""}, CasoReinicio{"CausaInvalida", "sinal nove", "1", ""}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Enquanto captura, o programa regrava a situacao; o monitoramento le a
// venda, a contagem e o pid dele.
TEST(SituacaoPonta, ProgramaCapturandoEstaNormal) {
    PostoExecutavel posto;
    posto.Inicia();
    posto.Sim({"abastece", "004", "12.5"});
    ASSERT_TRUE(EsperaLinha(posto, "12.500", 20000));
    Fim texto;
    QDeadlineTimer prazo(15000);
    do {
        QThread::msleep(500);
        texto = Roda(posto, {"--situacao"});
    } while (!texto.Saida.contains("última venda") && !prazo.hasExpired());
    EXPECT_EQ(texto.Codigo, 0) << texto.Saida.toStdString();
    EXPECT_TRUE(texto.Saida.startsWith("FRENTIX OK - captura normal, última venda "))
        << texto.Saida.toStdString();
    EXPECT_TRUE(texto.Saida.contains(" pendentes=0\n")) << texto.Saida.toStdString();
    const Fim json = Roda(posto, {"--situacao", "--json"});
    const QJsonObject o = QJsonDocument::fromJson(json.Saida.toUtf8()).object();
    EXPECT_EQ(o.value("situacao").toString(), "Normal");
    EXPECT_GE(o.value("vendas_hoje").toInt(), 1);
    EXPECT_EQ(posto.Chamadas("InicializaSerial"), 1);
    EXPECT_TRUE(posto.Termina(10000));
}

} // namespace
