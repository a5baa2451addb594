// Rotinas comuns de texto e numero, com os dois separadores decimais.
#include "common/Erro.h"
#include "common/Regional.h"
#include "common/Rotinas.h"

#include <gtest/gtest.h>

namespace {

// Serves both the CompletaZeros and TextoDireita suites, since both functions take a text and a
// width. Nome is returned by the name generators and becomes part of the test name, so GoogleTest
// requires it to be unique within its suite and made of letters, digits and underscores.
struct CasoTexto {
    const char* Nome;
    QString Entrada;
    int Largura;
    QString Esperado;
};
// Nome do caso na saida do teste, em vez dos bytes da estrutura.
void PrintTo(const CasoTexto& c, std::ostream* os) {
    *os << c.Nome;
}

class CompletaZerosTeste : public ::testing::TestWithParam<CasoTexto> {};

// The expected results fix an order of steps: trim the ends, pad with zeros on the left, then keep
// the last Largura characters. Trimming has to come first: "  12 " with width 3 becomes "12" and
// then "012".
TEST_P(CompletaZerosTeste, Resultado) {
    const auto& c = GetParam();
    EXPECT_EQ(CompletaZeros(c.Entrada, c.Largura), c.Esperado);
}

// A positive width also cuts: "1234" with width 3 loses its leading digit and gives "234". A zero
// or negative width turns off both padding and cutting, so " 12345 " with width 0 is only trimmed.
INSTANTIATE_TEST_SUITE_P(Casos, CompletaZerosTeste,
                         ::testing::Values(CasoTexto{"SeteEmTres", "7", 3, "007"},
                                           CasoTexto{"LargoGuardaADireita", "1234", 3, "234"},
                                           CasoTexto{"VazioEmDois", "", 2, "00"},
                                           CasoTexto{"ApraBrancos", "  12 ", 3, "012"},
                                           CasoTexto{"ControleNasPontas", "\t5\r", 2, "05"},
                                           CasoTexto{"Exato", "068", 3, "068"},
                                           CasoTexto{"LarguraZeroSoApara", " 12345 ", 0, "12345"},
                                           CasoTexto{"LarguraNegativa", "9", -1, "9"}),
                         [](const auto& i) { return std::string(i.param.Nome); });

class TextoDireitaTeste : public ::testing::TestWithParam<CasoTexto> {};

TEST_P(TextoDireitaTeste, Resultado) {
    const auto& c = GetParam();
    EXPECT_EQ(TextoDireita(c.Entrada, c.Largura), c.Esperado);
}

// Same keep-the-right rule as CompletaZeros, but the padding is blanks: "ab" in 4 gains two on the
// left, "abcdef" in 2 keeps "ef". Width 0 returns the text whole, not an empty one.
INSTANTIATE_TEST_SUITE_P(Casos, TextoDireitaTeste,
                         ::testing::Values(CasoTexto{"VazioTresBrancos", "", 3, "   "},
                                           CasoTexto{"Curto", "ab", 4, "  ab"},
                                           CasoTexto{"Longo", "abcdef", 2, "ef"},
                                           CasoTexto{"LarguraZero", "abc", 0, "abc"}),
                         [](const auto& i) { return std::string(i.param.Nome); });

// The last argument picks the side that is filled: true puts the padding before the text, false
// after it. "1,5" has 3 characters, so width 11 adds 8 blanks. The number of copies is the count
// of missing characters, whatever the length of the filler: "a" in 3 lacks 2, gets "xy" twice and
// ends with 5 characters, past the width.
TEST(CompletaTexto, PreencheSemNuncaCortar) {
    EXPECT_EQ(CompletaTexto("1,5", " ", 11, true), "        1,5");
    EXPECT_EQ(CompletaTexto("ab", "*", 4, false), "ab**");
    EXPECT_EQ(CompletaTexto("abcdef", " ", 3, true), "abcdef");
    // Preenchimento mais longo entra inteiro n vezes.
    EXPECT_EQ(CompletaTexto("a", "xy", 3, true), "xyxya");
}

// The text to look for comes first and the text searched second. An empty searched text never
// matches, even against an empty search, where QString::contains would answer true. An empty
// search in "abc" does match.
TEST(ContemTexto, VazioNaoContemNada) {
    EXPECT_FALSE(ContemTexto("a", ""));
    EXPECT_FALSE(ContemTexto("", ""));
    EXPECT_TRUE(ContemTexto("", "abc"));
    EXPECT_TRUE(ContemTexto("/", "09/12/2024"));
    EXPECT_FALSE(ContemTexto("A", "abc")); // caixa conta
}

// Two rules pull against each other here. "aab" must go to "ab" and then to "b", where a single
// QString::replace pass would stop at "ab"; yet "a.b" with "." turned into ".." must end after one
// replacement, although the result still contains the old text.
TEST(SubstituiTexto, Casos) {
    EXPECT_EQ(SubstituiTexto("09/12/2024", "/", ""), "09122024");
    EXPECT_EQ(SubstituiTexto("09/12/2024", "/", "."), "09.12.2024");
    EXPECT_EQ(SubstituiTexto("01/A", "/", ""), "01A");
    EXPECT_EQ(SubstituiTexto("sem barra", "/", ""), "sem barra");
    // Troca criada por outra troca tambem e trocada.
    EXPECT_EQ(SubstituiTexto("aab", "ab", "b"), "b");
    // Novo contendo o antigo nao trava o programa.
    EXPECT_EQ(SubstituiTexto("a.b", ".", ".."), "a..b");
}

TEST(Espacos, Quantidade) {
    EXPECT_EQ(Espacos(3), "   ");
    EXPECT_EQ(Espacos(0), "");
    EXPECT_EQ(Espacos(-2), "");
}

// Formatacao com mascara, nos dois separadores.
struct CasoMascara {
    const char* Nome;
    // A # position with no digit becomes a blank and a 0 position becomes a zero, so the mask also
    // sets the minimum width: "######0.000" has 11 characters and 12.345 comes out with 5 leading
    // blanks. Extra integer digits widen the result instead of being cut.
    const char* Mascara;
    double Valor;
    const char* EsperadoPonto; // com "." como separador; a virgula troca o "."
};
void PrintTo(const CasoMascara& c, std::ostream* os) {
    *os << c.Nome;
}

class MascaraTeste : public ::testing::TestWithParam<std::tuple<CasoMascara, char>> {};

TEST_P(MascaraTeste, FormataValor) {
    const auto& [c, sep] = GetParam();
    // The separator is global state in Regional and outlives the test, so it is set before the
    // call rather than inherited from whichever case ran earlier.
    Regional::DefineSeparadorDecimal(QLatin1Char(sep));
    QString esperado = QString::fromLatin1(c.EsperadoPonto);
    esperado.replace('.', QLatin1Char(sep));
    EXPECT_EQ(FormataValor(QString::fromLatin1(c.Mascara), c.Valor), esperado);
}

const CasoMascara CasosMascara[] = {
    {"VolumeLog", "######0.000", 12.345, "     12.345"},
    {"PrecoLog", "######0.000", 5.499, "      5.499"},
    {"ValorLog", "#######0.00", 67.89, "      67.89"},
    {"SeteDigitosInteirosCabem", "######0.000", 1234567.5, "1234567.500"},
    {"OitoDigitosPassamDaMascara", "######0.000", 12345678.5, "12345678.500"},
    {"NoveDigitosNaoCortam", "#######0.00", 123456789.5, "123456789.50"},
    {"UmEMeio", "#######0.00", 1.5, "       1.50"},
    {"ZeroPadrao", "0.000", 0.0, "0.000"},
    {"Negativo", "0.000", -12.5, "-12.500"},
    {"MeioParaLonge", "0.000", 2.5996, "2.600"},
    {"MeioNegativoParaLonge", "0.00", -0.005, "-0.01"},
    {"QuaseZero", "0.000", 0.0004, "0.000"},
    {"MeioNaTerceira", "0.000", 0.0005, "0.001"},
    {"DezoitoDigitos2675", "0.00", 2.675, "2.67"},
    {"CincoMilesimos", "0.00", 0.005, "0.01"},
    {"CodigoTresDigitos", "000", 68, "068"},
    {"SemDecimais", "########0.", 12.5, "        13"},
};

INSTANTIATE_TEST_SUITE_P(Casos, MascaraTeste,
                         ::testing::Combine(::testing::ValuesIn(CasosMascara), ::testing::Values('.', ',')),
                         [](const auto& i) {
                             // Combine runs each row once per separator, so the suffix is what
                             // keeps the two names distinct; GoogleTest refuses duplicates. It is
                             // spelled as a word because '.' and ',' are not valid in a test name.
                             return std::string(std::get<0>(i.param).Nome) +
                                    (std::get<1>(i.param) == '.' ? "_Ponto" : "_Virgula");
                         });

// FormataMascara does not pad: the mask that gives "        13" through FormataValor gives plain
// "13" here. The 0 position still forces a digit, so 0.4 yields "0" and not an empty text.
TEST(FormataMascara, SemDecimaisNaoEscreveSeparador) {
    Regional::DefineSeparadorDecimal(',');
    EXPECT_EQ(FormataMascara("########0.", 12.5), "13");
    EXPECT_EQ(FormataMascara("########0.", 0.4), "0");
}

// Mascara sobre o texto digitado: o meio e o do texto, nao o do double.
struct CasoMascaraTexto {
    const char* Nome;
    const char* Mascara;
    const char* Texto; // com virgula; o teste troca pelo separador da vez
    // Also written with a comma and converted together with Texto, so one row serves both
    // separators.
    const char* Esperado;
};
void PrintTo(const CasoMascaraTexto& c, std::ostream* os) {
    *os << c.Nome;
}

class MascaraTextoTeste : public ::testing::TestWithParam<std::tuple<CasoMascaraTexto, char>> {};

TEST_P(MascaraTextoTeste, ArredondaNoTexto) {
    const auto& [c, sep] = GetParam();
    Regional::DefineSeparadorDecimal(QLatin1Char(sep));
    QString texto = QString::fromUtf8(c.Texto);
    QString esperado = QString::fromUtf8(c.Esperado);
    texto.replace(',', QLatin1Char(sep));
    esperado.replace(',', QLatin1Char(sep));
    EXPECT_EQ(FormataMascaraTexto(c.Mascara, texto), esperado);
}

// Rounding looks at all the typed digits at once: "1,00049999" stays at 1,000, while rounding
// first to four places would make it 1,0005 and then 1,001. The exponent is applied before the
// mask, so "10005e-4" is 1,0005 and rises to 1,001. A negative that rounds to zero loses its sign.
const CasoMascaraTexto CasosMascaraTexto[] = {
    {"UmMilesimoEMeio", "0.000", "1,0005", "1,001"},
    {"QuatroMilEMeio", "0.000", "4,1235", "4,124"},
    {"VaiAoInteiro", "0.000", "5,9995", "6,000"},
    {"AbaixoDoMeio", "0.000", "1,00049999", "1,000"},
    {"NegativoParaLonge", "0.000", "-1,0005", "-1,001"},
    {"NegativoViraZero", "0.000", "-0,0004", "0,000"},
    {"ComMais", "0.000", "+2,5", "2,500"},
    {"ZerosAEsquerda", "0.000", "007,1", "7,100"},
    {"SoFracao", "0.000", ",0005", "0,001"},
    {"Inteiro", "0.000", "4", "4,000"},
    {"Expoente", "0.000", "10005e-4", "1,001"},
    {"ExpoentePositivo", "0.000", "1,2345e2", "123,450"},
    {"Zero", "0.000", "0", "0,000"},
    {"Brancos", "0.000", " 2,0005 ", "2,001"},
};

INSTANTIATE_TEST_SUITE_P(Casos, MascaraTextoTeste,
                         ::testing::Combine(::testing::ValuesIn(CasosMascaraTexto),
                                            ::testing::Values('.', ',')),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).Nome) +
                                    (std::get<1>(i.param) == '.' ? "_Ponto" : "_Virgula");
                         });

// With a comma in force, "2.5" is an error and not 25 or 2,5. Empty text is also refused instead
// of counting as zero.
TEST(FormataMascaraTexto, TextoQueNaoENumeroLevanta) {
    Regional::DefineSeparadorDecimal(',');
    EXPECT_THROW(FormataMascaraTexto("0.000", "2.5"), EConversao);
    EXPECT_THROW(FormataMascaraTexto("0.000", "abc"), EConversao);
    EXPECT_THROW(FormataMascaraTexto("0.000", ""), EConversao);
}

struct CasoArredonda {
    const char* Nome;
    // Comes before the value in the call: Arredonda(2, 0.004).
    int Decimais;
    double Valor;
    double Esperado;
};
void PrintTo(const CasoArredonda& c, std::ostream* os) {
    *os << c.Nome;
}

class ArredondaTeste : public ::testing::TestWithParam<std::tuple<CasoArredonda, char>> {};

TEST_P(ArredondaTeste, VoltaAoMesmoNumero) {
    const auto& [c, sep] = GetParam();
    Regional::DefineSeparadorDecimal(QLatin1Char(sep));
    // The expected number is the same for both separators, so the regional setting must not affect
    // the result. The comparison tolerates 4 units in the last place.
    EXPECT_DOUBLE_EQ(Arredonda(c.Decimais, c.Valor), c.Esperado);
}

// Follows the same double-based halves as the mask: -1.005 is stored just short of its half and
// gives -1.0, while 2.5 with no decimals is exact and gives 3.0.
const CasoArredonda CasosArredonda[] = {
    {"QuatroMilesimosViraZero", 2, 0.004, 0.0},
    {"CincoMilesimosSobe", 2, 0.005, 0.01},
    {"DoisSeiscentosSetentaECinco", 2, 2.675, 2.67},
    {"Negativo", 2, -1.005, -1.0},
    {"ZeroDecimais", 0, 2.5, 3.0},
    {"Grande", 2, 1234567.891, 1234567.89},
    {"TresCasas", 3, 2.5996, 2.6},
};

INSTANTIATE_TEST_SUITE_P(Casos, ArredondaTeste,
                         ::testing::Combine(::testing::ValuesIn(CasosArredonda), ::testing::Values('.', ',')),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).Nome) +
                                    (std::get<1>(i.param) == '.' ? "_Ponto" : "_Virgula");
                         });

// Changing the separator halfway swaps which text is valid: "2.5" goes from error to number.
// Blanks around the number are accepted.
TEST(TextoParaFloat, SoOSeparadorRegional) {
    Regional::DefineSeparadorDecimal(',');
    EXPECT_DOUBLE_EQ(TextoParaFloat("2,5996"), 2.5996);
    EXPECT_DOUBLE_EQ(TextoParaFloat(" 12 "), 12.0);
    EXPECT_THROW(TextoParaFloat("2.5"), EConversao);
    EXPECT_THROW(TextoParaFloat(""), EConversao);
    EXPECT_THROW(TextoParaFloat("abc"), EConversao);
    Regional::DefineSeparadorDecimal('.');
    EXPECT_DOUBLE_EQ(TextoParaFloat("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(TextoParaFloat("-0.25"), -0.25);
    EXPECT_THROW(TextoParaFloat("2,5"), EConversao);
}

TEST(TextoParaInteiro, MensagemDoSistema) {
    EXPECT_EQ(TextoParaInteiro("3"), 3);
    EXPECT_EQ(TextoParaInteiro("-12"), -12);
    try {
        TextoParaInteiro("");
        // Without this line a call that raised nothing would pass unnoticed. The try block
        // replaces EXPECT_THROW because the message is checked too.
        FAIL() << "deveria levantar";
    } catch (const EConversao& e) {
        EXPECT_EQ(e.Mensagem, "'' não é um valor inteiro válido");
    }
    EXPECT_THROW(TextoParaInteiro("A1"), EConversao);
    EXPECT_THROW(TextoParaInteiro("1.5"), EConversao);
}

TEST(FloatParaTexto, FormaGeral) {
    Regional::DefineSeparadorDecimal('.');
    EXPECT_EQ(FloatParaTexto(12.5), "12.5");
    EXPECT_EQ(FloatParaTexto(50), "50");
    // The sum is stored as 0.30000000000000004, so the text has to be limited to at most 16
    // significant digits to read "0.3".
    EXPECT_EQ(FloatParaTexto(0.1 + 0.2), "0.3");
    Regional::DefineSeparadorDecimal(',');
    EXPECT_EQ(FloatParaTexto(12.5), "12,5");
}

TEST(DatasEHoras, DataCurtaEHora) {
    EXPECT_EQ(DataParaTexto(QDate(2024, 12, 9)), "09/12/2024");
    EXPECT_EQ(HoraParaTexto(QTime(14, 5, 33)), "14:05:33");
    EXPECT_EQ(TextoParaData("09/12/2024"), QDate(2024, 12, 9));
    // Day comes before month, single digits are accepted and year 24 means 2024. On output, day
    // and month have two digits.
    EXPECT_EQ(TextoParaData("9/1/24"), QDate(2024, 1, 9));
    EXPECT_EQ(TextoParaHora("23:59:59"), QTime(23, 59, 59));
    // An impossible day raises an error instead of rolling over into March.
    EXPECT_THROW(TextoParaData("31/02/2024"), EConversao);
    EXPECT_THROW(TextoParaData("2024-12-09"), EConversao);
    EXPECT_THROW(TextoParaHora("25:00:00"), EConversao);
    EXPECT_THROW(TextoParaHora(""), EConversao);
}

} // namespace
