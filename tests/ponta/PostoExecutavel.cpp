/*
 * Builds a disposable folder with copies of the program, its library and the simulator, a new
 * database and the ini files, then runs the program there as a child process and observes it from
 * outside. What the program did is read from the simulator's state file, the database, the log
 * files and the merged output gathered in Saida. Inicia waits for the port to open and stores the
 * counter bases that EsperaFimDeTick subtracts, while Lanca and LancaPeloLancador return once the
 * process has started. The free functions count rows and stop or start the Firebird server, so
 * tests can take the database away while the program runs.
 */
#include "tests/ponta/PostoExecutavel.h"
#include "capture/Log.h"
#include "common/Banco.h"
#include "common/Ini.h"
#include "common/Pastas.h"
#include "tests/suporte/BancoTeste.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>
#include <stdexcept>

namespace {
// Read, write and execute for everybody: the execute bit lets other users enter the folder and
// lets the copied programs start.
const QFile::Permissions Todos = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                 QFile::ExeOther;

// Truncate matters when a file is written again, as EscreveOpcoes may do: a shorter text would
// otherwise keep the tail of the old one. A failed open or a short write throws, so no test goes
// on with a bad setup.
void Grava(const QString& caminho, const QByteArray& conteudo) {
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conteudo) != conteudo.size())
        throw std::runtime_error(("nao gravou " + caminho).toStdString());
}
} // namespace

PostoExecutavel::PostoExecutavel(bool servidor) : Pasta(QDir::tempPath() + "/frentix-ponta-XXXXXX") {
    if (!Pasta.isValid())
        throw std::runtime_error("pasta temporaria");
    // O servidor Firebird abre o arquivo com o usuario dele.
    QFile::setPermissions(Pasta.path(), Todos);
    for (const char* arq : {"frentix", "libduravantec.so", "duravantec-sim"}) {
        if (!QFile::copy(BancoTeste::Bin(arq), Caminho(arq)))
            throw std::runtime_error(std::string("nao copiou ") + arq);
        QFile::setPermissions(Caminho(arq), Todos);
    }
    // The database comes before caminho.ini because its path is written there.
    Banco = BancoTeste::CriaBanco(Pasta.path(), true);
    if (servidor) {
        // The host prefix makes the Firebird client connect through the server; the plain path in
        // the other branch names the file directly.
        CaminhoBanco = "localhost:" + Banco;
        Usuario = "SYSDBA";
        Senha = BancoTeste::SenhaServidor();
    } else {
        CaminhoBanco = Banco;
        Usuario = "SYSDBA";
        Senha = "masterkey";
    }
    // The three-argument form of arg replaces all the markers in one pass, so a "%1" inside a path
    // or password is not expanded again.
    Grava(Caminho("caminho.ini"), QString("[DATABASEESTOQUE]\r\nCAMINHO=%1\r\nUSUARIO=%2\r\nSENHA=%3\r\n")
                                      .arg(CaminhoBanco, Usuario, Senha)
                                      .toLocal8Bit());
    EscreveOpcoes("N");
    // O posto do banco de demonstracao, sem abastecimentos sozinhos.
    Grava(Caminho("cenario.ini"), BancoTeste::CenarioPosto().toUtf8());
}

// The body runs before the members are destroyed, so the process is stopped while Pasta still
// exists.
PostoExecutavel::~PostoExecutavel() {
    if (Rodando())
        Mata();
}

// Uses the same path and user that went into caminho.ini, so the test looks at the database the
// program was told to use.
void PostoExecutavel::Conecta(TConexao& cn) const {
    cn.DefineParam("Database", CaminhoBanco);
    cn.DefineParam("User_Name", Usuario);
    cn.DefineParam("Password", Senha);
    cn.Conecta();
}

// Reads the first column of the first row, whatever its name, and returns -1 when the query has no
// rows.
int Inteiro(TConexao& cn, const QString& sql) {
    TConsulta q(&cn);
    q.DefineSQL(sql);
    q.Abre();
    return q.Eof() ? -1 : q.FieldByName(q.NomesDosCampos().first()).AsInteger();
}

void PostoExecutavel::EscreveOpcoes(const QString& usaFid) {
    Grava(Caminho("KalvaneECF.INI"), QString("[POSTO]\r\nUSA_FID=%1\r\n").arg(usaFid).toLocal8Bit());
}

QProcessEnvironment PostoExecutavel::Ambiente() const {
    return BancoTeste::AmbientePosto(Pasta.path());
}

// A timeout, a crash or a nonzero code throws with the simulator's error output. exitStatus is
// tested before exitCode because the code means nothing after a crash.
QString PostoExecutavel::Sim(const QStringList& argumentos) const {
    QProcess p;
    p.setProcessEnvironment(Ambiente());
    p.setWorkingDirectory(Pasta.path());
    p.start(Caminho("duravantec-sim"), argumentos);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("duravantec-sim falhou: " + argumentos.join(' ') + "\n" +
                                  QString::fromLocal8Bit(p.readAllStandardError()))
                                     .toStdString());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QString PostoExecutavel::Estado(const QString& secao, const QString& chave) const {
    // O simulador troca o arquivo inteiro de uma vez: ler sem trava e seguro.
    return TIniFile(Caminho("duravantec-estado.ini")).LeTexto(secao, chave);
}

// toInt gives 0 for text that is not a number, so an empty entry counts as no calls.
int PostoExecutavel::Chamadas(const QString& entrada) const {
    return Estado("chamadas", entrada).toInt();
}

// Adds both reading entry points, so the total holds whichever one the program calls.
int PostoExecutavel::Leituras() const {
    return Chamadas("LeAbastecimento") + Chamadas("LeAbastecimentoFid");
}

int PostoExecutavel::NaFila() const {
    return Estado("concentrador", "fila").toInt();
}

void PostoExecutavel::Espera(int ms) const {
    QThread::msleep(static_cast<unsigned long>(ms));
}

// readAll empties the process buffer, so Saida is the one place where the output stays; everything
// that searches or reports it must collect first.
void PostoExecutavel::ColheSaida() {
    if (Programa)
        Saida += QString::fromLocal8Bit(Programa->readAll());
}

// Affects later calls to Inicia and Lanca, which start Executavel. The existence test allows
// repeated calls, because QFile::copy refuses to overwrite.
void PostoExecutavel::UsaServico() {
    Executavel = QStringLiteral("frentix-captura");
    if (!QFile::exists(Caminho(Executavel)) &&
        !QFile::copy(BancoTeste::Bin("frentix-captura"), Caminho(Executavel)))
        throw std::runtime_error("nao copiou frentix-captura");
    QFile::setPermissions(Caminho(Executavel), Todos);
}

void PostoExecutavel::Inicia() {
    if (Rodando())
        throw std::runtime_error("o frentix ja esta rodando");
    // The state file may still hold figures from an earlier run, so the counters are taken before
    // the process starts. With one opening already counted, the loop below waits for the second;
    // an old "S" in porta_aberta is not enough by itself.
    const int aberturas = Chamadas("InicializaSerial");
    BaseLeituras = Leituras();
    BaseStatus = Chamadas("LeStatus");
    Programa = std::make_unique<QProcess>();
    Programa->setProcessEnvironment(AmbientePrograma.isEmpty() ? Ambiente() : AmbientePrograma);
    // O caminho.ini e lido da pasta corrente.
    Programa->setWorkingDirectory(Pasta.path());
    Programa->setProcessChannelMode(QProcess::MergedChannels);
    Programa->start(Caminho(Executavel), {});
    if (!Programa->waitForStarted(10000))
        throw std::runtime_error("frentix nao iniciou");
    QDeadlineTimer prazo(60000);
    while (Chamadas("InicializaSerial") <= aberturas || Estado("concentrador", "porta_aberta") != "S") {
        // No event loop runs here, so this call with zero wait is what lets QProcess read the pipe
        // and notice that the child ended. Output is collected before the state test so that the
        // exception carries the last words of the program.
        Programa->waitForReadyRead(0);
        ColheSaida();
        if (Programa->state() == QProcess::NotRunning)
            throw std::runtime_error(("frentix terminou na partida: " + Saida).toStdString());
        if (prazo.hasExpired())
            throw std::runtime_error(("frentix nao abriu a porta: " + Saida).toStdString());
        Espera(50);
    }
}

bool PostoExecutavel::Rodando() const {
    return Programa && Programa->state() != QProcess::NotRunning;
}

// terminate asks the program to close (SIGTERM on Unix) and does not force it. False means it was
// still running at the deadline; a program already stopped counts as success.
bool PostoExecutavel::Termina(int prazoMs) {
    if (!Rodando())
        return true;
    Programa->terminate();
    const bool terminou = Programa->waitForFinished(prazoMs);
    ColheSaida();
    return terminou;
}

// Does not wait for the port, so it suits starts that may fail or take long. It leaves
// BaseLeituras and BaseStatus as they were, which EsperaFimDeTick depends on.
void PostoExecutavel::Lanca() {
    if (Rodando())
        throw std::runtime_error("o frentix ja esta rodando");
    Programa = std::make_unique<QProcess>();
    Programa->setProcessEnvironment(AmbientePrograma.isEmpty() ? Ambiente() : AmbientePrograma);
    Programa->setWorkingDirectory(Pasta.path());
    Programa->setProcessChannelMode(QProcess::MergedChannels);
    Programa->start(Caminho(Executavel), {});
    if (!Programa->waitForStarted(10000))
        throw std::runtime_error("frentix nao iniciou");
}

// Runs the launcher script with both folders pointing at Pasta; Executavel and AmbientePrograma
// are not used. Programa holds the sh process, so Pid and Sinal refer to that process id.
void PostoExecutavel::LancaPeloLancador() {
    if (Rodando())
        throw std::runtime_error("o frentix ja esta rodando");
    Programa = std::make_unique<QProcess>();
    QProcessEnvironment amb = Ambiente();
    amb.insert("FRENTIX_PROGRAMA", Pasta.path());
    amb.insert("FRENTIX_POSTO", Pasta.path());
    Programa->setProcessEnvironment(amb);
    Programa->setWorkingDirectory(Pasta.path());
    Programa->setProcessChannelMode(QProcess::MergedChannels);
    Programa->start("sh", {QString(FRENTIX_FONTE) + "/pacotes/frentix"});
    if (!Programa->waitForStarted(10000))
        throw std::runtime_error("o lancador nao iniciou");
}

// Gives the exit code and the first line of the output: "a\nb" becomes "a". A timeout gives -1
// with empty text.
QPair<int, QString> PostoExecutavel::Situacao() const {
    QProcess p;
    p.start("sh",
            {QString(FRENTIX_FONTE) + "/pacotes/frentix-posto", "situacao", "--programa", Pasta.path()});
    if (!p.waitForFinished(30000))
        return {-1, QString()};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).section('\n', 0, 0)};
}

// An exception becomes -1, which keeps an unreachable database apart from an empty table (0) and
// lets a test poll while the server is down.
int Gravados(const PostoExecutavel& posto) {
    try {
        TConexao cn;
        posto.Conecta(cn);
        return Inteiro(cn, "Select Count(*) From MvAbast");
    } catch (const std::exception&) {
        return -1;
    }
}

// /dev/tcp is a feature of bash, so plain sh would not do. The subshell closes the connection when
// it ends, and a failure to run bash also counts as not listening.
bool Ouvindo() {
    return QProcess::execute("bash", {"-c", "(exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null"}) == 0;
}

// sinal comes without the dash: "TERM" becomes "-TERM". The -x option demands the exact process
// name. The wait ends when the port stops answering or after 30 seconds, with no error in the
// second case.
void ParaServidor(const char* sinal) {
    // O guardiao primeiro: senao ele sobe o servidor de novo.
    QProcess::execute("pkill", {QString("-") + sinal, "-x", "fbguard"});
    QProcess::execute("pkill", {QString("-") + sinal, "-x", "firebird"});
    QDeadlineTimer prazo(30000);
    while (Ouvindo() && !prazo.hasExpired())
        QThread::msleep(100);
}

void SobeServidor() {
    QProcess::execute("bash", {QString(FRENTIX_FONTE) + "/scripts/inicia-firebird.sh"});
}

// The test is essential: processId is 0 when nothing runs, and kill with pid 0 would signal the
// whole process group of the test.
void PostoExecutavel::Sinal(int sinal) {
    if (Rodando())
        ::kill(static_cast<pid_t>(Programa->processId()), sinal);
}

bool PostoExecutavel::EsperaFim(int prazoMs) {
    if (!Programa)
        return true;
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended, which would look like a timeout.
    const bool terminou = Programa->state() == QProcess::NotRunning || Programa->waitForFinished(prazoMs);
    ColheSaida();
    return terminou;
}

// Collects and searches before testing for the end, so text printed just before the program exits
// is still found. Inicia and Lanca do not empty Saida, so the search also covers output of earlier
// runs.
bool PostoExecutavel::EsperaNaSaida(const QString& trecho, int prazoMs) {
    QDeadlineTimer prazo(prazoMs);
    for (;;) {
        ColheSaida();
        if (Saida.contains(trecho))
            return true;
        if (!Rodando() || prazo.hasExpired())
            return false;
        Programa->waitForReadyRead(100);
    }
}

// False while running, before any start and after a crash or a killing signal. A nonzero exit code
// still counts as normal; CodigoDeSaida tells that apart.
bool PostoExecutavel::SaiuNormal() const {
    return Programa && Programa->state() == QProcess::NotRunning &&
           Programa->exitStatus() == QProcess::NormalExit;
}

int PostoExecutavel::CodigoDeSaida() const {
    return Programa ? Programa->exitCode() : -1;
}

qint64 PostoExecutavel::Pid() const {
    return Rodando() ? Programa->processId() : 0;
}

// kill is SIGKILL on Unix, so the program cannot close anything on its way out. The wait lets the
// process end before its remaining output is collected.
void PostoExecutavel::Mata() {
    if (!Rodando())
        return;
    Programa->kill();
    Programa->waitForFinished(20000);
    ColheSaida();
}

// Files are joined in name order. Splitting "a\r\nb\r\n" gives "a", "b" and an empty piece, which
// is dropped so that the count matches the real lines; an empty file adds none.
QStringList PostoExecutavel::LinhasDoLog() const {
    QStringList linhas;
    const QDir pasta(Pasta.path());
    for (const QString& nome : pasta.entryList({"LogFrentix*"}, QDir::Files, QDir::Name)) {
        QFile f(pasta.filePath(nome));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QStringList l = DeWindows1252(f.readAll()).split("\r\n");
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        linhas += l;
    }
    return linhas;
}

// A file that is missing or cannot be opened gives an empty list, the same result as an empty log.
QStringList PostoExecutavel::LogErros() const {
    QFile f(Caminho("LogErroConcentrador"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList l = DeWindows1252(f.readAll()).split("\r\n");
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

bool PostoExecutavel::EsperaFimDeTick(int minimoDeLeituras, int prazoMs) const {
    // Um tick le (uma vez, ou mais quando grava e a fila tem mais) e termina
    // no LeStatus do espelho. Visto o minimo de leituras, o proximo LeStatus
    // fecha o tick dessa leitura ou um depois dela. Comparar leituras entre
    // duas amostras perdia o fim: leitura e LeStatus caem quase juntos.
    QDeadlineTimer prazo(prazoMs);
    // -1 means the minimum has not been seen yet. With a minimum of 2, samples of 1 reading and 1
    // status, then 2 and 1, set this to 1; a later status of 2 returns true.
    int statusNoMinimo = -1;
    for (;;) {
        const TIniFile estado(Caminho("duravantec-estado.ini"));
        const int leituras = estado.LeTexto("chamadas", "LeAbastecimento").toInt() +
                             estado.LeTexto("chamadas", "LeAbastecimentoFid").toInt() - BaseLeituras;
        const int status = estado.LeTexto("chamadas", "LeStatus").toInt() - BaseStatus;
        if (statusNoMinimo >= 0 && status > statusNoMinimo)
            return true;
        if (statusNoMinimo < 0 && leituras >= minimoDeLeituras)
            statusNoMinimo = status;
        if (prazo.hasExpired() || !Rodando())
            return false;
        Espera(20);
    }
}

// For tests that run the program's code inside the test process. The environment variables, the
// executable folder and the current directory are process-wide and are not restored here, so call
// this before the code that reads them and keep this object alive meanwhile.
void PostoExecutavel::UsaNesteProcesso() const {
    const QProcessEnvironment amb = Ambiente();
    for (const char* v : {"DURAVANTEC_CENARIO", "DURAVANTEC_ESTADO"})
        qputenv(v, amb.value(v).toLocal8Bit());
    DefinePastaExecutavel(Pasta.path());
    QDir::setCurrent(Pasta.path());
}
