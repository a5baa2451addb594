// O executavel frentix num servidor Firebird em 127.0.0.1 que para, morre e
// volta enquanto os abastecimentos chegam, e uma retaguarda que mexe em
// Bombas ao mesmo tempo. Estes casos param o servidor: rodam sozinhos.
#include "tests/ponta/PostoExecutavel.h"
#include "common/Banco.h"
#include "common/Erro.h"
#include "tests/suporte/BancoTeste.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>

namespace {

int MaximoDeCaixas(const QString& saida) {
    static const QRegularExpression re("frentix: caixa aberta \\((\\d+)\\)");
    int maximo = 0;
    for (auto it = re.globalMatch(saida); it.hasNext();)
        maximo = std::max(maximo, it.next().captured(1).toInt());
    return maximo;
}

int LinhasCom(const QStringList& linhas, const QString& trecho) {
    int n = 0;
    for (const QString& l : linhas)
        n += l.contains(trecho) ? 1 : 0;
    return n;
}

struct CasoQueda {
    const char* Nome;
    const char* Sinal;
    int ForaMs;
};

void PrintTo(const CasoQueda& c, std::ostream* os) {
    *os << c.Nome;
}

class QuedaDoServidor : public ::testing::TestWithParam<CasoQueda> {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

TEST_P(QuedaDoServidor, NadaPerdidoNemDuplicadoEUmaCaixaSo) {
    const CasoQueda& c = GetParam();
    GuardaServidor guarda;
    PostoExecutavel posto(true);
    posto.Inicia();
    const char* bicos[] = {"004", "005", "068", "069", "132", "133", "196", "197"};
    int vendidos = 0;
    auto vende = [&] { posto.Sim({"abastece", bicos[vendidos++ % 8], QString::number(5 + vendidos % 20)}); };
    // Uma venda a cada 2 s, antes, durante e depois da queda.
    auto vendeDurante = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            vende();
            QThread::msleep(2000);
        }
    };
    vendeDurante(6000);
    ASSERT_TRUE(posto.EsperaFimDeTick(3, 30000))
        << posto.SaidaDoPrograma().toStdString() << posto.LogErros().join('\n').toStdString();
    ParaServidor(c.Sinal);
    ASSERT_FALSE(Ouvindo());
    vendeDurante(c.ForaMs);
    const int antesDaVolta = vendidos;
    SobeServidor();
    ASSERT_TRUE(Ouvindo());
    QElapsedTimer volta;
    volta.start();
    const int gravadosNaVolta = Gravados(posto);
    qint64 retomou = -1;
    while (volta.elapsed() < 30000) {
        if (Gravados(posto) > gravadosNaVolta) {
            retomou = volta.elapsed();
            break;
        }
        QThread::msleep(100);
    }
    vendeDurante(6000);
    QDeadlineTimer prazo(120000);
    while (Gravados(posto) < vendidos && !prazo.hasExpired())
        QThread::msleep(200);
    ASSERT_TRUE(posto.Termina(20000));

    TConexao cn;
    posto.Conecta(cn);
    const int linhas = Inteiro(cn, "Select Count(*) From MvAbast");
    const int distintas =
        Inteiro(cn, "Select Count(*) From (Select Distinct CodBico, Data, Id, EncerranteFinal "
                    "From MvAbast)");
    const QStringList erros = posto.LogErros();
    std::cout << c.Nome << ": " << vendidos << " vendas (" << antesDaVolta << " antes da volta), " << linhas
              << " linhas, retomou " << retomou << " ms depois da volta do servidor, no maximo "
              << MaximoDeCaixas(posto.SaidaDoPrograma()) << " caixa(s)\n"
              << erros.join('\n').toStdString() << "\n";
    EXPECT_EQ(linhas, vendidos) << "perdidos";
    EXPECT_EQ(distintas, linhas) << "duplicados";
    EXPECT_EQ(posto.NaFila(), 0);
    EXPECT_LE(MaximoDeCaixas(posto.SaidaDoPrograma()), 1);
    EXPECT_GE(retomou, 0) << "a captura nao voltou";
    EXPECT_EQ(LinhasCom(erros, "Conexão com o banco de dados perdida"), 1);
    EXPECT_EQ(LinhasCom(erros, "Conexão com o banco de dados restabelecida depois de"), 1);
    RecordProperty("RetomouMs", static_cast<int>(retomou));
}

INSTANTIATE_TEST_SUITE_P(Casos, QuedaDoServidor,
                         ::testing::Values(CasoQueda{"Parado60s", "TERM", 60000},
                                           CasoQueda{"MortoComSigkill", "KILL", 20000}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Posto no servidor com o primeiro espelho feito (ele grava todas as letras)
// e a conexao da retaguarda aberta.
class RetaguardaNoServidor : public QuedaDoServidor {
protected:
    void SetUp() override {
        QuedaDoServidor::SetUp();
        if (IsSkipped())
            return;
        Posto.Inicia();
        ASSERT_TRUE(Posto.EsperaFimDeTick(2, 30000))
            << Posto.SaidaDoPrograma().toStdString() << Posto.LogErros().join('\n').toStdString();
        Posto.Conecta(Retaguarda);
    }
    PostoExecutavel Posto{true};
    TConexao Retaguarda;
};

// A retaguarda muda preco e descricao de um bico por segundo, durante 60 s,
// com a captura e o espelho rodando (status parados): nenhuma transacao dela falha.
TEST_F(RetaguardaNoServidor, AtualizacoesDeBombasNaoFalham) {
    const char* codigos[] = {"01", "05", "02", "06", "03", "07", "04", "08"};
    const char* bicos[] = {"004", "005", "068", "069", "132", "133", "196", "197"};
    int falhas = 0, vendidos = 0;
    QStringList motivos;
    for (int i = 0; i < 60; ++i) {
        if (i % 2 == 0)
            Posto.Sim({"abastece", bicos[vendidos++ % 8], "7"});
        try {
            IniciaTransacao(Retaguarda);
            TConsulta u(&Retaguarda);
            u.DefineSQL("UPDATE BOMBAS SET PRECOVENDA = PRECOVENDA + 0.001, DESCRICAO = :PDesc WHERE CODBICO "
                        "= :PCod");
            u.ParamByName("PDesc") = QString("BICO %1").arg(i);
            u.ParamByName("PCod") = QString(codigos[i % 8]);
            u.ExecSQL();
            ConfirmaTransacao(Retaguarda);
        } catch (const std::exception& e) {
            ++falhas;
            motivos << TextoDoErro(e);
            if (Retaguarda.EmTransacao())
                DesfazTransacao(Retaguarda);
        }
        QThread::msleep(1000);
    }
    QDeadlineTimer prazo(60000);
    while (Inteiro(Retaguarda, "Select Count(*) From MvAbast") < vendidos && !prazo.hasExpired())
        QThread::msleep(200);
    ASSERT_TRUE(Posto.Termina(20000));
    EXPECT_EQ(falhas, 0) << motivos.join('\n').toStdString();
    EXPECT_EQ(Inteiro(Retaguarda, "Select Count(*) From MvAbast"), vendidos);
}

// A retaguarda segura a linha do bico 068 por 30 s sem confirmar, e a letra da
// posicao 1 muda: o espelho espera a trava no maximo o limite e desiste; a
// captura segue e cada venda entra poucos segundos depois de sair da bomba.
TEST_F(RetaguardaNoServidor, TravaDe30sNaoParaACaptura) {
    IniciaTransacao(Retaguarda);
    Retaguarda.ExecutaDireto("UPDATE BOMBAS SET PRECOVENDA = 6.099 WHERE CODCONCENTRADOR = '068'");
    Posto.Sim({"status", "1", "P"});
    TConexao leitor;
    Posto.Conecta(leitor);
    QElapsedTimer trava;
    trava.start();
    int vendidos = 0;
    qint64 maiorEspera = 0;
    const char* bicos[] = {"005", "069", "133", "197"};
    while (trava.elapsed() < 30000) {
        const int antes = Inteiro(leitor, "Select Count(*) From MvAbast");
        Posto.Sim({"abastece", bicos[vendidos++ % 4], "9"});
        QElapsedTimer espera;
        espera.start();
        while (Inteiro(leitor, "Select Count(*) From MvAbast") <= antes && espera.elapsed() < 20000)
            QThread::msleep(50);
        maiorEspera = std::max(maiorEspera, espera.elapsed());
    }
    DesfazTransacao(Retaguarda);
    QDeadlineTimer prazo(20000);
    while (Inteiro(leitor, "Select Count(*) From MvAbast") < vendidos && !prazo.hasExpired())
        QThread::msleep(100);
    const int gravados = Inteiro(leitor, "Select Count(*) From MvAbast");
    ASSERT_TRUE(Posto.Termina(20000));
    std::cout << vendidos << " vendas com a trava, maior espera ate o MvAbast " << maiorEspera << " ms\n"
              << Posto.LogErros().join('\n').toStdString() << "\n";
    EXPECT_EQ(gravados, vendidos);
    // Um tick espera a trava 1 s, sem repetir; com a leitura antes do espelho,
    // uma venda espera no pior caso essa espera e mais um intervalo (~2 s),
    // dentro do prazo de 5 s da venda.
    EXPECT_LT(maiorEspera, 5000);
    EXPECT_LE(MaximoDeCaixas(Posto.SaidaDoPrograma()), 1);
    // Um episodio so: a linha da falha e a da volta.
    EXPECT_EQ(LinhasCom(Posto.LogErros(), "Erro ao tentar gravar status do bico"), 1);
}

} // namespace
