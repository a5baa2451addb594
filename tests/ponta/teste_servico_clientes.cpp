// Clientes ruins contra o frentix-captura de verdade (outro processo, banco no
// servidor em 127.0.0.1 para o teste ler com o servico rodando). Cada um
// recebe a sua resposta ou recusa, o servico segue capturando, e os soquetes
// dele voltam ao que eram. O cliente que morre no meio do passe de precos
// deixa o banco e as bombas iguais: o passe vai ao fim sem ele.
#include "common/Banco.h"
#include "operacoes/Pedidos.h"
#include "operacoes/Protocolo.h"
#include "tests/ponta/PostoExecutavel.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

sockaddr_un Endereco(const QString& caminho) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray c = QFile::encodeName(caminho);
    std::memcpy(a.sun_path, c.constData(), size_t(qMin<qsizetype>(c.size(), sizeof a.sun_path - 1)));
    return a;
}

// Um cliente de bytes crus, bloqueante: o servidor e outro processo.
class Cliente {
public:
    explicit Cliente(const QString& caminho) {
        Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un a = Endereco(caminho);
        Conectou = ::connect(Fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        const timeval limite{2, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
    }
    ~Cliente() { ::close(Fd); }
    bool Conectou = false;

    // Escreve o que couber; false se o servidor fechou ou parou de ler.
    bool Manda(const QByteArray& b) {
        qsizetype feito = 0;
        while (feito < b.size()) {
            const ssize_t n = ::send(Fd, b.constData() + feito, size_t(b.size() - feito), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            feito += n;
        }
        return true;
    }
    void FechaEscrita() { ::shutdown(Fd, SHUT_WR); }
    // A primeira linha que contem o trecho, ate o prazo ou o fim da conexao.
    QByteArray LinhaCom(const QByteArray& trecho, int prazoMs) {
        const QDeadlineTimer prazo(prazoMs);
        for (;;) {
            for (qsizetype fim = Recebido.indexOf('\n'); fim >= 0; fim = Recebido.indexOf('\n')) {
                const QByteArray l = Recebido.left(fim);
                Recebido.remove(0, fim + 1);
                if (l.contains(trecho))
                    return l;
            }
            if (Fechado || prazo.hasExpired() || !Le(int(qMax<qint64>(1, prazo.remainingTime()))))
                return {};
        }
    }
    // O servidor fechou a conexao dentro do prazo (o que chegar e descartado).
    bool FechouEm(int prazoMs) {
        const QDeadlineTimer prazo(prazoMs);
        while (!Fechado && !prazo.hasExpired())
            Le(int(qMax<qint64>(1, prazo.remainingTime())));
        return Fechado;
    }

private:
    bool Le(int prazoMs) {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, prazoMs) <= 0)
            return false;
        char b[65536];
        const ssize_t n = ::recv(Fd, b, sizeof b, 0);
        if (n <= 0) {
            Fechado = true;
            return false;
        }
        Recebido.append(b, n);
        return true;
    }
    int Fd = -1;
    QByteArray Recebido;
    bool Fechado = false;
};

// A memoria residente do processo em KiB (so para o relatorio do teste).
qint64 RssKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Os soquetes locais (AF_UNIX) do processo: o de escuta e um por cliente. As
// conexoes ao servidor Firebird (TCP) abrem quando o motor quer e nao contam.
// O Qt liga o de escuta num caminho temporario e o renomeia: o caminho da
// tabela do nucleo nao e o do servico.
int SoquetesDe(qint64 pid) {
    QSet<QByteArray> nos;
    QFile tabela(QStringLiteral("/proc/net/unix"));
    if (tabela.open(QIODevice::ReadOnly))
        for (const QByteArray& l : tabela.readAll().split('\n')) {
            const QList<QByteArray> c = l.simplified().split(' ');
            if (c.size() >= 7 && c[0].endsWith(':'))
                nos.insert("socket:[" + c[6] + "]");
        }
    int n = 0;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        char alvo[64] = {};
        if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), alvo, sizeof alvo - 1) > 0 &&
            nos.contains(QByteArray(alvo)))
            ++n;
    }
    return n;
}

const char* const Bicos[][2] = {{"01", "004"}, {"02", "068"}, {"03", "132"}};

double PrecoNoBanco(const PostoExecutavel& posto, const char* bico) {
    TConexao cn;
    posto.Conecta(cn);
    TConsulta q(&cn);
    q.DefineSQL(
        QStringLiteral("Select PrecoVenda From Bombas Where CodBico = '%1'").arg(QLatin1String(bico)));
    q.Abre();
    return q.FieldByName(QStringLiteral("PrecoVenda")).AsFloat();
}

struct CasoCliente {
    const char* Nome;
    // Faz o que o cliente faz e confere o que o servico respondeu; devolve a falha.
    std::function<QString(PostoExecutavel&, const QString& soquete)> Faz;
};
void PrintTo(const CasoCliente& c, std::ostream* os) {
    *os << c.Nome;
}

const QByteArray Ola = Protocolo::Ola();

// Um cliente que so manda bytes e espera um erro (vazio: nenhum) e, ou nao, o fim da conexao.
std::function<QString(PostoExecutavel&, const QString&)> Manda(QByteArray bytes, const char* erro, bool fecha,
                                                               bool fechaEscrita = false) {
    return [=](PostoExecutavel&, const QString& soquete) -> QString {
        Cliente c(soquete);
        if (!c.Conectou)
            return QStringLiteral("nao conectou");
        c.Manda(bytes);
        if (fechaEscrita)
            c.FechaEscrita();
        if (*erro && c.LinhaCom(QByteArray("\"erro\":\"") + erro, 10000).isEmpty())
            return QStringLiteral("sem o erro ") + QLatin1String(erro);
        if (c.FechouEm(fecha ? 10000 : 500) != fecha)
            return fecha ? QStringLiteral("a conexao ficou aberta") : QStringLiteral("a conexao fechou");
        return {};
    };
}

// Pede o passe de precos e morre (SIGKILL) com a primeira linha ja na bomba.
QString MorreNoMeioDoPasse(PostoExecutavel& posto, const QString& soquete) {
    const double novos[] = {7.111, 7.222, 7.333};
    QVariantList linhas;
    for (int i = 0; i < 3; ++i)
        linhas << QVariantMap{{QStringLiteral("bico"), QLatin1String(Bicos[i][0])},
                              {QStringLiteral("concentrador"), QLatin1String(Bicos[i][1])},
                              {QStringLiteral("preco"), novos[i]}};
    const QByteArray pedido =
        Ola + Protocolo::Pedido(1, {Pedidos::AlteraPrecos, {{QStringLiteral("linhas"), linhas}}});
    const sockaddr_un a = Endereco(soquete);
    const int antes = posto.Chamadas(QStringLiteral("RefAltPreco"));
    // Cada linha fica 2 s na biblioteca: o cliente morre com o passe no meio.
    posto.Sim({QStringLiteral("trava"), QStringLiteral("RefAltPreco"), QStringLiteral("2")});
    const pid_t filho = ::fork();
    if (filho == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            ::_exit(3);
        (void)!::write(fd, pedido.constData(), size_t(pedido.size()));
        ::pause();
        ::_exit(0);
    }
    const bool chegou =
        QTest::qWaitFor([&] { return posto.Chamadas(QStringLiteral("RefAltPreco")) > antes; }, 30000);
    ::kill(filho, SIGKILL);
    int status = 0;
    ::waitpid(filho, &status, 0);
    if (!chegou)
        return QStringLiteral("o passe nao chegou a bomba");
    if (!QTest::qWaitFor([&] { return posto.Chamadas(QStringLiteral("RefAltPreco")) >= antes + 3; }, 60000))
        return QStringLiteral("o passe parou sem o cliente");
    QString falha;
    // O passe grava linha a linha: o banco fica igual a bomba em cada bico.
    for (int i = 0; i < 3; ++i) {
        const double bomba =
            posto.Estado(QStringLiteral("bico ") + QLatin1String(Bicos[i][1]), QStringLiteral("preco"))
                .toDouble();
        const bool iguais = QTest::qWaitFor(
            [&] { return std::abs(PrecoNoBanco(posto, Bicos[i][0]) - bomba) < 0.0005; }, 30000);
        if (!iguais || std::abs(bomba - novos[i]) > 0.0005)
            falha += QStringLiteral("bico %1: banco %2, bomba %3; ")
                         .arg(QLatin1String(Bicos[i][0]))
                         .arg(PrecoNoBanco(posto, Bicos[i][0]))
                         .arg(bomba);
    }
    return falha;
}

// Quem nao e root nem do grupo frentix fala com o soquete (a pasta aberta de
// proposito) e e recusado pelas credenciais.
QString ForaDoGrupo(PostoExecutavel& posto, const QString& soquete) {
    const passwd* ninguem = ::getpwnam("nobody");
    if (!ninguem)
        return QStringLiteral("sem o usuario nobody");
    ::chmod(QFile::encodeName(soquete).constData(), 0666);
    ::chmod(QFile::encodeName(posto.Pasta.path()).constData(), 0755);
    const sockaddr_un a = Endereco(soquete);
    const uid_t uid = ninguem->pw_uid;
    const gid_t gid = ninguem->pw_gid;
    int canal[2];
    if (::pipe(canal) != 0)
        return QStringLiteral("pipe");
    const pid_t filho = ::fork();
    if (filho == 0) {
        ::close(canal[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            ::_exit(3);
        (void)!::write(fd, Ola.constData(), size_t(Ola.size()));
        char b[4096];
        ssize_t n;
        while ((n = ::read(fd, b, sizeof b)) > 0)
            (void)!::write(canal[1], b, size_t(n));
        ::_exit(0);
    }
    ::close(canal[1]);
    QByteArray lido;
    char b[4096];
    ssize_t n;
    while ((n = ::read(canal[0], b, sizeof b)) > 0)
        lido.append(b, n);
    ::close(canal[0]);
    int status = 0;
    ::waitpid(filho, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("o filho saiu com %1").arg(status);
    if (!lido.contains("Acesso recusado: o usuário nobody não é do grupo frentix.") ||
        lido.contains("\"ola\""))
        return QStringLiteral("sem a recusa: ") + QString::fromUtf8(lido);
    return {};
}

// Pedidos sem fim e nada lido: o servico corta o cliente quando a saida passa do limite.
QString Surdo(PostoExecutavel& posto, const QString& soquete) {
    Cliente c(soquete);
    if (!c.Conectou)
        return QStringLiteral("nao conectou");
    c.Manda(Ola);
    QByteArray lote;
    for (int i = 0; i < 1000; ++i)
        lote += Protocolo::Pedido(quint64(i), {Pedidos::Situacao, {}});
    for (int i = 0; i < 100 && c.Manda(lote); ++i) {
    }
    if (!QTest::qWaitFor(
            [&] { return posto.LogErros().join('\n').contains(QStringLiteral("não lia o que recebia")); },
            60000))
        return QStringLiteral("sem a linha do corte no log de erros");
    if (!c.FechouEm(10000))
        return QStringLiteral("a conexao ficou aberta");
    return {};
}

// Mil conexoes de bytes ao acaso, metade depois do ola, cada uma fechada em seguida.
QString BytesAoAcaso(PostoExecutavel&, const QString& soquete) {
    QRandomGenerator sorteio(1612);
    int semConexao = 0;
    for (int i = 0; i < 1000; ++i) {
        Cliente c(soquete);
        if (!c.Conectou) {
            ++semConexao;
            continue;
        }
        QByteArray b;
        const int n = int(sorteio.bounded(1, 200));
        for (int k = 0; k < n; ++k)
            b.append(char(sorteio.bounded(256)));
        if (i % 2)
            b.prepend(Ola);
        c.Manda(b);
        c.FechaEscrita();
        if (i % 50 == 0 && !c.FechouEm(5000))
            return QStringLiteral("a conexao %1 ficou aberta").arg(i);
    }
    return semConexao ? QStringLiteral("%1 conexoes recusadas").arg(semConexao) : QString();
}

const CasoCliente Casos[] = {
    {"Malformada", Manda(Ola + "isto nao e json\n", "Mensagem malformada", false)},
    {"OutraVersao",
     Manda("{\"ola\":\"frentix\",\"versao\":9}\n", "Versão 9 do protocolo não suportada", true)},
    {"SemOla",
     Manda(Protocolo::Pedido(1, {Pedidos::Situacao, {}}), "A primeira mensagem deve ser o ola", true)},
    {"GrandeDemais",
     Manda(Ola + QByteArray(Protocolo::TamanhoMaximo + 10, 'x'), "Mensagem grande demais", true)},
    {"CortadaEFechada", Manda(Ola + "{\"id\":1,\"pedido\":\"precos.alt", "", true, true)},
    {"PedidoDesconhecido",
     Manda(Ola + "{\"id\":5,\"pedido\":\"apaga.tudo\"}\n", "Pedido desconhecido", false)},
    {"Surdo", Surdo},
    {"BytesAoAcaso", BytesAoAcaso},
    {"MorreNoMeioDoPasse", MorreNoMeioDoPasse},
    {"ForaDoGrupo", ForaDoGrupo},
};

class ClienteNoServico : public ::testing::TestWithParam<CasoCliente> {};

TEST_P(ClienteNoServico, RespostaOuRecusaEACapturaSegue) {
    if (QByteArray(GetParam().Nome) == "ForaDoGrupo" && ::geteuid() != 0)
        GTEST_SKIP() << "precisa de root para falar como outro usuario";
    PostoExecutavel posto(true);
    posto.UsaServico();
    const QString soquete = posto.Caminho(QStringLiteral("captura.sock"));
    posto.AmbientePrograma = posto.Ambiente();
    posto.AmbientePrograma.insert(QStringLiteral("FRENTIX_SOQUETE"), soquete);
    posto.Inicia();
    const qint64 pid = posto.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(soquete); }, 10000));
    const int soquetes = SoquetesDe(pid);
    ASSERT_GE(soquetes, 1) << "sem o de escuta";
    const qint64 rssAntes = RssKiB(pid);
    const int gravados = Gravados(posto);

    const QString falha = GetParam().Faz(posto, soquete);
    EXPECT_TRUE(falha.isEmpty()) << falha.toStdString() << "\n" << posto.SaidaDoPrograma().toStdString();

    // O mesmo processo segue capturando, e o soquete do cliente foi solto.
    EXPECT_EQ(posto.Pid(), pid);
    posto.Sim({QStringLiteral("abastece"), QStringLiteral("004"), QStringLiteral("10")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gravados(posto) == gravados + 1; }, 30000)) << Gravados(posto);
    EXPECT_TRUE(QTest::qWaitFor([&] { return SoquetesDe(pid) <= soquetes; }, 10000))
        << SoquetesDe(pid) << " contra " << soquetes;
    // A memoria vai para o relatorio (bench/README.md), sem meta aqui.
    std::cout << "RSS do servico: " << rssAntes << " KiB antes, " << RssKiB(pid)
              << " KiB depois; soquetes locais " << soquetes << " antes, " << SoquetesDe(pid) << " depois\n";
    RecordProperty("rss_antes_kib", int(rssAntes));
    RecordProperty("rss_depois_kib", int(RssKiB(pid)));
    EXPECT_TRUE(posto.Termina(15000));
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
}

INSTANTIATE_TEST_SUITE_P(Casos, ClienteNoServico, ::testing::ValuesIn(Casos),
                         [](const auto& i) { return std::string(i.param.Nome); });

} // namespace
