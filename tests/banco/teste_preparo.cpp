// Comando preparado guardado na consulta e selects fora de transacao.
#include "tests/banco/apoio_banco.h"

#include <optional>

namespace {

// Adds a second connection to the same database file, so a test can tell what Cn has really
// committed from what only Cn can see.
class Preparo : public BancoFixture {
protected:
    void SetUp() override {
        BancoFixture::SetUp();
        ConectaArquivo(Outra, Arquivo);
    }
    // Through Outra, rows still pending in Cn are not counted; through Cn they are.
    int ContaPor(TConexao& cn) { return ValorPor(cn, "SELECT COUNT(*) FROM TIPOS").toInt(); }
    // Transacoes abertas agora pela conexao cn, vistas de Outra.
    int TransacoesAbertasDe(TConexao& cn) {
        // The id has to be read on cn itself, while the count runs on Outra so that the counting
        // query's own transaction is left out. The select on cn must have ended its transaction by
        // then, or it would show up in the result.
        const qlonglong id = ValorPor(cn, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE").toLongLong();
        return ValorPor(Outra,
                        QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = %1")
                            .arg(id))
            .toInt();
    }
    TConexao Outra{QStringLiteral("Outra")};
};

// Valores de tipos diferentes para o mesmo parametro, em sequencia, no mesmo
// comando: cada execucao monta a entrada com o que chegou.
struct Gravacao {
    const char* Nome;
    int Id;
    QVariant Texto;
    QVariant Dinheiro;
    QVariant Esperado; // DINHEIRO lido de volta
};

// The rows switch DINHEIRO between integer, text, null and real, so a type or null flag kept from
// the previous execution would give a wrong value. The text 2,5 must be stored as the number 2.5.
const Gravacao Gravacoes[] = {
    {"Inteiros", 1, QStringLiteral("um"), 10, 10.0},
    {"TextoNumerico", 2, QStringLiteral("dois mais longo"), QStringLiteral("2,5"), 2.5},
    {"Nulos", 3, QVariant(), QVariant(), QVariant()},
    {"Real", 4, QStringLiteral("quatro"), 4.25, 4.25},
    {"TextoVazio", 5, QString(""), 0, 0.0},
    {"DeNovoInteiro", 6, QStringLiteral("seis"), 6, 6.0},
};

TEST_F(Preparo, MesmaConsultaComParametrosQueMudamGravaELeCerto) {
    TConsulta ins(&Cn);
    ins.DefineSQL("INSERT INTO TIPOS (ID, TEXTO, DINHEIRO) VALUES (:PId, :PTexto, :PDinheiro)");
    for (const Gravacao& g : Gravacoes) {
        SCOPED_TRACE(g.Nome);
        ins.ParamByName("PId") = g.Id;
        ins.ParamByName("PTexto") = g.Texto;
        ins.ParamByName("PDinheiro") = g.Dinheiro;
        EXPECT_EQ(ins.ExecSQL(), 1);
    }
    // No transaction was started here, so finding the six rows from Outra proves that the inserts
    // were committed by themselves.
    EXPECT_EQ(ContaPor(Outra), int(std::size(Gravacoes)));

    TConsulta sel(&Cn);
    sel.DefineSQL("SELECT TEXTO, DINHEIRO FROM TIPOS WHERE ID = :PId");
    // Duas voltas em ordem inversa: o comando guardado nao prende o resultado anterior.
    for (int volta = 0; volta < 2; ++volta) {
        // The index is a signed int because the loop ends at -1; with the unsigned result of
        // std::size the test i >= 0 would always hold.
        for (int i = int(std::size(Gravacoes)) - 1; i >= 0; --i) {
            const Gravacao& g = Gravacoes[i];
            SCOPED_TRACE(g.Nome);
            // The key goes as an integer in the first pass and as text in the second; both must
            // find the same row.
            sel.ParamByName("PId") = volta == 0 ? QVariant(g.Id) : QVariant(QString::number(g.Id));
            sel.Abre();
            ASSERT_EQ(sel.QuantidadeLinhas(), 1);
            EXPECT_TRUE(MesmoValor(sel.FieldByName("TEXTO").Valor,
                                   g.Texto.isNull() ? QVariant() : QVariant(g.Texto.toString())));
            EXPECT_TRUE(MesmoValor(sel.FieldByName("DINHEIRO").Valor, g.Esperado));
        }
    }
    // The stored ids go from 1 to 6, so nothing matches and the row of the previous execution must
    // not remain.
    sel.ParamByName("PId") = 99;
    sel.Abre();
    EXPECT_TRUE(sel.Vazia());
}

TEST_F(Preparo, NovoTextoRodaONovoComando) {
    Cn.ExecutaDireto("INSERT INTO TIPOS (ID, TEXTO, INTEIRO) VALUES (1, 'a', 7)");
    TConsulta q(&Cn);
    q.DefineSQL("SELECT TEXTO FROM TIPOS WHERE ID = :PId");
    q.ParamByName("PId") = 1;
    q.Abre();
    EXPECT_EQ(q.NomesDosCampos(), QStringList{"TEXTO"});
    EXPECT_EQ(q.FieldByName("TEXTO").AsString(), "a");

    // O mesmo texto de novo continua valendo, com o valor do parametro mantido.
    q.DefineSQL("SELECT TEXTO FROM TIPOS WHERE ID = :PId");
    q.Abre();
    EXPECT_EQ(q.FieldByName("TEXTO").AsString(), "a");

    // PId is not assigned again, so its value 1 must survive the change of text, while PSoma is
    // new: SOMA is 1 + 10 = 11.
    q.DefineSQL("SELECT INTEIRO, ID + CAST(:PSoma AS INTEGER) AS SOMA FROM TIPOS WHERE ID = :PId");
    q.ParamByName("PSoma") = 10;
    q.Abre();
    // The extra parentheses keep the preprocessor from splitting the macro arguments at the comma
    // inside the braces.
    EXPECT_EQ(q.NomesDosCampos(), (QStringList{"INTEIRO", "SOMA"}));
    EXPECT_EQ(q.FieldByName("INTEIRO").AsInteger(), 7);
    EXPECT_EQ(q.FieldByName("SOMA").AsInteger(), 11);

    // Texto que o servidor recusa, e depois um bom na mesma consulta.
    q.DefineSQL("SELECT NADA FROM TIPOS");
    EXPECT_THROW(q.Abre(), EBanco);
    // The second attempt must fail too: a refused text may not be kept as if it were prepared.
    EXPECT_THROW(q.Abre(), EBanco);
    q.DefineSQL("UPDATE TIPOS SET INTEIRO = :PValor WHERE ID = 1");
    q.ParamByName("PValor") = 8;
    EXPECT_EQ(q.ExecSQL(), 1);
    EXPECT_EQ(ValorPor(Outra, "SELECT INTEIRO FROM TIPOS WHERE ID = 1").toInt(), 8);
}

TEST_F(Preparo, ErroDoServidorNaoEstragaOComandoGuardado) {
    TConsulta ins(&Cn);
    ins.DefineSQL("INSERT INTO TIPOS (ID) VALUES (:PId)");
    ins.ParamByName("PId") = 1;
    ins.ExecSQL();
    EXPECT_THROW(ins.ExecSQL(), EBanco); // chave repetida
    // A transaction left open by the failed insert would take in the next one, and Outra would
    // then not see it.
    EXPECT_FALSE(Cn.EmTransacao());
    ins.ParamByName("PId") = 2;
    EXPECT_EQ(ins.ExecSQL(), 1);
    EXPECT_EQ(ContaPor(Outra), 2);
}

// Reconectar, trocar de conexao ou perder a conexao antes da consulta.
TEST_F(Preparo, ConsultaContinuaValendoDepoisDeReconectar) {
    Cn.ExecutaDireto("INSERT INTO TIPOS (ID) VALUES (1)");
    TConsulta q(&Cn);
    q.DefineSQL("SELECT COUNT(*) AS N FROM TIPOS WHERE ID >= :PMin");
    q.ParamByName("PMin") = 0;
    q.Abre();
    EXPECT_EQ(q.FieldByName("N").AsInteger(), 1);

    // Two turns, so that the query also survives losing a connection that it had already recovered
    // once.
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        Cn.Desconecta();
        EXPECT_THROW(q.Abre(), EFrentix);
        // Inserted while Cn is down, so the reopened query must fetch new data. Ids 10 and 11 join
        // row 1, giving counts of 2 and 3.
        Outra.ExecutaDireto(QStringLiteral("INSERT INTO TIPOS (ID) VALUES (%1)").arg(10 + vez));
        ConectaArquivo(Cn, Arquivo);
        q.Abre();
        EXPECT_EQ(q.FieldByName("N").AsInteger(), 2 + vez);
    }

    // Trocada a conexao, o comando roda na nova (que ve a propria transacao).
    IniciaTransacao(Outra);
    Outra.ExecutaDireto("INSERT INTO TIPOS (ID) VALUES (50)");
    // Outra sees the three committed rows plus its pending 50, hence 4; after the rollback Cn sees
    // 3.
    q.DefineConexao(&Outra);
    q.Abre();
    EXPECT_EQ(q.FieldByName("N").AsInteger(), 4);
    DesfazTransacao(Outra);
    q.DefineConexao(&Cn);
    q.Abre();
    EXPECT_EQ(q.FieldByName("N").AsInteger(), 3);
}

TEST_F(Preparo, ConexaoDestruidaAntesDaConsulta) {
    // The optional lets the query be built inside the block, with curta, and outlive it.
    std::optional<TConsulta> q;
    {
        TConexao curta(QStringLiteral("Curta"));
        ConectaArquivo(curta, Arquivo);
        q.emplace(&curta);
        q->DefineSQL("SELECT COUNT(*) AS N FROM TIPOS");
        q->Abre();
        EXPECT_EQ(q->FieldByName("N").AsInteger(), 0);
    }
    // O comando foi solto com a conexao; a consulta pode mudar de conexao.
    q->DefineConexao(&Cn);
    Cn.ExecutaDireto("INSERT INTO TIPOS (ID) VALUES (1)");
    q->Abre();
    EXPECT_EQ(q->FieldByName("N").AsInteger(), 1);
    q.reset();
    EXPECT_EQ(ContaPor(Cn), 1);
}

// Selects fora de transacao: somente leitura read committed; dentro de uma
// transacao, a da conexao.
struct ModoDaTransacao {
    const char* Nome;
    bool EmTransacao;
    int SomenteLeitura;
};

// Preparo already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TransacaoDoSelect : public Preparo, public ::testing::WithParamInterface<ModoDaTransacao> {};

TEST_P(TransacaoDoSelect, SelectRodaNaTransacaoCerta) {
    const ModoDaTransacao& m = GetParam();
    if (m.EmTransacao)
        IniciaTransacao(Cn);
    TConsulta q(&Cn);
    q.DefineSQL("SELECT MON$READ_ONLY AS RO, MON$ISOLATION_MODE AS ISO FROM MON$TRANSACTIONS "
                "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION AND MON$STATE = :PEstado");
    q.ParamByName("PEstado") = 1; // ativa
    for (int vez = 0; vez < 3; ++vez) {
        q.Abre();
        ASSERT_EQ(q.QuantidadeLinhas(), 1);
        EXPECT_EQ(q.FieldByName("RO").AsInteger(), m.SomenteLeitura);
        EXPECT_EQ(q.FieldByName("ISO").AsInteger(), 2); // read committed com versoes de registro
    }
    EXPECT_EQ(Cn.EmTransacao(), m.EmTransacao);
    // Inside a transaction the count stays 1, so the selects joined it instead of opening their
    // own; outside, their transactions have ended by now.
    EXPECT_EQ(TransacoesAbertasDe(Cn), m.EmTransacao ? 1 : 0);
    if (m.EmTransacao)
        ConfirmaTransacao(Cn);
    EXPECT_EQ(TransacoesAbertasDe(Cn), 0);
}

const ModoDaTransacao Modos[] = {
    {"ForaDeTransacao", false, 1},
    {"DentroDeTransacao", true, 0},
};

INSTANTIATE_TEST_SUITE_P(Modos, TransacaoDoSelect, ::testing::ValuesIn(Modos),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(Preparo, SelectForaDeTransacaoVeOQueOutraConfirmou) {
    TConsulta q(&Cn);
    q.DefineSQL("SELECT ID FROM TIPOS ORDER BY ID");
    q.Abre();
    EXPECT_TRUE(q.Vazia());
    for (int id = 1; id <= 3; ++id) {
        IniciaTransacao(Outra);
        Outra.ExecutaDireto(QStringLiteral("INSERT INTO TIPOS (ID) VALUES (%1)").arg(id));
        q.Abre();
        // Only ids up to id - 1 are committed: in the second turn one row is visible here and two
        // after the commit.
        EXPECT_EQ(q.QuantidadeLinhas(), id - 1); // ainda nao confirmado
        ConfirmaTransacao(Outra);
        q.Abre();
        QList<int> ids;
        for (q.Primeiro(); !q.Eof(); q.Proximo())
            ids << q.FieldByName("ID").AsInteger();
        QList<int> esperados;
        for (int i = 1; i <= id; ++i)
            esperados << i;
        EXPECT_EQ(ids, esperados);
    }
    EXPECT_EQ(TransacoesAbertasDe(Cn), 0);
}

TEST_F(Preparo, ComandoQueGravaForaDeTransacaoConfirmaSozinho) {
    TConsulta ins(&Cn);
    // A propria transacao do insert diz se era somente leitura.
    ins.DefineSQL(
        "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PId, "
        "(SELECT MON$READ_ONLY FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION))");
    for (int id = 1; id <= 3; ++id) {
        ins.ParamByName("PId") = id;
        EXPECT_EQ(ins.ExecSQL(), 1);
        EXPECT_FALSE(Cn.EmTransacao());
        EXPECT_EQ(ContaPor(Outra), id);
    }
    EXPECT_EQ(ValorPor(Outra, "SELECT COUNT(*) FROM TIPOS WHERE INTEIRO = 0").toInt(), 3);
    EXPECT_EQ(TransacoesAbertasDe(Cn), 0);

    // Select com bloqueio tambem precisa de escrita.
    TConsulta trava(&Cn);
    // WITH LOCK needs a transaction that can write, so starting with SELECT is not enough to
    // choose a read-only one.
    trava.DefineSQL("SELECT ID FROM TIPOS WHERE ID = :PId WITH LOCK");
    trava.ParamByName("PId") = 2;
    ASSERT_NO_THROW(trava.Abre());
    EXPECT_EQ(trava.QuantidadeLinhas(), 1);
    // Firebird holds a row lock until its transaction ends, so zero open transactions also means
    // that the lock is gone.
    EXPECT_EQ(TransacoesAbertasDe(Cn), 0);
}

} // namespace
