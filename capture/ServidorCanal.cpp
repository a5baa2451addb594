#include "capture/ServidorCanal.h"
#include "capture/Hospedeiro.h"
#include "capture/Log.h"
#include "operacoes/Protocolo.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Quem esta do outro lado, pelo nucleo: o cliente nao tem como mentir.
struct TQuem {
    bool Conhecido = false;
    uid_t Uid = 0;
    gid_t Gid = 0;
    QString Usuario;
};

TQuem QuemE(qintptr descritor) {
    TQuem q;
    ucred c{};
    socklen_t n = sizeof c;
    if (::getsockopt(int(descritor), SOL_SOCKET, SO_PEERCRED, &c, &n) != 0)
        return q;
    q.Conhecido = true;
    q.Uid = c.uid;
    q.Gid = c.gid;
    if (const passwd* p = ::getpwuid(c.uid))
        q.Usuario = QString::fromLocal8Bit(p->pw_name);
    else
        q.Usuario = QStringLiteral("uid %1").arg(c.uid);
    return q;
}

// Root, o proprio usuario do servico, ou alguem do grupo (principal ou suplementar).
bool PodeFalar(const TQuem& q) {
    if (!q.Conhecido)
        return false;
    if (q.Uid == 0 || q.Uid == ::geteuid())
        return true;
    const group* g = ::getgrnam(TServidorCanal::Grupo().toLocal8Bit().constData());
    if (!g)
        return false;
    if (q.Gid == g->gr_gid)
        return true;
    const passwd* p = ::getpwuid(q.Uid);
    if (!p)
        return false;
    int n = 64;
    std::vector<gid_t> grupos(n);
    if (::getgrouplist(p->pw_name, p->pw_gid, grupos.data(), &n) < 0) {
        grupos.resize(n);
        if (::getgrouplist(p->pw_name, p->pw_gid, grupos.data(), &n) < 0)
            return false;
    }
    for (int i = 0; i < n; ++i)
        if (grupos[i] == g->gr_gid)
            return true;
    return false;
}

// Os pedidos que mudam o posto: cada um deixa uma linha com quem pediu.
bool MudaOPosto(const QString& tipo) {
    return tipo == Pedidos::AlteraPrecos || tipo == Pedidos::AplicaBloqueios ||
           tipo == Pedidos::GravaEncerrantes || tipo == Pedidos::SincronizaRelogio;
}

} // namespace

struct TServidorCanal::TCliente {
    Protocolo::TLeitorLinhas Leitor;
    bool Ola = false;
    QString Usuario;
    // Dono das voltas e da assinatura dos eventos: some com o cliente, e o
    // que chegar depois e descartado.
    QObject Contexto;
};

TServidorCanal::TServidorCanal(THospedeiro& casa, QObject* pai) : QObject(pai), Casa(casa) {}

TServidorCanal::~TServidorCanal() {
    for (TCliente* c : std::as_const(Conexoes))
        delete c;
}

QString TServidorCanal::CaminhoPadrao() {
    return Protocolo::CaminhoSoquete();
}

bool TServidorCanal::Escuta(const QString& caminho) {
    delete Servidor;
    Servidor = new QLocalServer(this);
    // As permissoes sao as da pasta (do servico, grupo frentix); quem entra
    // ainda passa pela conferencia das credenciais.
    Servidor->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    // So uma captura por posto chega aqui (a trava): um soquete no caminho e de uma que caiu.
    QLocalServer::removeServer(caminho);
    if (!Servidor->listen(caminho)) {
        ErroEscuta = Servidor->errorString();
        return false;
    }
    // O Qt deixa rwx; num soquete o x nao serve para nada: 0660 como a pasta pede.
    ::chmod(QFile::encodeName(Servidor->fullServerName()).constData(), 0660);
    connect(Servidor, &QLocalServer::newConnection, this, &TServidorCanal::Chegou);
    return true;
}

void TServidorCanal::Chegou() {
    while (QLocalSocket* s = Servidor->nextPendingConnection()) {
        const TQuem quem = QuemE(s->socketDescriptor());
        auto* c = new TCliente;
        c->Usuario = quem.Usuario;
        Conexoes.insert(s, c);
        connect(s, &QLocalSocket::disconnected, this, [this, s] {
            delete Conexoes.take(s);
            s->deleteLater();
        });
        connect(s, &QLocalSocket::readyRead, this, [this, s] { Le(s); });
        if (!PodeFalar(quem)) {
            GravaLogErroSemFalha(QStringLiteral("Conexão recusada no canal da captura: ") + quem.Usuario +
                                 QStringLiteral(" não é root nem do grupo ") + Grupo() + QLatin1Char('.'));
            Fecha(s, QStringLiteral("Acesso recusado: o usuário %1 não é do grupo %2.")
                         .arg(quem.Usuario, Grupo()));
            continue;
        }
        if (Conexoes.size() > MaximoClientes) {
            Fecha(s, QStringLiteral("Clientes demais no canal da captura (%1).").arg(MaximoClientes));
            continue;
        }
    }
}

void TServidorCanal::Le(QLocalSocket* s) {
    TCliente* c = Conexoes.value(s);
    if (!c)
        return;
    c->Leitor.Acrescenta(s->readAll());
    while (Conexoes.contains(s)) {
        const std::optional<QByteArray> linha = c->Leitor.Proxima();
        if (!linha)
            break;
        Atende(s, *linha);
    }
    if (Conexoes.contains(s) && c->Leitor.Estourou())
        Fecha(s, QStringLiteral("Mensagem grande demais: o limite é 1 MiB por linha."));
}

void TServidorCanal::Escreve(QLocalSocket* s, const QByteArray& linha) {
    if (!Conexoes.contains(s) || s->state() != QLocalSocket::ConnectedState)
        return;
    s->write(linha);
    // Um cliente que nao le nao faz o servico guardar tudo para ele.
    if (s->bytesToWrite() > LimiteSaida) {
        GravaLogErroSemFalha(
            QStringLiteral("Cliente do canal da captura desligado: não lia o que recebia (") +
            Conexoes.value(s)->Usuario + QLatin1Char(')'));
        delete Conexoes.take(s);
        s->abort();
        s->deleteLater();
    }
}

void TServidorCanal::Fecha(QLocalSocket* s, const QString& erro) {
    Escreve(s, Protocolo::Erro(erro, true));
    if (!Conexoes.contains(s))
        return; // ja caiu por nao ler
    delete Conexoes.take(s);
    // O erro sai antes do fim (disconnected libera o soquete); quem nao le
    // nem isso tem alguns segundos e cai.
    s->flush();
    s->disconnectFromServer();
    if (s->state() != QLocalSocket::UnconnectedState)
        QTimer::singleShot(5000, s, [s] { s->abort(); });
}

void TServidorCanal::Atende(QLocalSocket* s, const QByteArray& linha) {
    TCliente* c = Conexoes.value(s);
    QString erro;
    const std::optional<Protocolo::TMensagem> m = Protocolo::Le(linha, &erro);
    if (!m) {
        Escreve(s, Protocolo::Erro(erro, false));
        return;
    }
    using Tipo = Protocolo::TMensagem::Tipo;
    if (!c->Ola) {
        if (m->Forma != Tipo::Ola) {
            Fecha(s,
                  QStringLiteral("A primeira mensagem deve ser o ola: {\"ola\":\"frentix\",\"versao\":%1}.")
                      .arg(Protocolo::Versao));
            return;
        }
        const QString recusa = Protocolo::ConfereVersao(m->VersaoPedida);
        if (!recusa.isEmpty()) {
            Fecha(s, recusa);
            return;
        }
        c->Ola = true;
        Escreve(s, Protocolo::Ola());
        if (!Conexoes.contains(s))
            return;
        // Os eventos da captura, na ordem, enquanto o cliente existir; comeca da situacao de agora.
        connect(&Casa, &THospedeiro::Evento, &c->Contexto,
                [this, s](const TEvento& e) { Escreve(s, Protocolo::Evento(std::nullopt, e)); });
        Escreve(s, Protocolo::Evento(std::nullopt, {Pedidos::EventoSituacao, Casa.ValorSituacao()}));
        // Quem chega depois da partida ve a tela como ela esta.
        for (const TEvento& e : Casa.ValorTela()) {
            if (!Conexoes.contains(s))
                return;
            Escreve(s, Protocolo::Evento(std::nullopt, e));
        }
        return;
    }
    if (m->Forma != Tipo::Pedido) {
        Escreve(s, Protocolo::Erro(m->Forma == Tipo::Ola
                                       ? QStringLiteral("O ola ja foi feito nesta conexão.")
                                       : QStringLiteral("Mensagem inesperada: o cliente só manda pedidos."),
                                   false));
        return;
    }
    const quint64 id = *m->Id;
    if (MudaOPosto(m->Pedido.Tipo))
        GravaLogErroSemFalha(
            QStringLiteral("Pedido %1 de %2 pelo canal da captura.").arg(m->Pedido.Tipo, c->Usuario));
    Casa.Pede(
        &c->Contexto, m->Pedido, [this, s, id](const TEvento& e) { Escreve(s, Protocolo::Evento(id, e)); },
        [this, s, id](const TResposta& r) { Escreve(s, Protocolo::Resposta(id, r)); });
}
