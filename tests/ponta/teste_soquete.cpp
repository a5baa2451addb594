// O canal da captura num soquete local de verdade, com o motor de verdade
// (banco embarcado, biblioteca simulada, captura na thread dela) e clientes
// que falam bytes crus, como qualquer programa do posto falaria. Cada cliente
// ruim recebe a sua resposta ou recusa, e a captura segue gravando.
#include "capture/ServidorCanal.h"
#include "common/Mensagem.h"
#include "operacoes/Protocolo.h"
#include "tests/suporte/LeitorBanco.h"
#include "tests/suporte/PostoTeste.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Um cliente de bytes crus: escreve o que o teste mandar e le linhas,
// rodando o laco de eventos do servidor (que mora nesta thread) enquanto espera.
class ClienteCru {
public:
    explicit ClienteCru(const QString& caminho) {
        Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray c = QFile::encodeName(caminho);
        std::memcpy(a.sun_path, c.constData(), size_t(c.size()));
        Conectou = ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~ClienteCru() {
        if (Fd >= 0)
            ::close(Fd);
    }
    bool Conectou = false;

    // Escreve tudo, rodando o servidor quando o soquete enche.
    bool Manda(const QByteArray& b) {
        qsizetype feito = 0;
        const QDeadlineTimer prazo(30000);
        while (feito < b.size() && !prazo.hasExpired()) {
            const ssize_t n = ::send(Fd, b.constData() + feito, size_t(b.size() - feito), MSG_NOSIGNAL);
            if (n > 0) {
                feito += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return feito == b.size();
    }
    // A proxima linha (sem o '\n'); vazia se o servidor fechou ou o prazo passou.
    QByteArray Linha(int prazoMs = 30000) {
        const QDeadlineTimer prazo(prazoMs);
        for (;;) {
            const qsizetype fim = Recebido.indexOf('\n');
            if (fim >= 0) {
                const QByteArray l = Recebido.left(fim);
                Recebido.remove(0, fim + 1);
                return l;
            }
            if (Fechado || prazo.hasExpired())
                return {};
            LeOQueHa();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    // A proxima mensagem lida pelo protocolo.
    Protocolo::TMensagem Mensagem(int prazoMs = 30000) {
        const QByteArray l = Linha(prazoMs);
        QString erro;
        const auto m = Protocolo::Le(l, &erro);
        EXPECT_TRUE(m.has_value()) << erro.toStdString() << " em: " << l.toStdString();
        return m.value_or(Protocolo::TMensagem{});
    }
    // A resposta do pedido id, pulando os eventos da captura.
    Protocolo::TMensagem Resposta(quint64 id, int prazoMs = 30000) {
        const QDeadlineTimer prazo(prazoMs);
        while (!prazo.hasExpired()) {
            const Protocolo::TMensagem m = Mensagem(int(qMax<qint64>(1, prazo.remainingTime())));
            if (m.Forma == Protocolo::TMensagem::Tipo::Resposta && m.Id == id)
                return m;
            if (m.Forma == Protocolo::TMensagem::Tipo::Erro)
                return m;
        }
        return {};
    }
    // O servidor fechou a conexao (le ate o fim).
    bool FechouEm(int prazoMs) {
        const QDeadlineTimer prazo(prazoMs);
        while (!Fechado && !prazo.hasExpired()) {
            LeOQueHa();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return Fechado;
    }
    void FechaEscrita() { ::shutdown(Fd, SHUT_WR); }

private:
    void LeOQueHa() {
        char b[65536];
        for (;;) {
            const ssize_t n = ::recv(Fd, b, sizeof b, 0);
            if (n > 0) {
                Recebido.append(b, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                Fechado = true;
            return;
        }
    }
    int Fd = -1;
    QByteArray Recebido;
    bool Fechado = false;
};

class Soquete : public ::testing::Test {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        ASSERT_EQ(Posto.Liga(Nucleo), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
        Caminho = Pasta.filePath(QStringLiteral("captura.sock"));
        ASSERT_TRUE(Servidor.Escuta(Caminho)) << Servidor.ErroEscuta.toStdString();
        // Dono e grupo so leem e escrevem; os outros, nada.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(Caminho).constData(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
    void TearDown() override { Nucleo->FinalizaConcentrador(); }

    // Cliente que ja fez o ola e leu a situacao inicial.
    std::unique_ptr<ClienteCru> Apresentado() {
        auto c = std::make_unique<ClienteCru>(Caminho);
        EXPECT_TRUE(c->Conectou);
        EXPECT_TRUE(c->Manda(Protocolo::Ola()));
        EXPECT_EQ(c->Mensagem().Forma, Protocolo::TMensagem::Tipo::Ola);
        const Protocolo::TMensagem s = c->Mensagem();
        EXPECT_EQ(s.Evento.Tipo, Pedidos::EventoSituacao);
        return c;
    }
    // Um cliente bem comportado ainda e atendido (o servico segue inteiro).
    void AindaAtende() {
        auto c = Apresentado();
        ASSERT_TRUE(c->Manda(Protocolo::Pedido(1, {Pedidos::LeStatus, {}})));
        const Protocolo::TMensagem r = c->Resposta(1);
        EXPECT_EQ(r.Forma, Protocolo::TMensagem::Tipo::Resposta);
        EXPECT_TRUE(r.Resposta.Erro.isEmpty()) << r.Resposta.Erro.toStdString();
        EXPECT_FALSE(r.Resposta.Valor.value(QStringLiteral("status")).toString().isEmpty());
    }
    // Pelo motor deste processo: o isql-fb de fora nao abre o arquivo embarcado.
    int Vendas() { return LeitorBanco(Posto.Banco).Inteiro(QStringLiteral("Select Count(*) From MvAbast")); }
    QStringList LogErros() const { return Posto.LinhasDoArquivo(QStringLiteral("LogErroConcentrador")); }
    // Uma venda posta agora chega ao MvAbast uma vez.
    void CapturaSegue() {
        const int antes = Vendas();
        Posto.Sim({QStringLiteral("abastece"), QStringLiteral("004"), QStringLiteral("5")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return Vendas() == antes + 1; }, 30000));
        QTest::qWait(1500);
        EXPECT_EQ(Vendas(), antes + 1);
    }

    PostoTeste Posto;
    TNucleoTeste Nucleo;
    TServidorCanal Servidor{Nucleo.Casa};
    QTemporaryDir Pasta;
    QString Caminho;
};

TEST_F(Soquete, PedidoRespostaEEventosDaCaptura) {
    auto c = Apresentado();
    ASSERT_TRUE(c->Manda(Protocolo::Pedido(7, {Pedidos::CarregaPrecos, {}})));
    const Protocolo::TMensagem r = c->Resposta(7);
    ASSERT_EQ(r.Forma, Protocolo::TMensagem::Tipo::Resposta);
    EXPECT_EQ(Pedidos::BicosPreco(r.Resposta.Valor).size(), 8);
    // A venda aparece ao cliente como a janela a ve: a linha do log do dia.
    Posto.Sim({QStringLiteral("abastece"), QStringLiteral("004"), QStringLiteral("7")});
    bool viuLinha = false;
    const QDeadlineTimer prazo(30000);
    while (!viuLinha && !prazo.hasExpired()) {
        const Protocolo::TMensagem m = c->Mensagem(int(qMax<qint64>(1, prazo.remainingTime())));
        viuLinha = m.Forma == Protocolo::TMensagem::Tipo::Evento && m.Evento.Tipo == Pedidos::EventoLinha;
    }
    EXPECT_TRUE(viuLinha);
}

struct CasoRuim {
    const char* Nome;
    std::function<void(ClienteCru&)> Faz; // depois de conectar (sem ola, salvo se o caso o manda)
    const char* Erro;                     // o comeco do erro esperado; vazio: nenhuma linha
    bool Fecha;                           // o servico fecha a conexao
};

void PrintTo(const CasoRuim& c, std::ostream* os) {
    *os << c.Nome;
}

const QByteArray Ola = Protocolo::Ola();

const CasoRuim CasosRuins[] = {
    {"SemOla",
     [](ClienteCru& c) {
         c.Manda(Protocolo::Pedido(1, {Pedidos::LeStatus, {}}));
     },
     "A primeira mensagem deve ser o ola", true},
    {"OutraVersao", [](ClienteCru& c) { c.Manda("{\"ola\":\"frentix\",\"versao\":9}\n"); },
     "Versão 9 do protocolo não suportada", true},
    {"Malformada", [](ClienteCru& c) { c.Manda(Ola + "isto nao e json\n"); }, "Mensagem malformada", false},
    {"NaoObjeto", [](ClienteCru& c) { c.Manda(Ola + "[1,2]\n"); }, "Mensagem malformada: cada linha", false},
    {"Desconhecida", [](ClienteCru& c) { c.Manda(Ola + "{\"id\":1,\"apaga\":1}\n"); },
     "Mensagem desconhecida", false},
    {"RespostaDoCliente", [](ClienteCru& c) { c.Manda(Ola + "{\"id\":1,\"resposta\":{}}\n"); },
     "Mensagem inesperada", false},
    {"OlaDeNovo", [](ClienteCru& c) { c.Manda(Ola + Ola); }, "O ola ja foi feito", false},
    {"PedidoDesconhecido", [](ClienteCru& c) { c.Manda(Ola + "{\"id\":5,\"pedido\":\"apaga.tudo\"}\n"); },
     "Pedido desconhecido: apaga.tudo", false},
    {"ArgumentoErrado",
     [](ClienteCru& c) {
         c.Manda(Ola + "{\"id\":5,\"pedido\":\"bloqueio.aplica\",\"argumentos\":{\"comandos\":\"004\"}}\n");
     },
     "Pedido bloqueio.aplica: o argumento comandos não é uma lista.", false},
    {"GrandeDemais", [](ClienteCru& c) { c.Manda(Ola + QByteArray(Protocolo::TamanhoMaximo + 10, 'x')); },
     "Mensagem grande demais", true},
    // O fim da escrita e o fim do cliente: o pedido pela metade nao vira nada.
    {"CortadaEFechada",
     [](ClienteCru& c) {
         c.Manda(Ola + "{\"id\":1,\"pedido\":\"precos.alt");
         c.FechaEscrita();
     },
     "", true},
};

class ClienteRuim : public Soquete, public ::testing::WithParamInterface<CasoRuim> {};

TEST_P(ClienteRuim, RespostaOuRecusaEACapturaSegue) {
    const CasoRuim& caso = GetParam();
    {
        ClienteCru c(Caminho);
        ASSERT_TRUE(c.Conectou);
        caso.Faz(c);
        QByteArray erro;
        // Pula o ola e a situacao que o servico manda a quem se apresentou.
        for (QByteArray l = c.Linha(10000); !l.isEmpty(); l = c.Linha(caso.Fecha ? 10000 : 1500)) {
            if (l.contains("\"erro\"") && l.contains(QByteArray(caso.Erro))) {
                erro = l;
                break;
            }
        }
        if (*caso.Erro) {
            EXPECT_FALSE(erro.isEmpty()) << "sem o erro " << caso.Erro;
        }
        EXPECT_EQ(c.FechouEm(caso.Fecha ? 5000 : 300), caso.Fecha);
    }
    AindaAtende();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Servidor.Clientes() == 0; }, 5000)) << Servidor.Clientes();
    CapturaSegue();
}

INSTANTIATE_TEST_SUITE_P(Casos, ClienteRuim, ::testing::ValuesIn(CasosRuins),
                         [](const auto& info) { return std::string(info.param.Nome); });

// So os soquetes: o motor ao lado abre arquivos (log, diario, banco) quando quer, e isso nao e vazamento.
int DescritoresAbertos() {
    int soquetes = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        char alvo[64] = {};
        const QByteArray caminho = QFile::encodeName(fds.filePath(fd));
        if (::readlink(caminho.constData(), alvo, sizeof alvo - 1) > 0 &&
            std::strncmp(alvo, "socket:", 7) == 0)
            ++soquetes;
    }
    return soquetes;
}

TEST_F(Soquete, BytesAoAcasoNaoDerrubamNada) {
    QRandomGenerator sorteio(1512);
    const int descritores = DescritoresAbertos();
    for (int i = 0; i < 1000; ++i) {
        ClienteCru c(Caminho);
        ASSERT_TRUE(c.Conectou);
        QByteArray b;
        const int n = int(sorteio.bounded(1, 200));
        for (int k = 0; k < n; ++k)
            b.append(char(sorteio.bounded(256)));
        if (i % 2)
            b.prepend(Ola);
        c.Manda(b);
        c.FechaEscrita();
        c.FechouEm(i % 50 == 0 ? 2000 : 0);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return Servidor.Clientes() == 0; }, 10000)) << Servidor.Clientes();
    // Os soquetes dos 1.000 clientes foram soltos: os abertos voltam ao que eram.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return DescritoresAbertos() <= descritores;
        },
        10000))
        << DescritoresAbertos() << " contra " << descritores;
    AindaAtende();
    CapturaSegue();
}

TEST_F(Soquete, ClienteQueNaoLeECortado) {
    Servidor.LimiteSaida = 64 * 1024;
    ClienteCru surdo(Caminho);
    ASSERT_TRUE(surdo.Manda(Ola));
    // Pedidos sem fim, sem ler nada: as respostas enchem a saida dele.
    QByteArray muitos;
    for (int i = 0; i < 2000; ++i)
        muitos += Protocolo::Pedido(quint64(i), {Pedidos::Situacao, {}});
    surdo.Manda(muitos);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Servidor.Clientes() == 0; }, 60000)) << Servidor.Clientes();
    AindaAtende();
    CapturaSegue();
    EXPECT_TRUE(LogErros().join(QLatin1Char('\n')).contains(QStringLiteral("não lia o que recebia")))
        << LogErros().join(QLatin1Char('\n')).toStdString();
}

TEST_F(Soquete, EscritaDeixaLinhaComQuemPediu) {
    auto c = Apresentado();
    ASSERT_TRUE(c->Manda(
        Protocolo::Pedido(3, {Pedidos::AplicaBloqueios,
                              {{QStringLiteral("comandos"),
                                QVariantList{QVariantMap{{QStringLiteral("codigo"), QStringLiteral("004")},
                                                         {QStringLiteral("bloqueia"), true}}}}}})));
    const Protocolo::TMensagem r = c->Resposta(3);
    EXPECT_TRUE(r.Resposta.Erro.isEmpty()) << r.Resposta.Erro.toStdString();
    const passwd* p = ::getpwuid(::geteuid());
    ASSERT_NE(p, nullptr);
    const QString log = LogErros().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("Pedido bloqueio.aplica de %1 pelo canal da captura.")
                                 .arg(QString::fromLocal8Bit(p->pw_name))))
        << log.toStdString();
}

TEST_F(Soquete, UsuarioForaDoGrupoERecusado) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "precisa de root para falar como outro usuario";
    const passwd* ninguem = ::getpwnam("nobody");
    ASSERT_NE(ninguem, nullptr);
    // A pasta do servico e que barra os outros; aqui o soquete fica aberto a
    // todos para a conferencia das credenciais ser a ultima barreira.
    ASSERT_EQ(::chmod(QFile::encodeName(Caminho).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(Pasta.path()).constData(), 0755), 0);
    // Tudo o que o filho usa vem pronto: depois do fork, so chamadas do sistema.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray c = QFile::encodeName(Caminho);
    std::memcpy(a.sun_path, c.constData(), size_t(c.size()));
    const uid_t uid = ninguem->pw_uid;
    const gid_t gid = ninguem->pw_gid;
    int canal[2];
    ASSERT_EQ(::pipe(canal), 0);
    const pid_t filho = ::fork();
    if (filho == 0) {
        // O filho so conecta, manda o ola e devolve ao pai o que leu.
        ::close(canal[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ::_exit(3);
        (void)!::write(fd, Ola.constData(), size_t(Ola.size()));
        char b[4096];
        ssize_t n;
        while ((n = ::read(fd, b, sizeof b)) > 0)
            (void)!::write(canal[1], b, size_t(n));
        ::_exit(0);
    }
    ::close(canal[1]);
    ::fcntl(canal[0], F_SETFL, O_NONBLOCK);
    QByteArray lido;
    int status = 0;
    const QDeadlineTimer prazo(10000);
    while (!prazo.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        char b[4096];
        const ssize_t n = ::read(canal[0], b, sizeof b);
        if (n > 0)
            lido.append(b, n);
        if (::waitpid(filho, &status, WNOHANG) == filho)
            break;
    }
    ::close(canal[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(lido.contains("Acesso recusado: o usuário nobody não é do grupo frentix."))
        << lido.toStdString();
    EXPECT_FALSE(lido.contains("\"ola\"")) << "o recusado nao recebe o ola";
    AindaAtende();
}

} // namespace
