// Tirar Encerrantes fechado no meio da leitura dos totalizadores: a chamada
// ao concentrador esta presa na biblioteca (captura na thread dela) quando o
// dialogo e liberado. A resposta que chega depois nao acha o dialogo, nenhuma
// caixa aparece e a captura segue gravando. Sob ThreadSanitizer e
// AddressSanitizer este e o caminho que lia o dialogo ja liberado.
#include "tests/ponta/DialogoModal.h"
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "dialogs/TirarEncerrantes.h"
#include "tests/suporte/BancoTeste.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

struct CasoFechamento {
    const char* Nome;
    bool PeloEsc; // senao pelo botao de fechar da janela
};

void PrintTo(const CasoFechamento& c, std::ostream* os) {
    *os << c.Nome;
}

class LeituraFechada : public ::testing::TestWithParam<CasoFechamento> {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

TEST_P(LeituraFechada, RespostaDepoisDoFechamento) {
    const CasoFechamento& c = GetParam();
    PostoExecutavel posto(true);
    posto.UsaNesteProcesso();
    TConexao leitor;
    posto.Conecta(leitor);
    leitor.ExecutaDireto("Update ParaPosto Set visualizastatusbomba = 'N', AcertaDataConc = 'N'");
    Mensagem::Reinicia();

    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    janela.show();
    // A conexao da janela ainda abrindo (pedido da partida) segura os botoes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return janela.Canal.Hospedeiro().PedidosFora() == 0; }, 60000));
    const int leiturasAntes = posto.Chamadas("ConsultaEncerrante");

    bool fechou = false;
    int leiturasNoFechamento = -1;
    QStringList falhas;
    const bool abriu =
        ClicaERodaNoDialogo<TFTirarEncerrantes>(janela.SpEncerrantes, [&](TFTirarEncerrantes* d) {
            QPointer<TFTirarEncerrantes> eu(d);
            if (!QTest::qWaitFor([&] { return !eu || (!eu->Carregando() && eu->GridBombas->RowCount() > 1); },
                                 60000) ||
                !eu) {
                falhas << "a grade nao carregou";
                if (eu)
                    eu->close();
                return;
            }
            QTest::mouseClick(eu->BtMarcar, Qt::LeftButton);
            // A primeira leitura fica presa na biblioteca bem mais que o Esc leva.
            posto.Sim({"trava", "ConsultaEncerrante", "5"});
            Mensagem::LimpaHistorico();
            QTest::mouseClick(eu->BtEncerrantes, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return posto.Chamadas("ConsultaEncerrante") > leiturasAntes; },
                                 60000) ||
                !eu) {
                falhas << "a leitura nao chegou a biblioteca";
                if (eu)
                    eu->close();
                return;
            }
            if (c.PeloEsc) {
                QWidget* alvo = QApplication::focusWidget();
                if (!alvo || alvo->window() != eu)
                    alvo = eu->focusWidget() ? eu->focusWidget() : eu.data();
                QTest::keyClick(alvo, Qt::Key_Escape);
            } else {
                eu->close();
            }
            fechou = !eu->isVisible();
            if (!fechou) {
                falhas << "o dialogo nao fechou no meio da leitura";
                eu->close();
            }
            // Volta ja ao exec(): ele libera o dialogo com a chamada ainda presa.
        });
    leiturasNoFechamento = posto.Chamadas("ConsultaEncerrante") - leiturasAntes;
    EXPECT_TRUE(abriu);
    EXPECT_TRUE(fechou);
    EXPECT_TRUE(falhas.isEmpty()) << falhas.join('\n').toStdString();
    EXPECT_TRUE(FTirarEncerrantes.isNull());
    // O dialogo saiu antes da resposta: a primeira chamada ainda esta presa.
    EXPECT_EQ(leiturasNoFechamento, 1);

    // Um trabalho pedido agora so volta depois do trabalho da leitura e do
    // que ele mandou a janela: com ele de volta, as respostas ja passaram.
    bool marca = false;
    janela.Canal.Hospedeiro().ForaDaJanela(
        &janela, [] {}, [&marca](const QString&) { marca = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return marca; }, 60000));
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Mensagem::Historico().first().Texto.toStdString();
    EXPECT_EQ(janela.Canal.Hospedeiro().PedidosFora(), 0);

    // A captura segue: uma venda agora e gravada.
    const int antes = Inteiro(leitor, "Select Count(*) From MvAbast");
    posto.Sim({"abastece", "005", "9"});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Inteiro(leitor, "Select Count(*) From MvAbast") == antes + 1; }, 30000))
        << posto.LogErros().join('\n').toStdString();
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Mensagem::Historico().first().Texto.toStdString();

    // E o botao abre o dialogo de novo.
    EXPECT_TRUE(ClicaERodaNoDialogo<TFTirarEncerrantes>(janela.SpEncerrantes,
                                                        [](TFTirarEncerrantes* d) { d->close(); }));
    janela.Canal.Hospedeiro().FinalizaConcentrador();
}

INSTANTIATE_TEST_SUITE_P(Casos, LeituraFechada,
                         ::testing::Values(CasoFechamento{"Esc", true},
                                           CasoFechamento{"BotaoDeFechar", false}),
                         [](const auto& i) { return std::string(i.param.Nome); });

} // namespace
