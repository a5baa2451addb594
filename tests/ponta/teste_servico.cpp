// O frentix-captura de verdade numa pasta de posto, sem tela nenhuma: guarda
// a fila uma vez, atende no soquete, conversa com o gerente de servicos pelo
// NOTIFY_SOCKET (pronto, situacao, vigia, fim) e divide a trava do posto com
// a janela que captura sozinha.
#include "operacoes/CanalSoquete.h"
#include "operacoes/Pedidos.h"
#include "tests/ponta/PostoExecutavel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// O ambiente de um servico do sistema: sem tela, sem sessao grafica.
QProcessEnvironment SemTela(const PostoExecutavel& posto) {
    QProcessEnvironment a = posto.Ambiente();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        a.remove(QString::fromLatin1(v));
    a.insert("FRENTIX_SOQUETE", posto.Caminho("captura.sock"));
    return a;
}

bool Espera(const std::function<bool()>& f, int prazoMs) {
    const QDeadlineTimer prazo(prazoMs);
    while (!f()) {
        if (prazo.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// O gerente de servicos de mentira: um soquete de datagramas onde o servico avisa.
class Gerente {
public:
    explicit Gerente(const QString& caminho) : Caminho(caminho) {
        Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray c = QFile::encodeName(caminho);
        std::memcpy(a.sun_path, c.constData(), size_t(c.size()));
        Ligado = ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        Relogio.start();
    }
    ~Gerente() {
        ::close(Fd);
        QFile::remove(Caminho);
    }
    struct TAviso {
        qint64 Ms;
        QByteArray Linha;
    };
    // Le o que chegou, cada linha de cada datagrama com a hora da chegada.
    void Colhe() {
        char b[4096];
        for (;;) {
            const ssize_t n = ::recv(Fd, b, sizeof b, 0);
            if (n <= 0)
                return;
            for (const QByteArray& l : QByteArray(b, n).split('\n'))
                if (!l.isEmpty())
                    Avisos.push_back({Relogio.elapsed(), l});
        }
    }
    // Espera uma linha que comece com o prefixo (e contenha o trecho) a partir do aviso de indice desde.
    bool EsperaLinha(const QByteArray& prefixo, int prazoMs, const QByteArray& trecho = {},
                     size_t desde = 0) {
        return Espera(
            [&] {
                Colhe();
                for (size_t i = desde; i < Avisos.size(); ++i)
                    if (Avisos[i].Linha.startsWith(prefixo) && Avisos[i].Linha.contains(trecho))
                        return true;
                return false;
            },
            prazoMs);
    }
    std::vector<qint64> Horas(const QByteArray& linha, size_t desde = 0) const {
        std::vector<qint64> h;
        for (size_t i = desde; i < Avisos.size(); ++i)
            if (Avisos[i].Linha == linha)
                h.push_back(Avisos[i].Ms);
        return h;
    }
    QString Todos() const {
        QStringList l;
        for (const auto& a : Avisos)
            l << QString::number(a.Ms) + " " + QString::fromUtf8(a.Linha);
        return l.join('\n');
    }
    bool Ligado = false;
    std::vector<TAviso> Avisos;
    QElapsedTimer Relogio;

private:
    QString Caminho;
    int Fd = -1;
};

} // namespace

TEST(Servico, SemTelaGuardaAFilaUmaVezAtendeNoSoqueteETerminaComTerm) {
    PostoExecutavel posto;
    posto.UsaServico();
    posto.AmbientePrograma = SemTela(posto);
    // Tres vendas esperando na fila antes de o servico subir.
    for (const char* bico : {"004", "068", "004"})
        posto.Sim({"abastece", bico, "10"});
    ASSERT_EQ(posto.NaFila(), 3);
    posto.Inicia();
    // O banco embarcado e so do servico enquanto ele roda: conta-se depois do fim.
    EXPECT_TRUE(Espera([&] { return posto.NaFila() == 0; }, 30000)) << posto.NaFila() << " na fila\n"
                                                                    << posto.SaidaDoPrograma().toStdString();

    // A janela de uma sessao pergunta a situacao pelo soquete.
    {
        TCanalSoquete canal(posto.Caminho("captura.sock"));
        canal.Liga();
        ASSERT_TRUE(Espera([&] { return canal.Ligado(); }, 10000));
        QObject contexto;
        std::optional<TResposta> resposta;
        // A fila vazia vem da biblioteca; a situacao so muda quando o passo publica o estado.
        const auto capturando = [&] {
            resposta.reset();
            canal.Pede(&contexto, {Pedidos::Situacao, {}}, {}, [&](const TResposta& r) { resposta = r; });
            return Espera([&] { return resposta.has_value(); }, 10000) && resposta->Erro.isEmpty() &&
                   resposta->Valor.value("situacao").toString() == "Capturando";
        };
        EXPECT_TRUE(Espera(capturando, 20000))
            << (resposta ? (resposta->Erro + QVariant(resposta->Valor).toString()).toStdString()
                         : "sem resposta");
        EXPECT_TRUE(canal.ConcentradorIniciado());
    }

    QElapsedTimer fim;
    fim.start();
    ASSERT_TRUE(posto.Termina(5000)) << posto.SaidaDoPrograma().toStdString();
    EXPECT_LT(fim.elapsed(), 5000);
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 0) << posto.SaidaDoPrograma().toStdString();
    EXPECT_EQ(posto.Estado("concentrador", "porta_aberta"), "N");
    EXPECT_EQ(Gravados(posto), 3);

    // Subir de novo nao grava nada duas vezes.
    posto.Inicia();
    const int leituras = posto.Chamadas("LeAbastecimento");
    EXPECT_TRUE(Espera([&] { return posto.Chamadas("LeAbastecimento") >= leituras + 2; }, 30000));
    EXPECT_TRUE(posto.Termina(5000));
    EXPECT_EQ(Gravados(posto), 3);
}

TEST(Servico, AvisaOGerentePorNotifySocket) {
    PostoExecutavel posto;
    posto.UsaServico();
    Gerente gerente(posto.Caminho("notify.sock"));
    ASSERT_TRUE(gerente.Ligado) << std::strerror(errno);
    constexpr qint64 PrazoVigiaMs = 2000;
    posto.AmbientePrograma = SemTela(posto);
    posto.AmbientePrograma.insert("NOTIFY_SOCKET", posto.Caminho("notify.sock"));
    posto.AmbientePrograma.insert("WATCHDOG_USEC", QString::number(PrazoVigiaMs * 1000));
    // O banco ainda nao esta la: pronto assim mesmo, e a situacao diz o que falta.
    ASSERT_TRUE(QFile::rename(posto.Banco, posto.Banco + ".fora"));
    gerente.Relogio.restart();
    posto.Lanca();
    EXPECT_TRUE(gerente.EsperaLinha("READY=1", 2000)) << gerente.Todos().toStdString();
    EXPECT_TRUE(gerente.EsperaLinha("STATUS=", 10000, "banco de dados")) << gerente.Todos().toStdString();

    // O banco chega: a captura abre a porta e o vigia ouve a thread dela.
    ASSERT_TRUE(QFile::rename(posto.Banco + ".fora", posto.Banco));
    ASSERT_TRUE(Espera([&] { return posto.Estado("concentrador", "porta_aberta") == "S"; }, 60000))
        << posto.SaidaDoPrograma().toStdString();
    EXPECT_TRUE(gerente.EsperaLinha("STATUS=Capturando", 10000)) << gerente.Todos().toStdString();
    gerente.Colhe();
    size_t desde = gerente.Avisos.size();
    QTest::qWait(int(PrazoVigiaMs * 3));
    gerente.Colhe();
    std::vector<qint64> pulsos = gerente.Horas("WATCHDOG=1", desde);
    ASSERT_GE(pulsos.size(), 4u) << gerente.Todos().toStdString();
    // Pelo menos a cada meio prazo (com folga para a maquina carregada).
    for (size_t i = 1; i < pulsos.size(); ++i)
        EXPECT_LE(pulsos[i] - pulsos[i - 1], PrazoVigiaMs / 2 + 400) << gerente.Todos().toStdString();

    // A biblioteca presa numa chamada: a thread da captura para e os pulsos tambem.
    const int leituras = posto.Chamadas("LeAbastecimento");
    posto.Sim({"trava", "LeAbastecimento", "6"});
    ASSERT_TRUE(Espera([&] { return posto.Chamadas("LeAbastecimento") > leituras; }, 10000));
    gerente.Colhe();
    desde = gerente.Avisos.size();
    QTest::qWait(int(PrazoVigiaMs * 3 / 2));
    gerente.Colhe();
    EXPECT_TRUE(gerente.Horas("WATCHDOG=1", desde).empty()) << gerente.Todos().toStdString();
    // Solta a chamada, os pulsos voltam.
    EXPECT_TRUE(gerente.EsperaLinha("WATCHDOG=1", 10000, {}, desde)) << gerente.Todos().toStdString();

    desde = gerente.Avisos.size();
    ASSERT_TRUE(posto.Termina(5000)) << posto.SaidaDoPrograma().toStdString();
    EXPECT_TRUE(gerente.EsperaLinha("STOPPING=1", 1000, {}, desde)) << gerente.Todos().toStdString();
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
}

// A trava do posto vale entre as duas capturas: a janela que captura sozinha e o servico.
TEST(Servico, UmaCapturaPorPostoEntreJanelaEServico) {
    PostoExecutavel posto;
    posto.UsaServico();
    posto.AmbientePrograma = SemTela(posto);
    posto.Inicia();
    // A janela na mesma pasta do programa acha a trava tomada e nao captura.
    QProcess janela;
    QProcessEnvironment a = posto.Ambiente();
    a.insert("FRENTIX_REINICIO", "status 10"); // sem a caixa de "ja esta rodando": ninguem responderia
    janela.setProcessEnvironment(a);
    janela.setWorkingDirectory(posto.Pasta.path());
    janela.setProcessChannelMode(QProcess::MergedChannels);
    const int aberturas = posto.Chamadas("InicializaSerial");
    janela.start(posto.Caminho("frentix"), {});
    ASSERT_TRUE(janela.waitForStarted(10000));
    EXPECT_TRUE(janela.waitForFinished(30000)) << janela.readAll().toStdString();
    EXPECT_EQ(janela.exitCode(), 0);
    EXPECT_EQ(posto.Chamadas("InicializaSerial"), aberturas);

    // E o contrario: com a janela capturando, o servico nao sobe.
    ASSERT_TRUE(posto.Termina(5000));
    janela.setProcessEnvironment(posto.Ambiente());
    janela.start(posto.Caminho("frentix"), {});
    ASSERT_TRUE(janela.waitForStarted(10000));
    ASSERT_TRUE(Espera([&] { return posto.Estado("concentrador", "porta_aberta") == "S"; }, 60000));
    posto.Lanca();
    EXPECT_TRUE(posto.EsperaFim(15000));
    EXPECT_EQ(posto.CodigoDeSaida(), 1);
    EXPECT_TRUE(posto.SaidaDoPrograma().contains("Outra captura já roda neste posto"))
        << posto.SaidaDoPrograma().toStdString();
    EXPECT_TRUE(posto.LogErros().join('\n').contains("Outra captura já roda neste posto"));
    janela.terminate();
    EXPECT_TRUE(janela.waitForFinished(10000));
}

// O acerto do relogio pelo soquete: a resposta chega, e o servico sai com 10
// (o systemd o sobe de novo na hora, RestartForceExitStatus=10).
TEST(Servico, AcertoDoRelogioRecomecaComDez) {
    PostoExecutavel posto;
    posto.UsaServico();
    posto.AmbientePrograma = SemTela(posto);
    posto.Inicia();
    TCanalSoquete canal(posto.Caminho("captura.sock"));
    canal.Liga();
    ASSERT_TRUE(Espera([&] { return canal.Ligado() && canal.ConcentradorIniciado(); }, 10000));
    QObject contexto;
    std::optional<TResposta> resposta;
    canal.Pede(&contexto, {Pedidos::SincronizaRelogio, {}}, {}, [&](const TResposta& r) { resposta = r; });
    ASSERT_TRUE(Espera([&] { return resposta.has_value(); }, 10000));
    EXPECT_TRUE(resposta->Erro.isEmpty()) << resposta->Erro.toStdString();
    EXPECT_TRUE(posto.EsperaFim(10000)) << posto.SaidaDoPrograma().toStdString();
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 10);
    EXPECT_GE(posto.Chamadas("SetClock"), 1);
}
