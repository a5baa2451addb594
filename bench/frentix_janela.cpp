// frentix-janela: o laco de eventos da janela enquanto a captura trabalha na
// thread dela. A janela de verdade (offscreen), com vendas chegando, o espelho
// do status ligado e a retaguarda segurando uma linha de Bombas por periodos;
// mede o maior atraso do laco da janela e o tempo de cada venda ate o MvAbast.
// Ao lado, um processo irmao (este programa com --laco-nu) mede do mesmo jeito
// um laco de eventos vazio pelo mesmo tempo: o ruido da maquina cai nos dois.
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "common/Regional.h"
#include "common/Sinais.h"
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "tests/suporte/BancoTeste.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QTextStream Saida(stdout);
QTextStream Aviso(stderr);

double Percentil(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

QString Ms(double v) {
    return QString::number(v, 'f', 1);
}

QString Ms2(double v) {
    return QString::number(v, 'f', 2);
}

// Um toque do QTimer de 10 ms e o que a thread do laco fez desde o anterior.
struct Toque {
    double Atraso = 0;            // ms alem dos 10
    double Fim = 0;               // ms do relogio monotono, o mesmo nos dois processos
    double NaFila = 0;            // ms pronta para rodar sem CPU no intervalo (schedstat)
    double EmEventos = 0;         // ms de eventos entregues depois da hora do toque
    double MaiorEvento = 0;       // ms do maior deles depois da hora do toque
    double Outras = 0;            // ms de CPU das outras threads do processo no intervalo
    const char* Classe = nullptr; // receptor do maior
    const char* Pai = nullptr;    // e o pai dele: um QTimer sozinho nao diz de quem e
    int Tipo = 0;
};

double MonotonoMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// O que o notify anota na thread do laco medido; so ela mexe aqui.
struct NoLaco {
    static inline thread_local bool Medido = false;
    static inline thread_local int Profundidade = 0;
    static inline QElapsedTimer Relogio;
    static inline qint64 Devido = std::numeric_limits<qint64>::max(); // ns da hora do proximo toque
    static inline qint64 EmEventos = 0;
    static inline qint64 Maior = 0;
    static inline const char* Classe = nullptr;
    static inline const char* Pai = nullptr;
    static inline int Tipo = 0;
};

// O mesmo tipo de aplicacao nos dois processos; o notify mede cada evento
// entregue na thread principal. So a parte que passa da hora do toque o atrasa.
class AppMedida : public QApplication {
public:
    AppMedida(int& argc, char** argv) : QApplication(argc, argv) {
        NoLaco::Medido = true;
        NoLaco::Relogio.start();
    }
    bool notify(QObject* o, QEvent* e) override {
        if (!NoLaco::Medido || NoLaco::Profundidade > 0)
            return QApplication::notify(o, e);
        // Antes da entrega: o receptor pode ser apagado por ela (DeferredDelete).
        const char* classe = o->metaObject()->className();
        const char* pai = o->parent() ? o->parent()->metaObject()->className() : nullptr;
        const int tipo = e->type();
        const qint64 inicio = NoLaco::Relogio.nsecsElapsed();
        ++NoLaco::Profundidade;
        struct Volta {
            ~Volta() { --NoLaco::Profundidade; }
        } volta;
        const bool r = QApplication::notify(o, e);
        const qint64 depois = NoLaco::Relogio.nsecsElapsed() - std::max(inicio, NoLaco::Devido);
        if (depois > 0) {
            NoLaco::EmEventos += depois;
            if (depois > NoLaco::Maior) {
                NoLaco::Maior = depois;
                NoLaco::Classe = classe;
                NoLaco::Pai = pai;
                NoLaco::Tipo = tipo;
            }
        }
        return r;
    }
};

// Um QTimer de 10 ms no laco desta thread; o atraso e o que passa dos 10 ms.
// A janela e o laco nu usam este mesmo medidor.
class MedidorDoLaco {
public:
    explicit MedidorDoLaco(int segundos) {
        Toques.reserve(static_cast<std::size_t>(segundos) * 100 + 100);
        Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Toca(); });
    }
    ~MedidorDoLaco() {
        if (Schedstat >= 0)
            ::close(Schedstat);
    }
    void Comeca() {
        // thread-self: a da thread que abre, a do laco.
        Schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        FilaAntes = NaFilaNs();
        CpuProcesso = Cpu(CLOCK_PROCESS_CPUTIME_ID);
        CpuThread = Cpu(CLOCK_THREAD_CPUTIME_ID);
        Ultimo = NoLaco::Relogio.nsecsElapsed();
        Inicio = MonotonoMs();
        NoLaco::EmEventos = NoLaco::Maior = 0;
        NoLaco::Devido = Ultimo + Dez;
        Timer.start(10);
    }
    void Para() {
        Timer.stop();
        NoLaco::Devido = std::numeric_limits<qint64>::max();
    }
    std::vector<Toque> Toques;
    double Inicio = 0; // MonotonoMs

private:
    static constexpr qint64 Dez = 10000000;
    QTimer Timer;
    qint64 Ultimo = 0;
    qint64 FilaAntes = 0;
    int Schedstat = -1;

    qint64 CpuProcesso = 0;
    qint64 CpuThread = 0;

    static qint64 Cpu(clockid_t relogio) {
        timespec t{};
        ::clock_gettime(relogio, &t);
        return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    // Segundo campo do schedstat: ns na fila da CPU, pronta para rodar.
    qint64 NaFilaNs() const {
        char b[96];
        const ssize_t n = Schedstat < 0 ? -1 : ::pread(Schedstat, b, sizeof b - 1, 0);
        if (n <= 0)
            return 0;
        b[n] = 0;
        char* resto = nullptr;
        std::strtoll(b, &resto, 10);
        return std::strtoll(resto, nullptr, 10);
    }
    void Toca() {
        const qint64 agora = NoLaco::Relogio.nsecsElapsed();
        const qint64 fila = NaFilaNs();
        Toque t;
        t.Atraso = std::max(0.0, static_cast<double>(agora - Ultimo) / 1e6 - 10.0);
        t.Fim = MonotonoMs();
        t.NaFila = static_cast<double>(fila - FilaAntes) / 1e6;
        t.EmEventos = static_cast<double>(NoLaco::EmEventos) / 1e6;
        t.MaiorEvento = static_cast<double>(NoLaco::Maior) / 1e6;
        t.Classe = NoLaco::Classe;
        t.Pai = NoLaco::Pai;
        t.Tipo = NoLaco::Tipo;
        const qint64 processo = Cpu(CLOCK_PROCESS_CPUTIME_ID);
        const qint64 thread = Cpu(CLOCK_THREAD_CPUTIME_ID);
        t.Outras = std::max(0.0, static_cast<double>((processo - CpuProcesso) - (thread - CpuThread)) / 1e6);
        CpuProcesso = processo;
        CpuThread = thread;
        Toques.push_back(t);
        Ultimo = agora;
        FilaAntes = fila;
        NoLaco::EmEventos = NoLaco::Maior = 0;
        NoLaco::Classe = NoLaco::Pai = nullptr;
        NoLaco::Devido = agora + Dez;
    }
};

// As contas de um laco, as mesmas para a janela e para o laco nu.
struct Resumo {
    std::size_t Toques = 0;
    double P50 = 0, P99 = 0, P999 = 0;
    double Maior = 0;
    double MaiorEm = 0; // s desde o inicio
    long Acima50 = 0;
};

Resumo Resume(const std::vector<Toque>& toques, double inicio) {
    std::vector<double> atrasos;
    atrasos.reserve(toques.size());
    for (const Toque& t : toques)
        atrasos.push_back(t.Atraso);
    Resumo r;
    r.Toques = atrasos.size();
    if (atrasos.empty())
        return r;
    const auto pior = std::max_element(atrasos.begin(), atrasos.end());
    r.Maior = *pior;
    r.MaiorEm = (toques[static_cast<std::size_t>(pior - atrasos.begin())].Fim - inicio) / 1000.0;
    r.Acima50 = std::count_if(atrasos.begin(), atrasos.end(), [](double a) { return a >= 50; });
    r.P50 = Percentil(atrasos, 0.5);
    r.P99 = Percentil(atrasos, 0.99);
    r.P999 = Percentil(atrasos, 0.999);
    return r;
}

QString NomeDoEvento(const Toque& t) {
    if (!t.Classe)
        return QStringLiteral("(nenhum)");
    const char* tipo = QMetaEnum::fromType<QEvent::Type>().valueToKey(t.Tipo);
    return (t.Pai ? QString::fromLatin1(t.Pai) + '.' : QString()) + QString::fromLatin1(t.Classe) + ' ' +
           (tipo ? QString::fromLatin1(tipo) : QString::number(t.Tipo));
}

// Para onde foi o atraso de um toque: primeiro a espera pela CPU (limitada ao
// atraso), depois os eventos que passaram da hora, o resto fora deles.
struct Partes {
    double Fila = 0, Eventos = 0, Resto = 0;
};

Partes Parte(const Toque& t) {
    Partes p;
    p.Fila = std::min(t.NaFila, t.Atraso);
    p.Eventos = std::min(t.EmEventos, t.Atraso - p.Fila);
    p.Resto = t.Atraso - p.Fila - p.Eventos;
    return p;
}

// Quanto do atraso de um toque caiu dentro de atrasos do outro laco (os dois
// parados ao mesmo tempo: a maquina, nao o laco). Os toques vem em ordem de Fim.
double Junto(const Toque& t, const std::vector<Toque>& outro) {
    const double de = t.Fim - t.Atraso;
    auto i =
        std::lower_bound(outro.begin(), outro.end(), de, [](const Toque& o, double v) { return o.Fim < v; });
    double junto = 0;
    for (; i != outro.end() && i->Fim - i->Atraso < t.Fim; ++i)
        junto += std::max(0.0, std::min(t.Fim, i->Fim) - std::max(de, i->Fim - i->Atraso));
    return junto;
}

// Os toques acima do limiar, somados; a parte dos eventos vai para o maior
// evento de cada toque na proporcao dele.
struct Cauda {
    long Toques = 0;
    double Atraso = 0;
    double Junto = 0;
    double Outras = 0;
    Partes Soma;
    std::map<QString, double> PorEvento;
};

Cauda Decompoe(const std::vector<Toque>& toques, double limiar, const std::vector<Toque>& outro) {
    Cauda c;
    for (const Toque& t : toques) {
        if (t.Atraso < limiar)
            continue;
        const Partes p = Parte(t);
        ++c.Toques;
        c.Atraso += t.Atraso;
        c.Junto += Junto(t, outro);
        c.Outras += t.Outras;
        c.Soma.Fila += p.Fila;
        c.Soma.Eventos += p.Eventos;
        c.Soma.Resto += p.Resto;
        if (p.Eventos > 0) {
            const double doMaior = p.Eventos * std::min(1.0, t.MaiorEvento / t.EmEventos);
            c.PorEvento[NomeDoEvento(t)] += doMaior;
            if (p.Eventos - doMaior > 0)
                c.PorEvento[QStringLiteral("(outros eventos)")] += p.Eventos - doMaior;
        }
    }
    return c;
}

// O processo irmao: so o laco, o timer e a medida; os toques saem em texto.
int LacoNu(int segundos) {
    MedidorDoLaco medidor(segundos);
    QTimer fim;
    fim.setSingleShot(true);
    // A medida para antes do quit, como na janela.
    QObject::connect(&fim, &QTimer::timeout, [&medidor] {
        medidor.Para();
        QCoreApplication::quit();
    });
    medidor.Comeca();
    fim.start(segundos * 1000);
    // A janela comeca a medir so agora: a partida deste processo fica fora.
    Saida << "pronto" << Qt::endl;
    QApplication::exec();
    medidor.Para();
    for (const Toque& t : medidor.Toques)
        Saida << QString::number(t.Atraso, 'f', 4) << ' ' << QString::number(t.NaFila, 'f', 4) << ' '
              << QString::number(t.EmEventos, 'f', 4) << ' ' << QString::number(t.MaiorEvento, 'f', 4) << ' '
              << QString::number(t.Fim, 'f', 3) << ' ' << QString::number(t.Outras, 'f', 4) << ' ' << t.Tipo
              << ' ' << (t.Pai ? t.Pai : "-") << ' ' << (t.Classe ? t.Classe : "-") << '\n';
    Saida.flush();
    return 0;
}

// Os toques do irmao; os nomes de classe ficam guardados em `nomes`.
std::vector<Toque> LeToques(const QString& arquivo, std::set<std::string>& nomes) {
    std::vector<Toque> toques;
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        return toques;
    const auto nome = [&nomes](const QByteArray& n) -> const char* {
        return n == "-" ? nullptr : nomes.insert(n.toStdString()).first->c_str();
    };
    while (!f.atEnd()) {
        const QList<QByteArray> c = f.readLine().trimmed().split(' ');
        if (c.size() != 9)
            continue;
        Toque t;
        t.Atraso = c[0].toDouble();
        t.NaFila = c[1].toDouble();
        t.EmEventos = c[2].toDouble();
        t.MaiorEvento = c[3].toDouble();
        t.Fim = c[4].toDouble();
        t.Outras = c[5].toDouble();
        t.Tipo = c[6].toInt();
        t.Pai = nome(c[7]);
        t.Classe = nome(c[8]);
        toques.push_back(t);
    }
    return toques;
}

QString Razao(double janela, double nu) {
    return nu > 0 ? QString::number(janela / nu, 'f', 2) + 'x' : QStringLiteral("-");
}

// Trabalho de fora da janela, cada um na sua thread: a janela nunca espera por ele.
class Laco {
public:
    // Um erro (servidor reiniciado por outro programa) recomeca o corpo, com conexao nova.
    template <typename F> explicit Laco(F&& corpo) {
        Thread = std::thread([this, corpo] {
            while (!Parar) {
                try {
                    corpo(Parar);
                } catch (const std::exception& e) {
                    ++Erros;
                    Aviso << "frentix-janela: " << QString::fromUtf8(e.what()) << Qt::endl;
                    QThread::msleep(500);
                }
            }
        });
    }
    static inline std::atomic<int> Erros{0};
    ~Laco() { Para(); }
    void Para() {
        Parar = true;
        if (Thread.joinable())
            Thread.join();
    }

private:
    std::atomic<bool> Parar{false};
    std::thread Thread;
};

void Dorme(const std::atomic<bool>& parar, int ms) {
    for (int i = 0; i < ms / 50 && !parar; ++i)
        QThread::msleep(50);
}

// Janela e laco nu lado a lado, com as mesmas contas; a cauda acima de 1,5x o
// p99,9 do laco nu e dividida entre fila da CPU, eventos e o resto.
void ComparaComOLacoNu(QProcess& nu, const QString& arquivo, int minutos, const std::vector<Toque>& janela,
                       double inicio) {
    // O irmao mede o mesmo tempo e ja deve ter terminado, a drenagem passou depois.
    if (!nu.waitForFinished(60000)) {
        Aviso << "frentix-janela: o laco nu nao terminou; morto" << Qt::endl;
        nu.kill();
        nu.waitForFinished(5000);
    }
    std::set<std::string> nomes;
    const std::vector<Toque> laco = LeToques(arquivo, nomes);
    if (laco.empty() || nu.exitStatus() != QProcess::NormalExit || nu.exitCode() != 0) {
        Aviso << "frentix-janela: sem a medida do laco nu (saida " << nu.exitCode() << ")" << Qt::endl;
        return;
    }
    const Resumo rj = Resume(janela, inicio);
    const Resumo rn = Resume(laco, inicio);
    const auto em = [](const Resumo& r) {
        return Ms2(r.Maior) + " ms (perto de " + QString::number(r.MaiorEm, 'f', 0) + " s)";
    };
    Saida << Qt::endl
          << "Laco da janela e laco nu (processo irmao, QApplication na mesma plataforma, " << minutos
          << " min ao mesmo tempo):" << Qt::endl
          << "| Laco de 10 ms | janela | laco nu | janela / laco nu |" << Qt::endl
          << "|---|---:|---:|---:|" << Qt::endl
          << "| toques | " << rj.Toques << " | " << rn.Toques << " | |" << Qt::endl
          << "| atraso p50 | " << Ms2(rj.P50) << " ms | " << Ms2(rn.P50) << " ms | |" << Qt::endl
          << "| atraso p99 | " << Ms2(rj.P99) << " ms | " << Ms2(rn.P99) << " ms | " << Razao(rj.P99, rn.P99)
          << " |" << Qt::endl
          << "| atraso p99,9 | " << Ms2(rj.P999) << " ms | " << Ms2(rn.P999) << " ms | "
          << Razao(rj.P999, rn.P999) << " |" << Qt::endl
          << "| maior atraso | " << em(rj) << " | " << em(rn) << " | " << Razao(rj.Maior, rn.Maior) << " |"
          << Qt::endl
          << "| toques atrasados 50 ms ou mais | " << rj.Acima50 << " | " << rn.Acima50 << " | |" << Qt::endl;
    const auto meta = [](const char* oque, double j, double n) {
        Saida << (j <= 1.5 * n ? "[cumprida] " : "[NAO cumprida] ") << oque
              << " da janela no maximo 1,5x o do laco nu: " << Ms2(j) << " / " << Ms2(n)
              << " ms = " << Razao(j, n) << Qt::endl;
    };
    meta("p99,9", rj.P999, rn.P999);
    meta("maior atraso", rj.Maior, rn.Maior);

    const double limiar = 1.5 * rn.P999;
    const Cauda cj = Decompoe(janela, limiar, laco);
    const Cauda cn = Decompoe(laco, limiar, janela);
    const auto parte = [](double v, const Cauda& c) {
        return Ms(v) + " ms (" + QString::number(c.Atraso > 0 ? 100 * v / c.Atraso : 0, 'f', 0) + "%)";
    };
    Saida << Qt::endl
          << "Toques com atraso de " << Ms2(limiar)
          << " ms ou mais (1,5x o p99,9 do laco nu), o atraso somado:" << Qt::endl
          << "| Para onde foi | janela | laco nu |" << Qt::endl
          << "|---|---:|---:|" << Qt::endl
          << "| toques | " << cj.Toques << " | " << cn.Toques << " |" << Qt::endl
          << "| atraso somado | " << Ms(cj.Atraso) << " ms | " << Ms(cn.Atraso) << " ms |" << Qt::endl
          << "| na fila da CPU (pronta, sem CPU) | " << parte(cj.Soma.Fila, cj) << " | "
          << parte(cn.Soma.Fila, cn) << " |" << Qt::endl
          << "| em eventos do laco depois da hora do toque | " << parte(cj.Soma.Eventos, cj) << " | "
          << parte(cn.Soma.Eventos, cn) << " |" << Qt::endl
          << "| fora de eventos (despacho do Qt, bloqueada) | " << parte(cj.Soma.Resto, cj) << " | "
          << parte(cn.Soma.Resto, cn) << " |" << Qt::endl
          << "| dele, com o outro laco atrasado no mesmo instante | " << parte(cj.Junto, cj) << " | "
          << parte(cn.Junto, cn) << " |" << Qt::endl
          << "| CPU das outras threads do processo nesses intervalos | " << Ms(cj.Outras) << " ms | "
          << Ms(cn.Outras) << " ms |" << Qt::endl;
    const auto eventos = [](const char* lado, const Cauda& c) {
        std::vector<std::pair<double, QString>> v;
        for (const auto& [nome, ms] : c.PorEvento)
            v.emplace_back(ms, nome);
        std::sort(v.rbegin(), v.rend());
        if (v.empty())
            return;
        Saida << Qt::endl
              << "Eventos na cauda, " << lado << " (receptor e tipo do maior evento do toque):" << Qt::endl
              << "| Evento | ms |" << Qt::endl
              << "|---|---:|" << Qt::endl;
        for (std::size_t i = 0; i < v.size() && i < 10; ++i)
            Saida << "| " << v[i].second << " | " << Ms(v[i].first) << " |" << Qt::endl;
    };
    eventos("janela", cj);
    eventos("laco nu", cn);

    // Os maiores um a um: onde cada um caiu.
    Saida << Qt::endl
          << "Os maiores atrasos:" << Qt::endl
          << "| Laco | s do inicio | atraso ms | fila da CPU ms | eventos ms | maior evento | fora ms "
          << "| o outro laco atrasado junto ms | CPU das outras threads do processo ms |" << Qt::endl
          << "|---|---:|---:|---:|---:|---|---:|---:|---:|" << Qt::endl;
    const auto maiores = [inicio](const char* lado, const std::vector<Toque>& toques,
                                  const std::vector<Toque>& outro, std::size_t quantos) {
        std::vector<std::size_t> i(toques.size());
        for (std::size_t k = 0; k < i.size(); ++k)
            i[k] = k;
        quantos = std::min(quantos, i.size());
        std::partial_sort(i.begin(), i.begin() + static_cast<std::ptrdiff_t>(quantos), i.end(),
                          [&](std::size_t a, std::size_t b) { return toques[a].Atraso > toques[b].Atraso; });
        for (std::size_t k = 0; k < quantos; ++k) {
            const Toque& t = toques[i[k]];
            const Partes p = Parte(t);
            Saida << "| " << lado << " | " << QString::number((t.Fim - inicio) / 1000.0, 'f', 1) << " | "
                  << Ms(t.Atraso) << " | " << Ms(p.Fila) << " | " << Ms(p.Eventos) << " | "
                  << (t.MaiorEvento > 0 ? NomeDoEvento(t) + " " + Ms(t.MaiorEvento) + " ms" : QString("-"))
                  << " | " << Ms(p.Resto) << " | " << Ms(Junto(t, outro)) << " | " << Ms(t.Outras) << " |"
                  << Qt::endl;
        }
    };
    maiores("janela", janela, laco, 10);
    maiores("laco nu", laco, janela, 5);
}

// A maquina inteira pelo /proc/stat (em jiffies): o quanto estava ocupada e
// o quanto o hipervisor tomou (steal) enquanto os dois lacos mediam.
struct CpuDaMaquina {
    qint64 Ocupada = 0, Total = 0, Roubada = 0;
};

CpuDaMaquina LeCpuDaMaquina() {
    CpuDaMaquina c;
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return c;
    const QList<QByteArray> v = f.readLine().simplified().split(' ');
    if (v.size() < 9 || v[0] != "cpu")
        return c;
    for (int i = 1; i <= 8; ++i)
        c.Total += v[i].toLongLong();
    c.Ocupada = c.Total - v[4].toLongLong() - v[5].toLongLong(); // menos idle e iowait
    c.Roubada = v[8].toLongLong();
    return c;
}

// CPU (utime + stime, em jiffies) de cada thread viva deste processo, pelo tid.
std::map<int, std::pair<QString, qint64>> CpuPorThread() {
    std::map<int, std::pair<QString, qint64>> m;
    const QDir tarefas(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tarefas.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tarefas.filePath(tid + "/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray b = f.readAll();
        const int abre = b.indexOf('(');
        const int fecha = b.lastIndexOf(')');
        if (abre < 0 || fecha < abre)
            continue;
        // Depois do nome: estado e o campo 3; utime e stime, os campos 14 e 15.
        const QList<QByteArray> v = b.mid(fecha + 2).split(' ');
        if (v.size() < 13)
            continue;
        m[tid.toInt()] = {QString::fromUtf8(b.mid(abre + 1, fecha - abre - 1)),
                          v[11].toLongLong() + v[12].toLongLong()};
    }
    return m;
}

void MostraCarga(const CpuDaMaquina& a, const CpuDaMaquina& d,
                 const std::map<int, std::pair<QString, qint64>>& ta,
                 const std::map<int, std::pair<QString, qint64>>& td, double segundos) {
    const double total = static_cast<double>(d.Total - a.Total);
    if (total <= 0)
        return;
    double carga[3] = {0, 0, 0};
    QFile f(QStringLiteral("/proc/loadavg"));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> v = f.readAll().split(' ');
        for (int i = 0; i < 3 && i < v.size(); ++i)
            carga[i] = v[i].toDouble();
    }
    const long nucleos = ::sysconf(_SC_NPROCESSORS_ONLN);
    Saida << Qt::endl
          << "A maquina durante a medida: "
          << QString::number(100 * static_cast<double>(d.Ocupada - a.Ocupada) / total, 'f', 0)
          << "% da CPU ocupada (" << nucleos << " nucleos, todos os processos), steal "
          << QString::number(100 * static_cast<double>(d.Roubada - a.Roubada) / total, 'f', 1)
          << "%; carga media no fim " << carga[0] << " / " << carga[1] << " / " << carga[2] << Qt::endl;
    // O que mais roda no processo da janela (o motor embarcado do Firebird, a
    // captura, as threads do proprio bench) disputa os mesmos nucleos.
    const double jiffy = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::map<QString, double> porNome;
    for (const auto& [tid, v] : td) {
        const auto antes = ta.find(tid);
        const qint64 usado = v.second - (antes != ta.end() ? antes->second.second : 0);
        const QString nome = tid == ::getpid() ? QStringLiteral("(laco da janela)") : v.first;
        porNome[nome] += static_cast<double>(usado) / jiffy;
    }
    std::vector<std::pair<double, QString>> v;
    for (const auto& [nome, s] : porNome)
        v.emplace_back(s, nome);
    std::sort(v.rbegin(), v.rend());
    Saida << "| Threads do processo da janela (vivas no fim), por nome | CPU s | % de um nucleo |" << Qt::endl
          << "|---|---:|---:|" << Qt::endl;
    for (std::size_t i = 0; i < v.size() && i < 10; ++i)
        Saida << "| " << v[i].second << " | " << QString::number(v[i].first, 'f', 1) << " | "
              << QString::number(100 * v[i].first / segundos, 'f', 1) << " |" << Qt::endl;
}

int Principal(const QStringList& args) {
    int minutos = 10;
    int intervalo = 3000;
    bool servidor = BancoTeste::ServidorDisponivel();
    for (int i = 1; i < args.size(); ++i) {
        const QString v = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == "--minutos") {
            minutos = std::max(1, v.toInt());
            ++i;
        } else if (args[i] == "--intervalo") {
            intervalo = std::max(200, v.toInt());
            ++i;
        } else if (args[i] == "--embarcado") {
            servidor = false;
        } else if (args[i] == "--laco-nu") {
            return LacoNu(std::max(1, v.toInt()));
        } else {
            Aviso << "uso: frentix-janela [--minutos N] [--intervalo MS] [--embarcado] | --laco-nu SEGUNDOS"
                  << Qt::endl;
            return 1;
        }
    }

    PostoExecutavel posto(servidor);
    posto.UsaNesteProcesso();
    {
        TConexao cn;
        posto.Conecta(cn);
        IniciaTransacao(cn);
        cn.ExecutaDireto("Update ParaPosto Set VisualizaStatusBomba = 'S'");
        ConfirmaTransacao(cn);
    }
    Mensagem::Reinicia();
    std::atomic<int> caixas{0};
    // Ninguem na frente da tela: cada caixa e contada e fechada na hora.
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        ++caixas;
        return p.Botoes == BotoesMsg::SimNao ? RespostaMsg::Nao : RespostaMsg::Ok;
    });

    TMenuPrin janela;
    if (PartidaDaJanela(janela) != ResultadoPartida::Ok) {
        Aviso << "partida: " << janela.Canal.Hospedeiro().ErroPartida << Qt::endl;
        return 2;
    }
    janela.show();

    // Vendas: quando cada uma entrou na fila do simulador, pelo encerrante.
    std::mutex trava;
    std::map<int, qint64> entrou; // venda -> ms
    std::map<int, qint64> gravou;
    QElapsedTimer relogio;
    relogio.start();
    std::atomic<int> vendidas{0};
    Laco vendedor([&](const std::atomic<bool>& parar) {
        const char* bicos[] = {"004", "005", "069", "132", "133", "196", "197", "068"};
        while (!parar) {
            const int i = vendidas;
            const qint64 em = relogio.elapsed();
            posto.Sim({"abastece", bicos[i % 8], QString::number(4 + i % 25) + ".5"});
            {
                std::lock_guard<std::mutex> g(trava);
                entrou[i] = em;
            }
            ++vendidas;
            Dorme(parar, intervalo);
        }
    });
    // O MvAbast visto de fora: a venda i esta gravada quando ha i + 1 linhas.
    Laco leitor([&](const std::atomic<bool>& parar) {
        TConexao cn;
        posto.Conecta(cn);
        while (!parar) {
            const int n = Inteiro(cn, "Select Count(*) From MvAbast");
            const qint64 agora = relogio.elapsed();
            {
                std::lock_guard<std::mutex> g(trava);
                for (int i = 0; i < n; ++i)
                    gravou.emplace(i, agora);
            }
            Dorme(parar, 100);
        }
    });
    // As letras mudam a cada 2 s; a posicao 1 e a do bico preso pela retaguarda.
    Laco status([&](const std::atomic<bool>& parar) {
        const char* letras[] = {"L", "P", "F", "C", "A"};
        for (int k = 0; !parar; ++k) {
            posto.Sim({"status", "1", letras[k % 5], "2", letras[(k + 2) % 5], "17", letras[(k + 1) % 5]});
            Dorme(parar, 2000);
        }
    });
    // A retaguarda segura a linha do 068 por 30 s a cada minuto.
    std::atomic<int> travas{0};
    Laco retaguarda([&](const std::atomic<bool>& parar) {
        TConexao cn;
        posto.Conecta(cn);
        while (!parar) {
            IniciaTransacao(cn);
            cn.ExecutaDireto("Update Bombas Set PrecoVenda = PrecoVenda Where CodConcentrador = '068'");
            ++travas;
            Dorme(parar, 30000);
            ConfirmaTransacao(cn);
            Dorme(parar, 30000);
        }
    });

    // O laco nu no processo irmao, ao mesmo tempo e pelo mesmo tempo. A saida
    // vai para um arquivo e os erros direto para os nossos: o laco da janela
    // nao recebe nada dele ate o fim.
    QTemporaryDir pastaDoNu;
    QProcess nu;
    nu.setProgram(QCoreApplication::applicationFilePath());
    nu.setArguments({"--laco-nu", QString::number(minutos * 60)});
    nu.setStandardInputFile(QProcess::nullDevice());
    nu.setStandardOutputFile(pastaDoNu.filePath("toques"));
    nu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const pid_t pai = ::getpid();
    nu.setChildProcessModifier([pai] {
        // O irmao morre com este processo, ate num SIGKILL; e cai sozinho com o
        // Ctrl+C (a mascara bloqueada daqui passaria para ele).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigset_t fim;
        sigemptyset(&fim);
        for (int n : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&fim, n);
        ::sigprocmask(SIG_UNBLOCK, &fim, nullptr);
        if (::getppid() != pai)
            ::_exit(1);
    });
    nu.start();
    if (!nu.waitForStarted(10000))
        Aviso << "frentix-janela: o laco nu nao partiu: " << nu.errorString() << Qt::endl;
    QElapsedTimer partidaDoNu;
    partidaDoNu.start();
    while (nu.state() == QProcess::Running && QFileInfo(pastaDoNu.filePath("toques")).size() == 0 &&
           partidaDoNu.elapsed() < 20000)
        QThread::msleep(5);
    // Ctrl+C ou kill: o tratador do cliente do Firebird nao deixaria este
    // processo cair; o irmao morre na hora e a medida para.
    bool interrompido = false;
    std::unique_ptr<QSocketNotifier> aviso;
    if (Sinais::Descritor() >= 0) {
        aviso = std::make_unique<QSocketNotifier>(Sinais::Descritor(), QSocketNotifier::Read);
        QObject::connect(aviso.get(), &QSocketNotifier::activated, [&] {
            Sinais::Consome();
            aviso->setEnabled(false);
            interrompido = true;
            nu.kill();
            QCoreApplication::quit();
        });
    }

    // O laco da janela: um toque a cada 10 ms; o atraso e o que passa disso.
    MedidorDoLaco toque(minutos * 60);
    const CpuDaMaquina maquinaAntes = LeCpuDaMaquina();
    const auto threadsAntes = CpuPorThread();
    CpuDaMaquina maquinaDepois;
    std::map<int, std::pair<QString, qint64>> threadsDepois;
    toque.Comeca();
    int passosDaAnimacao = 0;
    QObject contaPainel;
    janela.Canal.Assina(&contaPainel, [&](const TEvento& e) {
        passosDaAnimacao +=
            e.Tipo == Pedidos::EventoStatus && e.Dados.value(QStringLiteral("painel")).toInt() == 0 ? 1 : 0;
    });
    QTimer fim;
    fim.setSingleShot(true);
    // A medida para antes do quit: no Qt 6 ele fecha a janela (closeEvent,
    // FormClose) e isso nao e o laco parado.
    QObject::connect(&fim, &QTimer::timeout, [&] {
        toque.Para();
        maquinaDepois = LeCpuDaMaquina();
        threadsDepois = CpuPorThread();
        QCoreApplication::quit();
    });
    fim.start(minutos * 60000);
    Aviso << "frentix-janela: " << minutos << " min, uma venda a cada " << intervalo << " ms, "
          << (servidor ? "servidor em 127.0.0.1" : "banco embarcado") << "..." << Qt::endl;
    QApplication::exec();
    toque.Para();
    vendedor.Para();
    status.Para();
    retaguarda.Para();
    // As ultimas vendas chegam ao banco.
    QElapsedTimer drena;
    drena.start();
    while (drena.elapsed() < 30000 && !interrompido) {
        {
            std::lock_guard<std::mutex> g(trava);
            if (static_cast<int>(gravou.size()) >= vendidas)
                break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    leitor.Para();
    janela.Canal.Hospedeiro().FinalizaConcentrador();
    if (interrompido) {
        nu.waitForFinished(5000);
        Aviso << "frentix-janela: interrompido; o laco nu morto junto" << Qt::endl;
        return 130;
    }

    std::vector<double> esperas;
    for (const auto& [k, em] : entrou) {
        const auto g = gravou.find(k);
        if (g != gravou.end())
            esperas.push_back(static_cast<double>(g->second - em));
    }
    const Resumo rj = Resume(toque.Toques, toque.Inicio);
    const double maior = rj.Maior;
    Saida << "| Medida | valor |" << Qt::endl
          << "|---|---:|" << Qt::endl
          << "| duracao | " << minutos << " min |" << Qt::endl
          << "| toques de 10 ms no laco da janela | " << rj.Toques << " |" << Qt::endl
          << "| maior atraso do laco da janela | " << Ms(maior) << " ms (perto de "
          << QString::number(rj.MaiorEm, 'f', 0) << " s do inicio) |" << Qt::endl
          << "| atraso p99 / p99,9 | " << Ms(rj.P99) << " / " << Ms(rj.P999) << " ms |" << Qt::endl
          << "| toques atrasados 50 ms ou mais | " << rj.Acima50 << " |" << Qt::endl
          << "| passos da animacao do painel | " << passosDaAnimacao << " |" << Qt::endl
          << "| vendas postas / gravadas | " << vendidas.load() << " / " << esperas.size() << " |" << Qt::endl
          << "| da fila ao MvAbast, mediana / maior | " << Ms(Percentil(esperas, 0.5)) << " / "
          << Ms(esperas.empty() ? 0 : *std::max_element(esperas.begin(), esperas.end())) << " ms |"
          << Qt::endl
          << "| periodos de 30 s com a linha do 068 presa | " << travas.load() << " |" << Qt::endl
          << "| caixas mostradas | " << caixas.load() << " |" << Qt::endl
          << "| erros nas threads de fora (retaguarda, leitor, ferramenta) | " << Laco::Erros.load() << " |"
          << Qt::endl;
    Saida << (maior < 50 ? "[cumprida] " : "[NAO cumprida] ")
          << "maior atraso do laco da janela < 50 ms: " << Ms(maior) << " ms" << Qt::endl;
    ComparaComOLacoNu(nu, pastaDoNu.filePath("toques"), minutos, toque.Toques, toque.Inicio);
    MostraCarga(maquinaAntes, maquinaDepois, threadsAntes, threadsDepois, minutos * 60.0);
    if (static_cast<int>(esperas.size()) == vendidas)
        return 0;
    // Venda que nao chegou: o posto fica para ver onde ela parou.
    posto.Pasta.setAutoRemove(false);
    Saida << "vendas sem linha no MvAbast: " << vendidas - static_cast<int>(esperas.size())
          << "; ainda na fila do concentrador: " << posto.NaFila() << "; posto mantido em "
          << posto.Pasta.path() << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Os sinais de fim bloqueados antes de qualquer thread e lidos por um
    // descritor, como no programa. O irmao nao: cai com o Ctrl+C.
    bool irmao = false;
    for (int i = 1; i < argc; ++i)
        irmao = irmao || std::strcmp(argv[i], "--laco-nu") == 0;
    if (!irmao)
        Sinais::Instala();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AppMedida app(argc, argv);
    Regional::Fixa();
    try {
        return Principal(app.arguments());
    } catch (const std::exception& e) {
        Aviso << "frentix-janela: " << QString::fromUtf8(e.what()) << Qt::endl;
        return 2;
    }
}
