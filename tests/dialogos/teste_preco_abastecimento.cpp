// Dialogo de precos com a captura de abastecimentos rodando: o timer de
// leitura segue com o dialogo aberto e fica parado durante o passe do OK.
#include "ApoioDialogos.h"
#include "dialogs/AlteraPreco.h"
#include "dialogs/GradeTexto.h"

#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

using namespace ApoioDialogos;

namespace {

class PrecoAbastecimentoTeste : public ::testing::Test {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        Regional::DefineSeparadorDecimal(QLatin1Char(','));
    }
    void TearDown() override { delete D.data(); }

    void Liga(const QString& sqlAntes = QString()) {
        if (!sqlAntes.isEmpty())
            Posto.Sql(sqlAntes);
        // A partida do programa: captura na thread dela, timer ligado.
        ASSERT_EQ(Posto.Liga(Nucleo), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    }
    int Abastecimentos() { return Valor(Posto, "Select Count(*) From MvAbast").toInt(); }
    bool EsperaAbastecimentos(int quantidade) {
        return QTest::qWaitFor([&] { return Abastecimentos() == quantidade; }, 15000);
    }
    double Preco(const QString& codBico) {
        return Valor(Posto, "Select PrecoVenda From Bombas Where CodBico = '" + codBico + "'")
            .replace(',', '.')
            .toDouble();
    }

    PostoTeste Posto;
    TNucleoTeste Nucleo;
    QPointer<TFAlteraPreco> D;
};

} // namespace

TEST_F(PrecoAbastecimentoTeste, AbastecimentoComODialogoAbertoEGravado) {
    Liga();
    D = new TFAlteraPreco(Nucleo);
    bool gravou = false;
    QTimer::singleShot(0, [&] {
        Posto.Sim({"abastece", "068", "10"});
        gravou = EsperaAbastecimentos(1);
        D->close();
    });
    D->exec();
    EXPECT_TRUE(gravou);
    EXPECT_TRUE(D.isNull());
    EXPECT_EQ(Valor(Posto, "Select CodBico From MvAbast"), QString("02"));
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Textos().join('|').toStdString();
}

// Abastecimento enquanto a caixa de erro do passe do OK esta na tela: a caixa
// vem depois de o passe terminar (transacao fechada, leitura solta), e a
// captura grava a venda com ela aberta; ninguem precisa clicar.
struct CasoPasse {
    const char* Nome;
    const char* Sql;
    double PrecoFinal; // do bico 01 depois do passe
};

void PrintTo(const CasoPasse& c, std::ostream* os) {
    *os << c.Nome;
}

class PasseTeste : public PrecoAbastecimentoTeste, public ::testing::WithParamInterface<CasoPasse> {};

TEST_P(PasseTeste, AbastecimentoEsperaOPasse) {
    const CasoPasse& c = GetParam();
    // O bico 02 com codigo invalido faz o passe mostrar uma caixa no meio.
    Liga(QString("Update Bombas Set CodConcentrador = 'X' Where CodBico = '02';") + c.Sql);
    D = new TFAlteraPreco(Nucleo);
    ASSERT_TRUE(PostoTeste::EsperaPedidos(Nucleo));
    D->show();
    D->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(D));
    D->GridBombas->setCurrentCell(0, 2);
    Digita("6,111");
    Tecla(Qt::Key_Return);
    ASSERT_TRUE(Mensagem::Historico().isEmpty());

    bool timerNaCaixa = false;
    bool transacaoNaCaixa = true;
    int gravadosNaCaixa = -1;
    // A primeira caixa do OK: a do bico X, ou a da linha recusada (o passe nem comeca).
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        if (gravadosNaCaixa < 0) {
            Posto.Sim({"abastece", "004", "10"});
            // A venda entra com a caixa aberta (o prazo so cobre a maquina carregada).
            // Sem rodar a fila da janela: a captura anda na thread dela.
            for (int i = 0; i < 150 && !timerNaCaixa; ++i) {
                timerNaCaixa = Abastecimentos() == 1;
                if (!timerNaCaixa)
                    QThread::msleep(100);
            }
            transacaoNaCaixa = Nucleo->CnKalvane.EmTransacao();
            gravadosNaCaixa = Abastecimentos();
        }
        return RespostaMsg::Ok;
    });
    QTest::mouseClick(D->BtOk, Qt::LeftButton);
    ASSERT_TRUE(PostoTeste::EsperaPedidos(Nucleo));
    Mensagem::DefineExibidor({});
    EXPECT_TRUE(timerNaCaixa);
    EXPECT_FALSE(transacaoNaCaixa);
    EXPECT_EQ(gravadosNaCaixa, 1);
    EXPECT_FALSE(Nucleo->CnKalvane.EmTransacao());
    EXPECT_DOUBLE_EQ(Preco("01"), c.PrecoFinal);
    // A venda foi gravada uma vez so, e a leitura segue ligada: a seguinte tambem entra.
    EXPECT_TRUE(EsperaAbastecimentos(1));
    EXPECT_EQ(Valor(Posto, "Select CodBico From MvAbast"), QString("01"));
    EXPECT_DOUBLE_EQ(Preco("01"), c.PrecoFinal);
    Posto.Sim({"abastece", "005", "5"});
    EXPECT_TRUE(EsperaAbastecimentos(2));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PasseTeste,
    ::testing::Values(CasoPasse{"PasseConfirmado", "", 6.111},
                      // A terceira linha com preco zero: nada vai a bomba nem ao banco.
                      CasoPasse{"PasseDesfeito", "Update Bombas Set PrecoVenda = NULL Where CodBico = '03';",
                                5.799}),
    [](const auto& info) { return std::string(info.param.Nome); });
