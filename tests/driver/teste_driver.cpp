// Driver do concentrador contra a biblioteca real (o simulador carregado com
// dlopen), uma biblioteca incompleta e uma que nao existe.
#include "common/Erro.h"
#include "common/Regional.h"
#include "driver/ClassDuravantec.h"
#include "tests/simulador/ApoioSimulador.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Compared in full by the load tests, so the space before the exclamation mark and the line break
// count. A path that does not exist and a file that is not a library must both give this same
// text.
const QString MensagemSemBiblioteca =
    QStringLiteral("Não foi possível carregar a biblioteca libduravantec.so !\nO concentrador pode não "
                   "funcionar corretamente.");

// Builds the expected error by putting the name in place of %1; "LeStatus" gives "... não tem o
// ponto de entrada LeStatus." The name is the one the library exports, not that of the driver
// method.
QString MensagemSemEntrada(const char* entrada) {
    return QStringLiteral("A biblioteca libduravantec.so não tem o ponto de entrada %1.")
        .arg(QLatin1String(entrada));
}

// Simulador numa pasta temporaria e o driver ligado a ele.
struct TDriverTeste {
    // Each test builds its own simulator and driver, so counters, blocked positions and prices
    // start afresh. The fixture only loads the library: it does not open the port, which keeps the
    // call counts of the tests exact.
    explicit TDriverTeste(const QByteArray& cenario = CenarioTeste())
        : Sim(cenario), Driver(TSimuladorTeste::Biblioteca()) {
        // Separador do locale do processo, o mesmo que a biblioteca usa por padrao.
        Regional::Fixa();
        // Loading is a separate step from construction. Constructing the driver only records which
        // library to use; a failed load shows up here, as an exception.
        Driver.PCarregaDllConcentrador();
    }
    // Declared before the driver on purpose: members are built in this order and destroyed in
    // reverse, so the simulator's scenario is in place before the driver exists and outlives it.
    TSimuladorTeste Sim;
    TDuravantec Driver;
};

// Takes the length from Tamanho instead of looking for a terminating zero, so leftover characters
// past the end do not enter the comparison. Tamanho 0 gives an empty array.
QByteArray TextoCurtoParaBytes(const TextoCurto<7>& t) {
    return QByteArray(t.Caracteres, t.Tamanho);
}

} // namespace

// ---------------------------------------------------------------- driver abstrato

TEST(DriverPadrao, RespondeOsPadroesENaoMexeNosBuffers) {
    // The base class is used directly, with no library and no simulator, so each answer below is
    // its own default.
    TConcentrador c;
    EXPECT_TRUE(c.InicializaSerial(1));
    EXPECT_EQ(c.PrecoUnitario("44"), 0.0);
    EXPECT_EQ(c.FGetStStatusBico(), QByteArray("F"));
    EXPECT_TRUE(c.GetLeStatus().isEmpty());
    const TotalizerRecord consulta = c.ConsultaEncerrante("068");
    EXPECT_EQ(consulta.Bico.Tamanho, 0);
    EXPECT_EQ(consulta.Encerrante, 0.0);

    // The buffer is filled with a non-zero pattern so that even clearing it would be noticed; a
    // zeroed buffer would hide that. The comparison covers the whole record, byte by byte.
    FuelingRecord registro;
    std::memset(&registro, 0xAB, sizeof registro);
    const FuelingRecord antes = registro;
    c.GetLeAbastecimento(registro);
    EXPECT_EQ(std::memcmp(&registro, &antes, sizeof registro), 0);
    FuelingRecordFid registroFid;
    std::memset(&registroFid, 0xCD, sizeof registroFid);
    const FuelingRecordFid antesFid = registroFid;
    c.GetLeAbastecimentoFID(registroFid);
    EXPECT_EQ(std::memcmp(&registroFid, &antesFid, sizeof registroFid), 0);

    // 4242 is just a recognisable value: finding it again afterwards shows that the third argument
    // is not written.
    int naoUsado = 4242;
    c.LerEncerrante(76, "068", naoUsado);
    EXPECT_EQ(naoUsado, 4242);
    EXPECT_EQ(c.UltimoEncerrante.Bico.Tamanho, 0);
    EXPECT_EQ(c.UltimoEncerrante.Encerrante, 0.0);
    // Comandos nao fazem nada, nem convertem o codigo.
    EXPECT_NO_THROW(c.FBloqueiaBico("A1"));
    // With the real driver this same empty code raises EConversao; the base class accepts it
    // because it never looks at it.
    EXPECT_NO_THROW(c.FLiberaBico(""));
    EXPECT_NO_THROW(c.AlteraPrecoBico("44", 1.0, 3));
    EXPECT_NO_THROW(c.PCarregaDllConcentrador());
    EXPECT_NO_THROW(c.AcertaDataHora());
    EXPECT_NO_THROW(c.FinalizaSerial());
    EXPECT_NO_THROW(c.GetLeVisualizacao(1));
}

// ---------------------------------------------------------------- status

struct CasoStatus {
    const char* Nome;
    // Flat list, position then status: {"2", "B", "3", "7"} sets position 2 to B and position 3 to
    // 7. When empty, the simulator keeps its initial state.
    QStringList Posicoes; // pares posicao/status para duravantec-sim status
    QByteArray Esperado;
};
// The test framework finds this overload by the parameter's type and prints the case name instead
// of a dump of the struct's bytes.
void PrintTo(const CasoStatus& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

class DriverStatus : public ::testing::TestWithParam<CasoStatus> {};

TEST_P(DriverStatus, CodigosViramLetras) {
    const CasoStatus& caso = GetParam();
    TDriverTeste t;
    if (!caso.Posicoes.isEmpty())
        t.Sim.Roda(QStringList{QStringLiteral("status")} + caso.Posicoes);
    // The answer has 48 letters, one per position, whatever the codes are; a code without a letter
    // becomes '?' and is not dropped.
    EXPECT_EQ(t.Driver.GetLeStatus(), caso.Esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, DriverStatus,
    ::testing::Values(
        CasoStatus{"TodasLivres", {}, QByteArray(48, 'L')},
        CasoStatus{"Codigos0a6",
                   {"1", "0", "2", "1", "3", "2", "4", "3", "5", "4", "6", "5", "7", "6"},
                   QByteArray("LPFCABE") + QByteArray(41, 'L')},
        // Codigo sem letra guarda o lugar: as letras seguintes nao mudam de posicao.
        CasoStatus{"PrimeiroByte9", {"1", "9"}, "?" + QByteArray(47, 'L')},
        CasoStatus{
            "AcimaDe6NoMeio", {"2", "B", "3", "7", "4", "255", "5", "A"}, "LB??A" + QByteArray(43, 'L')},
        CasoStatus{"UltimaPosicaoSemLetra", {"47", "E", "48", "200"}, QByteArray(46, 'L') + "E?"},
        CasoStatus{"UltimaPosicao", {"48", "E"}, QByteArray(47, 'L') + "E"}),
    [](const auto& info) { return std::string(info.param.Nome); });

// This plain test shares its name with the parameterised class without clashing: it is registered
// as DriverStatus, while the table cases go under Tabela/DriverStatus.
TEST(DriverStatus, BloqueioELiberacaoPassamPelaPosicaoDoBico) {
    TDriverTeste t;
    t.Driver.FBloqueiaBico("068"); // hexa 44: posicao 1, junto com o 004
    t.Driver.FBloqueiaBico("005");
    EXPECT_EQ(t.Driver.GetLeStatus(), "BB" + QByteArray(46, 'L'));
    // Position 1 was blocked through 068 and is released here through 004, which shows that the
    // state belongs to the position and not to the code. Position 2, blocked by 005, stays B.
    t.Driver.FLiberaBico("004");
    EXPECT_EQ(t.Driver.GetLeStatus(), "LB" + QByteArray(46, 'L'));
}

TEST(DriverStatus, StatusPorBicoTemCemBytesComZeros) {
    TDriverTeste t;
    // The reply is full of zero bytes, so its length has to come from the fixed size of 100;
    // treated as a C string it would end up empty.
    const QByteArray livre = t.Driver.FGetStStatusBico();
    EXPECT_EQ(livre.size(), 100);
    EXPECT_EQ(livre, QByteArray(100, '\0'));

    // Um byte por bico do cenario em ordem de codigo: 003, 004, 005, 068.
    t.Driver.FBloqueiaBico("4");
    QByteArray esperado(100, '\0');
    // 5 is the raw code that GetLeStatus turns into B. Blocking 4 marks index 1 (004) and also
    // index 3 (068), because the two share a position.
    esperado[1] = 5;
    esperado[3] = 5;
    EXPECT_EQ(t.Driver.FGetStStatusBico(), esperado);
}

// ---------------------------------------------------------------- codigo hexadecimal

struct CasoCodigo {
    const char* Nome;
    bool Bloqueia;
    QByteArray Codigo;
    QByteArray Esperado; // vazio: erro de conversao antes de chamar a biblioteca
};
void PrintTo(const CasoCodigo& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

class DriverCodigoDoBico : public ::testing::TestWithParam<CasoCodigo> {};

TEST_P(DriverCodigoDoBico, DecimalViraHexadecimal) {
    const CasoCodigo& caso = GetParam();
    TDriverTeste t;
    // The simulator counts calls by the library's names: releasing goes through AutoLibera, not
    // through an entry called LiberaBico.
    const QString entrada = caso.Bloqueia ? QStringLiteral("BloqueiaBico") : QStringLiteral("AutoLibera");
    // One lambda for both operations, so the error branch and the success branch run exactly the
    // same call.
    auto chama = [&] {
        if (caso.Bloqueia)
            t.Driver.FBloqueiaBico(caso.Codigo);
        else
            t.Driver.FLiberaBico(caso.Codigo);
    };
    if (caso.Esperado.isEmpty()) {
        EXPECT_THROW(chama(), EConversao);
        // A count of zero proves that the code is converted before the library is reached: an
        // invalid code never gets to the concentrator.
        EXPECT_EQ(t.Sim.Valor(QStringLiteral("chamadas"), entrada), QStringLiteral("0"));
    } else {
        chama();
        EXPECT_EQ(t.Sim.Valor(QStringLiteral("chamadas"), entrada), QStringLiteral("1"));
        EXPECT_EQ(t.Sim.Valor(QStringLiteral("argumentos"), entrada), QString::fromLatin1(caso.Esperado));
    }
}

// The text is read as decimal even with leading zeros, so 068 is sixty-eight and becomes 44. The
// result has at least two digits (12 gives 0C) but is not cut to one byte (300 gives 12C). Empty
// or non-decimal text is an error, not zero.
INSTANTIATE_TEST_SUITE_P(
    Tabela, DriverCodigoDoBico,
    ::testing::Values(CasoCodigo{"Bloqueia07", true, "07", "07"}, CasoCodigo{"Bloqueia12", true, "12", "0C"},
                      CasoCodigo{"Bloqueia255", true, "255", "FF"},
                      CasoCodigo{"Bloqueia300", true, "300", "12C"},
                      CasoCodigo{"Bloqueia004", true, "004", "04"}, CasoCodigo{"Libera10", false, "10", "0A"},
                      CasoCodigo{"Libera068", false, "068", "44"}, CasoCodigo{"BloqueiaVazio", true, "", ""},
                      CasoCodigo{"BloqueiaA1", true, "A1", ""}, CasoCodigo{"LiberaVazio", false, "", ""},
                      CasoCodigo{"LiberaA1", false, "A1", ""}),
    [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------------- encerrante

TEST(DriverEncerrante, LerEncerranteCopiaOQueABibliotecaEscreveu) {
    TDriverTeste t;
    // Before the first reading the record is already empty, so callers can tell "nothing read" by
    // Tamanho 0.
    EXPECT_EQ(t.Driver.UltimoEncerrante.Bico.Tamanho, 0);
    EXPECT_EQ(t.Driver.UltimoEncerrante.Encerrante, 0.0);

    int naoUsado = 4242;
    // 76 is the character code of 'L', the mode the simulator answers. The code goes as typed,
    // without hexadecimal conversion, and comes back with its own length: "03" has two characters,
    // "068" has three.
    t.Driver.LerEncerrante(76, "03", naoUsado);
    EXPECT_EQ(TextoCurtoParaBytes(t.Driver.UltimoEncerrante.Bico), QByteArray("03"));
    EXPECT_EQ(t.Driver.UltimoEncerrante.Encerrante, 12345.678);
    EXPECT_EQ(naoUsado, 4242);

    // A segunda leitura substitui a primeira inteira.
    t.Driver.LerEncerrante(76, "068", naoUsado);
    EXPECT_EQ(TextoCurtoParaBytes(t.Driver.UltimoEncerrante.Bico), QByteArray("068"));
    EXPECT_EQ(t.Driver.UltimoEncerrante.Encerrante, 20000.0);

    // Bico que o simulador nao conhece: nada escrito, registro vazio.
    t.Driver.LerEncerrante(76, "099", naoUsado);
    // The previous reading left 068 and 20000 here. If the driver did not clear the record, an
    // unknown code would seem to return the totals of another nozzle.
    EXPECT_EQ(t.Driver.UltimoEncerrante.Bico.Tamanho, 0);
    EXPECT_EQ(t.Driver.UltimoEncerrante.Encerrante, 0.0);
    EXPECT_EQ(naoUsado, 4242);
    // The unknown code counts as well: the driver does not filter codes, it asks the library and
    // accepts an empty answer.
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("chamadas"), QStringLiteral("ConsultaEncerrante")),
              QStringLiteral("3"));
}

TEST(DriverEncerrante, ModoPassaComoValorNaLeituraEComoEnderecoNaConsulta) {
    TDriverTeste t;
    int naoUsado = 0;
    // Modo 'M' chega como valor: o simulador so responde ao 'L'.
    t.Driver.LerEncerrante('M', "068", naoUsado);
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("argumentos"), QStringLiteral("ConsultaEncerrante")),
              QStringLiteral("modo=M codigo=068"));
    EXPECT_EQ(t.Driver.UltimoEncerrante.Bico.Tamanho, 0);

    // The consultation takes no mode from the caller and sends L by itself. It returns its own
    // record, separate from UltimoEncerrante.
    const TotalizerRecord r = t.Driver.ConsultaEncerrante("004");
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("argumentos"), QStringLiteral("ConsultaEncerrante")),
              QStringLiteral("modo=L codigo=004"));
    EXPECT_EQ(TextoCurtoParaBytes(r.Bico), QByteArray("004"));
    EXPECT_EQ(r.Encerrante, 10000.0);
    // A consulta nao mexe na ultima leitura.
    EXPECT_EQ(t.Driver.UltimoEncerrante.Bico.Tamanho, 0);
}

// ---------------------------------------------------------------- preco

TEST(DriverPreco, AlteraPrecoBicoPassaCodigoPrecoEByte) {
    TDriverTeste t;
    // Unlike blocking and releasing, the price functions take the code already in hexadecimal and
    // pass it on untouched: 44 reaches nozzle 068. Passing the decimal code here would address
    // another nozzle.
    t.Driver.AlteraPrecoBico("44", 6.123, 3);
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("argumentos"), QStringLiteral("RefAltPreco")),
              QStringLiteral("44 6.123 3"));
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("bico 068"), QStringLiteral("preco")), QStringLiteral("6.123"));
}

struct CasoPreco {
    const char* Nome;
    // Separator the simulated library writes in its price text; SeparadorRegional is the one the
    // driver expects when reading it. The table crosses the two.
    QByteArray SeparadorCenario; // vazio: o do locale do processo
    char SeparadorRegional;      // 0: o fixado na partida
    QByteArray Codigo;
    QByteArray TextoForcado; // resposta forcada do RefLePPL
    double Esperado;         // < 0: erro de conversao
};
void PrintTo(const CasoPreco& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

class DriverPrecoUnitario : public ::testing::TestWithParam<CasoPreco> {};

TEST_P(DriverPrecoUnitario, TextoDaBibliotecaComSeparadorRegional) {
    const CasoPreco& caso = GetParam();
    QByteArray extra;
    if (!caso.SeparadorCenario.isEmpty())
        extra = "separador=" + caso.SeparadorCenario + "\n";
    TDriverTeste t(CenarioTeste(extra));
    // Must come after the fixture is built: its constructor calls Regional::Fixa, which would
    // overwrite a separator chosen earlier.
    if (caso.SeparadorRegional)
        Regional::DefineSeparadorDecimal(QLatin1Char(caso.SeparadorRegional));
    else
        Regional::Fixa();
    // The simulator command takes the decimal code, 068, while the driver call uses 44 for the
    // same nozzle.
    if (!caso.TextoForcado.isEmpty())
        t.Sim.Roda({QStringLiteral("ppl"), QStringLiteral("068"), QString::fromLatin1(caso.TextoForcado)});
    if (caso.Esperado < 0)
        EXPECT_THROW(t.Driver.PrecoUnitario(caso.Codigo), EConversao);
    else
        EXPECT_DOUBLE_EQ(t.Driver.PrecoUnitario(caso.Codigo), caso.Esperado);
    // Checked in the error cases too: the library was called and answered, and it was the
    // conversion of its text that failed.
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("argumentos"), QStringLiteral("RefLePPL")),
              QString::fromLatin1(caso.Codigo));
}

// When the separators differ, "5,999" read with a point is an error, never 5 or 5999. A nozzle the
// library does not know also raises the error, so no caller takes a zero for a real price.
INSTANTIATE_TEST_SUITE_P(Tabela, DriverPrecoUnitario,
                         ::testing::Values(CasoPreco{"PontoComPonto", ".", '.', "44", "", 5.999},
                                           CasoPreco{"VirgulaComVirgula", ",", ',', "44", "", 5.999},
                                           CasoPreco{"LocaleDoProcesso", "", 0, "04", "", 5.799},
                                           CasoPreco{"VirgulaContraPonto", ",", '.', "44", "", -1},
                                           CasoPreco{"PontoContraVirgula", ".", ',', "44", "", -1},
                                           CasoPreco{"TextoNaoNumerico", ".", '.', "44", "abc", -1},
                                           CasoPreco{"BicoDesconhecido", ".", '.', "99", "", -1}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------------- relogio e visualizacao

TEST(DriverRelogio, AcertaDataHoraPassaAuto) {
    // Starts with the clock out of step, so that the zero at the end can only come from the
    // adjustment.
    TDriverTeste t(CenarioTeste("relogio_deslocamento=-7200\n"));
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("concentrador"), QStringLiteral("relogio_deslocamento")),
              QStringLiteral("-7200"));
    t.Driver.AcertaDataHora();
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("argumentos"), QStringLiteral("SetClock")), QStringLiteral("AUTO"));
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("concentrador"), QStringLiteral("acertos_relogio")),
              QStringLiteral("1"));
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("concentrador"), QStringLiteral("relogio_deslocamento")),
              QStringLiteral("0"));
}

TEST(DriverVisualizacao, ValorPassaSemMudanca) {
    TDriverTeste t;
    // The value needs 27 bits, so passing it through a narrower type would change the recorded
    // argument.
    t.Driver.GetLeVisualizacao(123456789);
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("argumentos"), QStringLiteral("LeVisualizacao")),
              QStringLiteral("123456789"));
}

// ---------------------------------------------------------------- erros das chamadas

// Cada operacao e o ponto de entrada que ela chama.
struct CasoEntrada {
    const char* Nome;
    const char* Entrada;
    // True only for opening and closing the port, the two functions that BibliotecaIncompleta.cpp
    // exports; it has to change together with that file.
    bool NaIncompleta; // a biblioteca incompleta exporta esta entrada
    std::function<void(TDuravantec&)> Chama;
};
void PrintTo(const CasoEntrada& caso, std::ostream* saida) {
    *saida << caso.Nome;
}

// Fourteen operations over thirteen entry points: ConsultaEncerrante and LerEncerrante share one.
// The three tests below run on every row, so a new driver operation is covered by adding a row.
// Nome becomes part of the test name and must not repeat.
const CasoEntrada CasosEntrada[] = {
    {"GetLeStatus", "LeStatus", false, [](TDuravantec& d) { d.GetLeStatus(); }},
    {"FGetStStatusBico", "LeStStatus", false, [](TDuravantec& d) { d.FGetStStatusBico(); }},
    {"FBloqueiaBico", "BloqueiaBico", false, [](TDuravantec& d) { d.FBloqueiaBico("4"); }},
    {"FLiberaBico", "AutoLibera", false, [](TDuravantec& d) { d.FLiberaBico("4"); }},
    {"GetLeVisualizacao", "LeVisualizacao", false, [](TDuravantec& d) { d.GetLeVisualizacao(1); }},
    {"GetLeAbastecimento", "LeAbastecimento", false,
     [](TDuravantec& d) {
         FuelingRecord r{};
         d.GetLeAbastecimento(r);
     }},
    {"GetLeAbastecimentoFID", "LeAbastecimentoFid", false,
     [](TDuravantec& d) {
         FuelingRecordFid r{};
         d.GetLeAbastecimentoFID(r);
     }},
    {"ConsultaEncerrante", "ConsultaEncerrante", false, [](TDuravantec& d) { d.ConsultaEncerrante("004"); }},
    {"LerEncerrante", "ConsultaEncerrante", false,
     [](TDuravantec& d) {
         int n = 0;
         d.LerEncerrante(76, "004", n);
     }},
    {"AlteraPrecoBico", "RefAltPreco", false, [](TDuravantec& d) { d.AlteraPrecoBico("04", 5.5, 3); }},
    {"PrecoUnitario", "RefLePPL", false, [](TDuravantec& d) { d.PrecoUnitario("04"); }},
    {"AcertaDataHora", "SetClock", false, [](TDuravantec& d) { d.AcertaDataHora(); }},
    {"InicializaSerial", "InicializaSerial", true, [](TDuravantec& d) { d.InicializaSerial(1); }},
    {"FinalizaSerial", "FechaSerial", true, [](TDuravantec& d) { d.FinalizaSerial(); }},
};

class DriverEntrada : public ::testing::TestWithParam<CasoEntrada> {};

TEST_P(DriverEntrada, FalhaDaBibliotecaChegaComoErro) {
    const CasoEntrada& caso = GetParam();
    TDriverTeste t;
    // The last argument is how many calls fail: one, after which the simulator answers normally
    // again.
    t.Sim.Roda({QStringLiteral("falha"), QLatin1String(caso.Entrada), QStringLiteral("1")});
    try {
        caso.Chama(t.Driver);
        ADD_FAILURE() << "a falha simulada nao chegou";
    } catch (const EFrentix& e) {
        EXPECT_EQ(e.Mensagem,
                  QStringLiteral("Falha simulada no concentrador em %1").arg(QLatin1String(caso.Entrada)));
    }
    // A falha era de uma vez so.
    EXPECT_NO_THROW(caso.Chama(t.Driver));
    // The failed call is counted as well, hence 2. It also shows that the driver neither retries
    // by itself nor calls the entry while loading.
    EXPECT_EQ(t.Sim.Valor(QStringLiteral("chamadas"), QLatin1String(caso.Entrada)), QStringLiteral("2"));
}

TEST_P(DriverEntrada, EntradaAusenteDaErroComONome) {
    const CasoEntrada& caso = GetParam();
    TDuravantec driver(BancoTeste::Bin(QStringLiteral("libduravantec_incompleta.so")));
    // Loading must not throw although most names are missing; the error is left for the moment
    // when a missing entry is used.
    driver.PCarregaDllConcentrador();
    if (caso.NaIncompleta) {
        EXPECT_NO_THROW(caso.Chama(driver));
        return;
    }
    try {
        caso.Chama(driver);
        ADD_FAILURE() << "entrada ausente foi chamada";
    } catch (const EFrentix& e) {
        EXPECT_EQ(e.Mensagem, MensagemSemEntrada(caso.Entrada));
    }
}

TEST_P(DriverEntrada, SemBibliotecaNadaFicaLigado) {
    const CasoEntrada& caso = GetParam();
    TDuravantec driver(QStringLiteral("/nao/existe/libduravantec.so"));
    try {
        driver.PCarregaDllConcentrador();
        ADD_FAILURE() << "carregou uma biblioteca que nao existe";
    } catch (const EFrentix& e) {
        EXPECT_EQ(e.Mensagem, MensagemSemBiblioteca);
    }
    // After the failed load the object can still be used: each operation reports its own missing
    // entry instead of jumping through a null pointer. This includes opening the port, which
    // throws here rather than returning false.
    try {
        caso.Chama(driver);
        ADD_FAILURE() << "operacao sem biblioteca nao deu erro";
    } catch (const EFrentix& e) {
        EXPECT_EQ(e.Mensagem, MensagemSemEntrada(caso.Entrada));
    }
}

INSTANTIATE_TEST_SUITE_P(Tabela, DriverEntrada, ::testing::ValuesIn(CasosEntrada),
                         [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------------- carga

TEST(DriverCarga, PortaLidaPeloByteBaixoDoResultado) {
    // Only the low byte decides. 0x7F000001 ends in 01 and means open; 0x100 ends in 00 and means
    // failure, though the whole number is not zero. Testing the full integer would accept both.
    TDuravantec driver(BancoTeste::Bin(QStringLiteral("libduravantec_incompleta.so")));
    driver.PCarregaDllConcentrador();
    EXPECT_TRUE(driver.InicializaSerial(1));  // 0x7F000001
    EXPECT_FALSE(driver.InicializaSerial(2)); // 0x100
}

TEST(DriverCarga, NomeSimplesAchaABibliotecaAoLadoDoExecutavel) {
    // The driver below receives no path, yet its call appears in this simulator's counters, which
    // proves that the plain name led to the simulator library.
    TSimuladorTeste sim;
    EXPECT_EQ(TDuravantec::ArquivoPadrao(), QStringLiteral("libduravantec.so"));
    TDuravantec driver;
    driver.PCarregaDllConcentrador();
    EXPECT_TRUE(driver.InicializaSerial(1));
    EXPECT_EQ(sim.Valor(QStringLiteral("chamadas"), QStringLiteral("InicializaSerial")), QStringLiteral("1"));
}

TEST(DriverCarga, ArquivoPadraoTrocadoValeParaNovosDrivers) {
    // The default is shared by the whole process and read by drivers built afterwards without a
    // file name.
    TDuravantec::DefineArquivoPadrao(BancoTeste::Bin(QStringLiteral("libduravantec_incompleta.so")));
    TDuravantec driver;
    driver.PCarregaDllConcentrador();
    EXPECT_TRUE(driver.InicializaSerial(1));
    // Opening the port works in both libraries; the missing LeStatus is what tells that the
    // incomplete one was loaded.
    try {
        driver.GetLeStatus();
        ADD_FAILURE() << "a biblioteca incompleta respondeu LeStatus";
    } catch (const EFrentix& e) {
        EXPECT_EQ(e.Mensagem, MensagemSemEntrada("LeStatus"));
    }
    // Puts the shared default back; otherwise later tests in the same process that build a driver
    // without a path would load the incomplete library.
    TDuravantec::DefineArquivoPadrao(QStringLiteral("libduravantec.so"));
}

TEST(DriverCarga, ArquivoQueNaoEBibliotecaDaAMensagemExata) {
    QTemporaryDir pasta;
    // Same file name as the real library, so what makes the load fail is the content and not the
    // name or a missing path.
    const QString falsa = pasta.filePath(QStringLiteral("libduravantec.so"));
    QFile arquivo(falsa);
    ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
    arquivo.write("isto nao e uma biblioteca\n");
    // Closing writes the buffered text to disk before the load; without it the driver could find
    // an empty file.
    arquivo.close();
    TDuravantec driver(falsa);
    try {
        driver.PCarregaDllConcentrador();
        ADD_FAILURE() << "carregou um arquivo de texto";
    } catch (const EFrentix& e) {
        EXPECT_EQ(e.Mensagem, MensagemSemBiblioteca);
    }
}
