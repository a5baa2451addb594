// Situacao da captura na janela: o painel novo da barra de status, o icone e
// a dica da bandeja acompanham o nucleo; os paineis do projeto nao mudam; a
// diferenca de encerrante deixa de ser problema quando o operador abre a janela.
#include "app/Menu.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "tests/ponta/PartidaJanela.h"
#include "tests/suporte/PostoTeste.h"

#include <QImage>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString Caption = QStringLiteral("Comunicação com o Concentrador Duravantec 14.09e.");

class SituacaoJanela : public ::testing::Test {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        // O simulador data as vendas pelo relogio do computador.
        Relogio::Fixa(QDateTime::currentDateTime());
        Posto.EscreveCaminhoIni();
        Janela = std::make_unique<TMenuPrin>();
        ASSERT_EQ(PartidaDaJanela(*Janela), ResultadoPartida::Ok)
            << Janela->Canal.Hospedeiro().ErroPartida.toStdString();
    }
    void TearDown() override {
        Janela.reset();
        Relogio::Real();
    }
    // Um tick pedido a captura (o relogio de teste so anda aqui); a situacao
    // publicada por ele chega a janela antes da volta.
    void Tick() {
        Relogio::Avanca(1000);
        ASSERT_TRUE(NoMotor(Janela->Canal, [](TMotorCaptura& m) { m.LeConcentradorTimer(); }));
        Janela->AtualizaSituacao();
    }
    static QImage Imagem(const QIcon& icone) { return icone.pixmap(32, 32).toImage(); }
    QString Painel() const { return Janela->StatusPainel2->text(); }

    PostoTeste Posto;
    std::unique_ptr<TMenuPrin> Janela;
};

TEST_F(SituacaoJanela, BarraIconeEDicaAcompanhamONucleo) {
    TMenuPrin& j = *Janela;
    j.AtualizaSituacao();
    EXPECT_EQ(Painel(), " Parada ");
    EXPECT_EQ(j.SituacaoMostrada(), SituacaoCaptura::Parada);
    EXPECT_TRUE(j.DicaCompleta().startsWith("Captura parada: leitura do concentrador não iniciada\n"));
    Tick();
    EXPECT_EQ(Painel(), " Capturando ");
    EXPECT_EQ(j.DicaCompleta(),
              "Capturando normalmente\nÚltimo abastecimento: nenhum\nAbastecimentos hoje: 0");
    EXPECT_EQ(j.StatusPainel2->toolTip(), j.DicaCompleta());
    EXPECT_EQ(Imagem(j.CoolTrayIcon1->icon()), Imagem(TMenuPrin::IconeSituacao(SituacaoCaptura::Normal)));
    // Os paineis do projeto seguem com os seus textos.
    // A janela anima o painel a cada segundo.
    EXPECT_TRUE(j.StatusPainel0->text().startsWith(" Procurando Abastecimentos"))
        << j.StatusPainel0->text().toStdString();
    EXPECT_EQ(j.StatusPainel1->text(), "Total de Abastecimentos: 0");
    // A dica de projeto fica vazia ate a janela aparecer.
    EXPECT_EQ(j.DicaBandeja(), "");

    Posto.Sim({"falha", "LeAbastecimento", "1000"});
    for (int i = 0; i < 31; ++i)
        Tick();
    EXPECT_EQ(Painel(), " Problema ");
    EXPECT_TRUE(j.DicaCompleta().startsWith("Problema: concentrador sem resposta desde "))
        << j.DicaCompleta().toStdString();
    EXPECT_EQ(Imagem(j.CoolTrayIcon1->icon()), Imagem(TMenuPrin::IconeSituacao(SituacaoCaptura::Problema)));

    // Janela aberta: a dica de projeto na primeira linha, a situacao embaixo.
    j.Versao = "v14.10a";
    j.Abrir1Click();
    EXPECT_EQ(j.DicaBandeja(), Caption);
    EXPECT_EQ(j.DicaCompleta(), Caption + "\n" + j.Canal.Hospedeiro().Dica());
    Posto.Sim({"falha", "LeAbastecimento", "0"});
    Tick();
    EXPECT_EQ(Painel(), " Capturando ");
    EXPECT_TRUE(j.DicaCompleta().startsWith(Caption + "\nCapturando normalmente\n"));
}

TEST_F(SituacaoJanela, TresIconesDiferentes) {
    const QImage normal = Imagem(TMenuPrin::IconeSituacao(SituacaoCaptura::Normal));
    const QImage problema = Imagem(TMenuPrin::IconeSituacao(SituacaoCaptura::Problema));
    const QImage parada = Imagem(TMenuPrin::IconeSituacao(SituacaoCaptura::Parada));
    EXPECT_NE(normal, problema);
    EXPECT_NE(normal, parada);
    EXPECT_NE(problema, parada);
}

TEST_F(SituacaoJanela, DiferencaFicaAteOOperadorAbrirAJanela) {
    TMenuPrin& j = *Janela;
    Posto.Sim({"abastece", "004", "10"});
    Tick();
    Posto.Sim({"avulso", "004", "3"});
    Posto.Sim({"abastece", "004", "10"});
    Tick();
    EXPECT_EQ(Painel(), " Problema ");
    EXPECT_TRUE(j.DicaCompleta().startsWith("Problema: diferença de encerrante não vista (bico 01)\n"));
    EXPECT_TRUE(j.DicaCompleta().endsWith("Abastecimentos hoje: 2"));
    const QStringList tela = j.VisualizaLog->toPlainText().split('\n');
    ASSERT_EQ(tela.size(), 3);
    EXPECT_TRUE(tela[2].contains("ATENÇÃO: Diferença de encerrante no bico 01: 3")) << tela[2].toStdString();
    // O aviso nao conta como abastecimento.
    EXPECT_EQ(j.StatusPainel1->text(), "Total de Abastecimentos: 2");
    j.Abrir1Click();
    // O aviso de vistas vai pelo canal; a situacao volta por ele.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Painel() == " Capturando "; }, 5000)) << Painel().toStdString();
    EXPECT_FALSE(j.DicaCompleta().contains("não vista")) << j.DicaCompleta().toStdString();
    bool vistasNoMotor = false;
    ASSERT_TRUE(NoMotor(
        j.Canal, [&](TMotorCaptura& m) { vistasNoMotor = m.Captura.Estado.LacunasNaoVistas().isEmpty(); }));
    EXPECT_TRUE(vistasNoMotor);
}

} // namespace
