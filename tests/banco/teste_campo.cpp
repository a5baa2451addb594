// Leitura dos campos como texto, inteiro, numero e data (regras do sistema).
#include "tests/banco/apoio_banco.h"
#include "common/Regional.h"

#include <QDateTime>
#include <optional>

namespace {

struct CasoTexto {
    // This name also becomes the GoogleTest parameter name, so it must be unique in its table and
    // hold only letters, digits and underscores.
    const char* nome;
    QVariant valor;
    // The separator is set through a static call and outlives a test, so the row carries its own
    // instead of relying on what the previous case left.
    char separador;
    QString esperado;
};

// Reals are expected with at most 15 significant digits: 0.1 + 0.2 is stored as
// 0.30000000000000004 and must read 0,3. A date with time shows only 05/03/2024 at midnight, but
// 05/03/2024 14:07:09 later that day.
const CasoTexto CasosAsString[] = {
    {"nulo_vira_vazio", QVariant(), ',', ""},
    {"texto_como_esta", QString("Bico 01  "), ',', "Bico 01  "},
    {"texto_vazio", QString(""), ',', ""},
    {"inteiro_decimal", qlonglong(-42), ',', "-42"},
    {"real_com_virgula", 5.799, ',', "5,799"},
    {"real_com_ponto", 5.799, '.', "5.799"},
    {"real_inteiro_sem_casas", 10.0, ',', "10"},
    {"real_ate_15_digitos", 0.1 + 0.2, ',', "0,3"},
    {"real_15_digitos_significativos", 123456.789012345, ',', "123456,789012345"},
    {"real_grande_cientifico", 1e20, ',', "1E20"},
    {"real_pequeno_cientifico", 1.5e-7, ',', "1,5E-7"},
    {"real_negativo", -0.125, ',', "-0,125"},
    {"data", QDate(2024, 3, 5), ',', "05/03/2024"},
    {"data_hora_meia_noite_sem_hora", QDateTime(QDate(2024, 3, 5), QTime(0, 0)), ',', "05/03/2024"},
    {"data_hora_com_hora", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), ',', "05/03/2024 14:07:09"},
    {"hora", QTime(7, 5, 3), ',', "07:05:03"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; failures then print the case name instead of raw bytes.
void PrintTo(const CasoTexto& c, std::ostream* os) {
    *os << c.nome;
}

class CampoComoTexto : public ::testing::TestWithParam<CasoTexto> {};

TEST_P(CampoComoTexto, FormataComARegiao) {
    const CasoTexto& c = GetParam();
    Regional::DefineSeparadorDecimal(QLatin1Char(c.separador));
    EXPECT_EQ(TCampo("X", c.valor).AsString(), c.esperado);
    TParametro p;
    p.Nome = "PX";
    // The same row goes through a parameter too, so TCampo and TParametro cannot drift apart in
    // how they format a value.
    p = c.valor;
    EXPECT_EQ(p.AsString(), c.esperado);
}

INSTANTIATE_TEST_SUITE_P(Valores, CampoComoTexto, ::testing::ValuesIn(CasosAsString),
                         [](const auto& info) { return std::string(info.param.nome); });

// std::nullopt: a leitura levanta EConversao.
struct CasoNumero {
    const char* nome;
    QVariant valor;
    char separador;
    // The two readings are separate because one value can pass as a real and fail as an integer:
    // 1e12 is beyond the int limit of 2147483647 but fits a double.
    std::optional<int> inteiro;
    std::optional<double> real;
};

// Reals round to the nearest integer, 2.5 to 3 and -2.6 to -3. Text is stricter: 5,799 is a valid
// real but throws as an integer. Dates count days from 30/12/1899, so 05/03/2024 is 45356 and noon
// adds 0.5.
const CasoNumero CasosNumero[] = {
    {"nulo_vale_zero", QVariant(), ',', 0, 0.0},
    {"inteiro", qlonglong(7), ',', 7, 7.0},
    {"real_arredonda_para_cima", 2.5, ',', 3, 2.5},
    {"real_negativo_arredonda", -2.6, ',', -3, -2.6},
    {"real_fora_do_int", 1e12, ',', std::nullopt, 1e12},
    {"texto_inteiro_com_brancos", QString(" 12 "), ',', 12, 12.0},
    {"texto_com_virgula_regional", QString("5,799"), ',', std::nullopt, 5.799},
    {"texto_com_ponto_regional", QString("5.799"), '.', std::nullopt, 5.799},
    {"texto_com_ponto_e_regiao_virgula", QString("5.799"), ',', std::nullopt, std::nullopt},
    {"texto_nao_numerico", QString("abc"), ',', std::nullopt, std::nullopt},
    {"texto_vazio", QString(""), ',', std::nullopt, std::nullopt},
    {"data_como_dias_desde_1899", QDateTime(QDate(2024, 3, 5), QTime(12, 0)), ',', std::nullopt, 45356.5},
};

void PrintTo(const CasoNumero& c, std::ostream* os) {
    *os << c.nome;
}

class CampoComoNumero : public ::testing::TestWithParam<CasoNumero> {};

TEST_P(CampoComoNumero, ConverteOuLevantaEConversao) {
    const CasoNumero& c = GetParam();
    Regional::DefineSeparadorDecimal(QLatin1Char(c.separador));
    const TCampo campo("X", c.valor);
    if (c.inteiro)
        EXPECT_EQ(campo.AsInteger(), *c.inteiro);
    else
        EXPECT_THROW(campo.AsInteger(), EConversao);
    if (c.real)
        EXPECT_DOUBLE_EQ(campo.AsFloat(), *c.real);
    else
        EXPECT_THROW(campo.AsFloat(), EConversao);
}

INSTANTIATE_TEST_SUITE_P(Valores, CampoComoNumero, ::testing::ValuesIn(CasosNumero),
                         [](const auto& info) { return std::string(info.param.nome); });

struct CasoData {
    const char* nome;
    QVariant valor;
    // Empty means that both date readings throw. It differs from an optional holding a null
    // QDateTime, which is what a null value must return without an exception.
    std::optional<QDateTime> esperado;
};

// 31/02/2024 has the right shape but no such day exists, so it must throw and not roll over into
// March.
const CasoData CasosData[] = {
    {"nulo_vira_data_nula", QVariant(), QDateTime()},
    {"data_hora", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
     QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))},
    {"data_vira_meia_noite", QDate(2024, 3, 5), QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
    {"texto_com_barras_dia_primeiro", QString("05/03/2024"), QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
    {"texto_com_pontos_e_hora", QString("05.03.2024 10:11:12"),
     QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12))},
    {"texto_dia_invalido", QString("31/02/2024"), std::nullopt},
    {"texto_nao_data", QString("amanha"), std::nullopt},
};

void PrintTo(const CasoData& c, std::ostream* os) {
    *os << c.nome;
}

class CampoComoData : public ::testing::TestWithParam<CasoData> {};

TEST_P(CampoComoData, ConverteOuLevantaEConversao) {
    const CasoData& c = GetParam();
    const TCampo campo("X", c.valor);
    // This tests the optional, not the date inside it, so the null row takes this branch and
    // compares null with null, in AsDate as well.
    if (c.esperado) {
        EXPECT_EQ(campo.AsDateTime(), *c.esperado);
        EXPECT_EQ(campo.AsDate(), c.esperado->date());
    } else {
        EXPECT_THROW(campo.AsDateTime(), EConversao);
        EXPECT_THROW(campo.AsDate(), EConversao);
    }
}

INSTANTIATE_TEST_SUITE_P(Valores, CampoComoData, ::testing::ValuesIn(CasosData),
                         [](const auto& info) { return std::string(info.param.nome); });

// Valores lidos do banco seguem as mesmas regras que os montados a mao.
TEST_F(BancoFixture, CamposLidosDoBancoComoTextoENumero) {
    Regional::DefineSeparadorDecimal(QLatin1Char(','));
    TConsulta q(&Cn);
    q.DefineSQL("SELECT PrecoVenda, CodConcentrador, CodTanque FROM Bombas WHERE CodBico = '01'");
    q.Abre();
    EXPECT_EQ(q.FieldByName("PrecoVenda").AsString(), "5,799");
    EXPECT_DOUBLE_EQ(q.FieldByName("PrecoVenda").AsFloat(), 5.799);
    EXPECT_EQ(q.FieldByName("PrecoVenda").AsInteger(), 6);
    EXPECT_EQ(q.FieldByName("CodConcentrador").AsString(), "004");
    EXPECT_EQ(q.FieldByName("CodConcentrador").AsInteger(), 4);
    EXPECT_THROW(q.FieldByName("CodTanque").AsInteger(), EConversao); // "01/A"
    // The query is not reopened: the text must follow the separator in force when it is read, not
    // the one at Abre.
    Regional::DefineSeparadorDecimal(QLatin1Char('.'));
    EXPECT_EQ(q.FieldByName("PrecoVenda").AsString(), "5.799");
}

} // namespace
