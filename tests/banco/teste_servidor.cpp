// Gateway contra um servidor Firebird em 127.0.0.1 ("host:/caminho"), como o
// posto que divide o banco com a retaguarda.
#include "tests/banco/apoio_banco.h"
#include "tests/suporte/BancoTeste.h"
#include "common/Regional.h"

#include <QDir>
#include <QFile>

namespace {

class Servidor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "nenhum servidor Firebird ouvindo em 127.0.0.1:3050";
        ASSERT_TRUE(Pasta.isValid());
        // O servidor pode rodar com outro usuario: pasta e arquivo abertos a todos.
        QFile::setPermissions(Pasta.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        Remoto = "localhost:" + BancoTeste::CriaBanco(Pasta.path(), true);
        BancoTeste::ExecutaSql(Remoto, QString::fromLatin1(SqlTabelaTipos));
        ConectaArquivo(A, Remoto, "SYSDBA", BancoTeste::SenhaServidor());
        ConectaArquivo(B, Remoto, "SYSDBA", BancoTeste::SenhaServidor());
    }
    int Conta(TConexao& cn) { return ValorPor(cn, "SELECT COUNT(*) FROM TIPOS").toInt(); }
    void Insere(TConexao& cn, int id, const QString& texto) {
        TConsulta q(&cn);
        q.DefineSQL("INSERT INTO TIPOS (ID, TEXTO, DATA) VALUES (:PId, :PTexto, :PData)");
        q.ParamByName("PId") = id;
        q.ParamByName("PTexto") = texto;
        q.ParamByName("PData") = QString("05.03.2024 14:07:09");
        EXPECT_EQ(q.ExecSQL(), 1);
    }
    QTemporaryDir Pasta{QDir::tempPath() + "/frentix-servidor-XXXXXX"};
    QString Remoto;
    TConexao A{QStringLiteral("A")};
    TConexao B{QStringLiteral("B")};
};

TEST_F(Servidor, SegundaConexaoVeConfirmacaoNaHoraENaoVeOPendente) {
    IniciaTransacao(B);
    EXPECT_EQ(Conta(B), 0);

    IniciaTransacao(A);
    Insere(A, 1, QString("Descrição ÇÃO"));
    EXPECT_EQ(Conta(A), 1);
    EXPECT_EQ(Conta(B), 0); // pendente em A: invisivel, sem esperar a trava
    ConfirmaTransacao(A);
    EXPECT_EQ(Conta(B), 1); // read committed: a transacao aberta de B ja ve
    ConfirmaTransacao(B);

    // Comando fora de transacao confirma sozinho.
    Insere(A, 2, QString("Avulso"));
    EXPECT_FALSE(A.EmTransacao());
    EXPECT_EQ(Conta(B), 2);

    // Rollback em A nao chega a B.
    IniciaTransacao(A);
    Insere(A, 3, QString("Desfeito"));
    DesfazTransacao(A);
    EXPECT_EQ(Conta(B), 2);

    TConsulta q(&B);
    q.DefineSQL("SELECT TEXTO, DATA FROM TIPOS WHERE ID = :PId");
    q.ParamByName("PId") = 1;
    q.Abre();
    EXPECT_EQ(q.FieldByName("texto").AsString(), QString("Descrição ÇÃO"));
    EXPECT_EQ(q.FieldByName("data").AsDateTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));

    A.Desconecta();
    B.Desconecta();
    // Conferido de fora pelo mesmo servidor: gravado em WIN1252 (um byte por letra).
    EXPECT_EQ(BancoTeste::ValorSql(Remoto, "SELECT COUNT(*) AS F FROM TIPOS"), "2");
    EXPECT_EQ(BancoTeste::ValorSql(Remoto, "SELECT OCTET_LENGTH(TEXTO) AS F FROM TIPOS WHERE ID = 1"), "13");
}

TEST_F(Servidor, IniciaTransacaoNaoAninhaVistoDeOutraConexao) {
    IniciaTransacao(A);
    Insere(A, 1, QString("primeiro"));
    IniciaTransacao(A); // ja ha uma: nao abre outra
    Insere(A, 2, QString("segundo"));
    EXPECT_EQ(Conta(B), 0);
    ConfirmaTransacao(A); // a unica transacao acaba aqui, com as duas linhas
    EXPECT_FALSE(A.EmTransacao());
    EXPECT_EQ(Conta(B), 2);
    ConfirmaTransacao(A); // nada a confirmar
    DesfazTransacao(A);   // nem a desfazer
    EXPECT_EQ(Conta(B), 2);
}

TEST_F(Servidor, SenhaErradaLevantaEBancoComTextoDoFirebird) {
    TConexao c;
    c.DefineParam("Database", Remoto);
    c.DefineParam("User_Name", "SYSDBA");
    c.DefineParam("Password", BancoTeste::SenhaServidor() + "x");
    try {
        c.Conecta();
        FAIL() << "conectou com senha errada";
    } catch (const EBanco& e) {
        EXPECT_TRUE(e.Mensagem.contains("user name and password", Qt::CaseInsensitive))
            << e.Mensagem.toStdString();
    }
    EXPECT_FALSE(c.Conectado());
}

} // namespace
