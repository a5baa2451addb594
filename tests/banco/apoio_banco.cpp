/*
 * Shared support for the database gateway tests: readable failure messages, a one-step connection,
 * a single-value read and a strict comparison of values. BancoFixture::SetUp builds a new database
 * in a temporary folder, adds the TIPOS table from outside and connects Cn last. The tests then
 * read through ValorPor and judge with MesmoValor, whose failure text comes from Descreve.
 */
#include "tests/banco/apoio_banco.h"
#include "tests/suporte/BancoTeste.h"
#include "common/Regional.h"

#include <QDateTime>

QString Descreve(const QVariant& v) {
    // An invalid QVariant has no type to show, while a null one still does, so the two print
    // differently.
    if (!v.isValid())
        return QStringLiteral("NULL");
    if (v.isNull())
        return QStringLiteral("NULL(%1)").arg(QString::fromLatin1(v.typeName()));
    // Seventeen significant digits tell any two doubles apart, so a rounding error is visible in
    // the message.
    QString conteudo;
    if (v.typeId() == QMetaType::QDateTime)
        conteudo = v.toDateTime().toString(Qt::ISODateWithMs);
    else if (v.typeId() == QMetaType::Double)
        conteudo = QString::number(v.toDouble(), 'g', 17);
    else
        conteudo = v.toString();
    // The type name stays in the text because values may differ in type alone: int("7") against
    // qlonglong("7").
    return QStringLiteral("%1(\"%2\")").arg(QString::fromLatin1(v.typeName()), conteudo);
}

void PrintTo(const QVariant& v, std::ostream* os) {
    *os << Descreve(v).toStdString();
}
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

const char* const SqlTabelaTipos = "CREATE TABLE TIPOS (\n"
                                   "  ID INTEGER NOT NULL PRIMARY KEY,\n"
                                   "  TEXTO VARCHAR(20),\n"
                                   "  FIXO CHAR(6),\n"
                                   "  CURTO SMALLINT,\n"
                                   "  INTEIRO INTEGER,\n"
                                   "  DINHEIRO NUMERIC(9,2),\n"
                                   "  PEQUENO NUMERIC(4,1),\n"
                                   "  VALOR DOUBLE PRECISION,\n"
                                   "  FLUTUA FLOAT,\n"
                                   "  DATA DATE,\n"
                                   "  NOTA BLOB SUB_TYPE 1\n"
                                   ")";

void ConectaArquivo(TConexao& cn, const QString& banco, const QString& usuario, const QString& senha) {
    cn.DefineParam(QStringLiteral("Database"), banco);
    cn.DefineParam(QStringLiteral("User_Name"), usuario);
    cn.DefineParam(QStringLiteral("Password"), senha);
    cn.Conecta();
}

QVariant ValorPor(TConexao& cn, const QString& select) {
    TConsulta q(&cn);
    q.DefineSQL(select);
    q.Abre();
    // Having no row is an error here, not NULL, so a wrong filter can't pass for a null value.
    if (q.Eof() || q.NomesDosCampos().isEmpty())
        throw std::runtime_error(("sem linha: " + select).toStdString());
    return q.FieldByName(q.NomesDosCampos().first()).Valor;
}

::testing::AssertionResult MesmoValor(const QVariant& obtido, const QVariant& esperado) {
    const bool nuloO = !obtido.isValid() || obtido.isNull();
    const bool nuloE = !esperado.isValid() || esperado.isNull();
    bool igual;
    // Invalid and null count as the same NULL. Otherwise the types are compared first, since
    // QVariant's == converts between numeric types and would accept int 1 for qlonglong 1.
    if (nuloO || nuloE)
        igual = nuloO == nuloE;
    else
        igual = obtido.typeId() == esperado.typeId() && obtido == esperado;
    if (igual)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "obtido " << Descreve(obtido).toStdString() << ", esperado "
                                         << Descreve(esperado).toStdString();
}

void BancoFixture::SetUp() {
    ASSERT_TRUE(Pasta.isValid());
    // The conversion cases rely on the comma: 5.799 stored as text must become "5,799".
    Regional::DefineSeparadorDecimal(QLatin1Char(','));
    Arquivo = BancoTeste::CriaBanco(Pasta.path(), true);
    // O motor embarcado prende o arquivo: o isql de fora roda antes de conectar.
    BancoTeste::ExecutaSql(Arquivo, QString::fromLatin1(SqlTabelaTipos));
    ConectaArquivo(Cn, Arquivo);
}
