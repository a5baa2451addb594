// O executavel frentix no servidor Firebird: a retaguarda segura a linha de
// Bombas de um bico por 30 s enquanto a letra dele muda e vendas chegam a cada
// 3 s. A trava custa ao tick no maximo a espera dela (1 s): cada venda fica
// gravada ate 5 s depois de chegar ao concentrador.
#include "tests/ponta/PostoExecutavel.h"
#include "common/Banco.h"
#include "tests/suporte/BancoTeste.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>

namespace {

void Espera(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}

class TravaDaRetaguarda : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

TEST_F(TravaDaRetaguarda, VendasGravadasEm5sComALinhaDoBicoPresa) {
    PostoExecutavel posto(true);
    posto.Inicia();
    // O primeiro tick espelha as letras de partida: depois so a que muda.
    ASSERT_TRUE(posto.EsperaFimDeTick(1, 30000)) << posto.SaidaDoPrograma().toStdString();
    TConexao leitor;
    posto.Conecta(leitor);
    auto gravadas = [&] { return Inteiro(leitor, "Select Count(*) From MvAbast"); };
    const int base = gravadas();

    // A retaguarda segura a linha do 068 sem confirmar; a posicao 1 muda de letra.
    TConexao retaguarda;
    posto.Conecta(retaguarda);
    IniciaTransacao(retaguarda);
    retaguarda.ExecutaDireto("Update Bombas Set PrecoVenda = PrecoVenda Where CodConcentrador = '068'");
    posto.Sim({"status", "1", "P"});
    // A primeira venda chega logo depois de uma leitura de um tick que ja
    // espelha a letra nova: o pior caso, ela espera o tick inteiro.
    const int leituras = posto.Chamadas("LeAbastecimento");
    QDeadlineTimer prazoLeitura(20000);
    while (posto.Chamadas("LeAbastecimento") < leituras + 2 && !prazoLeitura.hasExpired())
        Espera(10);
    ASSERT_FALSE(prazoLeitura.hasExpired()) << "o programa parou de ler";
    QElapsedTimer relogio;
    relogio.start();

    // Dez vendas, uma a cada 3 s, tambem no bico preso; a chegada e a volta do
    // duravantec-sim, o fim e a primeira leitura que ve a linha no MvAbast.
    const char* bicos[] = {"004", "068", "005", "069", "132", "133", "196", "197", "068", "004"};
    constexpr int Vendas = 10;
    QList<qint64> chegada, gravada;
    auto anota = [&] {
        const int n = gravadas() - base;
        while (gravada.size() < n && gravada.size() < chegada.size())
            gravada << relogio.elapsed();
    };
    for (int i = 0; i < Vendas; ++i) {
        while (relogio.elapsed() < 3000LL * i) {
            anota();
            Espera(50);
        }
        posto.Sim({"abastece", bicos[i], QString::number(6 + i)});
        chegada << relogio.elapsed();
    }
    // A trava dura 30 s; as ultimas vendas tem de gravar ainda com ela.
    while (relogio.elapsed() < 30000) {
        anota();
        Espera(50);
    }
    const int letraComTrava =
        Inteiro(leitor, "Select Count(*) From Bombas Where CodConcentrador = '068' And StatusBico = 'P'");
    DesfazTransacao(retaguarda);
    QDeadlineTimer prazo(15000);
    while (gravada.size() < Vendas && !prazo.hasExpired()) {
        anota();
        Espera(50);
    }
    ASSERT_EQ(gravada.size(), Vendas) << posto.LogErros().join('\n').toStdString();

    QStringList atrasos;
    qint64 maior = 0;
    for (int i = 0; i < Vendas; ++i) {
        const qint64 atraso = gravada[i] - chegada[i];
        maior = std::max(maior, atraso);
        atrasos << QString::number(atraso);
        // Tick com a trava: leitura, 1 s esperando a linha presa e 1 s de
        // intervalo; a venda que chega logo depois de uma leitura espera ~2,2 s.
        // 5 s e o prazo da venda; a folga cobre a maquina dividida.
        EXPECT_LE(atraso, 5000) << "venda " << i + 1 << " (" << bicos[i] << ") chegou em " << chegada[i]
                                << " ms e foi gravada em " << gravada[i] << " ms";
    }
    std::cout << "atrasos com a trava (ms): " << atrasos.join(' ').toStdString() << "\n";
    RecordProperty("AtrasosMs", atrasos.join(' ').toStdString());
    RecordProperty("MaiorAtrasoMs", static_cast<int>(maior));

    // Com a trava a linha do 068 nao tinha a letra; sem ela, o tick seguinte grava.
    EXPECT_EQ(letraComTrava, 0);
    QDeadlineTimer prazoLetra(10000);
    while (Inteiro(leitor, "Select Count(*) From Bombas Where CodConcentrador = '068' And StatusBico = 'P'") <
               1 &&
           !prazoLetra.hasExpired())
        Espera(100);
    EXPECT_EQ(Inteiro(leitor,
                      "Select Count(*) From Bombas Where CodConcentrador In ('004', '068', '132', '196') "
                      "And StatusBico = 'P'"),
              4);
    EXPECT_EQ(posto.NaFila(), 0);

    // Um episodio: uma linha quando a falha persiste, outra quando volta, uma caixa.
    ASSERT_TRUE(posto.Termina(15000));
    const QStringList erros = posto.LogErros();
    int falhas = 0, voltas = 0;
    for (const QString& l : erros) {
        falhas += l.endsWith("Erro ao tentar gravar status do bico 01") ? 1 : 0;
        voltas += l.endsWith("Status do bico 01 gravado de novo.") ? 1 : 0;
    }
    EXPECT_EQ(falhas, 1) << erros.join('\n').toStdString();
    EXPECT_EQ(voltas, 1) << erros.join('\n').toStdString();
    EXPECT_EQ(erros.size(), 2) << erros.join('\n').toStdString();
    EXPECT_EQ(posto.SaidaDoPrograma().count("caixa aberta (1): Erro ao tentar gravar o status do bico"), 1)
        << posto.SaidaDoPrograma().toStdString();
    EXPECT_EQ(posto.LinhasDoLog().size(), Vendas) << posto.LinhasDoLog().join('\n').toStdString();
}

} // namespace
