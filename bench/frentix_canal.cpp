// frentix-canal: o custo do soquete local. O mesmo motor (hospedeiro, captura
// na thread dela, banco embarcado, biblioteca simulada) atende ao mesmo tempo
// pelo canal dentro do processo e por um TServidorCanal; um TCanalSoquete neste
// processo pede pelo soquete. Mede a ida e volta de cada pedido pelos dois e o
// atraso de uma venda ate a linha do log chegar a quem assina, pelos dois, na
// mesma venda.
#include "capture/ServidorCanal.h"
#include "common/Mensagem.h"
#include "operacoes/CanalSoquete.h"
#include "operacoes/Pedidos.h"
#include "tests/suporte/PostoTeste.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct TResumo {
    double P50, P99, Max;
};

TResumo Resume(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    const auto em = [&](double q) { return double(ns[size_t(q * double(ns.size() - 1))]) / 1e6; };
    return {em(0.5), em(0.99), double(ns.back()) / 1e6};
}

void Linha(const char* oque, const char* via, int n, const TResumo& r) {
    std::printf("| %-28s | %-10s | %5d | %8.3f | %8.3f | %8.3f |\n", oque, via, n, r.P50, r.P99, r.Max);
}

// n pedidos, um depois do outro; devolve a duracao de cada ida e volta (ns).
std::vector<qint64> IdaEVolta(TCanalPedidos& canal, const TPedido& pedido, int n) {
    std::vector<qint64> ns;
    QObject contexto;
    for (int i = 0; i < n; ++i) {
        bool veio = false;
        QElapsedTimer t;
        // Um laco so para esperar: a volta acorda na hora, sem o passo de 10 ms de quem pergunta de tempos em
        // tempos.
        QEventLoop espera;
        t.start();
        qint64 d = 0;
        canal.Pede(&contexto, pedido, nullptr, [&](const TResposta& r) {
            d = t.nsecsElapsed();
            veio = true;
            espera.quit();
            if (!r.Erro.isEmpty())
                std::fprintf(stderr, "erro: %s\n", qPrintable(r.Erro));
        });
        if (!veio) {
            QTimer::singleShot(30000, &espera, &QEventLoop::quit);
            espera.exec();
        }
        if (!veio) {
            std::fprintf(stderr, "sem resposta de %s\n", qPrintable(pedido.Tipo));
            std::exit(1);
        }
        ns.push_back(d);
    }
    return ns;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pedidos = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int vendas = argc > 2 ? std::atoi(argv[2]) : 60;
    Mensagem::DefineExibidor([](const PedidoMsg& m) {
        std::fprintf(stderr, "caixa: %s\n", qPrintable(m.Texto));
        return RespostaMsg::Ok;
    });

    PostoTeste posto;
    TNucleoTeste nucleo;
    if (posto.Liga(nucleo) != ResultadoPartida::Ok) {
        std::fprintf(stderr, "a partida falhou\n");
        return 1;
    }
    QTemporaryDir pasta;
    const QString caminho = pasta.filePath(QStringLiteral("captura.sock"));
    TServidorCanal servidor(nucleo.Casa);
    if (!servidor.Escuta(caminho)) {
        std::fprintf(stderr, "soquete: %s\n", qPrintable(servidor.ErroEscuta));
        return 1;
    }
    TCanalSoquete soquete(caminho);
    soquete.Liga();
    if (!QTest::qWaitFor([&] { return soquete.Ligado(); }, 10000))
        return 1;

    std::printf("| pedido                       | transporte |     n | p50 (ms) | p99 (ms) | max (ms) |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    const struct {
        const char* Nome;
        TPedido Pedido;
        int N;
    } casos[] = {
        {"situacao (so o publicado)", {Pedidos::Situacao, {}}, pedidos},
        {"bloqueio.status (na captura)", {Pedidos::LeStatus, {}}, pedidos / 4},
        {"precos.carrega (no banco)", {Pedidos::CarregaPrecos, {}}, pedidos / 4},
    };
    for (const auto& c : casos) {
        // Alternados em blocos: o ruido da maquina cai nos dois.
        std::vector<qint64> local, remoto;
        for (int bloco = 0; bloco < 10; ++bloco) {
            const auto l = IdaEVolta(nucleo.Canal, c.Pedido, c.N / 10);
            const auto r = IdaEVolta(soquete, c.Pedido, c.N / 10);
            local.insert(local.end(), l.begin(), l.end());
            remoto.insert(remoto.end(), r.begin(), r.end());
        }
        Linha(c.Nome, "processo", int(local.size()), Resume(local));
        Linha(c.Nome, "soquete", int(remoto.size()), Resume(remoto));
    }

    // A mesma venda, assinada pelos dois transportes: do fim do "abastece" do
    // simulador ate a linha do log do dia chegar a quem mostra.
    QElapsedTimer relogio;
    relogio.start();
    qint64 vendida = 0, viuLocal = -1, viuSoquete = -1;
    QObject contexto;
    QEventLoop espera;
    nucleo.Canal.Assina(&contexto, [&](const TEvento& e) {
        if (e.Tipo == Pedidos::EventoLinha && viuLocal < 0)
            viuLocal = relogio.nsecsElapsed();
        if (viuLocal >= 0 && viuSoquete >= 0)
            espera.quit();
    });
    soquete.Assina(&contexto, [&](const TEvento& e) {
        if (e.Tipo == Pedidos::EventoLinha && viuSoquete < 0)
            viuSoquete = relogio.nsecsElapsed();
        if (viuLocal >= 0 && viuSoquete >= 0)
            espera.quit();
    });
    std::vector<qint64> atrasoLocal, atrasoSoquete, diferenca;
    const char* bicos[] = {"004", "068"};
    for (int i = 0; i < vendas; ++i) {
        viuLocal = viuSoquete = -1;
        posto.Sim({QStringLiteral("abastece"), QString::fromLatin1(bicos[i % 2]), QStringLiteral("5")});
        vendida = relogio.nsecsElapsed();
        QTimer::singleShot(30000, &espera, &QEventLoop::quit);
        espera.exec();
        if (viuLocal < 0 || viuSoquete < 0) {
            std::fprintf(stderr, "a linha da venda %d nao chegou\n", i);
            return 1;
        }
        atrasoLocal.push_back(viuLocal - vendida);
        atrasoSoquete.push_back(viuSoquete - vendida);
        diferenca.push_back(viuSoquete - viuLocal);
    }
    Linha("venda ate a linha na tela", "processo", vendas, Resume(atrasoLocal));
    Linha("venda ate a linha na tela", "soquete", vendas, Resume(atrasoSoquete));
    Linha("soquete menos processo", "mesma venda", vendas, Resume(diferenca));
    std::fflush(stdout);
    nucleo.Canal.FimDoProcesso(0);
}
