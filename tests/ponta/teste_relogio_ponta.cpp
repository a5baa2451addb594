// O executavel frentix de verdade com AcertaDataConc = 'S': o relogio do
// computador atrasado (libfaketime no processo do programa) nao mexe no
// concentrador nem recusa as vendas que ele data certo; o acerto que falha na
// partida e tentado de novo sem parar a captura nem esperar por ninguem.
// O banco embarcado fica preso ao processo: o MvAbast so e lido depois do fim.
#include "tests/ponta/PostoExecutavel.h"
#include "common/Banco.h"
#include "tests/suporte/BancoTeste.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

const char* const LibFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
// Tres anos (1095 dias) em segundos: o atraso do computador e o avanco do concentrador.
constexpr qint64 DiasAtraso = 1095;
constexpr qint64 SegundosAtraso = DiasAtraso * 86400;

const QString NaoAcertado = QStringLiteral("Relógio do concentrador não acertado na partida");
const QString AcertadoDepois = QStringLiteral("Relógio do concentrador acertado na partida depois de");
// Fim com algo preso (captura abandonada, pedido sem resposta): o SIGTERM nao foi limpo.
const QString FimSujo = QStringLiteral("Frentix encerrado com");

bool EsperaAte(const std::function<bool()>& condicao, int prazoMs) {
    QDeadlineTimer prazo(prazoMs);
    while (!condicao()) {
        if (prazo.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// Linha do log de erros sem o "dd/mm/yy hh:nn:ss " do comeco.
QString Mensagem(const QString& linha) {
    static const QRegularExpression prefixo(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    const auto m = prefixo.match(linha);
    return m.hasMatch() ? linha.mid(m.capturedLength()) : QStringLiteral("<sem data e hora> ") + linha;
}

QStringList ComecamCom(const QStringList& log, const QString& inicio) {
    QStringList r;
    for (const QString& l : log)
        if (Mensagem(l).startsWith(inicio))
            r << l;
    return r;
}

// Registros do csv das rejeitadas (sem o cabecalho); 0 sem o arquivo.
int Rejeitadas(const PostoExecutavel& posto) {
    QFile f(posto.Caminho("AbastecimentosRejeitados.csv"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.trimmed().isEmpty() && !l.startsWith("Registrado em;"))
            ++n;
    return n;
}

int ContaMvAbast(const PostoExecutavel& posto, const QString& sql) {
    TConexao cn;
    posto.Conecta(cn);
    return Inteiro(cn, sql);
}

QString Texto(const QStringList& linhas) {
    return linhas.join('\n');
}

// O relogio atrasado vale para tudo que o teste roda dali em diante (o
// frentix, o duravantec-sim, o frentix-posto): todos estao no computador do
// posto. O proprio teste segue no relogio certo. O monotonico fica de fora,
// como num computador com a data errada.
class ComputadorAtrasado {
public:
    ComputadorAtrasado()
        : TinhaAsan(qEnvironmentVariableIsSet("ASAN_OPTIONS")), OpcoesAsan(qgetenv("ASAN_OPTIONS")) {
        qputenv("LD_PRELOAD", LibFaketime);
        qputenv("FAKETIME", QByteArray::number(-DiasAtraso) + "d");
        qputenv("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        // A correcao do monotonico que a biblioteca liga sozinha no glibc novo faz as
        // esperas com prazo (QThread::wait) voltarem na hora: o fim abandonaria a captura.
        qputenv("FAKETIME_FORCE_MONOTONIC_FIX", "0");
#if defined(__SANITIZE_ADDRESS__)
        // Com AddressSanitizer a biblioteca do relogio vem antes do runtime dele.
        qputenv("ASAN_OPTIONS", OpcoesAsan + ":verify_asan_link_order=0");
#endif
    }
    ~ComputadorAtrasado() {
        for (const char* v :
             {"LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC", "FAKETIME_FORCE_MONOTONIC_FIX"})
            qunsetenv(v);
        if (TinhaAsan)
            qputenv("ASAN_OPTIONS", OpcoesAsan);
        else
            qunsetenv("ASAN_OPTIONS");
    }

private:
    bool TinhaAsan;
    QByteArray OpcoesAsan;
};

// Computador tres anos atras, concentrador na hora certa (deslocamento do
// simulador de +3 anos sobre o relogio do processo) e uma venda de ontem no
// banco: o relogio do concentrador fica como esta, as vendas entram com a data
// dele e a situacao diz o motivo.
TEST(RelogioPonta, ComputadorAtrasadoGuardaAsVendasComADataDoConcentrador) {
    ASSERT_TRUE(QFile::exists(LibFaketime)) << "falta o pacote faketime (" << LibFaketime << ")";
    PostoExecutavel posto;
    const QDateTime ontem = QDateTime::currentDateTime().addDays(-1);
    BancoTeste::ExecutaSql(
        posto.Banco, QString("Update ParaPosto Set AcertaDataConc = 'S';\n"
                             "Insert Into MvAbast (Data, Hora, CodBico, Id, Sequencia, EncerranteFinal) "
                             "Values ('%1', '%2', '03', 900, 1, 30000)")
                         .arg(ontem.date().toString("yyyy-MM-dd"), ontem.time().toString("HH:mm:ss")));
    QString cenario = BancoTeste::CenarioPosto();
    cenario.replace("[concentrador]\n",
                    QString("[concentrador]\nrelogio_deslocamento=%1\n").arg(SegundosAtraso));
    {
        QFile f(posto.Caminho("cenario.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(cenario.toUtf8());
    }
    posto.Sim({"reinicia"});
    ASSERT_EQ(posto.Estado("concentrador", "relogio_deslocamento"), QString::number(SegundosAtraso));

    const ComputadorAtrasado atrasado;
    const QDate hojeAntes = QDate::currentDate();
    for (const char* bico : {"004", "069", "197"})
        posto.Sim({"abastece", bico, "10"});
    const QDate hojeDepois = QDate::currentDate();
    // A montagem confere: o concentrador data as vendas pelo relogio certo.
    const QString dataDaVenda = posto.Sim({"valor", "abastecimento 1", "data"}).trimmed();
    ASSERT_TRUE(dataDaVenda == hojeAntes.toString("dd/MM/yyyy") ||
                dataDaVenda == hojeDepois.toString("dd/MM/yyyy"))
        << dataDaVenda.toStdString();

    posto.Inicia();
    // Cada venda termina gravada (log do dia) ou rejeitada (csv): espera as tres.
    ASSERT_TRUE(EsperaAte(
        [&] { return posto.LinhasDoLog().size() + Rejeitadas(posto) >= 3 || !posto.Rodando(); }, 60000))
        << posto.SaidaDoPrograma().toStdString();
    ASSERT_TRUE(posto.Rodando()) << posto.SaidaDoPrograma().toStdString();
    // A situacao e lida pelo monitoramento no mesmo computador (relogio atrasado tambem).
    const QString motivo = QStringLiteral("relógio do computador atrasado");
    QPair<int, QString> situacao;
    EsperaAte([&] { return (situacao = posto.Situacao()).second.contains(motivo); }, 30000);
    EXPECT_TRUE(situacao.second.contains(motivo)) << situacao.second.toStdString();
    EXPECT_EQ(situacao.first, 1) << situacao.second.toStdString();
    QFile arquivoSituacao(posto.Caminho("SituacaoFrentix.json"));
    ASSERT_TRUE(arquivoSituacao.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(arquivoSituacao.readAll()).contains(motivo));

    posto.Sinal(SIGTERM);
    ASSERT_TRUE(posto.EsperaFim(20000)) << "o SIGTERM nao terminou o programa";
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 0);

    const QStringList log = posto.LogErros();
    EXPECT_EQ(posto.Chamadas("SetClock"), 0) << "o relogio do concentrador foi mexido";
    EXPECT_EQ(posto.Estado("concentrador", "relogio_deslocamento"), QString::number(SegundosAtraso));
    EXPECT_EQ(Rejeitadas(posto), 0) << Texto(log).toStdString();
    EXPECT_EQ(posto.LinhasDoLog().size(), 3) << Texto(posto.LinhasDoLog()).toStdString();
    EXPECT_EQ(ComecamCom(log, NaoAcertado).size(), 1) << Texto(log).toStdString();
    EXPECT_TRUE(ComecamCom(log, FimSujo).isEmpty()) << Texto(log).toStdString();
    // As tres com a data do concentrador, nenhuma com a do computador.
    EXPECT_EQ(ContaMvAbast(posto, "Select Count(*) From MvAbast"), 4);
    EXPECT_EQ(ContaMvAbast(posto, QString("Select Count(*) From MvAbast Where Id <> 900 And Data >= '%1'")
                                      .arg(hojeAntes.toString("yyyy-MM-dd"))),
              3);
}

// SetClock falha nas duas primeiras vezes: o programa segue capturando, sem
// caixa, tenta de novo ate acertar e o log de erros tem uma linha do episodio
// e uma do acerto, nao uma por tentativa.
TEST(RelogioPonta, AcertoQueFalhaNaPartidaETentadoDeNovo) {
    PostoExecutavel posto;
    BancoTeste::ExecutaSql(posto.Banco, "Update ParaPosto Set AcertaDataConc = 'S'");
    posto.Sim({"falha", "SetClock", "2"});
    posto.Sim({"abastece", "004", "5"});
    posto.Lanca();
    ASSERT_TRUE(EsperaAte(
        [&] { return posto.Estado("concentrador", "porta_aberta") == "S" || !posto.Rodando(); }, 60000))
        << posto.SaidaDoPrograma().toStdString();
    ASSERT_TRUE(posto.Rodando()) << "terminou na partida: " << posto.SaidaDoPrograma().toStdString();

    // A venda nao espera o relogio: a captura roda enquanto o acerto e tentado.
    EXPECT_TRUE(EsperaAte([&] { return posto.LinhasDoLog().size() >= 1 || !posto.Rodando(); }, 30000) &&
                posto.LinhasDoLog().size() == 1)
        << "a venda nao foi gravada\n"
        << Texto(posto.LogErros()).toStdString();
    ASSERT_TRUE(posto.Rodando()) << posto.SaidaDoPrograma().toStdString();

    ASSERT_TRUE(EsperaAte(
        [&] { return !ComecamCom(posto.LogErros(), AcertadoDepois).isEmpty() || !posto.Rodando(); }, 90000))
        << "SetClock chamado " << posto.Chamadas("SetClock") << " vez(es)\n"
        << Texto(posto.LogErros()).toStdString();
    EXPECT_EQ(posto.Chamadas("SetClock"), 3);
    EXPECT_EQ(posto.Estado("concentrador", "acertos_relogio"), "1");
    // Acertado, nao ha mais tentativas: passa mais que um intervalo delas.
    QThread::msleep(12000);
    EXPECT_EQ(posto.Chamadas("SetClock"), 3);
    ASSERT_TRUE(posto.Rodando()) << posto.SaidaDoPrograma().toStdString();

    posto.Sinal(SIGTERM);
    ASSERT_TRUE(posto.EsperaFim(20000)) << "o SIGTERM nao terminou o programa";
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
    EXPECT_FALSE(posto.SaidaDoPrograma().contains("caixa aberta")) << posto.SaidaDoPrograma().toStdString();

    const QStringList log = posto.LogErros();
    EXPECT_EQ(ComecamCom(log, NaoAcertado).size(), 1) << Texto(log).toStdString();
    EXPECT_EQ(ComecamCom(log, AcertadoDepois).size(), 1) << Texto(log).toStdString();
    EXPECT_TRUE(ComecamCom(log, FimSujo).isEmpty()) << Texto(log).toStdString();
    EXPECT_EQ(Gravados(posto), 1);
}

} // namespace
