/*
 * Sets up a whole test station in a temporary folder: a fresh database, the simulator's scenario
 * and the ini files. The current folder and the environment variables it changes belong to the
 * process, so two stations alive at once would disturb each other. Liga writes caminho.ini and
 * starts the engine through the channel, and the waiting methods keep the event loop turning until
 * an answer or a deadline. Sim, Sql and Valor act from outside, through child processes.
 */
#include "tests/suporte/PostoTeste.h"
#include "tests/suporte/BancoTeste.h"
#include "capture/Log.h"
#include "common/Ini.h"
#include "common/Pastas.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <optional>
#include <stdexcept>

PostoTeste::PostoTeste(bool demo) : Pasta(QDir::tempPath() + "/frentix-posto-XXXXXX") {
    // QTemporaryDir creates its folder for the owner only; this opens it to other accounts, such
    // as one a database server runs under.
    QFile::setPermissions(Pasta.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    Banco = BancoTeste::CriaBanco(Pasta.path(), demo);
    DefinePastaExecutavel(Pasta.path());
    qputenv("DURAVANTEC_ESTADO", Caminho("duravantec-estado.ini").toLocal8Bit());
    EscreveCenario(QString());
    // Saved before the change below, so the destructor can put it back.
    PastaAnterior = QDir::currentPath();
    QDir::setCurrent(Pasta.path());
}

PostoTeste::~PostoTeste() {
    // The destructor body runs before the members are destroyed, so the process has left the
    // folder by the time Pasta removes it.
    QDir::setCurrent(PastaAnterior);
}

void PostoTeste::EscreveCenario(const QString& extraConcentrador) {
    // Mesmo posto do banco de demonstracao, sem abastecimentos sozinhos.
    QFile f(Caminho("cenario.ini"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cenario.ini");
    // The extra lines come before the first [bico] section, so they still belong to
    // [concentrador].
    QString t = "[concentrador]\nporta=1\ndemo=N\nproximo_numero=1\n" + extraConcentrador + "\n";
    const char* bicos[][3] = {{"004", "5.799", "10000"}, {"005", "5.799", "15000"}, {"068", "5.999", "20000"},
                              {"069", "5.999", "25000"}, {"132", "3.899", "30000"}, {"133", "3.899", "35000"},
                              {"196", "6.149", "40000"}, {"197", "6.149", "45000"}};
    for (const auto& b : bicos)
        t += QString("[bico %1]\npreco=%2\nencerrante=%3\n").arg(b[0], b[1], b[2]);
    f.write(t.toUtf8());
    f.close();
    qputenv("DURAVANTEC_CENARIO", Caminho("cenario.ini").toLocal8Bit());
    QFile::remove(Caminho("duravantec-estado.ini"));
}

QString PostoTeste::EstadoSimulador(const QString& chave) const {
    // O estado do simulador e um INI: [concentrador] porta, porta_aberta, acertos_relogio...
    return TIniFile(Caminho("duravantec-estado.ini")).LeTexto("concentrador", chave);
}

void PostoTeste::EscreveCaminhoIni() {
    QFile f(Caminho("caminho.ini"));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("caminho.ini");
    f.write(QString("[DATABASEESTOQUE]\r\nCAMINHO=%1\r\nUSUARIO=SYSDBA\r\nSENHA=masterkey\r\n")
                .arg(Banco)
                .toLocal8Bit());
}

void PostoTeste::EscreveOpcoes(const QString& usaFid) {
    QFile f(Caminho("KalvaneECF.INI"));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("KalvaneECF.INI");
    f.write(QString("[POSTO]\r\nUSA_FID=%1\r\n").arg(usaFid).toLocal8Bit());
}

ResultadoPartida PostoTeste::Liga(TCanalLocal& canal, int prazoMs) {
    // Has to be in place before the startup that reads it.
    EscreveCaminhoIni();
    return EsperaPartida(canal, prazoMs);
}

ResultadoPartida PostoTeste::EsperaPartida(TCanalLocal& canal, int prazoMs) {
    std::optional<ResultadoPartida> fim;
    {
        // O evento da partida, pelo canal; a assinatura acaba com o contexto.
        QObject contexto;
        // Subscribed before Inicia, so an end reported early is not lost.
        canal.Assina(&contexto, [&fim](const TEvento& e) {
            if (e.Tipo == Pedidos::EventoPartida)
                fim = Pedidos::ResultadoDoTexto(e.Dados.value(QStringLiteral("resultado")).toString());
        });
        const ResultadoPartida r = canal.Inicia();
        // Anything but EmAndamento means the outcome is already known and there is no event to
        // wait for.
        if (r != ResultadoPartida::EmAndamento)
            return r;
        const QDeadlineTimer prazo(prazoMs);
        while (!fim && !prazo.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // An empty fim, left by a timeout, compares unequal to Ok and skips this step.
    if (fim == ResultadoPartida::Ok) {
        // A conexao da janela abre depois da partida, num trabalho sem dono: um
        // pedido com dono, na fila depois dele, volta so quando ele terminou.
        QObject dono;
        bool voltou = false;
        canal.Pede(&dono, {Pedidos::Saude, {}}, nullptr, [&voltou](const TResposta&) { voltou = true; });
        // A second full deadline: with prazoMs at 60000 the two waits together can take up to 120
        // s. If this one expires, the result is still Ok.
        const QDeadlineTimer prazoFila(prazoMs);
        while (!voltou && !prazoFila.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // No event within the deadline counts as Interrompida.
    return fim.value_or(ResultadoPartida::Interrompida);
}

bool PostoTeste::EsperaPedidos(TCanalLocal& canal, int prazoMs) {
    const QDeadlineTimer prazo(prazoMs);
    while (canal.PedidosFora() > 0 && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The count can reach zero while events are still queued; these two calls deliver them before
    // returning.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Counted again, because the handlers just run may have sent new requests.
    return canal.PedidosFora() == 0;
}

QString PostoTeste::Sim(const QStringList& argumentos) const {
    QProcess p;
    // Read at each call, so the tool gets the DURAVANTEC_ variables this station set with qputenv.
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start(BancoTeste::Bin("duravantec-sim"), argumentos);
    // A timeout, a crash and a nonzero code all throw; the exit code means something only after a
    // normal exit, so that is tested first.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("duravantec-sim falhou: " + argumentos.join(' ') + "\n" +
                                  QString::fromLocal8Bit(p.readAllStandardError()))
                                     .toStdString());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void PostoTeste::Sql(const QString& sql) const {
    BancoTeste::ExecutaSql(Banco, sql);
}

QString PostoTeste::Valor(const QString& select) const {
    return BancoTeste::ValorSql(Banco, select);
}

// "a\r\nb\r\n" splits into "a", "b" and an empty tail, which is dropped, leaving two lines. Only
// one such tail goes, so blank lines before it are kept. A file that cannot be opened and an empty
// one both give an empty list.
QStringList PostoTeste::LinhasDoArquivo(const QString& nome) const {
    QFile f(Caminho(nome));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString texto = DeWindows1252(f.readAll());
    QStringList linhas = texto.split("\r\n");
    if (!linhas.isEmpty() && linhas.last().isEmpty())
        linhas.removeLast();
    return linhas;
}
