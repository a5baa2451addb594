// Gateway do banco contra o motor Firebird embarcado, num banco novo por caso.
#include "tests/banco/apoio_banco.h"
#include "tests/suporte/BancoTeste.h"
#include "common/Regional.h"

#include <QDateTime>

namespace {

// ---------------------------------------------------------------------------
// Cada tipo de valor gravado por parametro e lido de volta; a conferencia de
// fora (isql) pega erros que se anulariam ida e volta pelo proprio gateway.
struct CasoLigacao {
    const char* nome;
    // Joined into the SQL text, since a column name can't be a parameter; it must be a column of
    // TIPOS.
    const char* coluna;
    QVariant valor;
    // An invalid QVariant here means that NULL is expected, and the test derives the IsNull check
    // from it.
    QVariant esperado;
    const char* exprFora; // expressao sobre a linha ID = 1, lida pelo isql
    const char* valorFora;
};

const QString Acentos20 = QString(20, QChar(0x00C7)); // "Ç" x 20: 40 bytes em UTF-8, 20 em WIN1252

const CasoLigacao CasosLigacao[] = {
    {"texto_de_qstring", "TEXTO", QString("Bomba 01"), QString("Bomba 01"), "TEXTO", "Bomba 01"},
    {"texto_vazio_nao_e_nulo", "TEXTO", QString(""), QString(""),
     "CASE WHEN TEXTO IS NULL THEN 'nulo' ELSE 'vazio' || CHAR_LENGTH(TEXTO) END", "vazio0"},
    {"texto_nulo", "TEXTO", QVariant(), QVariant(), "CASE WHEN TEXTO IS NULL THEN 'nulo' ELSE 'valor' END",
     "nulo"},
    {"texto_de_inteiro", "TEXTO", 68, QString("68"), "TEXTO", "68"},
    {"texto_de_real_com_separador_regional", "TEXTO", 5.799, QString("5,799"), "TEXTO", "5,799"},
    {"texto_de_qtime", "TEXTO", QTime(7, 5, 3), QString("07:05:03"), "TEXTO", "07:05:03"},
    {"texto_acentuado_win1252", "TEXTO", QString("Descrição ÇÃO"), QString("Descrição ÇÃO"),
     "OCTET_LENGTH(TEXTO)", "13"},
    {"texto_20_acentos_cabe_em_varchar_20", "TEXTO", Acentos20, Acentos20, "OCTET_LENGTH(TEXTO)", "20"},
    {"fixo_completa_com_brancos", "FIXO", QString("AB"), QString("AB    "), "'[' || FIXO || ']'", "[AB    ]"},
    {"fixo_acentuado_em_caracteres", "FIXO", QString("ÇÃO"), QString("ÇÃO   "), "OCTET_LENGTH(FIXO)", "6"},
    {"curto_de_int", "CURTO", 7, qlonglong(7), "CURTO", "7"},
    {"inteiro_de_qlonglong", "INTEIRO", qlonglong(-123456), qlonglong(-123456), "INTEIRO", "-123456"},
    {"inteiro_de_texto", "INTEIRO", QString("42"), qlonglong(42), "INTEIRO", "42"},
    {"inteiro_de_real_arredonda", "INTEIRO", 2.6, qlonglong(3), "INTEIRO", "3"},
    {"inteiro_nulo", "INTEIRO", QVariant(), QVariant(),
     "CASE WHEN INTEIRO IS NULL THEN 'nulo' ELSE 'valor' END", "nulo"},
    {"numerico_de_real_arredonda_centavos", "DINHEIRO", 5.799, 5.8, "CAST(DINHEIRO * 100 AS INTEGER)", "580"},
    {"numerico_de_inteiro", "DINHEIRO", 10, 10.0, "CAST(DINHEIRO * 100 AS INTEGER)", "1000"},
    {"numerico_de_texto_com_virgula", "DINHEIRO", QString("1234,56"), 1234.56,
     "CAST(DINHEIRO * 100 AS INTEGER)", "123456"},
    {"numerico_smallint_escala_1", "PEQUENO", 12.34, 12.3, "CAST(PEQUENO * 10 AS INTEGER)", "123"},
    {"double_de_real", "VALOR", 3.14159, 3.14159, "CAST(VALOR * 100000 AS INTEGER)", "314159"},
    {"double_de_texto_com_virgula", "VALOR", QString("0,5"), 0.5, "CAST(VALOR * 10 AS INTEGER)", "5"},
    {"double_de_inteiro", "VALOR", qlonglong(15000), 15000.0, "CAST(VALOR AS INTEGER)", "15000"},
    {"float_de_real", "FLUTUA", 0.25, 0.25, "CAST(FLUTUA * 100 AS INTEGER)", "25"},
    {"data_de_qdate", "DATA", QDate(2024, 2, 29), QDateTime(QDate(2024, 2, 29), QTime(0, 0)),
     "EXTRACT(DAY FROM DATA) || '/' || EXTRACT(MONTH FROM DATA) || ' ' || EXTRACT(HOUR FROM DATA)", "29/2 0"},
    {"data_de_qdatetime_guarda_hora", "DATA", QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)),
     QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)),
     "EXTRACT(HOUR FROM DATA) || ':' || EXTRACT(MINUTE FROM DATA) || ':' || CAST(EXTRACT(SECOND FROM DATA) "
     "AS INTEGER)",
     "23:59:58"},
    {"data_de_texto_com_pontos", "DATA", QString("05.03.2024"), QDateTime(QDate(2024, 3, 5), QTime(0, 0)),
     "EXTRACT(DAY FROM DATA) || '/' || EXTRACT(MONTH FROM DATA)", "5/3"},
    {"data_de_texto_com_barras_dia_primeiro", "DATA", QString("05/03/2024"),
     QDateTime(QDate(2024, 3, 5), QTime(0, 0)), "EXTRACT(DAY FROM DATA) || '/' || EXTRACT(MONTH FROM DATA)",
     "5/3"},
    {"data_de_texto_com_hora", "DATA", QString("05/03/2024 14:07:09"),
     QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
     "EXTRACT(HOUR FROM DATA) || ':' || EXTRACT(MINUTE FROM DATA)", "14:7"},
    {"data_nula", "DATA", QVariant(), QVariant(), "CASE WHEN DATA IS NULL THEN 'nulo' ELSE 'valor' END",
     "nulo"},
    {"blob_texto", "NOTA", QString("Observação do turno"), QString("Observação do turno"),
     "OCTET_LENGTH(NOTA)", "19"},
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const CasoLigacao& c, std::ostream* os) {
    *os << c.nome;
}

// The fixture runs again for each parameter, so every case may insert ID 1 without meeting a row
// from another.
class Ligacao : public BancoFixture, public ::testing::WithParamInterface<CasoLigacao> {};

TEST_P(Ligacao, GravaPorParametroELeDeVolta) {
    const CasoLigacao& c = GetParam();
    TConsulta ins(&Cn);
    ins.DefineSQL(QStringLiteral("INSERT INTO TIPOS (ID, %1) VALUES (:PId, :PValor)").arg(c.coluna));
    ins.ParamByName("PId") = 1;
    ins.ParamByName("PValor") = c.valor;
    // One affected row is expected, which also shows that the INSERT ran rather than being
    // silently skipped.
    EXPECT_EQ(ins.ExecSQL(), 1);

    TConsulta sel(&Cn);
    sel.DefineSQL(QStringLiteral("SELECT %1 FROM TIPOS WHERE ID = :PId").arg(c.coluna));
    sel.ParamByName("PId") = 1;
    sel.Abre();
    ASSERT_EQ(sel.QuantidadeLinhas(), 1);
    const TCampo campo = sel.FieldByName(QString::fromLatin1(c.coluna));
    // The type must match as well: the text "42" bound to INTEIRO has to come back as qlonglong
    // 42.
    EXPECT_TRUE(MesmoValor(campo.Valor, c.esperado));
    EXPECT_EQ(campo.IsNull(), !c.esperado.isValid());

    // The embedded engine holds the file while connected, so it is released before isql opens it
    // from outside.
    Cn.Desconecta();
    EXPECT_EQ(BancoTeste::ValorSql(Arquivo,
                                   QStringLiteral("SELECT %1 AS F FROM TIPOS WHERE ID = 1").arg(c.exprFora)),
              QString::fromUtf8(c.valorFora));
}

// The case name becomes part of the test name, so it must be unique in the table and use letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Tipos, Ligacao, ::testing::ValuesIn(CasosLigacao),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---------------------------------------------------------------------------
// NULL e texto vazio gravados de fora chegam distintos.
TEST_F(BancoFixture, NuloEVazioGravadosDeForaChegamDistintos) {
    // SetUp left Cn connected; it has to let go of the file for the outside script and connect
    // again afterwards.
    Cn.Desconecta();
    BancoTeste::ExecutaSql(Arquivo, "INSERT INTO TIPOS (ID, TEXTO, INTEIRO) VALUES (1, '', 0);\n"
                                    "INSERT INTO TIPOS (ID, TEXTO, INTEIRO) VALUES (2, NULL, NULL);");
    ConectaArquivo(Cn, Arquivo);
    TConsulta q(&Cn);
    q.DefineSQL("SELECT ID, TEXTO, INTEIRO FROM TIPOS ORDER BY ID");
    q.Abre();
    ASSERT_EQ(q.QuantidadeLinhas(), 2);
    EXPECT_FALSE(q.FieldByName("TEXTO").IsNull());
    // MesmoValor would reject NULL here, while a plain text comparison could not tell it from an
    // empty string.
    EXPECT_TRUE(MesmoValor(q.FieldByName("TEXTO").Valor, QString("")));
    EXPECT_FALSE(q.FieldByName("INTEIRO").IsNull());
    EXPECT_EQ(q.FieldByName("INTEIRO").AsInteger(), 0);
    q.Proximo();
    EXPECT_TRUE(q.FieldByName("TEXTO").IsNull());
    EXPECT_EQ(q.FieldByName("TEXTO").AsString(), QString());
    EXPECT_TRUE(q.FieldByName("INTEIRO").IsNull());
    // AsInteger gives 0 for NULL just as it does for the real 0 of the first row, so IsNull is
    // what separates them.
    EXPECT_EQ(q.FieldByName("INTEIRO").AsInteger(), 0);
}

// Texto com letras acentuadas gravado de fora em WIN1252 chega como QString certa.
TEST_F(BancoFixture, TextoWin1252GravadoDeForaChegaAcentuado) {
    Cn.Desconecta();
    // Bytes WIN1252 explicitos: C7 = Ç, C3 = Ã, E7 = ç, E3 = ã.
    BancoTeste::ExecutaSql(Arquivo,
                           "INSERT INTO TIPOS (ID, TEXTO, FIXO) VALUES (1, 'Descri' || ASCII_CHAR(231) || "
                           "ASCII_CHAR(227) || 'o', ASCII_CHAR(199) || ASCII_CHAR(195) || 'O');");
    ConectaArquivo(Cn, Arquivo);
    TConsulta q(&Cn);
    q.DefineSQL("SELECT TEXTO, FIXO FROM TIPOS WHERE TEXTO = :PTexto");
    // Filtering by the accented text tests the way in too: the row is found only if the parameter
    // matches the bytes E7 and E3 written from outside.
    q.ParamByName("PTexto") = QString("Descrição");
    q.Abre();
    ASSERT_EQ(q.QuantidadeLinhas(), 1);
    EXPECT_EQ(q.FieldByName("TEXTO").AsString(), QString("Descrição"));
    // FIXO is CHAR(6), so three letters come back with three blanks, counted in characters and not
    // in UTF-8 bytes.
    EXPECT_EQ(q.FieldByName("FIXO").AsString(), QString("ÇÃO   "));
}

// ---------------------------------------------------------------------------
// Parametros nomeados: o que conta como nome e o que fica no texto.
struct CasoTexto {
    const char* nome;
    const char* sql;
    // Expected parameters in order of first appearance, with the spelling of that first
    // appearance.
    QStringList nomes;
    QVariant valor;   // dado a todos os parametros
    QString esperado; // coluna T da unica linha
};

// The name PNao appears just where it must not count: in literals, in double quotes and in
// comments. Those statements also carry a real :PUm, so a scanner that stopped too early or
// skipped too far would lose it. In dialect 1 double quotes delimit a string, which is why
// "x:PNao" is a value. The spellings :PVal, :pval and :PVAL make one parameter, and with "x" the
// result is x-x-x.
const CasoTexto CasosTexto[] = {
    {"dois_pontos_em_literal", "SELECT ':PNao' AS T FROM RDB$DATABASE WHERE 1 = :PUm", {"PUm"}, 1, ":PNao"},
    {"hora_em_literal", "SELECT '12:30:00' AS T FROM RDB$DATABASE WHERE :PUm = 1", {"PUm"}, 1, "12:30:00"},
    {"aspas_dobradas_no_literal",
     "SELECT 'it''s :PNao' AS T FROM RDB$DATABASE WHERE 1 = :PUm",
     {"PUm"},
     1,
     "it's :PNao"},
    {"entre_aspas_duplas", "SELECT \"x:PNao\" AS T FROM RDB$DATABASE WHERE 1 = :PUm", {"PUm"}, 1, "x:PNao"},
    {"comentario_de_linha", "SELECT 'a' AS T FROM RDB$DATABASE -- :PNao\nWHERE 1 = :PUm", {"PUm"}, 1, "a"},
    {"comentario_de_bloco", "SELECT 'a' AS T /* :PNao */ FROM RDB$DATABASE WHERE 1 = :PUm", {"PUm"}, 1, "a"},
    {"nome_repetido_sem_caixa",
     "SELECT CAST(:PVal AS VARCHAR(5)) || '-' || CAST(:pval AS VARCHAR(5)) || '-' || CAST(:PVAL AS "
     "VARCHAR(5)) AS T "
     "FROM RDB$DATABASE",
     {"PVal"},
     QString("x"),
     "x-x-x"},
    {"nomes_com_sublinhado_e_digitos",
     "SELECT CAST(:P_Bico2 AS VARCHAR(5)) || CAST(:PBico AS VARCHAR(5)) AS T FROM RDB$DATABASE",
     {"P_Bico2", "PBico"},
     QString("07"),
     "0707"},
};

void PrintTo(const CasoTexto& c, std::ostream* os) {
    *os << c.nome;
}

class TextoComParametros : public BancoFixture, public ::testing::WithParamInterface<CasoTexto> {};

TEST_P(TextoComParametros, SoNomesForaDeLiteraisViramParametros) {
    const CasoTexto& c = GetParam();
    TConsulta q(&Cn);
    q.DefineSQL(QString::fromUtf8(c.sql));
    QStringList nomes;
    // The list is already there after DefineSQL, before the query is opened.
    for (const TParametro& p : q.Parametros())
        nomes << p.Nome;
    EXPECT_EQ(nomes, c.nomes);
    // The loop goes by reference, so the assignment gives the value to the query's own parameter
    // and not to a copy.
    for (TParametro& p : q.Parametros())
        p = c.valor;
    q.Abre();
    ASSERT_EQ(q.QuantidadeLinhas(), 1);
    EXPECT_EQ(q.FieldByName("T").AsString(), c.esperado);
    EXPECT_EQ(q.SQL(), QString::fromUtf8(c.sql)); // o texto guardado e o original
}

INSTANTIATE_TEST_SUITE_P(Nomes, TextoComParametros, ::testing::ValuesIn(CasosTexto),
                         [](const auto& info) { return std::string(info.param.nome); });

// Nome repetido num INSERT: as duas ocorrencias recebem o mesmo valor.
TEST_F(BancoFixture, NomeRepetidoCompartilhaUmParametro) {
    TConsulta q(&Cn);
    q.DefineSQL("INSERT INTO TIPOS (ID, INTEIRO, CURTO) VALUES (:PId, :pid, :PCurto)");
    // Three markers but two parameters, because :PId and :pid differ in case alone.
    ASSERT_EQ(q.Parametros().size(), 2);
    q.ParamByName("PID") = 77;
    q.ParamByName("pcurto") = 3;
    EXPECT_EQ(q.ExecSQL(), 1);
    // INTEIRO was filled by the second marker, :pid, so 77 there shows that the value set once
    // reached both places.
    EXPECT_TRUE(MesmoValor(ValorPor(Cn, "SELECT INTEIRO FROM TIPOS WHERE ID = 77"), qlonglong(77)));
}

TEST_F(BancoFixture, ParametroDesconhecidoLevantaEFrentix) {
    TConsulta q(&Cn);
    q.DefineSQL("SELECT * FROM BOMBAS WHERE CODBICO = :PCodBico");
    EXPECT_NO_THROW(q.ParamByName("pcodbico"));
    // EBanco has its own handler ahead of EFrentix, so a database error can't pass for the name
    // error expected here.
    try {
        q.ParamByName("PCodigo");
        FAIL() << "ParamByName aceitou um nome inexistente";
    } catch (const EBanco&) {
        FAIL() << "erro de nome de parametro nao e erro do banco";
    } catch (const EFrentix& e) {
        // The message must quote the name that was asked for, so the caller can find the mistake.
        EXPECT_TRUE(e.Mensagem.contains("PCodigo")) << e.Mensagem.toStdString();
    }
    // Trocar o texto refaz a lista: o nome antigo deixa de existir.
    q.DefineSQL("SELECT * FROM BOMBAS WHERE CODTANQUE = :PTanque");
    EXPECT_THROW(q.ParamByName("PCodBico"), EFrentix);
    EXPECT_NO_THROW(q.ParamByName("PTanque"));
}

// Parametro sem valor atribuido vale NULL.
TEST_F(BancoFixture, ParametroSemValorENulo) {
    TConsulta q(&Cn);
    q.DefineSQL("INSERT INTO TIPOS (ID, TEXTO) VALUES (1, :PTexto)");
    q.ExecSQL();
    // TIPOS starts empty, so a count of 1 means that the row was written and that its TEXTO is
    // NULL rather than an empty string.
    EXPECT_TRUE(MesmoValor(ValorPor(Cn, "SELECT COUNT(*) FROM TIPOS WHERE TEXTO IS NULL"), qlonglong(1)));
}

// ---------------------------------------------------------------------------
// Leitura das linhas.
TEST_F(BancoFixture, CamposPorNomeSemDiferencaDeCaixa) {
    TConsulta q(&Cn);
    // Three columns are called Descricao in their tables. The third has an alias; the first two
    // collide on purpose to test the suffix.
    q.DefineSQL(
        "Select b.CodBico, b.Descricao, t.Descricao, p.Descricao As DescProduto, b.PrecoVenda\n"
        "From Bombas b Join Tanques t On t.CodTanque = b.CodTanque Join Produto p On p.CodProd = t.CodProd\n"
        "Where b.CodConcentrador = :PCodigo");
    q.ParamByName("PCodigo") = QString("068");
    q.Abre();
    ASSERT_EQ(q.QuantidadeLinhas(), 1);
    // The lookup ignores case and also the blanks around the name.
    for (const char* nome : {"CODBICO", "codbico", "CodBico", " CodBico "})
        EXPECT_EQ(q.FieldByName(nome).AsString(), "02") << nome;
    EXPECT_TRUE(q.TemCampo("descproduto"));
    EXPECT_EQ(q.FieldByName("DescProduto").AsString(), "GASOLINA ADITIVADA");
    // Nome repetido ganha sufixo, como nos conjuntos de dados do projeto.
    EXPECT_EQ(q.FieldByName("Descricao").AsString(), "BICO 02 ADITIVADA");
    // The first Descricao keeps its name and the second becomes Descricao_1, so the order of the
    // SELECT list decides which one a caller gets.
    EXPECT_EQ(q.FieldByName("descricao_1").AsString(), "TANQUE 02 ADITIVADA");
    EXPECT_TRUE(MesmoValor(q.FieldByName("precovenda").Valor, 5.999));
    // CodTanque takes part in the join but is not in the SELECT list, so it is no field: TemCampo
    // says no and FieldByName throws.
    EXPECT_FALSE(q.TemCampo("CodTanque"));
    EXPECT_THROW(q.FieldByName("CodTanque"), EFrentix);
}

TEST_F(BancoFixture, PercorreTodasAsLinhasNaMemoria) {
    TConsulta q(&Cn);
    q.DefineSQL("SELECT CodBico FROM Bombas ORDER BY CodBico");
    q.Abre();
    EXPECT_TRUE(q.Ativa());
    // The total is known right after opening, without walking to the end.
    ASSERT_EQ(q.QuantidadeLinhas(), 8);
    QStringList lidos;
    // Primeiro goes back to the first row; the loop tests Eof before reading, so it would also
    // suit an empty result.
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        lidos << q.FieldByName("CODBICO").AsString();
    EXPECT_EQ(lidos, QStringList({"01", "02", "03", "04", "05", "06", "07", "08"}));
    // Depois do fim o campo existe mas vale NULL.
    EXPECT_TRUE(q.FieldByName("CodBico").IsNull());
    // A closed query reports itself empty and at the end, so a loop over it does nothing.
    q.Fecha();
    EXPECT_FALSE(q.Ativa());
    EXPECT_TRUE(q.Vazia());
    EXPECT_TRUE(q.Eof());
}

TEST_F(BancoFixture, ConsultaSemLinhasTemCamposNulos) {
    TConsulta q(&Cn);
    q.DefineSQL("SELECT CodBico, PrecoVenda FROM Bombas WHERE CodBico = :P");
    q.ParamByName("P") = QString("99");
    q.Abre();
    EXPECT_TRUE(q.Vazia());
    EXPECT_TRUE(q.Eof());
    // With no rows the selected columns still exist, so the lookup gives NULL, and 0.0 as a
    // number, instead of throwing as it does for an unknown name.
    EXPECT_TRUE(q.FieldByName("PrecoVenda").IsNull());
    EXPECT_EQ(q.FieldByName("PrecoVenda").AsFloat(), 0.0);
}

// Reabrir le de novo: o que mudou no meio aparece.
TEST_F(BancoFixture, ReabrirLeOsDadosDeNovo) {
    TConsulta q(&Cn);
    q.DefineSQL("SELECT SequenciaAbast FROM ParaPosto");
    q.Abre();
    const int antes = q.FieldByName("SequenciaAbast").AsInteger();
    // Adding 5 to the value just read ensures that the new number differs from the one held in
    // memory, whatever the database starts with.
    Cn.ExecutaDireto(QStringLiteral("UPDATE ParaPosto SET SequenciaAbast = %1").arg(antes + 5));
    EXPECT_EQ(q.FieldByName("SequenciaAbast").AsInteger(), antes); // lido na memoria
    // Closing and opening again runs the SELECT once more, and that is what brings the new value.
    q.Fecha();
    q.Abre();
    EXPECT_EQ(q.FieldByName("SequenciaAbast").AsInteger(), antes + 5);
}

TEST_F(BancoFixture, ExecSQLDevolveLinhasAfetadas) {
    TConsulta q(&Cn);
    q.DefineSQL("UPDATE Bombas SET PrecoVenda = :PPreco WHERE CodTanque = :PTanque");
    q.ParamByName("PPreco") = 6.099;
    q.ParamByName("PTanque") = QString("02");
    // Two nozzles of the demonstration database use tank 02, hence 2; tank 99 has none, and
    // touching no row gives 0 without an error.
    EXPECT_EQ(q.ExecSQL(), 2);
    q.ParamByName("PTanque") = QString("99");
    EXPECT_EQ(q.ExecSQL(), 0);
    // The DELETE finds its rows by the price just written. 6.099 must therefore reach the database
    // as the same number in both commands, or the count would not be 2 again. The new text has a
    // new parameter list, so PPreco is given once more.
    q.DefineSQL("DELETE FROM Bombas WHERE PrecoVenda = :PPreco");
    q.ParamByName("PPreco") = 6.099;
    EXPECT_EQ(q.ExecSQL(), 2);
}

// Comando que devolve uma linha sem cursor (RETURNING) tambem abre.
TEST_F(BancoFixture, AbreComandoComRetorno) {
    TConsulta q(&Cn);
    q.DefineSQL("INSERT INTO TIPOS (ID, TEXTO) VALUES (:PId, :PTexto) RETURNING ID, TEXTO");
    q.ParamByName("PId") = 9;
    q.ParamByName("PTexto") = QString("Retorno");
    // Abre is used instead of ExecSQL because the command returns a row. It still inserts, and the
    // count at the end confirms a single row with ID 9.
    q.Abre();
    ASSERT_EQ(q.QuantidadeLinhas(), 1);
    EXPECT_EQ(q.FieldByName("id").AsInteger(), 9);
    EXPECT_EQ(q.FieldByName("texto").AsString(), "Retorno");
    EXPECT_TRUE(MesmoValor(ValorPor(Cn, "SELECT COUNT(*) FROM TIPOS WHERE ID = 9"), qlonglong(1)));
}

// ---------------------------------------------------------------------------
// Erros do banco chegam com o texto do Firebird.
struct CasoErro {
    const char* nome;
    const char* sql;
    QVariant valor; // dado a todos os parametros
    // Pieces that must all be found in the message; the rest of the text is not compared.
    QStringList trechos;
    int codigoSql; // 0: nao confere
};

// The values sit just past a limit or break one rule each. VARCHAR(20) refuses 21 letters,
// accented or not, since the limit is in characters; 70000 exceeds the SMALLINT maximum of 32767;
// 31/02/2024 is no date. The duplicate key relies on nozzle 01 of the demonstration database, and
// the NULL case on ID being the primary key of TIPOS.
const CasoErro CasosErro[] = {
    {"tabela_desconhecida", "SELECT X FROM NAOEXISTE", QVariant(), {"Table unknown", "NAOEXISTE"}, -204},
    {"coluna_desconhecida", "SELECT NAOHA FROM TIPOS", QVariant(), {"Column unknown", "NAOHA"}, -206},
    {"texto_longo_demais",
     "INSERT INTO TIPOS (ID, TEXTO) VALUES (1, :PTexto)",
     QString(21, 'x'),
     {"string right truncation"},
     -802},
    {"texto_acentuado_longo_demais",
     "INSERT INTO TIPOS (ID, TEXTO) VALUES (1, :PTexto)",
     QString(21, QChar(0x00C3)),
     {"string right truncation"},
     -802},
    {"smallint_estoura",
     "INSERT INTO TIPOS (ID, CURTO) VALUES (1, :PCurto)",
     70000,
     {"numeric overflow", "out of range"},
     0},
    {"numero_invalido",
     "INSERT INTO TIPOS (ID, INTEIRO) VALUES (1, :PInteiro)",
     QString("abc"),
     {"conversion error from string \"abc\""},
     0},
    {"data_invalida",
     "INSERT INTO TIPOS (ID, DATA) VALUES (1, :PData)",
     QString("31/02/2024"),
     {"conversion error from string"},
     0},
    {"chave_duplicada",
     "INSERT INTO BOMBAS (CODBICO) VALUES (:PCodBico)",
     QString("01"),
     {"violation of PRIMARY or UNIQUE KEY constraint", "PK_BOMBAS"},
     -803},
    {"nulo_em_coluna_obrigatoria",
     "INSERT INTO TIPOS (ID) VALUES (:PId)",
     QVariant(),
     {"validation error", "ID"},
     -625},
    {"sintaxe", "SELEKT 1 FROM RDB$DATABASE", QVariant(), {"Token unknown", "SELEKT"}, -104},
};

void PrintTo(const CasoErro& c, std::ostream* os) {
    *os << c.nome;
}

class ErroDoBanco : public BancoFixture, public ::testing::WithParamInterface<CasoErro> {};

TEST_P(ErroDoBanco, LevantaEBancoComOTextoDoFirebird) {
    const CasoErro& c = GetParam();
    // Each error is provoked twice on the same connection, so the second round also shows that the
    // first left it usable.
    for (bool emTransacao : {false, true}) {
        SCOPED_TRACE(emTransacao ? "dentro de transacao" : "fora de transacao");
        if (emTransacao)
            IniciaTransacao(Cn);
        TConsulta q(&Cn);
        q.DefineSQL(QString::fromUtf8(c.sql));
        for (TParametro& p : q.Parametros())
            p = c.valor;
        try {
            // "SELEKT" does not start with "SELECT", so the syntax case goes through ExecSQL and
            // its error must arrive that way too.
            if (QString::fromUtf8(c.sql).startsWith("SELECT"))
                q.Abre();
            else
                q.ExecSQL();
            // ADD_FAILURE does not leave the function, unlike FAIL, so the rollback below still
            // runs before the next round.
            ADD_FAILURE() << "sem erro";
        } catch (const EBanco& e) {
            for (const QString& t : c.trechos)
                EXPECT_TRUE(e.Mensagem.contains(t)) << e.Mensagem.toStdString();
            if (c.codigoSql) {
                EXPECT_EQ(e.CodigoSql, c.codigoSql) << e.Mensagem.toStdString();
            }
            // A code other than zero shows that the error carries the engine's own number and not
            // just a text.
            EXPECT_NE(e.CodigoGds, 0);
        }
        // A failed Abre must not leave the query looking open.
        EXPECT_FALSE(q.Ativa());
        // Fora de transacao a propria foi desfeita; dentro, quem chamou decide.
        EXPECT_EQ(Cn.EmTransacao(), emTransacao);
        // In the second round this ends the transaction opened above; in the first there is none
        // and the call does nothing.
        DesfazTransacao(Cn);
        // No rejected command may leave a row behind in TIPOS.
        EXPECT_TRUE(MesmoValor(ValorPor(Cn, "SELECT COUNT(*) FROM TIPOS"), qlonglong(0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, ErroDoBanco, ::testing::ValuesIn(CasosErro),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_F(BancoFixture, ExecutaDiretoLevantaEBanco) {
    EXPECT_THROW(Cn.ExecutaDireto("UPDATE NAOEXISTE SET X = 1"), EBanco);
    // A valid command right after the failure shows that the connection still works.
    Cn.ExecutaDireto("UPDATE ParaPosto SET PortaConc = 'COM7'");
    EXPECT_TRUE(MesmoValor(ValorPor(Cn, "SELECT PortaConc FROM ParaPosto"), QString("COM7")));
}

// ---------------------------------------------------------------------------
// Conexao.
TEST(Conexao, ParametrosDeProjetoNaOrdem) {
    TConexao cn;
    EXPECT_EQ(cn.Nome, "IBConnection");
    // The whole list is compared, so the order, the spelling and the entries with an empty value
    // all count.
    EXPECT_EQ(cn.Params,
              QStringList({"DriverName=Interbase", "Database=C:\\Toravex\\Quendra\\Kalvane.gdb",
                           "RoleName=RoleName", "User_Name=sysdba", "Password=quillfern",
                           "ServerCharSet=", "SQLDialect=1", "ErrorResourceFile=", "LocaleCode=0000",
                           "BlobSize=-1", "CommitRetain=False", "WaitOnLocks=True",
                           "Interbase TransIsolation=ReadCommited", "Trim Char=False"}));
    EXPECT_EQ(cn.Param("user_name"), "sysdba");
    EXPECT_EQ(cn.Param("INTERBASE TRANSISOLATION"), "ReadCommited");
    EXPECT_EQ(cn.Param("ServerCharSet"), "");
    // An unknown name gives an empty text instead of an exception.
    EXPECT_EQ(cn.Param("NaoExiste"), QString());
    cn.DefineParam("DATABASE", "/tmp/posto.fdb");
    EXPECT_EQ(cn.Params.at(1), "Database=/tmp/posto.fdb"); // mesma posicao e grafia
    // A name that is not in the list goes to the end: 14 entries become 15.
    cn.DefineParam("Extra", "1");
    EXPECT_EQ(cn.Params.size(), 15);
    EXPECT_EQ(cn.Params.last(), "Extra=1");
    EXPECT_FALSE(cn.Conectado());
    EXPECT_FALSE(cn.EmTransacao());
}

TEST(Conexao, BancoInexistenteLevantaEBancoComTextoDoFirebird) {
    QTemporaryDir pasta;
    TConexao cn;
    // The folder is new and empty, so the file is sure not to exist.
    cn.DefineParam("Database", pasta.path() + "/naoexiste.fdb");
    try {
        cn.Conecta();
        FAIL() << "conectou a um arquivo inexistente";
    } catch (const EBanco& e) {
        EXPECT_TRUE(e.Mensagem.contains("naoexiste.fdb")) << e.Mensagem.toStdString();
        EXPECT_TRUE(e.Mensagem.contains("I/O error")) << e.Mensagem.toStdString();
    }
    // A failed attempt leaves the connection closed, ready for another try.
    EXPECT_FALSE(cn.Conectado());
}

TEST(Conexao, ConsultaSemConexaoAbertaLevantaEFrentix) {
    TConsulta semConexao;
    semConexao.DefineSQL("SELECT 1 FROM RDB$DATABASE");
    // Runs the same query first through Abre and then through ExecSQL; both must refuse with the
    // plain EFrentix, whose message speaks of the connection.
    auto confere = [](TConsulta& q) {
        for (int vez = 0; vez < 2; ++vez) {
            try {
                // The two branches of ?: must agree in type, and the cast to void drops the row
                // count of ExecSQL to match Abre.
                vez == 0 ? q.Abre() : void(q.ExecSQL());
                ADD_FAILURE() << "sem erro";
            } catch (const EBanco&) {
                ADD_FAILURE() << "nao e erro do banco";
            } catch (const EFrentix& e) {
                EXPECT_TRUE(e.Mensagem.contains("conexão")) << e.Mensagem.toStdString();
            }
        }
    };
    // There are two ways to be without a connection: a query tied to no TConexao, and one tied to
    // a TConexao that was never opened.
    confere(semConexao);
    TConexao cn;
    TConsulta desconectada(&cn);
    desconectada.DefineSQL("SELECT 1 FROM RDB$DATABASE");
    confere(desconectada);
    EXPECT_THROW(cn.ExecutaDireto("SELECT 1 FROM RDB$DATABASE"), EFrentix);
    EXPECT_THROW(IniciaTransacao(cn), EFrentix);
    // Starting a transaction needs an open connection, but confirming or undoing with none open
    // does nothing, so cleanup code may call them without checking.
    EXPECT_NO_THROW(ConfirmaTransacao(cn));
    EXPECT_NO_THROW(DesfazTransacao(cn));
}

TEST_F(BancoFixture, ConectaDuasVezesNaoFazNadaEDesconectaSolta) {
    EXPECT_TRUE(Cn.Conectado());
    EXPECT_NO_THROW(Cn.Conecta());
    Cn.Desconecta();
    EXPECT_FALSE(Cn.Conectado());
    // Disconnecting twice is as harmless as connecting twice.
    Cn.Desconecta();
    // Solto pelo motor embarcado: o isql de fora consegue abrir.
    EXPECT_EQ(BancoTeste::ValorSql(Arquivo, "SELECT COUNT(*) AS F FROM BOMBAS"), "8");
    ConectaArquivo(Cn, Arquivo);
    EXPECT_TRUE(Cn.Conectado());
}

// ---------------------------------------------------------------------------
// Transacoes: uma por vez, read committed.
class Transacao : public BancoFixture {
protected:
    // The base SetUp goes first because it creates the file and fills Arquivo. Outra is a second
    // connection to the same file, the witness of what Cn has really confirmed.
    void SetUp() override {
        BancoFixture::SetUp();
        ConectaArquivo(Outra, Arquivo);
    }
    int ContaPor(TConexao& cn) { return ValorPor(cn, "SELECT COUNT(*) FROM TIPOS").toInt(); }
    // Inserts through Cn and starts no transaction itself, so the row is confirmed at once or
    // waits, depending on what the test opened before.
    void Insere(int id) {
        TConsulta q(&Cn);
        q.DefineSQL("INSERT INTO TIPOS (ID) VALUES (:PId)");
        q.ParamByName("PId") = id;
        q.ExecSQL();
    }
    TConexao Outra{QStringLiteral("Outra")};
};

TEST_F(Transacao, ComandoForaDeTransacaoConfirmaSozinho) {
    Insere(1);
    EXPECT_FALSE(Cn.EmTransacao());
    // Another connection sees the row only after a commit, so 1 here proves that the command
    // confirmed itself.
    EXPECT_EQ(ContaPor(Outra), 1);
    Cn.ExecutaDireto("INSERT INTO TIPOS (ID) VALUES (2)");
    EXPECT_EQ(ContaPor(Outra), 2);
}

TEST_F(Transacao, IniciaTransacaoNaoAninha) {
    IniciaTransacao(Cn);
    // The second start joins the first and keeps no count, so a routine that starts its own
    // transaction may be called inside another. The first confirmation, however, closes it for
    // both.
    IniciaTransacao(Cn);
    EXPECT_TRUE(Cn.EmTransacao());
    Insere(1);
    // Cn sees its own pending row, while Outra must not see it yet.
    EXPECT_EQ(ContaPor(Cn), 1);
    EXPECT_EQ(ContaPor(Outra), 0); // ainda nao confirmado
    ConfirmaTransacao(Cn);         // a primeira confirmacao encerra a unica transacao
    EXPECT_FALSE(Cn.EmTransacao());
    EXPECT_EQ(ContaPor(Outra), 1);
    EXPECT_NO_THROW(ConfirmaTransacao(Cn)); // a segunda nao faz nada
    EXPECT_FALSE(Cn.EmTransacao());
    // Undoing after the confirmation has nothing to act on, and the row stays.
    EXPECT_NO_THROW(DesfazTransacao(Cn));
    EXPECT_EQ(ContaPor(Outra), 1);
}

TEST_F(Transacao, RotinasBrutasLevantamForaDeOrdem) {
    // The raw routines throw when called out of order, where IniciaTransacao, ConfirmaTransacao
    // and DesfazTransacao let it pass.
    EXPECT_THROW(Cn.ConfirmaBruta(), EFrentix);
    EXPECT_THROW(Cn.DesfazBruta(), EFrentix);
    Cn.IniciaTransacaoBruta();
    EXPECT_THROW(Cn.IniciaTransacaoBruta(), EFrentix);
    // The refused second start leaves the first transaction open and still able to be confirmed.
    EXPECT_TRUE(Cn.EmTransacao());
    Cn.ConfirmaBruta();
    EXPECT_FALSE(Cn.EmTransacao());
}

TEST_F(Transacao, DesfazTransacaoDesfazTudo) {
    // Row 1 is confirmed before the transaction starts, so the rollback must bring it back.
    Insere(1);
    IniciaTransacao(Cn);
    Insere(2);
    Cn.ExecutaDireto("DELETE FROM TIPOS WHERE ID = 1");
    EXPECT_EQ(ContaPor(Cn), 1);
    DesfazTransacao(Cn);
    EXPECT_FALSE(Cn.EmTransacao());
    // The count is 1 both before and after the rollback, with row 2 and then with row 1. The
    // smallest and largest ID tell the two apart: "1-1" means that row 1 is back and row 2 is
    // gone.
    EXPECT_EQ(ValorPor(Cn, "SELECT MIN(ID) || '-' || MAX(ID) FROM TIPOS").toString(), "1-1");
    EXPECT_NO_THROW(DesfazTransacao(Cn));
}

// Read committed: uma transacao ja aberta enxerga o que outra confirmou depois.
TEST_F(Transacao, TransacaoAbertaVeConfirmacaoDeOutra) {
    // Outra opens its transaction and reads before Cn inserts, so the later change in its count
    // can't come from a newer transaction.
    IniciaTransacao(Outra);
    EXPECT_EQ(ContaPor(Outra), 0);
    IniciaTransacao(Cn);
    Insere(1);
    EXPECT_EQ(ContaPor(Outra), 0); // versao de registro: nao espera, le a confirmada
    ConfirmaTransacao(Cn);
    // Still the same transaction of Outra: 0 has become 1. Under snapshot isolation it would go on
    // reading 0.
    EXPECT_EQ(ContaPor(Outra), 1);
    EXPECT_TRUE(Outra.EmTransacao());
    ConfirmaTransacao(Outra);
}

TEST_F(Transacao, GuardaDesfazAoSairDoEscopoSemConfirmar) {
    {
        // The inner block sets the life of the guard: its destructor runs at the closing brace and
        // undoes what was not confirmed.
        TGuardaTransacao guarda(Cn);
        Insere(1);
    }
    EXPECT_FALSE(Cn.EmTransacao());
    EXPECT_EQ(ContaPor(Outra), 0);
    {
        TGuardaTransacao guarda(Cn);
        Insere(2);
        guarda.Confirma();
    }
    // Only row 2 was confirmed, so the count is 1; a 2 would mean that the first guard had let row
    // 1 through.
    EXPECT_EQ(ContaPor(Outra), 1);
}

TEST_F(Transacao, DesconectarDesfazATransacaoAberta) {
    IniciaTransacao(Cn);
    Insere(1);
    // Disconnects with the insert still pending: closing must undo it, not confirm it.
    Cn.Desconecta();
    EXPECT_FALSE(Cn.EmTransacao());
    EXPECT_FALSE(Cn.Conectado());
    EXPECT_EQ(ContaPor(Outra), 0);
    ConectaArquivo(Cn, Arquivo);
    // Read again through the reopened Cn, to show that the row is missing for it as well and not
    // just for Outra.
    EXPECT_EQ(ContaPor(Cn), 0);
}

} // namespace
