// O posto volta sozinho depois de uma queda de energia: o programa sobe pelo
// lancador do pacote, ninguem responde caixa nenhuma, e o banco ou a porta do
// concentrador chegam depois dele. Tres vendas esperam no concentrador. Estes
// casos param o servidor Firebird: rodam sozinhos.
#include "tests/ponta/PostoExecutavel.h"
#include "common/Banco.h"
#include "tests/suporte/BancoTeste.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>

namespace {

int LinhasCom(const QStringList& linhas, const QString& trecho) {
    int n = 0;
    for (const QString& l : linhas)
        n += l.contains(trecho) ? 1 : 0;
    return n;
}

// Cada venda uma vez: nenhuma repetida pelo numero do concentrador.
int Distintos(const PostoExecutavel& posto) {
    TConexao cn;
    posto.Conecta(cn);
    return Inteiro(cn, "Select Count(*) From (Select Distinct CodBico, Data, Id From MvAbast)");
}

// Espera as vendas gravadas; devolve o tempo que levou (ou -1 no prazo vencido).
qint64 EsperaGravados(const PostoExecutavel& posto, int quantas, int prazoMs) {
    QElapsedTimer t;
    t.start();
    QDeadlineTimer prazo(prazoMs);
    while (Gravados(posto) < quantas) {
        if (prazo.hasExpired())
            return -1;
        QThread::msleep(200);
    }
    return t.elapsed();
}

// Olha a situacao por um tempo: a ultima linha vista e se alguma foi critica com o trecho.
bool SituacaoCriticaCom(const PostoExecutavel& posto, const QString& trecho, int duranteMs, QString* vista) {
    QDeadlineTimer prazo(duranteMs);
    bool achou = false;
    while (!prazo.hasExpired()) {
        const auto [codigo, linha] = posto.Situacao();
        *vista = QString("%1: %2").arg(codigo).arg(linha);
        achou = achou || (codigo == 2 && linha.startsWith("FRENTIX CRITICAL") && linha.contains(trecho));
        QThread::msleep(2000);
    }
    return achou;
}

class VoltaSozinho : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

TEST_F(VoltaSozinho, BancoQueSobeQuarentaSegundosDepois) {
    GuardaServidor guarda;
    PostoExecutavel posto(true);
    for (const char* bico : {"004", "005", "069"})
        posto.Sim({"abastece", bico, "8"});
    ParaServidor("TERM");
    ASSERT_FALSE(Ouvindo());
    posto.LancaPeloLancador();

    QString vista;
    const bool critica = SituacaoCriticaCom(posto, "aguardando o banco de dados", 40000, &vista);
    EXPECT_TRUE(critica) << "ultima situacao: " << vista.toStdString();
    EXPECT_EQ(posto.Chamadas("InicializaSerial"), 0) << "o concentrador foi chamado antes do banco";
    ASSERT_TRUE(posto.Rodando()) << posto.SaidaDoPrograma().toStdString();

    SobeServidor();
    ASSERT_TRUE(Ouvindo());
    const qint64 ms = EsperaGravados(posto, 3, 90000);
    std::cout << "vendas gravadas " << ms << " ms depois de o servidor aceitar conexoes\n";
    RecordProperty("VendasDepoisDoServidorMs", static_cast<int>(ms));
    ASSERT_GE(ms, 0) << "as vendas nao foram gravadas\n" << posto.SaidaDoPrograma().toStdString();
    // Uma tentativa a cada 7 s: a partida segue sem ninguem responder a pergunta.
    EXPECT_LE(ms, 30000);
    QThread::msleep(3000);
    EXPECT_EQ(Gravados(posto), 3);
    EXPECT_EQ(Distintos(posto), 3);
    EXPECT_EQ(posto.NaFila(), 0);
    const auto [codigo, linha] = posto.Situacao();
    EXPECT_EQ(codigo, 0) << linha.toStdString();
    EXPECT_EQ(LinhasCom(posto.LogErros(), "Conexão com o banco de dados feita na partida depois de"), 1)
        << posto.LogErros().join('\n').toStdString();
    ASSERT_TRUE(posto.Termina(20000));
    // A pergunta apareceu uma vez e fechou sozinha; a captura nao esperou por ela.
    EXPECT_EQ(posto.SaidaDoPrograma().count("caixa aberta (1): Impossível conectar ao banco de dados."), 1)
        << posto.SaidaDoPrograma().toStdString();
}

TEST_F(VoltaSozinho, PortaQueAbreTrintaSegundosDepois) {
    PostoExecutavel posto(true);
    for (const char* bico : {"004", "005", "069"})
        posto.Sim({"abastece", bico, "8"});
    posto.Sim({"porta", "desligada"});
    posto.LancaPeloLancador();

    QString vista;
    const bool critica = SituacaoCriticaCom(
        posto, "aguardando a porta do concentrador (a porta COM1 do concentrador não abriu)", 30000, &vista);
    EXPECT_TRUE(critica) << "ultima situacao: " << vista.toStdString();
    ASSERT_TRUE(posto.Rodando()) << "o programa terminou com a porta fechada\n"
                                 << posto.SaidaDoPrograma().toStdString();
    EXPECT_GE(posto.Chamadas("InicializaSerial"), 3);
    EXPECT_EQ(Gravados(posto), 0);
    EXPECT_EQ(LinhasCom(posto.LogErros(), "A porta COM1 do concentrador não abriu"), 1)
        << posto.LogErros().join('\n').toStdString();

    posto.Sim({"porta", "ligada"});
    const qint64 ms = EsperaGravados(posto, 3, 90000);
    std::cout << "vendas gravadas " << ms << " ms depois de a porta abrir\n";
    RecordProperty("VendasDepoisDaPortaMs", static_cast<int>(ms));
    ASSERT_GE(ms, 0) << "as vendas nao foram gravadas\n" << posto.SaidaDoPrograma().toStdString();
    // Uma tentativa a cada 10 s.
    EXPECT_LE(ms, 30000);
    QThread::msleep(3000);
    EXPECT_EQ(Gravados(posto), 3);
    EXPECT_EQ(Distintos(posto), 3);
    const QStringList erros = posto.LogErros();
    EXPECT_EQ(LinhasCom(erros, "A porta COM1 do concentrador não abriu"), 1)
        << erros.join('\n').toStdString();
    EXPECT_EQ(LinhasCom(erros, "A porta COM1 do concentrador abriu depois de"), 1)
        << erros.join('\n').toStdString();
    EXPECT_EQ(LinhasCom(erros, "Erro na inicialização"), 0) << erros.join('\n').toStdString();
    ASSERT_TRUE(posto.Termina(20000));
}

} // namespace
