// frentix-resistencia: o frentix de verdade por milhares de vendas, como num
// posto, e nada pode crescer. Uma venda a cada 100-200 ms, o espelho do status
// ligado, o banco no servidor Firebird de 127.0.0.1 (reiniciado uma vez, na
// metade) e a retaguarda segurando por periodos a linha de Bombas que o
// espelho grava. A cada amostra, memoria, descritores, threads, tamanho do
// diario e os numeros do tick do arquivo de situacao vao para um csv; no fim
// cada venda posta e procurada no MvAbast e as metas sao conferidas.
//
//   frentix-resistencia [--vendas N] [--semente S] [--amostra S] [--trava-intervalo S]
//                       [--trava S] [--aquecimento N] [--saida PASTA] [--manter]
//
// Saida: 0 com todas as metas cumpridas; 1 com alguma nao cumprida; 2 erro;
// 130 interrompido (o servidor fica de pe).
#include "common/Banco.h"
#include "common/Ini.h"
#include "tests/ponta/PostoExecutavel.h"
#include "tests/suporte/BancoTeste.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Report text goes to stdout and progress or errors to stderr, so the markdown tables can be
// redirected without the sample lines. Saida is written by the main thread alone and therefore
// needs no lock.
QTextStream Saida(stdout);
QTextStream Aviso(stderr);

// As threads do bench tambem avisam: uma linha inteira de cada vez.
void Nota(const QString& linha) {
    // The lock is held through the flush done by Qt::endl, because QTextStream itself has no
    // protection against use by several threads.
    static std::mutex trava;
    std::lock_guard<std::mutex> g(trava);
    Aviso << linha << Qt::endl;
}

// A signal handler may do very little, so it just stores this flag. The loops poll it, and on the
// main thread Servico or Inicia turns it into an Interrupcao exception.
volatile std::sig_atomic_t Interrompido = 0;
void AoSinal(int) {
    Interrompido = 1;
}

// Deliberately not derived from std::exception: the handlers for std::exception in the loops let
// it pass, and it reaches its own catch in main, which returns 130.
struct Interrupcao {};
// An error that ends the run with code 2 when it reaches main. SeguraLinha also throws it, but
// catches it there and counts it as a failed hold.
struct ErroBench : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int SaidaMetas = 1;
constexpr int SaidaErro = 2;
constexpr int SaidaInterrompido = 130;

// O programa fecha um minuto de ticks a cada 60 s contados do primeiro tick
// (mais o tick que passa da marca): o ultimo fechado cabe nos 125 s antes da amostra.
constexpr qint64 JanelaDoMinutoMs = 125000;
// Compared as a strict "less than" against the last sample minus the first after warm-up: +2047 kB
// meets the goal and +2048 kB does not.
constexpr qint64 LimiteRssKb = 2048;     // 2 MiB
constexpr qint64 LimiteDiario = 1 << 20; // 1 MiB
// Highest accepted ratio between the tick p99 of the last sales and that of the first ones after
// warm-up; a ratio of exactly 1.2 still passes.
constexpr double LimiteP99 = 1.2;
constexpr int TrocaStatusMs = 2000; // a letra da posicao 1 muda: o espelho grava a linha presa
// Counted from the moment the stop is requested, so the time the server takes to shut down is part
// of it.
constexpr int ServidorForaMs = 10000;
// ReiniciaServidor treats the recovery as finished when the simulator queue is at or below this
// and sales are being recorded again.
constexpr int FilaNormal = 10; // acima disto a fila ainda e o acumulado da queda

// Alimenta draws an index from 0 to 7 into this table, so a change in its length must go together
// with a change in that draw.
const char* const Bicos[] = {"004", "005", "068", "069", "132", "133", "196", "197"};
// A posicao 1 do espelho grava 004, 068, 132 e 196; a retaguarda prende o 068.
const char* const SqlTrava = "Update Bombas Set StatusBico = StatusBico Where CodConcentrador = '068'";

// Fields ending in S are in seconds and are turned into milliseconds where they are used. Vendas
// is at least 2 when it comes from the command line, which keeps the halfway point at 1 or more.
struct Opcoes {
    int Vendas = 20000;
    quint64 Semente = 0;
    int AmostraS = 60;
    int TravaIntervaloS = 300;
    int TravaS = 30;
    int Aquecimento = -1; // -1: 1.000, ou vendas/20 quando menor
    QString Pasta;
    bool Manter = false;
};

// Holds what the simulator printed for the sale, not what the bench asked for. Compara looks the
// sale up by Bico and Encerrante; Numero and Litros serve the csv and the messages.
struct Venda {
    int Numero = 0;
    int Bico = 0;
    double Litros = 0;
    double Encerrante = 0;
};

// A reading that failed stays at -1 or as an empty optional, and the csv then gets an empty cell
// instead of a false zero. Diario is the exception: a journal that does not exist counts as 0
// bytes.
struct Amostra {
    qint64 Ms = 0;
    int Postas = 0;
    int Gravadas = -1; // -1: o banco nao respondeu
    qint64 RssKb = -1;
    int Fds = -1;
    int Threads = -1;
    qint64 Diario = 0;
    std::optional<double> Ticks, P50, P99, Max;
    int NaFila = -1;
    // "trava", "servidor" ou os dois: algo assim nos 125 s antes da amostra.
    QString Perturbacao;
};

// A disturbance, in milliseconds of Relogio. Periods are appended and never removed, so the index
// returned by AbrePeriodo stays valid until FechaPeriodo.
struct Periodo {
    QString Tipo;
    qint64 Inicio = 0;
    qint64 Fim = -1; // -1: em curso
};

// Two sums always hold here: Entregues = Gravadas + Perdidas, and Linhas = Gravadas + Duplicadas +
// Estranhas. A sale found in three rows adds 1 to Gravadas and 2 to Duplicadas.
struct Comparacao {
    int Entregues = 0;
    int Gravadas = 0;
    int Perdidas = 0;
    int Duplicadas = 0;
    int Estranhas = 0; // linhas do MvAbast sem venda posta
    int Linhas = 0;
    int NaFila = 0;
    QStringList Exemplos;
};

// Used for the numbers people read in the report and progress lines. The csv files use
// QString::number and arg instead, which keep the decimal point whatever the locale.
const QLocale Br(QLocale::Portuguese, QLocale::Brazil);

QString Num(double v, int casas = 0) {
    return Br.toString(v, 'f', casas);
}

// Fractions of a second are dropped and minutes do not roll over into hours: 125900 ms becomes
// "2m05s" and two hours become "120m00s".
QString Duracao(qint64 ms) {
    const qint64 s = ms / 1000;
    return QStringLiteral("%1m%2s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// An absent value becomes an empty cell, which a reader of the csv can tell apart from a measured
// 0.
QString Csv(const std::optional<double>& v) {
    return v ? QString::number(*v, 'g', 10) : QString();
}

QString Celula(const std::optional<double>& v, int casas) {
    return v ? Num(*v, casas) : QStringLiteral("—");
}

// Takes the first number of the VmRSS line: "VmRSS:   51234 kB" loses its six-character label, is
// trimmed and yields 51234. The result is -1 when the process is gone or the line is not there.
qint64 RssKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// readdir e nao QDir: os links de socket e pipe de /proc/PID/fd nao apontam
// para arquivos, e todos contam.
int ContaEntradas(const QString& pasta) {
    // The directory handle opened here belongs to the bench and not to the measured process, so it
    // does not inflate the count. Skipping names that begin with a dot removes "." and "..".
    DIR* d = ::opendir(QFile::encodeName(pasta).constData());
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n;
}

// Os descritores do programa, "fd -> alvo", em ordem de numero.
QStringList Descritores(qint64 pid) {
    const QByteArray pasta = QFile::encodeName(QStringLiteral("/proc/%1/fd").arg(pid));
    DIR* d = ::opendir(pasta.constData());
    if (!d)
        return {};
    // Pairs are sorted by the integer descriptor, so 10 comes after 9; sorting the names as text
    // would put it before 2.
    std::vector<std::pair<int, QString>> lista;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char alvo[4096];
        const QByteArray link = pasta + '/' + e->d_name;
        // readlink does not add a terminating zero, so the returned length delimits the target. A
        // descriptor closed between readdir and this call gives a negative result and is listed as
        // "?".
        const ssize_t n = ::readlink(link.constData(), alvo, sizeof alvo - 1);
        lista.emplace_back(std::atoi(e->d_name),
                           n < 0 ? QStringLiteral("?")
                                 : QFile::decodeName(QByteArray(alvo, static_cast<int>(n))));
    }
    ::closedir(d);
    std::sort(lista.begin(), lista.end());
    QStringList r;
    for (const auto& [fd, alvo] : lista)
        r << QStringLiteral("%1 -> %2").arg(fd).arg(alvo);
    return r;
}

// Accepts a JSON number or a string with either decimal mark: "12,5" becomes 12.5. A missing key,
// another type or text that is not a number gives an empty optional.
std::optional<double> NumeroJson(const QJsonObject& o, const char* chave) {
    const QJsonValue v = o.value(QLatin1String(chave));
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

// Runs one endurance test. The main thread posts sales, watches the program and drains the queue,
// while three others take samples, hold the Bombas row and restart the server. They meet through
// the atomics, through Trava for the sample data and through Vez for the turn between hold and
// restart. Relata needs all three joined, because it reads their results without locking.
class Resistencia {
public:
    // Sorteio is used by the main thread alone, in a fixed order per sale (nozzle, litres,
    // interval), so the same seed repeats the same draws.
    explicit Resistencia(const Opcoes& o) : Op(o), Sorteio(o.Semente) {}
    // Destroying a std::thread that is still joinable ends the whole process, so the threads must
    // be joined here before the members go away, also when Roda leaves by an exception.
    ~Resistencia() { Limpa(); }

    int Roda();
    void Limpa();

private:
    Opcoes Op;
    std::mt19937_64 Sorteio;
    std::unique_ptr<PostoExecutavel> Posto;
    std::unique_ptr<QProcess> Frentix;
    qint64 Pid = 0;
    QString Pasta; // a pasta de saida
    QElapsedTimer Relogio;
    QFile ArquivoVendas;
    QFile ArquivoAmostras;
    QFile ArquivoDescritores;
    QString UltimosDescritores; // so da thread das amostras (e da ultima, depois do join)

    // Touched by the main thread alone; the other threads see the number of sales through Postas.
    std::vector<Venda> Vendas;
    std::atomic<int> Postas{0};
    // Goes to false once, after the last sale. ReiniciaServidor also reads it, to know that no new
    // sale can raise the recorded count.
    std::atomic<bool> Alimentando{true};
    // Both due times start at 0, so the first pass through Servico posts a sale and a status
    // letter immediately.
    qint64 ProximaVenda = 0;
    qint64 ProximoStatus = 0;
    int LetraStatus = 0;
    qint64 FimAlimentacao = -1;

    std::mutex Trava; // Amostras, Periodos e o csv
    std::vector<Amostra> Amostras;
    std::vector<Periodo> Periodos;

    // One stop flag per thread, because Roda ends them at different points: the row holder before
    // the drain, the sampler after it. ParaReinicio is set in Limpa, since a normal run waits for
    // the recovery to finish.
    std::atomic<bool> ParaAmostras{false};
    std::atomic<bool> ParaTrava{false};
    std::atomic<bool> ParaReinicio{false};
    std::thread Amostrador;
    std::thread Retaguarda;
    std::thread Reinicio;

    // Protects the pair "look at the other side's flag, then raise mine". Without it LacoTrava and
    // Servico could each see the other idle and start together.
    std::mutex Vez;                        // trava e queda do servidor, uma de cada vez
    std::atomic<bool> ServidorFora{false}; // da parada ate o frentix gravar de novo com a fila curta
    std::atomic<bool> TravaAtiva{false};
    std::atomic<int> Travas{0};
    std::atomic<int> ErrosTrava{0};
    // Escritos pela thread do reinicio, lidos depois do join.
    qint64 ParadaEm = -1;
    // These instants stay at -1 while their stage has not been reached; Relata prints a dash when
    // GravouEm or NormalEm was never set.
    qint64 VoltaEm = -1;
    qint64 GravouEm = -1;
    qint64 NormalEm = -1;
    int FilaMaxima = 0;
    QString ErroReinicio;

    QString Sim(const QStringList& args) const { return Posto->Sim(args); }
    TIniFile EstadoSim() const;
    int NaFila() const { return EstadoSim().LeTexto("concentrador", "fila").toInt(); }
    // Returns how many times the simulator says an entry point was called. Waiting for such a
    // counter to rise proves new activity by the program, which the current state alone would not.
    int Chamadas(const TIniFile& e, const char* entrada) const {
        return e.LeTexto("chamadas", QLatin1String(entrada)).toInt();
    }
    double Uniforme(double a, double b) { return std::uniform_real_distribution<double>(a, b)(Sorteio); }
    static void Dorme(const std::atomic<bool>& parar, qint64 ms);
    void DormeAte(const std::atomic<bool>& parar, qint64 ms) const;

    void MontaPosto();
    void Inicia();
    bool Vivo();
    void Servico();
    void Espera(qint64 ms);
    void Alimenta();
    void Drena();

    std::size_t AbrePeriodo(const QString& tipo);
    void FechaPeriodo(std::size_t i);
    QString Perturbacao(qint64 ms);
    Amostra TomaAmostra();
    void Registra(const Amostra& a);
    void LacoAmostras();
    void LacoTrava();
    void SeguraLinha();
    void ReiniciaServidor();

    Comparacao Compara();
    int Relata(const Comparacao& c, qint64 msFim, const QString& fimDoPrograma);
};

TIniFile Resistencia::EstadoSim() const {
    // O simulador troca o arquivo inteiro por rename: ler sem trava e seguro.
    for (int tentativa = 0;; ++tentativa) {
        // Up to 21 attempts with 5 ms between them, about 100 ms in all; after that the last
        // exception goes on to the caller.
        try {
            return TIniFile(Posto->Caminho("duravantec-estado.ini"));
        } catch (const std::exception&) {
            if (tentativa >= 20)
                throw;
            QThread::msleep(5);
        }
    }
}

// Sleeps in slices of at most 50 ms so that a stop flag or a signal is noticed quickly even in a
// wait of many seconds.
void Resistencia::Dorme(const std::atomic<bool>& parar, qint64 ms) {
    // QDeadlineTimer com prazo negativo nunca vence.
    QDeadlineTimer prazo(std::max<qint64>(ms, 0));
    while (!parar && !Interrompido && !prazo.hasExpired())
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(prazo.remainingTime(), 1, 50)));
}

// Waits for an absolute instant of Relogio, not for a length of time, so the periodic loops do not
// drift by the time their own work takes. An instant already past returns at once.
void Resistencia::DormeAte(const std::atomic<bool>& parar, qint64 ms) const {
    while (!parar && !Interrompido && Relogio.elapsed() < ms)
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(ms - Relogio.elapsed(), 1, 50)));
}

void Resistencia::MontaPosto() {
    // Checked before anything is created, so a missing server leaves no empty output folder
    // behind.
    if (!BancoTeste::ServidorDisponivel())
        throw ErroBench("sem servidor Firebird em 127.0.0.1:3050 (bash scripts/inicia-firebird.sh)");
    if (Op.Pasta.isEmpty())
        Op.Pasta = QDir::current().filePath(QStringLiteral("resistencia-") +
                                            QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"));
    // Made absolute because the program runs with the posto folder as its working directory, while
    // the bench goes on using this path from its own.
    Pasta = QFileInfo(Op.Pasta).absoluteFilePath();
    if (!QDir().mkpath(Pasta))
        throw ErroBench(("nao criou a pasta de saida " + Pasta).toStdString());
    ArquivoVendas.setFileName(Pasta + "/vendas.csv");
    ArquivoAmostras.setFileName(Pasta + "/amostras.csv");
    ArquivoDescritores.setFileName(Pasta + "/descritores.txt");
    // Truncate means that reusing a folder with --saida replaces the csv files of the previous
    // run.
    if (!ArquivoVendas.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !ArquivoAmostras.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !ArquivoDescritores.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ErroBench(("nao abriu os csv em " + Pasta).toStdString());
    ArquivoVendas.write("numero;bico;litros;encerrante\n");
    ArquivoAmostras.write("decorrido_s,vendas_postas,vendas_gravadas,rss_kb,fds,threads,diario_bytes,"
                          "ticks_ultimo_minuto,tick_p50_ms,tick_p99_ms,tick_max_ms,na_fila,perturbacao\n");
    // Flushed so that anyone following the file sees the header well before the first sample
    // arrives.
    ArquivoAmostras.flush();

    Posto = std::make_unique<PostoExecutavel>(true);
    // With --manter the posto folder outlives the object and can be inspected afterwards;
    // otherwise it is removed together with it.
    Posto->Pasta.setAutoRemove(!Op.Manter);
    TConexao cn;
    Posto->Conecta(cn);
    // The setting is committed before Inicia starts the program. Without this write to Bombas the
    // held row would have nothing to block.
    IniciaTransacao(cn);
    cn.ExecutaDireto("Update ParaPosto Set VisualizaStatusBomba = 'S'");
    ConfirmaTransacao(cn);
}

// Starts the program and returns once the simulator confirms that its port is open. Relogio is
// still stopped at this point, so the start-up time is left out of the measured duration.
void Resistencia::Inicia() {
    // Counted before the start, so the wait below can tell a new opening from one already present
    // in the state file.
    const int aberturas = Chamadas(EstadoSim(), "InicializaSerial");
    Frentix = std::make_unique<QProcess>();
    Frentix->setProcessEnvironment(Posto->Ambiente());
    Frentix->setWorkingDirectory(Posto->Pasta.path()); // o caminho.ini vem da pasta corrente
    Frentix->setProcessChannelMode(QProcess::MergedChannels);
    // Num arquivo e nao num pipe: em horas de saida o pipe encheria e travaria o programa.
    Frentix->setStandardOutputFile(Pasta + "/frentix-saida.txt", QIODevice::Truncate);
    Frentix->start(Posto->Caminho("frentix"), {});
    if (!Frentix->waitForStarted(10000))
        throw ErroBench("frentix nao iniciou");
    Pid = Frentix->processId();
    QDeadlineTimer prazo(60000);
    for (;;) {
        if (Interrompido)
            throw Interrupcao{};
        const TIniFile e = EstadoSim();
        // Both conditions are needed: the counter shows that somebody opened the port after this
        // start, and the state shows that it is still open.
        if (Chamadas(e, "InicializaSerial") > aberturas && e.LeTexto("concentrador", "porta_aberta") == "S")
            return;
        if (!Vivo())
            throw ErroBench("frentix terminou na partida (veja frentix-saida.txt)");
        if (prazo.hasExpired())
            throw ErroBench("frentix nao abriu a porta em 60 s (veja frentix-saida.txt)");
        QThread::msleep(50);
    }
}

// Called from the main thread, which also created the QProcess; the object must not be used from
// the other threads, and these work with Pid instead.
bool Resistencia::Vivo() {
    // Sem laco de eventos o QProcess so ve o fim quando alguem espera por ele.
    return Frentix && Frentix->state() != QProcess::NotRunning && !Frentix->waitForFinished(0);
}

// Posts one sale through the simulator's command line and records what it answers. Any answer out
// of the expected format ends the run, since a sale that cannot be identified could not be checked
// at the end.
void Resistencia::Alimenta() {
    const int sorteado = std::uniform_int_distribution<int>(0, 7)(Sorteio);
    // Litres are drawn as whole hundredths, from 0.50 to 60.00: 1234 is sent as "12.34".
    const int centavos = std::uniform_int_distribution<int>(50, 6000)(Sorteio);
    const QString saida = Sim({"abastece", Bicos[sorteado], QString::number(centavos / 100.0, 'f', 2)});
    // The four groups are sale number, nozzle, litres and totaliser. The channel and the value are
    // matched but not kept.
    static const QRegularExpression re("Abastecimento (\\d+) na fila: bico (\\d+) \\(canal \\w+\\) ([0-9.]+) "
                                       "l, valor [0-9.]+, encerrante ([0-9.]+)");
    const auto m = re.match(saida);
    if (!m.hasMatch())
        throw ErroBench(("saida inesperada do duravantec-sim: " + saida).toStdString());
    Venda v;
    v.Numero = m.captured(1).toInt();
    // The code is read in base 10, so "068" becomes 68. Compara converts CodConcentrador the same
    // way, which makes the leading zeros irrelevant to the match.
    v.Bico = m.captured(2).toInt();
    v.Litros = m.captured(3).toDouble();
    v.Encerrante = m.captured(4).toDouble();
    Vendas.push_back(v);
    ++Postas;
    ArquivoVendas.write(QStringLiteral("%1;%2;%3;%4\n")
                            .arg(v.Numero)
                            .arg(v.Bico, 3, 10, QLatin1Char('0'))
                            .arg(v.Litros, 0, 'f', 3)
                            .arg(v.Encerrante, 0, 'f', 3)
                            .toLatin1());
}

// Chamado a cada poucos milissegundos: vendas e letras na hora marcada, o
// reinicio do servidor na metade.
void Resistencia::Servico() {
    // Throwing from here unwinds whichever wait is running, feeding or draining, so those loops
    // need no check of their own.
    if (Interrompido)
        throw Interrupcao{};
    // Starts at -1000 so that the very first call already checks the program; after that a check
    // every 500 ms is enough and keeps this frequent call cheap.
    static qint64 ultimaOlhada = -1000;
    const qint64 agora = Relogio.elapsed();
    if (agora - ultimaOlhada >= 500) {
        ultimaOlhada = agora;
        if (!Vivo())
            throw ErroBench("o frentix terminou sozinho (veja frentix-saida.txt)");
    }
    // During the drain this method still detects an interruption or the death of the program, but
    // posts nothing more, otherwise the queue could never be declared empty.
    if (!Alimentando)
        return;
    if (agora >= ProximaVenda) {
        // With a sale due at 1000 ms and an interval of 150, the next is due at 1150. If the clock
        // already read 1400 on entry, it becomes 1400: one sale follows right away and the other
        // missed ones are not made up.
        Alimenta();
        // Atrasos (o simulador esperando a trava do estado) nao viram rajadas.
        ProximaVenda = std::max(ProximaVenda + static_cast<qint64>(Uniforme(100, 200)), agora);
        if (Postas >= Op.Vendas) {
            Alimentando = false;
            FimAlimentacao = Relogio.elapsed();
            ArquivoVendas.flush();
        }
    }
    if (agora >= ProximoStatus) {
        // The letters alternate L, P, L, P, so each call is a real change of state for the mirror
        // to write.
        Sim({"status", "1", LetraStatus++ % 2 ? "P" : "L"});
        ProximoStatus = agora + TrocaStatusMs;
    }
    // A std::thread stays joinable after its function ends, so this also serves as "not started
    // yet" and the restart happens once. With 20000 sales it is due from sale 10000 on. If a hold
    // is in progress, the following calls try again while sales are still being posted.
    if (!Reinicio.joinable() && Postas >= Op.Vendas / 2) {
        std::lock_guard<std::mutex> g(Vez);
        if (!TravaAtiva) {
            // Raised here, under Vez, and not inside the new thread: otherwise LacoTrava could
            // begin a hold before the thread got to run.
            ServidorFora = true;
            Reinicio = std::thread([this] { ReiniciaServidor(); });
        }
    }
}

// Calls Servico at least once, even with ms at 0, and then at intervals of no more than about 3 ms
// plus the work done, which sets the precision of the posting times.
void Resistencia::Espera(qint64 ms) {
    QDeadlineTimer prazo(ms);
    do {
        Servico();
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(prazo.remainingTime(), 0, 3)));
    } while (!prazo.hasExpired());
}

// A fila do simulador vazia e mais dois ticks inteiros (a leitura vazia e o
// espelho do status fecham cada tick).
void Resistencia::Drena() {
    // Limits the time without any change in the queue, not the whole drain: a long backlog may
    // take as long as it needs while it keeps moving.
    QDeadlineTimer semAndar(120000);
    int fila = NaFila();
    while (fila > 0) {
        Espera(50);
        const int agora = NaFila();
        if (agora != fila)
            semAndar.setRemainingTime(120000);
        fila = agora;
        if (semAndar.hasExpired())
            throw ErroBench(("drenagem: a fila do simulador parou com " + QString::number(fila) + " vendas")
                                .toStdString());
    }
    // Adds the two reading calls, so the count advances whichever of them the program uses.
    auto leituras = [this](const TIniFile& e) {
        return Chamadas(e, "LeAbastecimento") + Chamadas(e, "LeAbastecimentoFid");
    };
    // If the count is 500 now, the loop waits for 502, notes the LeStatus count of that same
    // snapshot and then needs a higher one. A status read after those two readings is thereby
    // guaranteed.
    const int minimo = leituras(EstadoSim()) + 2;
    int statusNoMinimo = -1;
    QDeadlineTimer prazo(60000);
    for (;;) {
        const TIniFile e = EstadoSim();
        const int status = Chamadas(e, "LeStatus");
        // Tested before statusNoMinimo is set below, so the return always depends on a later
        // snapshot than the one that reached the minimum.
        if (statusNoMinimo >= 0 && status > statusNoMinimo)
            return;
        if (statusNoMinimo < 0 && leituras(e) >= minimo)
            statusNoMinimo = status;
        if (prazo.hasExpired())
            throw ErroBench("drenagem: o frentix nao fechou dois ticks em 60 s");
        Espera(20);
    }
}

// Returns an index and not a pointer, because another push_back may move the vector's contents.
std::size_t Resistencia::AbrePeriodo(const QString& tipo) {
    std::lock_guard<std::mutex> g(Trava);
    Periodos.push_back({tipo, Relogio.elapsed(), -1});
    return Periodos.size() - 1;
}

void Resistencia::FechaPeriodo(std::size_t i) {
    std::lock_guard<std::mutex> g(Trava);
    Periodos[i].Fim = Relogio.elapsed();
}

QString Resistencia::Perturbacao(qint64 ms) {
    std::lock_guard<std::mutex> g(Trava);
    QStringList tipos;
    // A period counts when it overlaps the 125 s before the sample. For a sample at 400000 ms the
    // window starts at 275000: a hold from 250000 to 280000 counts, one that ended at 270000 does
    // not. An open period has no end to compare.
    for (const Periodo& p : Periodos)
        if (p.Inicio <= ms && (p.Fim < 0 || p.Fim >= ms - JanelaDoMinutoMs) && !tipos.contains(p.Tipo))
            tipos << p.Tipo;
    // Sorted so that the combination always reads "servidor+trava", whichever came first.
    tipos.sort();
    return tipos.join('+');
}

// Runs on the sampling thread and, after that is joined, once more on the main thread. A source
// that cannot be read leaves its field marked as absent and does not lose the sample.
Amostra Resistencia::TomaAmostra() {
    Amostra a;
    a.Ms = Relogio.elapsed();
    // Read at the start, while Gravadas is read at the end, so within one sample the recorded
    // count may include sales posted after this point.
    a.Postas = Postas;
    const QString proc = QStringLiteral("/proc/%1").arg(Pid);
    a.RssKb = RssKb(Pid);
    a.Fds = ContaEntradas(proc + "/fd");
    a.Threads = ContaEntradas(proc + "/task");
    // A lista inteira so quando muda (o numero do socket de cada conexao nao
    // conta): para saber qual descritor sobrou.
    const QStringList fds = Descritores(Pid);
    // Turns "socket:[48213]" into "socket:[]" for the comparison; the file receives the original
    // text with the numbers.
    static const QRegularExpression inode("\\[\\d+\\]");
    const QString normal = fds.join('\n').replace(inode, QStringLiteral("[]"));
    if (!fds.isEmpty() && normal != UltimosDescritores) {
        UltimosDescritores = normal;
        ArquivoDescritores.write(QStringLiteral("# %1 s, %2 descritores\n%3\n")
                                     .arg(static_cast<double>(a.Ms) / 1000.0, 0, 'f', 1)
                                     .arg(fds.size())
                                     .arg(fds.join('\n'))
                                     .toUtf8());
        ArquivoDescritores.flush();
    }
    const QFileInfo diario(Posto->Caminho("DiarioAbastecimentos"));
    a.Diario = diario.exists() ? diario.size() : 0;
    QFile situacao(Posto->Caminho("SituacaoFrentix.json"));
    if (situacao.open(QIODevice::ReadOnly)) {
        // Invalid or empty JSON gives an empty object here, and the four tick figures then stay
        // absent.
        const QJsonObject o = QJsonDocument::fromJson(situacao.readAll()).object();
        a.Ticks = NumeroJson(o, "ticks_ultimo_minuto");
        a.P50 = NumeroJson(o, "tick_p50_ms");
        a.P99 = NumeroJson(o, "tick_p99_ms");
        a.Max = NumeroJson(o, "tick_max_ms");
    }
    try {
        a.NaFila = NaFila();
    } catch (const std::exception&) {
    }
    // Por ultimo: com o servidor parado a conexao pode demorar.
    a.Gravadas = Gravados(*Posto);
    // Uses a.Ms, the instant at which the readings began, so a slow database query does not move
    // the window.
    a.Perturbacao = Perturbacao(a.Ms);
    return a;
}

void Resistencia::Registra(const Amostra& a) {
    // One lock covers the vector, the file and the progress line, which keeps their order the
    // same.
    std::lock_guard<std::mutex> g(Trava);
    Amostras.push_back(a);
    auto inteiro = [](qint64 v) { return v < 0 ? QString() : QString::number(v); };
    ArquivoAmostras.write(
        QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12,%13\n")
            .arg(QString::number(static_cast<double>(a.Ms) / 1000.0, 'f', 1))
            .arg(a.Postas)
            .arg(inteiro(a.Gravadas), inteiro(a.RssKb), inteiro(a.Fds), inteiro(a.Threads))
            .arg(a.Diario)
            .arg(Csv(a.Ticks), Csv(a.P50), Csv(a.P99), Csv(a.Max), inteiro(a.NaFila), a.Perturbacao)
            .toUtf8());
    // Flushed at each sample so that an interrupted run still leaves its measurements on disk.
    ArquivoAmostras.flush();
    Nota(QStringLiteral(
             "  [%1] %2 postas, %3 gravadas, na fila %4, RSS %5 kB, fds %6, threads %7, diario %8 B, "
             "tick p99 %9%10")
             .arg(Duracao(a.Ms))
             .arg(a.Postas)
             .arg(a.Gravadas)
             .arg(a.NaFila)
             .arg(a.RssKb)
             .arg(a.Fds)
             .arg(a.Threads)
             .arg(a.Diario)
             .arg(a.P99 ? Num(*a.P99, 1) : QStringLiteral("-"),
                  a.Perturbacao.isEmpty() ? QString() : " (" + a.Perturbacao + ")"));
}

// Sample k is due at k times the interval since Relogio started: 60 s, 120 s, 180 s with the
// default. A slow sample delays itself without shifting the later schedule.
void Resistencia::LacoAmostras() {
    for (qint64 k = 1; !ParaAmostras && !Interrompido; ++k) {
        DormeAte(ParaAmostras, k * Op.AmostraS * 1000LL);
        if (ParaAmostras || Interrompido)
            break;
        Registra(TomaAmostra());
    }
}

// A primeira trava cai no aquecimento (aos 30 s, ou na metade do intervalo
// se for menor): o primeiro erro do cliente Firebird abre o firebird.msg, um
// descritor a mais que nao e crescimento. As outras, a cada intervalo. Trava
// e queda do servidor nunca se cruzam: a que chega depois espera a outra.
void Resistencia::LacoTrava() {
    // With the default 300 s interval this gives 30 s, and the next holds fall at 330 s and 630 s.
    // With an interval of 20 s the first comes at 10 s, since half of it is smaller.
    const qint64 primeira = std::min<qint64>(30000, Op.TravaIntervaloS * 500LL);
    for (qint64 k = 0; !ParaTrava && !Interrompido; ++k) {
        DormeAte(ParaTrava, primeira + k * Op.TravaIntervaloS * 1000LL);
        while (!ParaTrava && !Interrompido) {
            {
                // Vez is released as soon as the flag is raised. Keeping it during the hold would
                // stop the main thread in Servico, and with it the sales, for the whole time.
                std::lock_guard<std::mutex> g(Vez);
                if (!ServidorFora) {
                    TravaAtiva = true;
                    break;
                }
            }
            QThread::msleep(50);
        }
        if (ParaTrava || Interrompido)
            break;
        SeguraLinha();
        // Lowered after SeguraLinha has ended its transaction and closed the period, so the server
        // is not stopped with the row still held.
        TravaAtiva = false;
    }
}

// A retaguarda prende a linha do 068 numa transacao aberta e depois desfaz.
void Resistencia::SeguraLinha() {
    // The period opens before the connection is made, so waiting for the database is also marked
    // as a disturbance.
    const std::size_t periodo = AbrePeriodo(QStringLiteral("trava"));
    try {
        TConexao cn;
        Posto->Conecta(cn);
        bool presa = false;
        QString erro;
        // O espelho pode estar gravando a mesma linha neste instante.
        for (int tentativa = 0; tentativa < 5 && !presa && !ParaTrava; ++tentativa) {
            try {
                IniciaTransacao(cn);
                cn.ExecutaDireto(SqlTrava);
                presa = true;
            } catch (const std::exception& e) {
                erro = QString::fromUtf8(e.what());
                try {
                    // A failed rollback is ignored because the error that matters is already kept
                    // in erro.
                    DesfazTransacao(cn);
                } catch (...) {
                }
                QThread::msleep(200);
            }
        }
        if (presa) {
            // Counts holds that really obtained the row; the failures go to ErrosTrava.
            ++Travas;
            Dorme(ParaTrava, Op.TravaS * 1000LL);
            DesfazTransacao(cn);
        } else if (!ParaTrava) {
            // Reached when all attempts failed. Giving up because a stop was requested is not an
            // error.
            throw ErroBench(("a retaguarda nao prendeu a linha: " + erro).toStdString());
        }
    } catch (const std::exception& e) {
        // The exception must end here, since one that escapes a thread function terminates the
        // process. The run goes on with the next scheduled hold and the report shows the failure
        // count.
        ++ErrosTrava;
        Nota("frentix-resistencia: retaguarda: " + QString::fromUtf8(e.what()));
    }
    FechaPeriodo(periodo);
}

// Para o servidor como os testes de queda, espera com as vendas entrando e
// sobe de novo; o frentix tem de voltar sozinho.
void Resistencia::ReiniciaServidor() {
    const std::size_t periodo = AbrePeriodo(QStringLiteral("servidor"));
    // Its destructor lowers ServidorFora on every way out of the function, the early return
    // included; if the flag stayed up, LacoTrava would wait until the end of the run.
    struct Volta {
        std::atomic<bool>& Fora;
        ~Volta() { Fora = false; }
    } volta{ServidorFora};
    Nota(QStringLiteral("frentix-resistencia: parando o servidor Firebird (%1 vendas postas)").arg(Postas));
    ParadaEm = Relogio.elapsed();
    ParaServidor("TERM");
    // The message is kept for the report and the sequence continues, because the server still has
    // to be started again below.
    if (Ouvindo())
        ErroReinicio = QStringLiteral("o servidor nao parou em 30 s");
    // The shutdown time is deducted: if stopping took 3 s, this sleeps 7 s. A stop request
    // shortens the sleep, but SobeServidor still runs.
    Dorme(ParaReinicio, ServidorForaMs - (Relogio.elapsed() - ParadaEm));
    SobeServidor();
    VoltaEm = Relogio.elapsed();
    if (!Ouvindo()) {
        ErroReinicio = QStringLiteral("o servidor nao voltou");
        FechaPeriodo(periodo);
        return;
    }
    Nota("frentix-resistencia: servidor de volta " + Num((VoltaEm - ParadaEm) / 1000.0, 1) + " s depois");
    // De volta: uma venda gravada depois da primeira contagem, e a fila do
    // simulador outra vez curta (o acumulado da queda gravado).
    int base = -1;
    // Five minutes for both conditions: recording again and a short queue.
    QDeadlineTimer prazo(300000);
    while (!ParaReinicio && !Interrompido && !prazo.hasExpired()) {
        const int g = Gravados(*Posto);
        int fila = -1;
        try {
            fila = NaFila();
        } catch (const std::exception&) {
        }
        FilaMaxima = std::max(FilaMaxima, fila);
        // The first count that succeeds becomes the reference; queries that fail while the
        // database is coming back return a negative number and are skipped.
        if (g >= 0 && base < 0)
            base = g;
        // Normally the count must rise above the reference. When posting is over and the queue is
        // empty no other sale will come, so an empty queue is accepted instead.
        const bool gravou = g >= 0 && (g > base || (!Alimentando && fila == 0));
        if (gravou && GravouEm < 0)
            GravouEm = Relogio.elapsed();
        // A queue that could not be read is -1 and must not pass for a short one, hence the lower
        // bound.
        if (gravou && fila >= 0 && fila <= FilaNormal) {
            NormalEm = Relogio.elapsed();
            break;
        }
        QThread::msleep(250);
    }
    // A wait cut short by a stop or a signal is not reported as a failure of the program.
    if (NormalEm < 0 && !ParaReinicio && !Interrompido)
        ErroReinicio = QStringLiteral("o frentix nao voltou a gravar em 300 s");
    FechaPeriodo(periodo);
}

// Matches the posted sales against MvAbast. It runs after the program has ended, so the table no
// longer changes between the queries.
Comparacao Resistencia::Compara() {
    Comparacao c;
    c.NaFila = NaFila();
    // With 20000 sales posted and 3 still queued, the first 19997 of Vendas must be in the table;
    // the last 3 are reported as queued and not as lost.
    c.Entregues = static_cast<int>(Vendas.size()) - c.NaFila; // a fila guarda as mais novas
    TConexao cn;
    Posto->Conecta(cn);
    TConsulta q(&cn);
    // Translates the concentrator code, which the simulator prints, into the CodBico that MvAbast
    // stores.
    std::map<int, QString> bicoDoCodigo;
    q.DefineSQL("Select CodBico, CodConcentrador From Bombas");
    q.Abre();
    for (; !q.Eof(); q.Proximo())
        bicoDoCodigo[q.FieldByName("CodConcentrador").AsString().toInt()] =
            q.FieldByName("CodBico").AsString();
    q.Fecha();
    // Os encerrantes de um bico so crescem: (bico, encerrante) e de uma venda so.
    std::map<std::pair<QString, qint64>, int> linhas;
    q.DefineSQL("Select CodBico, EncerranteFinal From MvAbast");
    q.Abre();
    for (; !q.Eof(); q.Proximo()) {
        // The totaliser is rounded to whole thousandths, 1234.567 becoming 1234567, because
        // doubles from the database and from text may differ in their last bits and would not
        // compare equal.
        ++linhas[{q.FieldByName("CodBico").AsString(),
                  std::llround(q.FieldByName("EncerranteFinal").AsFloat() * 1000)}];
        ++c.Linhas;
    }
    q.Fecha();
    cn.Desconecta();
    for (int i = 0; i < c.Entregues; ++i) {
        const Venda& v = Vendas[static_cast<std::size_t>(i)];
        const auto it = linhas.find({bicoDoCodigo[v.Bico], std::llround(v.Encerrante * 1000)});
        const int n = it == linhas.end() ? 0 : it->second;
        if (n == 0) {
            // Each lost sale is counted, but the details of no more than ten are kept for the
            // report.
            ++c.Perdidas;
            if (c.Exemplos.size() < 10)
                c.Exemplos << QStringLiteral("numero %1 bico %2 %3 l encerrante %4")
                                  .arg(v.Numero)
                                  .arg(v.Bico, 3, 10, QLatin1Char('0'))
                                  .arg(v.Litros, 0, 'f', 2)
                                  .arg(v.Encerrante, 0, 'f', 3);
            continue;
        }
        ++c.Gravadas;
        c.Duplicadas += n - 1;
        // Matched keys are removed, so what remains in the map after the loop is exactly the rows
        // without a sale.
        linhas.erase(it);
    }
    for (const auto& [chave, n] : linhas)
        c.Estranhas += n;
    return c;
}

// Starts as not met, so a goal for which no data was collected fails instead of passing silently.
struct Meta {
    explicit Meta(const QString& nome) : Nome(nome) {}
    QString Nome;
    bool Cumprida = false;
    QString Numeros;
};

// O p99 de um trecho de vendas: as amostras cujo intervalo de vendas gravadas
// toca o trecho, sem trava nem queda no minuto delas; o maior dos p99 por
// minuto (no maximo 1 % dos ticks desses minutos passa dele). Sem amostra
// limpa no trecho, a limpa mais perto dele (depois do primeiro, antes do ultimo).
struct TrechoP99 {
    std::optional<double> P99;      // so minutos limpos
    std::optional<double> P99Todos; // todos os minutos do trecho
    QStringList Minutos;            // "p99@gravadas" das amostras usadas
    QStringList Blocos;             // os numeros do minuto de cada amostra usada
};

// Amostras mais proximas que 60 s repetem o mesmo minuto do programa.
QString Bloco(const Amostra& a) {
    // The four figures together identify a minute; Relata uses them to see whether the two
    // stretches rest on the same one.
    return QStringLiteral("%1/%2/%3/%4").arg(Csv(a.Ticks), Csv(a.P50), Csv(a.P99), Csv(a.Max));
}

// A sample stands for the sales between the previous recorded count and its own. For de 1000 and
// ate 2000, counts of 900, 1300, 2100 and 2600 select 1300 and 2100: the first ends before the
// stretch and the last begins after it.
TrechoP99 P99DoTrecho(const std::vector<Amostra>& a, std::size_t desde, int de, int ate, bool primeiro) {
    TrechoP99 t;
    std::vector<std::size_t> limpas;
    int anterior = 0;
    // Starts at 0 and not at desde, so that the first sample considered already has the right
    // previous count.
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Without a recorded count the sample cannot be placed; anterior stays as it was and the
        // next valid sample covers the whole gap.
        if (a[i].Gravadas < 0)
            continue;
        const int inicio = anterior;
        anterior = a[i].Gravadas;
        if (i < desde || !a[i].P99 || a[i].Gravadas <= de || inicio >= ate)
            continue;
        // Includes the disturbed minutes, so the report can show how much leaving them out changes
        // the figure.
        t.P99Todos = std::max(t.P99Todos.value_or(0), *a[i].P99);
        if (a[i].Perturbacao.isEmpty())
            limpas.push_back(i);
    }
    // For the initial stretch this takes the first clean sample beyond de. For the final one each
    // match replaces the previous, which leaves the last clean sample not beyond ate.
    if (limpas.empty()) {
        for (std::size_t i = desde; i < a.size(); ++i) {
            if (!a[i].P99 || !a[i].Perturbacao.isEmpty() || a[i].Gravadas < 0)
                continue;
            if (primeiro && a[i].Gravadas > de) {
                limpas.push_back(i);
                break;
            }
            if (!primeiro && a[i].Gravadas <= ate)
                limpas = {i};
        }
    }
    for (std::size_t i : limpas) {
        t.P99 = std::max(t.P99.value_or(0), *a[i].P99);
        t.Minutos << Num(*a[i].P99, 1) + " ms em " + Num(a[i].Gravadas);
        t.Blocos << Bloco(a[i]);
    }
    return t;
}

// Prints the tables and returns 0, or 1 if any goal was missed. Call it after the three threads
// are joined and Compara has run.
int Resistencia::Relata(const Comparacao& c, qint64 msFim, const QString& fimDoPrograma) {
    const int aquecimento = Op.Aquecimento;
    // Stays at the size of the vector when no sample reached the warm-up count; depois is then
    // empty and the goals that depend on it say they have no samples. A count of -1 never
    // qualifies, as the warm-up is at least 1.
    std::size_t desde = Amostras.size();
    for (std::size_t i = 0; i < Amostras.size(); ++i)
        if (Amostras[i].Gravadas >= aquecimento) {
            desde = i;
            break;
        }
    const std::vector<Amostra> depois(Amostras.begin() + static_cast<std::ptrdiff_t>(desde), Amostras.end());

    // Caixas que o programa abriu (rastro na saida de erro dele).
    int caixas = 0, maisAbertas = 0;
    std::map<QString, int> textos;
    {
        QFile f(Pasta + "/frentix-saida.txt");
        if (f.open(QIODevice::ReadOnly)) {
            static const QRegularExpression re("frentix: caixa aberta \\((\\d+)\\): ([^\\n]*)");
            const QString texto = QString::fromLocal8Bit(f.readAll());
            for (auto it = re.globalMatch(texto); it.hasNext();) {
                const auto m = it.next();
                ++caixas;
                maisAbertas = std::max(maisAbertas, m.captured(1).toInt());
                // Messages are grouped by their first 60 characters, so texts that differ later on
                // share one counter.
                ++textos[m.captured(2).left(60)];
            }
        }
    }
    QStringList caixasTexto;
    for (const auto& [t, n] : textos)
        caixasTexto << QStringLiteral("\"%1\" ×%2").arg(t).arg(n);

    Saida << "\n## frentix-resistencia --vendas " << Op.Vendas << " --semente " << Op.Semente << "\n\n";
    Saida << "| Medida | valor |\n|---|---|\n";
    Saida << "| duração | " << Duracao(msFim) << " (alimentação " << Duracao(FimAlimentacao) << ") |\n";
    Saida << "| vendas postas / gravadas (linhas no MvAbast) | " << Num(static_cast<double>(Vendas.size()))
          << " / " << Num(c.Linhas) << " |\n";
    Saida << "| amostras | " << Amostras.size() << " a cada " << Op.AmostraS << " s, " << desde
          << " no aquecimento (antes de " << Num(aquecimento) << " vendas gravadas) |\n";
    Saida << "| servidor reiniciado | ";
    // A negative value means the restart never began.
    if (ParadaEm < 0)
        Saida << "não |\n";
    else
        Saida << "parado aos " << Duracao(ParadaEm) << ", de volta " << Num((VoltaEm - ParadaEm) / 1000.0, 1)
              << " s depois; o frentix gravou de novo "
              << (GravouEm < 0 ? QStringLiteral("—") : Num((GravouEm - VoltaEm) / 1000.0, 1) + " s")
              << " depois da volta e esvaziou o acumulado (" << FilaMaxima << " na fila) "
              << (NormalEm < 0 ? QStringLiteral("—") : Num((NormalEm - VoltaEm) / 1000.0, 1) + " s")
              << " depois" << (ErroReinicio.isEmpty() ? QString() : "; **" + ErroReinicio + "**") << " |\n";
    Saida << "| travas da retaguarda | " << Travas.load() << " de " << Op.TravaS << " s a cada "
          << Op.TravaIntervaloS << " s (falhas: " << ErrosTrava.load() << ") |\n";
    Saida << "| caixas abertas pelo programa | " << caixas << " (no máximo " << maisAbertas
          << " ao mesmo tempo)" << (caixasTexto.isEmpty() ? QString() : ": " + caixasTexto.join(", "))
          << " |\n";
    Saida << "| fim do frentix | " << fimDoPrograma << " |\n";
    Saida << "| pasta | " << Pasta << " |\n";

    // Receives a function that extracts one field and returns first, last, minimum and maximum, in
    // that order. Samples without the field are skipped, so "first" is the first one that has a
    // value.
    auto faixa = [&](auto campo) {
        std::optional<double> primeiro, ultimo, minimo, maximo;
        for (const Amostra& a : depois) {
            const std::optional<double> v = campo(a);
            if (!v)
                continue;
            if (!primeiro)
                primeiro = v;
            ultimo = v;
            minimo = std::min(minimo.value_or(*v), *v);
            maximo = std::max(maximo.value_or(*v), *v);
        }
        return std::array<std::optional<double>, 4>{primeiro, ultimo, minimo, maximo};
    };
    auto inteiro = [](qint64 v) { return v < 0 ? std::optional<double>() : std::optional<double>(v); };
    Saida << "\n| Amostras depois do aquecimento | primeira | última | mínimo | máximo |\n"
          << "|---|---:|---:|---:|---:|\n";
    auto linha = [&](const QString& nome, auto campo, int casas) {
        const auto f = faixa(campo);
        Saida << "| " << nome << " | " << Celula(f[0], casas) << " | " << Celula(f[1], casas) << " | "
              << Celula(f[2], casas) << " | " << Celula(f[3], casas) << " |\n";
    };
    linha(
        "vendas gravadas", [&](const Amostra& a) { return inteiro(a.Gravadas); }, 0);
    linha(
        "RSS (kB)", [&](const Amostra& a) { return inteiro(a.RssKb); }, 0);
    linha(
        "descritores abertos", [&](const Amostra& a) { return inteiro(a.Fds); }, 0);
    linha(
        "threads", [&](const Amostra& a) { return inteiro(a.Threads); }, 0);
    linha(
        "diário (bytes)", [&](const Amostra& a) { return inteiro(a.Diario); }, 0);
    linha(
        "ticks no último minuto", [](const Amostra& a) { return a.Ticks; }, 0);
    linha(
        "tick p50 (ms)", [](const Amostra& a) { return a.P50; }, 1);
    linha(
        "tick p99 (ms)", [](const Amostra& a) { return a.P99; }, 1);
    linha(
        "tick máximo (ms)", [](const Amostra& a) { return a.Max; }, 1);

    std::vector<Meta> metas;
    {
        Meta m{QStringLiteral("RSS cresce menos de 2 MB (última − primeira amostra depois do aquecimento)")};
        const auto f = faixa([&](const Amostra& a) { return inteiro(a.RssKb); });
        // Growth is measured between the ends of the run, so a temporary peak does not fail the
        // goal; the maximum is printed beside it.
        if (f[0] && f[1]) {
            const double cresceu = *f[1] - *f[0];
            m.Cumprida = cresceu < LimiteRssKb;
            m.Numeros =
                QStringLiteral("%1 kB (de %2 a %3 kB); máximo %4 kB")
                    .arg((cresceu >= 0 ? "+" : "") + Num(cresceu), Num(*f[0]), Num(*f[1]), Num(*f[3]));
        } else {
            m.Numeros = QStringLiteral("sem amostras depois do aquecimento");
        }
        metas.push_back(m);
    }
    // Descritores e threads: sem as amostras da queda do servidor (a conexao
    // some e volta; isso nao e crescer).
    for (int qual = 0; qual < 2; ++qual) {
        Meta m{qual == 0 ? QStringLiteral("descritores abertos constantes")
                         : QStringLiteral("threads constantes")};
        std::optional<int> minimo, maximo;
        int fora = 0;
        QStringList naQueda;
        for (const Amostra& a : depois) {
            const int v = qual == 0 ? a.Fds : a.Threads;
            if (v < 0)
                continue;
            // Also matches "servidor+trava". The excluded values are listed in the report, so the
            // exclusion stays visible.
            if (a.Perturbacao.contains(QLatin1String("servidor"))) {
                ++fora;
                naQueda << QString::number(v);
                continue;
            }
            minimo = std::min(minimo.value_or(v), v);
            maximo = std::max(maximo.value_or(v), v);
        }
        if (minimo) {
            // No tolerance here: one extra descriptor or thread in a single remaining sample fails
            // the goal.
            m.Cumprida = *minimo == *maximo;
            m.Numeros = QStringLiteral("mínimo %1, máximo %2").arg(*minimo).arg(*maximo);
            if (fora > 0)
                m.Numeros += QStringLiteral(" (fora %1 amostras da queda do servidor: %2)")
                                 .arg(fora)
                                 .arg(naQueda.join(QLatin1Char(' ')));
        } else {
            m.Numeros = QStringLiteral("sem amostras depois do aquecimento");
        }
        metas.push_back(m);
    }
    {
        Meta m{QStringLiteral("diário abaixo de 1 MB (maior de todas as amostras)")};
        qint64 maior = -1;
        // Covers the warm-up samples too, since the journal limit applies to the whole run.
        for (const Amostra& a : Amostras)
            maior = std::max(maior, a.Diario);
        m.Cumprida = maior >= 0 && maior < LimiteDiario;
        m.Numeros = maior < 0 ? QStringLiteral("sem amostras") : Num(static_cast<double>(maior)) + " bytes";
        metas.push_back(m);
    }
    {
        const int w = aquecimento;
        const int total = c.Gravadas;
        Meta m{QStringLiteral(
                   "p99 do tick nas últimas %1 vendas até 1,2× o das %1 primeiras depois do aquecimento")
                   .arg(Num(w))};
        // With a warm-up of 1000 and 20000 sales recorded, this compares sales 1000 to 2000 with
        // 19000 to 20000. The std::max below keeps the final stretch out of the warm-up in short
        // runs.
        const TrechoP99 inicio = P99DoTrecho(Amostras, desde, aquecimento, aquecimento + w, true);
        const TrechoP99 fim = P99DoTrecho(Amostras, desde, std::max(aquecimento, total - w), total, false);
        // Com poucas amostras limpas os dois trechos podem cair no mesmo minuto:
        // a razao seria 1 por construcao.
        bool mesmoMinuto = false;
        for (const QString& b : inicio.Blocos)
            mesmoMinuto = mesmoMinuto || fim.Blocos.contains(b);
        // The division needs both figures and a first one above zero; otherwise the goal stays
        // unmet and the text below tells why.
        if (inicio.P99 && fim.P99 && *inicio.P99 > 0 && !mesmoMinuto) {
            // The end over the beginning: 12 ms against 10 ms gives 1.2 and passes, 13 ms gives
            // 1.3 and fails.
            const double razao = *fim.P99 / *inicio.P99;
            m.Cumprida = razao <= LimiteP99;
            m.Numeros = QStringLiteral("%1 ms contra %2 ms: %3× (minutos sem trava nem queda: %4 | %5)")
                            .arg(Num(*fim.P99, 1), Num(*inicio.P99, 1), Num(razao, 2),
                                 inicio.Minutos.join(", "), fim.Minutos.join(", "));
            if (inicio.P99Todos && fim.P99Todos)
                m.Numeros += QStringLiteral("; com todos os minutos %1 contra %2 ms")
                                 .arg(Num(*fim.P99Todos, 1), Num(*inicio.P99Todos, 1));
        } else {
            bool algum = false;
            for (const Amostra& a : Amostras)
                algum = algum || a.P99.has_value();
            m.Numeros =
                !algum ? QStringLiteral("o SituacaoFrentix.json não traz tick_p99_ms")
                : mesmoMinuto
                    ? QStringLiteral("o mesmo minuto limpo nos dois trechos (%1): nada a comparar")
                          .arg(inicio.Minutos.join(", "))
                    : QStringLiteral("sem minuto limpo (sem trava nem queda) com números nos dois trechos");
        }
        metas.push_back(m);
    }
    {
        Meta m{QStringLiteral("cada venda gravada uma vez só")};
        // Sales left in the queue also fail the goal, since nothing shows that they would be
        // recorded.
        m.Cumprida = c.Perdidas == 0 && c.Duplicadas == 0 && c.Estranhas == 0 && c.NaFila == 0;
        m.Numeros = QStringLiteral("%1 postas, %2 entregues, %3 gravadas, %4 perdidas, %5 duplicadas, "
                                   "%6 linhas sem venda, %7 ainda na fila")
                        .arg(Num(static_cast<double>(Vendas.size())), Num(c.Entregues), Num(c.Gravadas),
                             Num(c.Perdidas), Num(c.Duplicadas), Num(c.Estranhas), Num(c.NaFila));
        metas.push_back(m);
    }

    Saida << "\n| Meta | Resultado | Números |\n|---|---|---|\n";
    bool todas = true;
    for (const Meta& m : metas) {
        todas = todas && m.Cumprida;
        Saida << "| " << m.Nome << " | " << (m.Cumprida ? "**cumprida**" : "**não cumprida**") << " | "
              << m.Numeros << " |\n";
    }
    for (const QString& x : c.Exemplos)
        Saida << "\nperdida: " << x;
    Saida << "\n";
    Saida.flush();
    return todas ? 0 : SaidaMetas;
}

// The order matters: set up, start, feed, wait for the recovery, stop the holds, drain, take the
// last sample, end the program, compare, report. An exception at any point goes to main, which
// cleans up.
int Resistencia::Roda() {
    // Resolves the -1 default: 20000 sales give 1000, 200 give 10, and 10 give 1 because the
    // result never goes below 1.
    if (Op.Aquecimento < 0)
        Op.Aquecimento = std::max(1, std::min(1000, Op.Vendas / 20));
    MontaPosto();
    Saida << "frentix-resistencia: " << Op.Vendas << " vendas, semente " << Op.Semente << ", amostra a cada "
          << Op.AmostraS << " s, trava de " << Op.TravaS << " s a cada " << Op.TravaIntervaloS
          << " s, aquecimento " << Op.Aquecimento << " vendas\n  posto em " << Posto->Pasta.path()
          << "\n  saida em " << Pasta << "\n";
    Saida.flush();

    Inicia();
    // Must start before the threads, as both compute their waits from it.
    Relogio.start();
    Amostrador = std::thread([this] { LacoAmostras(); });
    Retaguarda = std::thread([this] { LacoTrava(); });
    while (Alimentando)
        Espera(5);
    Nota(QStringLiteral("frentix-resistencia: %1 vendas postas em %2; drenando")
             .arg(Postas)
             .arg(Duracao(FimAlimentacao)));
    // Lets the recovery finish, so its instants can be read and the server is up for the drain.
    // Posting is already over by then, so no second restart can begin.
    if (Reinicio.joinable())
        Reinicio.join();
    // Cuts short a hold in progress and rolls it back, so the drain does not have to wait for a
    // held row.
    ParaTrava = true;
    Retaguarda.join();
    Drena();
    // Sampling goes on through the drain and stops here, which leaves the files and the sample
    // list to the main thread.
    ParaAmostras = true;
    Amostrador.join();
    // One last sample with the queue empty. It must come before terminate, because /proc has
    // nothing to read once the process is gone.
    Registra(TomaAmostra());
    const qint64 msFim = Relogio.elapsed();

    QElapsedTimer fim;
    fim.start();
    Frentix->terminate();
    QString fimDoPrograma;
    // How the program ended is described in the report and is not one of the goals, so it does not
    // alter the exit code.
    if (Frentix->waitForFinished(30000)) {
        fimDoPrograma = Frentix->exitStatus() == QProcess::NormalExit
                            ? QStringLiteral("SIGTERM: código %1 em %2 s")
                                  .arg(Frentix->exitCode())
                                  .arg(Num(fim.elapsed() / 1000.0, 1))
                            : QStringLiteral("SIGTERM: **terminou por sinal** em %1 s")
                                  .arg(Num(fim.elapsed() / 1000.0, 1));
    } else {
        Frentix->kill();
        Frentix->waitForFinished(20000);
        fimDoPrograma = QStringLiteral("**não fechou em 30 s com SIGTERM** (SIGKILL)");
    }
    const Comparacao c = Compara();
    ArquivoVendas.close();
    ArquivoAmostras.close();
    ArquivoDescritores.close();
    for (const char* log : {"LogErroConcentrador"}) {
        // QFile::copy refuses to overwrite, so a copy left by an earlier run in the same folder
        // has to go first. If the program wrote no such log, the copy fails without consequence.
        QFile::remove(Pasta + "/" + log);
        QFile::copy(Posto->Caminho(log), Pasta + "/" + log);
    }
    // O grafico e um extra: sem gnuplot o resto vale igual.
    const QString png = Pasta + "/resistencia.png";
    if (!QStandardPaths::findExecutable("gnuplot").isEmpty()) {
        if (QProcess::execute("bash", {BancoTeste::Fonte("bench/grafico-resistencia.sh"),
                                       ArquivoAmostras.fileName(), png}) != 0)
            Nota("frentix-resistencia: o grafico falhou");
    } else {
        Nota("frentix-resistencia: sem gnuplot, sem grafico (apt-get install gnuplot-nox)");
    }
    const int codigo = Relata(c, msFim, fimDoPrograma);
    Saida << "\namostras: " << ArquivoAmostras.fileName() << "\n";
    if (QFileInfo::exists(png))
        Saida << "grafico:  " << png << "\n";
    if (Op.Manter)
        Saida << "posto mantido em " << Posto->Pasta.path() << "\n";
    Saida.flush();
    return codigo;
}

// May be called more than once: main calls it after an error and the destructor calls it again,
// finding the threads joined and the process gone.
void Resistencia::Limpa() {
    ParaAmostras = true;
    ParaTrava = true;
    ParaReinicio = true;
    // The threads read the posto's files and the program's /proc entries, so they are joined
    // before the program is stopped. Threads that never started are not joinable and are skipped.
    for (std::thread* t : {&Amostrador, &Retaguarda, &Reinicio})
        if (t->joinable())
            t->join();
    if (Frentix && Frentix->state() != QProcess::NotRunning) {
        Frentix->terminate();
        // Ten seconds to close in an orderly way before it is killed; the second wait collects the
        // ended process.
        if (!Frentix->waitForFinished(10000)) {
            Frentix->kill();
            Frentix->waitForFinished(20000);
        }
    }
    Frentix.reset();
    // Quem vier depois (outros testes, outra execucao) conta com o servidor.
    if (!Ouvindo())
        SobeServidor();
}

// Called while the arguments are being read, before a Resistencia exists, so leaving through
// std::exit skips no cleanup.
[[noreturn]] void Uso(const QString& erro) {
    Aviso << "frentix-resistencia: " << erro << "\n"
          << "uso: frentix-resistencia [--vendas N] [--semente S] [--amostra S] [--trava-intervalo S]\n"
          << "                         [--trava S] [--aquecimento N] [--saida PASTA] [--manter]\n";
    Aviso.flush();
    std::exit(SaidaErro);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Opcoes op;
    // The default seed comes from the clock. Roda and the report print it, so a run can be
    // repeated by passing it to --semente.
    op.Semente = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    const QStringList a = app.arguments();
    // Reads the value that follows the option and advances i past it, so the loop does not take it
    // for another option. Text that is not a number or is below the minimum ends in Uso, which
    // does not return.
    auto numero = [&](int& i, qlonglong minimo) {
        if (i + 1 >= a.size())
            Uso("falta o valor de " + a[i]);
        bool ok = false;
        const qlonglong v = a[++i].toLongLong(&ok);
        if (!ok || v < minimo)
            Uso("valor invalido: " + a[i]);
        return v;
    };
    for (int i = 1; i < a.size(); ++i) {
        if (a[i] == "--vendas")
            op.Vendas = static_cast<int>(numero(i, 2));
        else if (a[i] == "--semente")
            op.Semente = static_cast<quint64>(numero(i, 0));
        else if (a[i] == "--amostra")
            op.AmostraS = static_cast<int>(numero(i, 1));
        else if (a[i] == "--trava-intervalo")
            op.TravaIntervaloS = static_cast<int>(numero(i, 1));
        else if (a[i] == "--trava")
            op.TravaS = static_cast<int>(numero(i, 1));
        else if (a[i] == "--aquecimento")
            op.Aquecimento = static_cast<int>(numero(i, 1));
        else if (a[i] == "--saida" && i + 1 < a.size())
            op.Pasta = a[++i];
        else if (a[i] == "--manter")
            op.Manter = true;
        else
            Uso("opcao desconhecida: " + a[i]);
    }

    // Installed before the object is built, so a Ctrl+C during set-up is also turned into an
    // orderly exit.
    struct sigaction sa = {};
    sa.sa_handler = AoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // so marca; os lacos veem a marca a cada poucos ms
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);

    // Declared outside the try so that the handlers can still call Limpa on it. After a normal
    // return the destructor does the cleaning.
    Resistencia r(op);
    try {
        return r.Roda();
    } catch (const Interrupcao&) {
        Nota("frentix-resistencia: interrompido; limpando (o servidor fica de pe)");
        r.Limpa();
        return SaidaInterrompido;
    } catch (const std::exception& x) {
        // O Ctrl+C chega tambem ao duravantec-sim do momento, que falha antes de o laco ver a marca.
        if (Interrompido) {
            Nota("frentix-resistencia: interrompido; limpando (o servidor fica de pe)");
            r.Limpa();
            return SaidaInterrompido;
        }
        Nota("frentix-resistencia: " + QString::fromUtf8(x.what()));
        r.Limpa();
        return SaidaErro;
    }
}
