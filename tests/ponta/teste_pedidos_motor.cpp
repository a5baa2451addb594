// Cada tipo de pedido da janela ao concentrador, com a captura na thread
// dela: o trabalho sai da thread da janela, a chamada vai ao motor, e a
// resposta (ou o erro da biblioteca) volta na thread da janela, na ordem em
// que os pedidos foram feitos. Biblioteca simulada de verdade e banco real.
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"

#include <QTest>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct CasoPedido {
    const char* Nome;
    const char* Entrada; // ponto de entrada da biblioteca que o pedido chama
    bool DiretoNoMotor;  // pelo pedido direto ao motor (acerto do relogio da janela)
    // O pedido; devolve a resposta em texto (vazio quando nao ha).
    std::function<QString(TConcentrador&)> Pede;
    // O efeito visto no simulador depois do pedido.
    std::function<QString(const PostoExecutavel&)> Efeito;
    const char* Resposta;
    const char* EfeitoEsperado;
};

void PrintTo(const CasoPedido& c, std::ostream* os) {
    *os << c.Nome;
}

const CasoPedido Casos[] = {
    {"Encerrante", "ConsultaEncerrante", false,
     [](TConcentrador& d) {
         int rascunho = 0;
         d.LerEncerrante(std::intptr_t{'L'}, "068", rascunho);
         return QString::number(d.UltimoEncerrante.Encerrante, 'f', 3);
     },
     [](const PostoExecutavel& p) { return QString::number(p.Chamadas("ConsultaEncerrante")); }, "20000.000",
     "1"},
    {"Preco", "RefAltPreco", false,
     [](TConcentrador& d) {
         d.AlteraPrecoBico("44", 6.5, 3);
         return QString();
     },
     [](const PostoExecutavel& p) { return p.Estado("bico 068", "preco"); }, "", "6.5"},
    {"Bloqueio", "BloqueiaBico", false,
     [](TConcentrador& d) {
         d.FBloqueiaBico("068");
         return QString();
     },
     [](const PostoExecutavel& p) { return QString::number(p.Chamadas("BloqueiaBico")); }, "", "1"},
    {"Liberacao", "AutoLibera", false,
     [](TConcentrador& d) {
         d.FLiberaBico("068");
         return QString();
     },
     [](const PostoExecutavel& p) { return QString::number(p.Chamadas("AutoLibera")); }, "", "1"},
    {"Relogio", "SetClock", true,
     [](TConcentrador& d) {
         d.AcertaDataHora();
         return QString();
     },
     [](const PostoExecutavel& p) { return p.Estado("concentrador", "acertos_relogio"); }, "", "1"},
    {"Status", "LeStatus", false,
     [](TConcentrador& d) { return QString::fromLatin1(d.GetLeStatus().left(2)); },
     [](const PostoExecutavel& p) { return QString::number(p.Chamadas("LeStatus")); }, "BL", "1"},
};

// Um posto com a janela no processo e a captura na thread dela, sem espelho
// do status nem acerto do relogio na partida: so os pedidos do teste chamam
// LeStatus e SetClock.
class PedidosDaJanela : public ::testing::Test {
protected:
    void SetUp() override {
        Posto.UsaNesteProcesso();
        TConexao cn;
        Posto.Conecta(cn);
        cn.ExecutaDireto("Update ParaPosto Set visualizastatusbomba = 'N', AcertaDataConc = 'N'");
        cn.Desconecta();
        Posto.Sim({"status", "1", "B"});
        Mensagem::Reinicia();
        Janela = std::make_unique<TMenuPrin>();
        ASSERT_EQ(PartidaDaJanela(*Janela), ResultadoPartida::Ok)
            << Janela->Canal.Hospedeiro().ErroPartida.toStdString();
    }
    void TearDown() override {
        if (Janela)
            Janela->Canal.Hospedeiro().FinalizaConcentrador();
    }

    // Faz o pedido como a janela faz e espera a volta com o laco rodando.
    struct Volta {
        bool Veio = false;
        QString Erro;
        QString Resposta;
        bool NaJanela = false;
        bool TrabalhoForaDaJanela = false;
    };
    void Pede(const CasoPedido& c, Volta& v) {
        TCanalLocal& n = Janela->Canal;
        auto resposta = std::make_shared<QString>();
        auto fora = std::make_shared<bool>(false);
        QThread* janela = QThread::currentThread();
        auto volta = [&v, resposta, fora, janela](const QString& erro) {
            v.Veio = true;
            v.Erro = erro;
            v.Resposta = *resposta;
            v.NaJanela = QThread::currentThread() == janela;
            v.TrabalhoForaDaJanela = *fora;
        };
        if (c.DiretoNoMotor)
            n.Hospedeiro().PedeAoMotor(
                Janela.get(),
                [&c, resposta, fora, janela](TMotorCaptura& m) {
                    *fora = QThread::currentThread() == m.thread() && QThread::currentThread() != janela;
                    // Direto no motor: o driver dele.
                    *resposta = c.Pede(*m.Concentrador);
                },
                volta);
        else
            n.Hospedeiro().ForaDaJanela(
                Janela.get(),
                [&c, resposta, fora, janela, &n] {
                    *fora = QThread::currentThread() != janela;
                    // O driver visto pela janela: cada chamada vira um pedido ao motor.
                    *resposta = c.Pede(n.Hospedeiro().DriverDoTrabalho());
                },
                volta);
    }

    PostoExecutavel Posto;
    std::unique_ptr<TMenuPrin> Janela;
};

class CadaPedido : public PedidosDaJanela, public ::testing::WithParamInterface<CasoPedido> {};

TEST_P(CadaPedido, RespostaEErroVoltamNaJanela) {
    const CasoPedido& c = GetParam();
    // A resposta e o efeito.
    Volta ok;
    Pede(c, ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ok.Veio; }, 30000));
    EXPECT_TRUE(ok.Erro.isEmpty()) << ok.Erro.toStdString();
    EXPECT_EQ(ok.Resposta, QString::fromLatin1(c.Resposta));
    EXPECT_TRUE(ok.NaJanela);
    EXPECT_TRUE(ok.TrabalhoForaDaJanela);
    EXPECT_EQ(c.Efeito(Posto), QString::fromLatin1(c.EfeitoEsperado));
    // O erro da biblioteca volta como texto, na janela, e nao derruba nada.
    Posto.Sim({"falha", c.Entrada});
    Volta erro;
    Pede(c, erro);
    ASSERT_TRUE(QTest::qWaitFor([&] { return erro.Veio; }, 30000));
    EXPECT_TRUE(erro.Erro.contains(QString::fromLatin1(c.Entrada))) << erro.Erro.toStdString();
    EXPECT_TRUE(erro.NaJanela);
    // Depois do erro o mesmo pedido volta a dar certo.
    Volta denovo;
    Pede(c, denovo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return denovo.Veio; }, 30000));
    EXPECT_TRUE(denovo.Erro.isEmpty()) << denovo.Erro.toStdString();
    EXPECT_EQ(Janela->Canal.Hospedeiro().PedidosFora(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tipos, CadaPedido, ::testing::ValuesIn(Casos),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Todos os tipos de uma vez, sem esperar um pelo outro: as voltas chegam na
// ordem dos pedidos, cada chamada uma vez so; um pedido de um dialogo que
// fechou antes da volta e descartado e nao conta como pedido fora.
TEST_F(PedidosDaJanela, OrdemDeChegada) {
    QStringList pedidos;
    QStringList chegadas;
    std::vector<std::unique_ptr<Volta>> voltas;
    for (const CasoPedido& c : Casos) {
        if (c.DiretoNoMotor)
            continue; // outra fila: a do motor, sem o banco da janela
        pedidos << c.Nome;
        voltas.push_back(std::make_unique<Volta>());
        Pede(c, *voltas.back());
    }
    // Registra a ordem de chegada olhando as voltas a cada passada do laco.
    (void)QTest::qWaitFor(
        [&] {
            for (int i = 0; i < int(voltas.size()); ++i)
                if (voltas[i]->Veio && !chegadas.contains(pedidos[i]))
                    chegadas << pedidos[i];
            return chegadas.size() == pedidos.size();
        },
        30000);
    EXPECT_EQ(chegadas, pedidos);
    for (int i = 0; i < int(voltas.size()); ++i)
        EXPECT_TRUE(voltas[i]->Erro.isEmpty())
            << pedidos[i].toStdString() << ": " << voltas[i]->Erro.toStdString();
    for (const char* entrada :
         {"ConsultaEncerrante", "RefAltPreco", "BloqueiaBico", "AutoLibera", "LeStatus"})
        EXPECT_EQ(Posto.Chamadas(entrada), 1) << entrada;

    // Contexto que morre antes da volta: a resposta e descartada.
    auto contexto = std::make_unique<QObject>();
    bool voltou = false;
    Posto.Sim({"trava", "LeStatus", "1"});
    Janela->Canal.Hospedeiro().ForaDaJanela(
        contexto.get(), [&n = Janela->Canal] { n.Hospedeiro().DriverDoTrabalho().GetLeStatus(); },
        [&voltou](const QString&) { voltou = true; });
    EXPECT_EQ(Janela->Canal.Hospedeiro().PedidosFora(), 1);
    contexto.reset();
    EXPECT_EQ(Janela->Canal.Hospedeiro().PedidosFora(), 0);
    // Um pedido depois dele chega (a fila andou) e o descartado nao voltou.
    Volta depois;
    Pede(Casos[0], depois);
    ASSERT_TRUE(QTest::qWaitFor([&] { return depois.Veio; }, 30000));
    EXPECT_FALSE(voltou);
    EXPECT_EQ(Posto.Chamadas("LeStatus"), 2);
}

} // namespace
