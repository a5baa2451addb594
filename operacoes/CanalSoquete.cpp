/*
 * Carries requests to the capture service over a local socket and brings back replies and events.
 * Liga makes the first attempt; once the service answers the hello, Pede writes each request under
 * its own id and parks the callbacks in Pendentes until Atende finds the matching reply. Events
 * without an id go to the subscribers. A lost connection ends in Caiu, which fails what is pending
 * and arms a single retry, unless the end was requested. QPointer contexts keep callbacks from
 * reaching destroyed objects.
 */
#include "operacoes/CanalSoquete.h"

#include <QLocalSocket>

TCanalSoquete::TCanalSoquete(const QString& caminho, QObject* pai) : QObject(pai), Caminho(caminho) {
    Religa.setInterval(IntervaloMs);
    Religa.setSingleShot(true);
    connect(&Religa, &QTimer::timeout, this, [this] { Tenta(); });
}

TCanalSoquete::~TCanalSoquete() {
    if (Soquete)
        Soquete->abort();
}

void TCanalSoquete::Liga() {
    Tenta();
}

void TCanalSoquete::Tenta() {
    if (Soquete || Fim)
        return;
    Soquete = new QLocalSocket(this);
    // A half line left from the previous connection must not be glued to the first line of this
    // one.
    Leitor = {};
    connect(Soquete, &QLocalSocket::connected, this, [this] { Soquete->write(Protocolo::Ola()); });
    connect(Soquete, &QLocalSocket::readyRead, this, [this] { Le(); });
    connect(Soquete, &QLocalSocket::disconnected, this, [this] { Caiu(); });
    connect(Soquete, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        if (Soquete && Soquete->state() != QLocalSocket::ConnectedState)
            Caiu();
    });
    // Comes after the connects because a failure can be signalled during this very call.
    Soquete->connectToServer(Caminho);
}

void TCanalSoquete::Caiu() {
    if (!Soquete)
        return;
    // Caiu runs inside the socket's own signals, so the object is deleted later; the null pointer
    // makes a second signal for the same loss return at once.
    Soquete->deleteLater();
    Soquete = nullptr;
    const bool estava = std::exchange(Apresentado, false);
    Iniciado = false;
    // Os pedidos em curso nao tem mais volta do servico: cada um recebe o erro.
    const QHash<quint64, TPendente> fora = std::exchange(Pendentes, {});
    // Walks a table already taken out of Pendentes, so a callback may call Pede without disturbing
    // the loop.
    for (const TPendente& p : fora)
        if (p.Contexto && p.Volta)
            p.Volta({{}, QStringLiteral("O serviço de captura parou antes de responder.")});
    // A failed attempt before any hello says nothing, so listeners are not told once a second that
    // the service is still down.
    if (estava)
        emit LigacaoMudou(false);
    if (!Fim)
        Religa.start();
}

void TCanalSoquete::Le() {
    if (!Soquete)
        return;
    Leitor.Acrescenta(Soquete->readAll());
    while (Soquete) {
        const std::optional<QByteArray> linha = Leitor.Proxima();
        if (!linha)
            break;
        QString erro;
        const std::optional<Protocolo::TMensagem> m = Protocolo::Le(*linha, &erro);
        if (m)
            Atende(*m);
    }
    if (Soquete && Leitor.Estourou())
        Soquete->abort();
}

void TCanalSoquete::Atende(const Protocolo::TMensagem& m) {
    using Tipo = Protocolo::TMensagem::Tipo;
    switch (m.Forma) {
    case Tipo::Ola:
        Apresentado = true;
        emit LigacaoMudou(true);
        return;
    case Tipo::Resposta: {
        if (!m.Id)
            return;
        // Taken out before the call, so a reply is delivered once; an unknown id yields an empty
        // entry and is ignored.
        const TPendente p = Pendentes.take(*m.Id);
        if (p.Contexto && p.Volta)
            p.Volta(m.Resposta);
        return;
    }
    case Tipo::Evento:
        if (m.Id) {
            const auto it = Pendentes.constFind(*m.Id);
            if (it != Pendentes.cend() && it->Contexto && it->AoEvento)
                it->AoEvento(m.Evento);
            return;
        }
        if (m.Evento.Tipo == Pedidos::EventoSituacao)
            Iniciado = m.Evento.Dados.value(QStringLiteral("concentrador")).toBool();
        Distribui(m.Evento);
        return;
    case Tipo::Erro:
        // O servico recusou esta ligacao (versao, acesso): ela cai e tenta de novo depois.
        if (m.Fecha && Soquete)
            Soquete->abort();
        return;
    case Tipo::Pedido:
        return;
    }
}

void TCanalSoquete::Distribui(const TEvento& e) {
    for (qsizetype i = 0; i < Assinantes.size();) {
        if (!Assinantes[i].Contexto) {
            Assinantes.removeAt(i);
            continue;
        }
        // Uma copia: quem recebe pode assinar de novo no meio.
        const auto f = Assinantes[i].AoEvento;
        f(e);
        ++i;
    }
}

void TCanalSoquete::Pede(QObject* contexto, const TPedido& pedido,
                         std::function<void(const TEvento&)> aoEvento,
                         std::function<void(const TResposta&)> volta) {
    if (!Apresentado || !Soquete) {
        // Sem servico nao ha quem faca: a volta vem pela fila, como viria do servico.
        QPointer<QObject> guarda(contexto);
        QMetaObject::invokeMethod(
            this,
            [guarda, volta = std::move(volta)] {
                if (guarda && volta)
                    volta({{}, QStringLiteral("O serviço de captura está parado.")});
            },
            Qt::QueuedConnection);
        return;
    }
    const quint64 id = ProximoId++;
    Pendentes.insert(id, {contexto, std::move(aoEvento), std::move(volta)});
    Soquete->write(Protocolo::Pedido(id, pedido));
}

void TCanalSoquete::Assina(QObject* contexto, std::function<void(const TEvento&)> aoEvento) {
    Assinantes.append({contexto, std::move(aoEvento)});
}

int TCanalSoquete::PedidosFora() const {
    int n = 0;
    // Requests whose context is gone stay in the table until answered but do not count: three
    // pending with one context destroyed gives 2.
    for (const TPendente& p : Pendentes)
        n += p.Contexto ? 1 : 0;
    return n;
}
