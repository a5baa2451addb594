#include "app/Instancia.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "common/TravaPosto.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// A outra copia pode estar na partida (trava tomada, canal ainda fechado, ou
// entre duas tentativas de conexao ao banco): espera-se por ela ate aqui.
constexpr int PrazoOutraMs = 10000;
const QByteArray PedidoJanela = "janela\n";
const QByteArray RespostaJanela = "ok\n";
} // namespace

TInstancia::TInstancia(QObject* pai) : QObject(pai) {}

TInstancia::~TInstancia() {
    if (Servidor)
        Servidor->close();
    if (Trava >= 0)
        ::close(Trava);
}

QString TInstancia::CaminhoTrava() {
    return CaminhoTravaDoPosto();
}

QString TInstancia::NomeCanal() {
    // Um canal por usuario e pasta: o socket de quem caiu nao atrapalha
    // outro usuario, que nao poderia apagar o arquivo dele.
    const QString pasta = QFileInfo(PastaExecutavel()).canonicalFilePath();
    const QByteArray resumo =
        QCryptographicHash::hash(QFile::encodeName(pasta), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("frentix-%1-%2").arg(::getuid()).arg(QString::fromLatin1(resumo.left(16)));
}

bool TInstancia::TentaTravar() {
    return TomaTravaDoPosto(Trava);
}

TInstancia::Resultado TInstancia::Toma() {
    QDeadlineTimer prazo(PrazoOutraMs);
    for (;;) {
        if (TentaTravar()) {
            Servidor = new QLocalServer(this);
            Servidor->setSocketOptions(QLocalServer::UserAccessOption);
            // Com a trava na mao, um canal que sobrou e de uma copia que caiu.
            QLocalServer::removeServer(NomeCanal());
            connect(Servidor, &QLocalServer::newConnection, this, &TInstancia::Atende);
            Servidor->listen(NomeCanal());
            return Resultado::Unica;
        }
        QLocalSocket canal;
        canal.connectToServer(NomeCanal());
        if (canal.waitForConnected(1000)) {
            canal.write(PedidoJanela);
            canal.flush();
            QByteArray resposta;
            while (!resposta.endsWith('\n') && !prazo.hasExpired() &&
                   canal.waitForReadyRead(static_cast<int>(qMax<qint64>(1, prazo.remainingTime()))))
                resposta += canal.readAll();
            if (resposta == RespostaJanela)
                return Resultado::OutraMostrou;
            // Respondeu sem mostrar a janela: perguntar de novo nao muda nada.
            if (!resposta.isEmpty())
                return Resultado::OutraInalcancavel;
        }
        if (prazo.hasExpired())
            return Resultado::OutraInalcancavel;
        QThread::msleep(200);
    }
}

void TInstancia::Atende() {
    while (QLocalSocket* canal = Servidor->nextPendingConnection()) {
        connect(canal, &QLocalSocket::disconnected, canal, &QObject::deleteLater);
        connect(canal, &QLocalSocket::readyRead, this, [this, canal] {
            if (!canal->canReadLine())
                return;
            if (canal->readLine() == PedidoJanela && MostraJanela && MostraJanela())
                canal->write(RespostaJanela);
            canal->disconnectFromServer();
        });
    }
}

bool TInstancia::Garante() {
    switch (Toma()) {
    case Resultado::Unica:
        return true;
    case Resultado::OutraMostrou:
        return false;
    case Resultado::OutraInalcancavel:
        break;
    }
    if (qEnvironmentVariableIsEmpty("FRENTIX_REINICIO"))
        Mensagem::Informa(QStringLiteral("O Frentix já está rodando neste computador."));
    return false;
}
