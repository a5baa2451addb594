// Registro malformado pela janela principal de verdade, no proprio processo,
// com caixas de mensagem reais: a caixa de erro abre depois do tick, a
// janela aparece, e a captura continua com a caixa aberta.
#include "app/Menu.h"
#include "common/MensagemQt.h"
#include "tests/ciclo/ApoioCiclo.h"
#include "tests/ponta/PartidaJanela.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

using namespace ApoioCiclo;

namespace {

TEST_F(Ciclo, RegistroMalformadoMostraCaixaDeErroECapturaSegueComElaAberta) {
    MensagemQt::Instala();
    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok);
    ASSERT_FALSE(janela.isVisible());

    Abastece("004", "10");
    Posto->Sim({"cru", "--canal", "G1", "--litros", "10"});
    Abastece("005", "5");

    QString texto;
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    bool janelaVisivel = false;
    int capturadosNoFechamento = -1;
    int leiturasNaAbertura = -1;
    int leiturasNoFechamento = -1;
    QElapsedTimer aberta;
    QTimer vigia;
    vigia.setInterval(100);
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa)
            return;
        if (!aberta.isValid()) {
            aberta.start();
            texto = caixa->text();
            icone = caixa->icon();
            janelaVisivel = janela.isVisible();
            leiturasNaAbertura = Chamadas("LeAbastecimento");
        }
        // Alguns intervalos do timer com a caixa aberta, depois o operador fecha.
        if (aberta.elapsed() >= 3500) {
            leiturasNoFechamento = Chamadas("LeAbastecimento");
            capturadosNoFechamento = Abastecimentos();
            vigia.stop();
            caixa->buttons().first()->click();
        }
    });
    vigia.start();
    ASSERT_TRUE(Espera([&] { return leiturasNoFechamento >= 0 && Abastecimentos() == 2; }, 60000))
        << "caixa vista: " << aberta.isValid() << " capturados: " << Abastecimentos();

    EXPECT_TRUE(texto.startsWith("Ocorreu um erro ao realizar a leitura do abastecimento:\n"))
        << texto.toStdString();
    EXPECT_TRUE(texto.contains("G1")) << texto.toStdString();
    EXPECT_TRUE(texto.endsWith("\nFeche o sistema de conexão com o concentrador e o reinicie novamente!"));
    EXPECT_EQ(icone, QMessageBox::Critical);
    EXPECT_TRUE(janelaVisivel) << "a janela sai da bandeja no caminho de erro";
    // A caixa nao segura a leitura: leituras novas e o abastecimento
    // seguinte gravado antes de a caixa fechar.
    EXPECT_GE(leiturasNaAbertura, 2);
    EXPECT_GT(leiturasNoFechamento, leiturasNaAbertura);
    EXPECT_EQ(capturadosNoFechamento, 2);

    // Depois da caixa: o abastecimento seguinte entrou, o ruim nao.
    EXPECT_EQ(Banco().Texto("Select List(Id, ',') From (Select Id From MvAbast Order By Id)"), "1,3");
    EXPECT_EQ(NaFila(), 0);
    EXPECT_EQ(LogDoDia().size(), 2);
    ASSERT_EQ(LogErros().size(), 1);
    EXPECT_TRUE(LogErros()[0].contains("Abastecimento rejeitado: '$G1'"));
    // A leitura segue depois da caixa.
    const int leituras = Chamadas("LeAbastecimento");
    EXPECT_TRUE(Espera([&] { return Chamadas("LeAbastecimento") > leituras; }, 10000));
    EXPECT_EQ(Mensagem::Historico().size(), 1);
}

} // namespace
