// O executavel frentix num banco de servidor Firebird (localhost), dividido
// com a retaguarda: uma segunda conexao deste processo le o MvAbast e muda
// precos e status dos bicos em transacoes que ficam abertas por um momento,
// enquanto o programa captura com o espelho de status ligado.
#include "tests/ponta/PostoExecutavel.h"
#include "tests/suporte/MotorTeste.h"
#include "common/Banco.h"
#include "common/Erro.h"
#include "tests/suporte/BancoTeste.h"
#include "tests/suporte/PostoTeste.h"

#include <QDeadlineTimer>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

struct Resultado {
    int Vendidos = 0;
    QList<int> Ids; // MvAbast em ordem de Id
    int IdsDistintos = 0;
    int LinhasDoLog = 0;
    QStringList LogErros;
    int ConflitosDaRetaguarda = 0;
    int TransacoesDaRetaguarda = 0;
    QString Saida;
};

// Cada volta: um abastecimento no simulador e uma transacao da retaguarda que
// muda o preco de um bico e o status de outro, le o MvAbast e so confirma
// 1,5 s depois (mais que um intervalo do timer do programa).
Resultado RodaComRetaguarda() {
    Resultado r;
    PostoExecutavel posto(true);
    posto.Inicia();
    TConexao retaguarda;
    posto.Conecta(retaguarda);

    const char* bicos[] = {"004", "005", "068", "069", "132", "133", "196", "197"};
    const char* codigos[] = {"01", "05", "02", "06", "03", "07", "04", "08"};
    const int voltas = 8;
    for (int i = 0; i < voltas; ++i) {
        posto.Sim({"abastece", bicos[i], QString::number(5 + i)});
        ++r.Vendidos;
        ++r.TransacoesDaRetaguarda;
        try {
            IniciaTransacao(retaguarda);
            TConsulta preco(&retaguarda);
            preco.DefineSQL("UPDATE BOMBAS SET PRECOVENDA = PRECOVENDA + 0.01 WHERE CODBICO = :PCodBico");
            preco.ParamByName("PCodBico") = QString(codigos[i]);
            preco.ExecSQL();
            TConsulta status(&retaguarda);
            status.DefineSQL("UPDATE BOMBAS SET STATUSBICO = 'E' WHERE CODBICO = :PCodBico");
            status.ParamByName("PCodBico") = QString(codigos[(i + 3) % 8]);
            status.ExecSQL();
            Inteiro(retaguarda, "Select Count(*) From MvAbast");
            QThread::msleep(1500);
            ConfirmaTransacao(retaguarda);
        } catch (const EBanco& e) {
            // A retaguarda esbarrou no espelho do programa: desiste desta volta.
            ++r.ConflitosDaRetaguarda;
            if (retaguarda.EmTransacao())
                DesfazTransacao(retaguarda);
        }
    }

    QDeadlineTimer prazo(60000);
    while (Inteiro(retaguarda, "Select Count(*) From MvAbast") < r.Vendidos && !prazo.hasExpired())
        QThread::msleep(100);
    posto.EsperaFimDeTick(voltas + 1, 20000);
    if (!posto.Termina(20000))
        posto.Mata();

    TConsulta q(&retaguarda);
    q.DefineSQL("Select Id From MvAbast Order By Id");
    q.Abre();
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        r.Ids << q.FieldByName("Id").AsInteger();
    r.IdsDistintos = Inteiro(retaguarda, "Select Count(Distinct Id) From MvAbast");
    r.LinhasDoLog = posto.LinhasDoLog().size();
    r.LogErros = posto.LogErros();
    r.Saida = posto.SaidaDoPrograma();
    return r;
}

class ServidorComRetaguarda : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

TEST_F(ServidorComRetaguarda, NadaPerdidoNemDuplicado) {
    const Resultado r = RodaComRetaguarda();
    QList<int> esperados;
    for (int i = 1; i <= r.Vendidos; ++i)
        esperados << i;
    EXPECT_EQ(r.Ids, esperados);
    EXPECT_EQ(r.IdsDistintos, r.Vendidos);
    EXPECT_EQ(r.LinhasDoLog, r.Vendidos);
    RecordProperty("ConflitosDaRetaguarda", r.ConflitosDaRetaguarda);
    std::cout << "retaguarda: " << r.ConflitosDaRetaguarda << " conflitos em " << r.TransacoesDaRetaguarda
              << " transacoes\nlog de erros do programa (" << r.LogErros.size() << " linhas):\n"
              << r.LogErros.join('\n').toStdString() << "\n";
}

// O espelho de status grava os mesmos bicos que a retaguarda muda: nenhum
// conflito pode chegar ao log de erros nem ao relatorio geral.
TEST_F(ServidorComRetaguarda, EspelhoNaoEsbarraNaRetaguarda) {
    const Resultado r = RodaComRetaguarda();
    EXPECT_EQ(r.Ids.size(), r.Vendidos);
    EXPECT_TRUE(r.LogErros.isEmpty()) << r.LogErros.size() << " linhas:\n"
                                      << r.LogErros.join('\n').toStdString();
}

// O mesmo encontro no proprio processo, para ver a mensagem: a retaguarda
// (outra thread, outra conexao) segura a linha do bico 068 numa transacao e
// confirma 1,5 s depois; o espelho espera a trava 1 s, segue sem erro, e o
// tick seguinte grava a letra sem nada no log de erros.
TEST_F(ServidorComRetaguarda, EspelhoEsperaATransacaoDaRetaguarda) {
    PostoTeste posto;
    TMotorTeste nucleo;
    nucleo.Cn.DefineParam("Database", "localhost:" + posto.Banco);
    nucleo.Cn.DefineParam("User_Name", "SYSDBA");
    nucleo.Cn.DefineParam("Password", BancoTeste::SenhaServidor());
    nucleo.Cn.Conecta();
    nucleo.IniciaDriver();
    posto.Sim({"status", "1", "P"});

    std::promise<void> travou;
    std::thread retaguarda([&] {
        TConexao cn;
        cn.DefineParam("Database", "localhost:" + posto.Banco);
        cn.DefineParam("User_Name", "SYSDBA");
        cn.DefineParam("Password", BancoTeste::SenhaServidor());
        cn.Conecta();
        IniciaTransacao(cn);
        cn.ExecutaDireto("UPDATE BOMBAS SET PRECOVENDA = 6.099 WHERE CODCONCENTRADOR = '068'");
        travou.set_value();
        QThread::msleep(1500);
        ConfirmaTransacao(cn);
    });
    travou.get_future().wait();
    QString erro;
    try {
        nucleo.AtualizaStatusBicos();
        retaguarda.join();
        nucleo.AtualizaStatusBicos();
    } catch (const std::exception& e) {
        erro = TextoDoErro(e);
    }
    if (retaguarda.joinable())
        retaguarda.join();
    EXPECT_TRUE(erro.isEmpty()) << erro.toStdString();
    EXPECT_TRUE(posto.LinhasDoArquivo("LogErroConcentrador").isEmpty())
        << posto.LinhasDoArquivo("LogErroConcentrador").join('\n').toStdString();
    TConsulta q(&nucleo.Cn);
    q.DefineSQL("Select StatusBico, PrecoVenda From Bombas Where CodConcentrador = '068'");
    q.Abre();
    EXPECT_EQ(q.FieldByName("StatusBico").AsString().toStdString(), "P");
    EXPECT_EQ(q.FieldByName("PrecoVenda").AsFloat(), 6.099);
}

} // namespace
