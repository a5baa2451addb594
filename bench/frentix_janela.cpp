// frentix-janela: o laco de eventos da janela enquanto a captura trabalha na
// thread dela. A janela de verdade (offscreen), com vendas chegando, o espelho
// do status ligado e a retaguarda segurando uma linha de Bombas por periodos;
// mede o maior atraso do laco da janela e o tempo de cada venda ate o MvAbast.
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "common/Regional.h"
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "tests/suporte/BancoTeste.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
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
        } else {
            Aviso << "uso: frentix-janela [--minutos N] [--intervalo MS] [--embarcado]" << Qt::endl;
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

    TMenuPrin janela(nullptr, ModoCaptura::ThreadPropria);
    if (PartidaDaJanela(janela) != ResultadoPartida::Ok) {
        Aviso << "partida: " << janela.Nucleo.ErroPartida << Qt::endl;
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

    // O laco da janela: um toque a cada 10 ms; o atraso e o que passa disso.
    std::vector<double> atrasos;
    atrasos.reserve(static_cast<std::size_t>(minutos) * 60 * 100 + 100);
    QElapsedTimer toqueRelogio;
    toqueRelogio.start();
    qint64 ultimo = toqueRelogio.nsecsElapsed();
    QTimer toque;
    toque.setTimerType(Qt::PreciseTimer);
    QObject::connect(&toque, &QTimer::timeout, [&] {
        const qint64 agora = toqueRelogio.nsecsElapsed();
        atrasos.push_back(std::max(0.0, static_cast<double>(agora - ultimo) / 1e6 - 10.0));
        ultimo = agora;
    });
    toque.start(10);
    int passosDaAnimacao = 0;
    QObject::connect(&janela.Nucleo, &TComunicador::StatusMudou,
                     [&](int painel, const QString&) { passosDaAnimacao += painel == 0 ? 1 : 0; });
    QTimer fim;
    fim.setSingleShot(true);
    QObject::connect(&fim, &QTimer::timeout, qApp, &QCoreApplication::quit);
    fim.start(minutos * 60000);
    Aviso << "frentix-janela: " << minutos << " min, uma venda a cada " << intervalo << " ms, "
          << (servidor ? "servidor em 127.0.0.1" : "banco embarcado") << "..." << Qt::endl;
    QApplication::exec();
    toque.stop();
    vendedor.Para();
    status.Para();
    retaguarda.Para();
    // As ultimas vendas chegam ao banco.
    QElapsedTimer drena;
    drena.start();
    while (drena.elapsed() < 30000) {
        {
            std::lock_guard<std::mutex> g(trava);
            if (static_cast<int>(gravou.size()) >= vendidas)
                break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    leitor.Para();
    janela.Nucleo.FinalizaConcentrador();

    std::vector<double> esperas;
    for (const auto& [k, em] : entrou) {
        const auto g = gravou.find(k);
        if (g != gravou.end())
            esperas.push_back(static_cast<double>(g->second - em));
    }
    const auto pior = std::max_element(atrasos.begin(), atrasos.end());
    const double maior = atrasos.empty() ? 0 : *pior;
    // Toques de 10 ms desde o inicio: quando o maior atraso aconteceu.
    const double piorEm = atrasos.empty() ? 0 : static_cast<double>(pior - atrasos.begin()) / 100.0;
    const auto acima = std::count_if(atrasos.begin(), atrasos.end(), [](double a) { return a >= 50; });
    Saida << "| Medida | valor |" << Qt::endl
          << "|---|---:|" << Qt::endl
          << "| duracao | " << minutos << " min |" << Qt::endl
          << "| toques de 10 ms no laco da janela | " << atrasos.size() << " |" << Qt::endl
          << "| maior atraso do laco da janela | " << Ms(maior) << " ms (perto de "
          << QString::number(piorEm, 'f', 0) << " s do inicio) |" << Qt::endl
          << "| atraso p99 / p99,9 | " << Ms(Percentil(atrasos, 0.99)) << " / "
          << Ms(Percentil(atrasos, 0.999)) << " ms |" << Qt::endl
          << "| toques atrasados 50 ms ou mais | " << acima << " |" << Qt::endl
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Regional::Fixa();
    try {
        return Principal(app.arguments());
    } catch (const std::exception& e) {
        Aviso << "frentix-janela: " << QString::fromUtf8(e.what()) << Qt::endl;
        return 2;
    }
}
