// Cada dialogo aberto no meio de ticks lentos (a retaguarda segura a linha de
// um bico cuja letra mudou): a captura, na thread dela, segue gravando as
// vendas enquanto o dialogo esta aberto.
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "tests/suporte/BancoTeste.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct CasoDialogo {
    const char* Nome;
    QToolButton* TMenuPrin::*Botao;
    bool PelaCaixa; // o dialogo e a pergunta do acerto do relogio
};

void PrintTo(const CasoDialogo& c, std::ostream* os) {
    *os << c.Nome;
}

class DialogoNoTickLento : public ::testing::TestWithParam<CasoDialogo> {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

TEST_P(DialogoNoTickLento, CapturaSegueComODialogoAberto) {
    const CasoDialogo& c = GetParam();
    PostoExecutavel posto(true);
    posto.UsaNesteProcesso();
    Mensagem::Reinicia();

    TConexao leitor;
    posto.Conecta(leitor);
    auto gravados = [&] { return Inteiro(leitor, "Select Count(*) From MvAbast"); };
    // Dentro do dialogo: duas vendas e a espera delas no banco.
    int gravadosComODialogo = -1;
    qint64 esperaMs = -1;
    bool dentro = false;
    auto vendeEEspera = [&] {
        dentro = true;
        const int antes = gravados();
        posto.Sim({"abastece", "005", "9"});
        posto.Sim({"abastece", "133", "7"});
        QElapsedTimer t;
        t.start();
        while (gravados() < antes + 2 && t.elapsed() < 30000)
            QTest::qWait(100);
        esperaMs = t.elapsed();
        gravadosComODialogo = gravados() - antes;
    };
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        if (c.PelaCaixa && p.Botoes == BotoesMsg::SimNao && !dentro)
            vendeEEspera();
        return p.Botoes == BotoesMsg::SimNao ? RespostaMsg::Nao : RespostaMsg::Ok;
    });

    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    janela.show();
    QTest::qWait(3000);

    // A retaguarda segura a linha do 068 e a letra dele muda: cada tick espera a trava.
    TConexao retaguarda;
    posto.Conecta(retaguarda);
    IniciaTransacao(retaguarda);
    retaguarda.ExecutaDireto("Update Bombas Set PrecoVenda = PrecoVenda Where CodConcentrador = '068'");
    posto.Sim({"status", "1", "P"});
    QTest::qWait(3000);

    // Com o dialogo na tela (a abertura pode esperar um pedido ao concentrador).
    QTimer procura;
    if (!c.PelaCaixa) {
        QObject::connect(&procura, &QTimer::timeout, [&] {
            QWidget* dialogo = QApplication::activeModalWidget();
            if (!dialogo || !dialogo->isVisible() || dentro)
                return;
            procura.stop();
            vendeEEspera();
            dialogo->close();
        });
        procura.start(50);
    }
    QTest::mouseClick(janela.*(c.Botao), Qt::LeftButton);
    DesfazTransacao(retaguarda);
    Mensagem::DefineExibidor({});
    EXPECT_TRUE(dentro) << "o dialogo nao chegou a abrir";
    EXPECT_EQ(gravadosComODialogo, 2) << "em " << esperaMs << " ms\n"
                                      << posto.LogErros().join('\n').toStdString();
    RecordProperty("EsperaMs", static_cast<int>(esperaMs));
    janela.Canal.Hospedeiro().FinalizaConcentrador();
}

INSTANTIATE_TEST_SUITE_P(Casos, DialogoNoTickLento,
                         ::testing::Values(CasoDialogo{"TirarEncerrantes", &TMenuPrin::SpEncerrantes, false},
                                           CasoDialogo{"AlterarPrecos", &TMenuPrin::SpAlteraPreco, false},
                                           CasoDialogo{"BloquearBico", &TMenuPrin::SpeedButton1, false},
                                           CasoDialogo{"AcertoDoRelogio", &TMenuPrin::SpeedButton2, true}),
                         [](const auto& i) { return std::string(i.param.Nome); });

} // namespace
