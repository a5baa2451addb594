// Decodificacao do registro do concentrador e busca do bico: conversao do
// codigo hexadecimal, registros ignorados, caminho de erro, descricao e grade.
#include "tests/captura/ApoioCaptura.h"

#include <QSignalSpy>

using namespace ApoioCaptura;

namespace {

// Builds dispenser records by hand, passes them to the capture core and checks what they leave
// behind: MvAbast rows, day log, error log, message boxes, window requests and the transaction
// state. Tests that need special data change the database before Liga() starts the core, then vary
// a few fields of a default Abast. Parameterised fixtures derive from this one and take rows that
// hold the input and the expected result. The two tick tests near the end go through the simulated
// concentrator and LeConcentradorTimer() instead of calling the processing methods directly.
class Decodificacao : public Captura {
protected:
    // Gives the text of the first recorded box. The empty case is handled apart because first()
    // must not be called on an empty list; a missing box then fails the comparison instead of
    // breaking the test run.
    QString Caixa() const {
        return Mensagem::Historico().isEmpty() ? QString() : Mensagem::Historico().first().Texto;
    }
};

// This is the reference case: a default Abast with nothing changed. The other tests alter some of
// these values, so a new default in Abast means updating the numbers expected here and in the log
// texts below.
TEST_F(Decodificacao, RegistroCompletoGravadoComOsValoresDoBico) {
    TMotorTeste& n = Liga();
    Abast a; // canal 04 = bico 01, tanque 01/A, produto 001
    n.ProcessaAbastecimento(Registro(a));
    // The channel arrives as hexadecimal text and is looked up as decimal text with three digits,
    // so 04 becomes 004.
    EXPECT_EQ(n.CanalAtual, "004");
    EXPECT_FALSE(n.Cn.EmTransacao());
    TConsulta& q = Banco().Abre("Select * From MvAbast");
    ASSERT_EQ(q.QuantidadeLinhas(), 1);
    EXPECT_EQ(q.FieldByName("Data").AsDate(), QDate(2024, 12, 9));
    EXPECT_EQ(q.FieldByName("Hora").AsString(), "14:05:33");
    EXPECT_EQ(q.FieldByName("CodBico").AsString(), "01");
    EXPECT_EQ(q.FieldByName("Combustivel").AsString(), "GASOLINA COMUM");
    EXPECT_DOUBLE_EQ(q.FieldByName("Litragem").AsFloat(), 12.345);
    EXPECT_DOUBLE_EQ(q.FieldByName("Valor").AsFloat(), 67.89);
    EXPECT_EQ(q.FieldByName("CodProd").AsString(), "001");
    // The tank code is 01/A, but the stored grade is expected without the slash.
    EXPECT_EQ(q.FieldByName("CodGrade").AsString(), "01A");
    // The plain variant must leave a real NULL here, not an empty string.
    EXPECT_TRUE(q.FieldByName("CodFid").IsNull());
    EXPECT_DOUBLE_EQ(q.FieldByName("PrecoUnit").AsFloat(), 5.499);
    EXPECT_EQ(q.FieldByName("Desconto").AsFloat(), 0.0);
    EXPECT_EQ(q.FieldByName("Emitido").AsString(), "N");
    EXPECT_EQ(q.FieldByName("Id").AsInteger(), 234);
    EXPECT_EQ(q.FieldByName("Sequencia").AsInteger(), 1);
    EXPECT_DOUBLE_EQ(q.FieldByName("EncerranteFinal").AsFloat(), 10012.345);
    // Comparing the whole list also catches an extra line. The expected text comes from MontaLinha
    // itself, so this checks the values and their order as arguments, not the column layout.
    EXPECT_EQ(LogDoDia(), QStringList{TLogOperacao::MontaLinha("09/12/2024", "14:05:33", "01", 12.345, 67.89,
                                                               5.499, "1", "234", "004")});
    EXPECT_EQ(n.Log()->VisualizaLog(), LogDoDia());
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    EXPECT_TRUE(LogErros().isEmpty());
}

// Canal is the text as it stands in the record, and Decimal is the form used for the lookup and
// the logs. An empty Bico switches the test to the branch for an unknown nozzle.
struct CasoCanal {
    const char* Nome;
    QByteArray Canal;
    QString Decimal;
    QString Bico; // vazio: nenhum bico com esse codigo
};

// GoogleTest finds this function through the argument type and prints the case name on failure;
// without it the struct would be shown as raw bytes. The other case types have one for the same
// reason.
void PrintTo(const CasoCanal& c, std::ostream* os) {
    *os << c.Nome;
}

class CodigoDoCanal : public Decodificacao, public ::testing::WithParamInterface<CasoCanal> {};

TEST_P(CodigoDoCanal, HexadecimalViraDecimalDeTresDigitos) {
    const CasoCanal& c = GetParam();
    TMotorTeste& n = Liga();
    Abast a;
    a.Canal = c.Canal;
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_EQ(n.CanalAtual, c.Decimal);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    // A valid code that no nozzle uses is not a decoding error: it leaves one line in the error
    // log, with no box, no row and no day line.
    if (c.Bico.isEmpty()) {
        EXPECT_EQ(Abastecimentos(), 0);
        EXPECT_EQ(
            LogErros(),
            QStringList{"09/12/24 14:05:33 O sistema não encontrou nenhum bico relacionado com o "
                        "concentrador " +
                        c.Decimal +
                        " ID: 234 Dinheiro: 67.89 Litros: 12.345 Data: 09/12/2024 Hora: 14:05:33 Preço: "
                        "5.499 Encerrante: 10012.345"});
        EXPECT_TRUE(LogDoDia().isEmpty());
    } else {
        EXPECT_EQ(Banco().Texto("Select CodBico From MvAbast"), c.Bico);
        ASSERT_EQ(LogDoDia().size(), 1);
        // The channel closes the day line, after four spaces, in its decimal form.
        EXPECT_TRUE(LogDoDia().first().endsWith("    " + c.Decimal));
        EXPECT_TRUE(LogErros().isEmpty());
    }
}

// 44 is 4*16+4 = 68, written 068, and C4 is 12*16+4 = 196. Lower case works as well, c5 giving
// 197. A lone A gives 010, just like 0a and 0A, so neither the letter case nor a missing leading
// zero changes the lookup.
INSTANTIATE_TEST_SUITE_P(Casos, CodigoDoCanal,
                         ::testing::Values(CasoCanal{"Hexa44", "44", "068", "02"},
                                           CasoCanal{"HexaC4", "C4", "196", "04"},
                                           CasoCanal{"HexaC5Minusculo", "c5", "197", "08"},
                                           CasoCanal{"ZeroAMinusculo", "0a", "010", ""},
                                           CasoCanal{"ZeroAMaiusculo", "0A", "010", ""},
                                           CasoCanal{"UmDigito", "A", "010", ""},
                                           CasoCanal{"FF", "FF", "255", ""}),
                         [](const auto& info) { return std::string(info.param.Nome); });

struct CasoCanalRuim {
    const char* Nome;
    QByteArray Canal;
};

void PrintTo(const CasoCanalRuim& c, std::ostream* os) {
    *os << c.Nome;
}

class CanalRuim : public Decodificacao, public ::testing::WithParamInterface<CasoCanalRuim> {};

// A channel that cannot be converted takes a louder path than an unknown nozzle: a box, a request
// to show the window and a rejection line in the error log.
TEST_P(CanalRuim, CaminhoDeErroComCaixaEJanela) {
    TMotorTeste& n = Liga();
    QSignalSpy janela(&n.Motor, &TMotorCaptura::MostraJanelaPedida);
    Abast a;
    a.Canal = GetParam().Canal;
    n.ProcessaAbastecimento(Registro(a));
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    const PedidoMsg caixa = Mensagem::Historico().first();
    // The message quotes the channel with a dollar sign in front, so the empty channel appears as
    // '$' and G1 as '$G1'.
    EXPECT_EQ(caixa.Texto, "Ocorreu um erro ao realizar a leitura do abastecimento:\n'$" +
                               QString::fromLatin1(GetParam().Canal) +
                               "' não é um valor inteiro válido\n"
                               "Feche o sistema de conexão com o concentrador e o reinicie novamente!");
    EXPECT_EQ(caixa.Icone, IconeMsg::Erro);
    EXPECT_EQ(caixa.Botoes, BotoesMsg::Ok);
    EXPECT_EQ(janela.size(), 1);
    // The error path must end with no transaction open, or the next record would start inside the
    // failed one's work.
    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_TRUE(LogDoDia().isEmpty());
    // Rejeitado: o erro fica tambem no log de erros.
    ASSERT_EQ(LogErros().size(), 1);
    EXPECT_TRUE(
        LogErros()[0].contains("Abastecimento rejeitado: '$" + QString::fromLatin1(GetParam().Canal)));
}

// The three cases are no text at all, a letter outside A to F, and a leading blank. The blank
// shows that the text is not trimmed: ' 4' is refused and not read as 4.
INSTANTIATE_TEST_SUITE_P(Casos, CanalRuim,
                         ::testing::Values(CasoCanalRuim{"Vazio", ""}, CasoCanalRuim{"G1", "G1"},
                                           CasoCanalRuim{"Branco", " 4"}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Registros que nao geram nada: nem banco, nem log, nem caixa. A venda ja
// gravada (mesma identidade) so deixa uma linha no log de erros.
struct CasoIgnorado {
    const char* Nome;
    Abast Registro;
    // When true, the test inserts a row with the same identity before starting the core. The
    // expected counts then become one row, the inserted one, and one error line.
    bool JaGravado;
};

void PrintTo(const CasoIgnorado& c, std::ostream* os) {
    *os << c.Nome;
}

QList<CasoIgnorado> CasosIgnorados() {
    QList<CasoIgnorado> r;
    Abast invalido;
    invalido.Valido = 0;
    invalido.Canal = "G1"; // nem chega a converter
    r.append({"ValidoZero", invalido, false});
    r.append({"JaGravadoNaSequencia", Abast(), true});
    Abast poucoVolume;
    // 0.004 becomes 0.00 at two decimals. Volume and money must both vanish this way for the
    // record to be dropped silently.
    poucoVolume.Litros = 0.004;
    poucoVolume.Valor = 0.004; // com dinheiro ou sem preco a venda vai ao csv (teste_diario)
    r.append({"LitrosEValorZeroEmDuasCasas", poucoVolume, false});
    return r;
}

class Ignorado : public Decodificacao, public ::testing::WithParamInterface<CasoIgnorado> {};

TEST_P(Ignorado, SemRastro) {
    // The row repeats the date, time, nozzle, number and final totalizer of the default Abast, and
    // sequence 1 is the one that record gets in the reference case.
    if (GetParam().JaGravado)
        Prepara({"INSERT INTO MVABAST (DATA, HORA, CODBICO, ID, SEQUENCIA, ENCERRANTEFINAL) VALUES "
                 "('09.12.2024', "
                 "'14:05:33', '01', 234, 1, 10012.345)"});
    TMotorTeste& n = Liga();
    QSignalSpy janela(&n.Motor, &TMotorCaptura::MostraJanelaPedida);
    n.ProcessaAbastecimento(Registro(GetParam().Registro));
    EXPECT_EQ(Abastecimentos(), GetParam().JaGravado ? 1 : 0);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    EXPECT_EQ(janela.size(), 0);
    EXPECT_TRUE(LogDoDia().isEmpty());
    EXPECT_EQ(LogErros().size(), GetParam().JaGravado ? 1 : 0);
    EXPECT_FALSE(n.Cn.EmTransacao());
}

INSTANTIATE_TEST_SUITE_P(Casos, Ignorado, ::testing::ValuesIn(CasosIgnorados()),
                         [](const auto& info) { return std::string(info.param.Nome); });

// The stored row has number 234 under sequence 0, while the new sale gets sequence 1. The number
// alone therefore does not make a duplicate, and both rows remain.
TEST_F(Decodificacao, MesmoNumeroDeOutraSequenciaEGravado) {
    Prepara(
        {"INSERT INTO MVABAST (DATA, HORA, CODBICO, ID, SEQUENCIA) VALUES ('01.12.2024', '10:00:00', '05', "
         "234, 0)"});
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Abast()));
    EXPECT_EQ(Abastecimentos(), 2);
}

TEST_F(Decodificacao, VarianteFidTambemConfereAIdentidade) {
    TMotorTeste& n = Liga(true);
    Abast a;
    n.ProcessaAbastecimento(Registro(a));
    n.ProcessaAbastecimento(Registro(a)); // repetido: ignorado
    EXPECT_EQ(Abastecimentos(), 1);
    // Changing just the identification must not turn the same sale into a new one, so the count
    // stays at one.
    a.Fid = "0000000000000042";
    n.ProcessaAbastecimentoFid(RegistroFid(a)); // a mesma venda pela variante FID: ja gravada
    EXPECT_EQ(Abastecimentos(), 1);
    // The new number and totalizer make this another sale although its time is still 14:05:33.
    // That second is taken, so it is stored as 14:05:34.
    a.Numero = 235;
    a.Encerrante = 10030;
    n.ProcessaAbastecimentoFid(RegistroFid(a)); // outra venda na mesma hora: um segundo depois
    TConsulta& q = Banco().Abre("Select Hora, CodFid From MvAbast Order By Hora");
    ASSERT_EQ(q.QuantidadeLinhas(), 2);
    q.Primeiro();
    EXPECT_EQ(q.FieldByName("Hora").AsString(), "14:05:33");
    q.Proximo();
    EXPECT_EQ(q.FieldByName("Hora").AsString(), "14:05:34");
    EXPECT_EQ(q.FieldByName("CodFid").AsString(), "0000000000000042");
    EXPECT_EQ(LogDoDia().size(), 2);
}

// The fields hold values unlike the defaults, and the identification has sixteen different
// characters, so reading from a shifted offset would show up as a wrong value. Channel 45 is
// 4*16+5 = 69.
TEST_F(Decodificacao, VarianteFidLeOsCamposNosSeusDeslocamentos) {
    TMotorTeste& n = Liga(true);
    Abast a;
    a.Canal = "45"; // 069: bico 06
    a.Numero = 4321;
    a.Encerrante = 25012.5;
    a.Fid = "ABCDEFGHIJKLMNOP";
    n.ProcessaAbastecimentoFid(RegistroFid(a));
    TConsulta& q = Banco().Abre("Select CodBico, Id, EncerranteFinal, CodFid From MvAbast");
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldByName("CodBico").AsString(), "06");
    EXPECT_EQ(q.FieldByName("Id").AsInteger(), 4321);
    EXPECT_DOUBLE_EQ(q.FieldByName("EncerranteFinal").AsFloat(), 25012.5);
    EXPECT_EQ(q.FieldByName("CodFid").AsString(), "ABCDEFGHIJKLMNOP");
}

struct CasoDescricao {
    const char* Nome;
    // The null pointer and the empty string are separate cases: one writes NULL to the column, the
    // other an empty text.
    const char* Valor; // nullptr = NULL
    QString Esperada;
};

void PrintTo(const CasoDescricao& c, std::ostream* os) {
    *os << c.Nome;
}

class DescricaoGravada : public Decodificacao, public ::testing::WithParamInterface<CasoDescricao> {};

TEST_P(DescricaoGravada, SoSMaiusculoUsaADescricaoDoBico) {
    const CasoDescricao& c = GetParam();
    // The pointer is tested, not the text, so "" still goes through the quoted UPDATE. NULL needs
    // its own statement because quotes around the value would store a text.
    Prepara({c.Valor ? QString("UPDATE PARAPOSTO SET IMPREDESCBICO = '%1'").arg(c.Valor)
                     : QString("UPDATE PARAPOSTO SET IMPREDESCBICO = NULL")});
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Abast()));
    EXPECT_EQ(Banco().Texto("Select Combustivel From MvAbast"), c.Esperada);
}

INSTANTIATE_TEST_SUITE_P(Casos, DescricaoGravada,
                         ::testing::Values(CasoDescricao{"S", "S", "BICO 01 GASOLINA"},
                                           CasoDescricao{"SMinusculo", "s", "GASOLINA COMUM"},
                                           CasoDescricao{"N", "N", "GASOLINA COMUM"},
                                           CasoDescricao{"Vazio", "", "GASOLINA COMUM"},
                                           CasoDescricao{"Nulo", nullptr, "GASOLINA COMUM"}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Texto do log de erros quando nenhum bico tem o codigo.
struct CasoNaoAchado {
    // Esperado holds the middle of the message, from the number to the litres. The test adds the
    // rest, where the separator is the one thing that varies.
    const char* Nome;
    QChar Separador;
    int Numero;
    QString Esperado;
};

void PrintTo(const CasoNaoAchado& c, std::ostream* os) {
    *os << c.Nome;
}

class BicoNaoAchado : public Decodificacao, public ::testing::WithParamInterface<CasoNaoAchado> {};

TEST_P(BicoNaoAchado, UmaLinhaNoLogDeErros) {
    const CasoNaoAchado& c = GetParam();
    // O bico 02 perde o codigo 068.
    Prepara({"UPDATE BOMBAS SET CODCONCENTRADOR = NULL WHERE CODBICO = '02'"});
    // The separator shows in 12.5 litres and in the totalizer; the whole values 50 and 4 are
    // printed without one.
    Regional::DefineSeparadorDecimal(c.Separador);
    TMotorTeste& n = Liga();
    Abast a;
    a.Canal = "44";
    a.Numero = c.Numero;
    a.Valor = 50;
    a.Litros = 12.5;
    a.Preco = 4;
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_EQ(LogErros(),
              QStringList{"09/12/24 14:05:33 O sistema não encontrou nenhum bico relacionado com o "
                          "concentrador 068" +
                          c.Esperado + " Data: 09/12/2024 Hora: 14:05:33 Preço: 4 Encerrante: 10012" +
                          c.Separador + "345"});
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    EXPECT_FALSE(n.Cn.EmTransacao());
}

// The number is shown with three digits: 5 is padded to 005, and 1234 keeps its last three and
// appears as 234.
INSTANTIATE_TEST_SUITE_P(
    Casos, BicoNaoAchado,
    ::testing::Values(CasoNaoAchado{"Ponto", '.', 5, " ID: 005 Dinheiro: 50 Litros: 12.5"},
                      CasoNaoAchado{"Virgula", ',', 5, " ID: 005 Dinheiro: 50 Litros: 12,5"},
                      CasoNaoAchado{"NumeroDeQuatroDigitos", '.', 1234,
                                    " ID: 234 Dinheiro: 50 Litros: 12.5"}),
    [](const auto& info) { return std::string(info.param.Nome); });

// The nozzle still has its concentrator code, but its tank is changed to 99. The lookup then
// yields nothing, and the sale is reported just like an unknown channel.
TEST_F(Decodificacao, BicoSemTanqueNaoEAchado) {
    Prepara({"UPDATE BOMBAS SET CODTANQUE = '99' WHERE CODBICO = '01'"});
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Abast()));
    EXPECT_EQ(Abastecimentos(), 0);
    ASSERT_EQ(LogErros().size(), 1);
    EXPECT_TRUE(LogErros().first().contains("concentrador 004 ID: 234"));
}

TEST_F(Decodificacao, ErroDoBancoNaBuscaVaiParaOCaminhoDeErro) {
    TMotorTeste& n = Liga();
    QSignalSpy janela(&n.Motor, &TMotorCaptura::MostraJanelaPedida);
    // Sem conexao a consulta de duplicidade falha.
    n.Cn.Desconecta();
    n.ProcessaAbastecimento(Registro(Abast()));
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    // The middle of the text is the database's own message, so just the fixed start and end are
    // compared.
    EXPECT_TRUE(Caixa().startsWith("Ocorreu um erro ao realizar a leitura do abastecimento:\n"));
    EXPECT_TRUE(Caixa().endsWith("\nFeche o sistema de conexão com o concentrador e o reinicie novamente!"));
    EXPECT_EQ(janela.size(), 1);
}

// Pelo concentrador simulado: o tick le o registro e grava.
TEST_F(Decodificacao, TickComOConcentradorSimulado) {
    TMotorTeste& n = Liga();
    n.OrcamentoDoTickMs = 0; // um registro por tick
    n.IniciaDriver();
    // Both records are queued before the first tick, the good one ahead of the bad one. Channel 44
    // is nozzle 02, as in the table of channels above.
    Posto->Sim({"cru", "--canal", "44", "--litros", "10", "--preco", "5.999", "--valor", "59.99", "--data",
                "09/12/2024", "--hora", "14:05:33", "--numero", "77", "--encerrante", "20010"});
    Posto->Sim({"cru", "--canal", "G1", "--numero", "78", "--litros", "5", "--preco", "5.999", "--valor",
                "30", "--data", "09/12/2024", "--hora", "14:05:40"});
    n.LeConcentradorTimer();
    TConsulta& q =
        Banco().Abre("Select CodBico, Id, Litragem, Valor, PrecoUnit, EncerranteFinal From MvAbast");
    ASSERT_EQ(q.QuantidadeLinhas(), 1);
    EXPECT_EQ(q.FieldByName("CodBico").AsString(), "02");
    EXPECT_EQ(q.FieldByName("Id").AsInteger(), 77);
    EXPECT_DOUBLE_EQ(q.FieldByName("Litragem").AsFloat(), 10);
    EXPECT_DOUBLE_EQ(q.FieldByName("Valor").AsFloat(), 59.99);
    EXPECT_DOUBLE_EQ(q.FieldByName("PrecoUnit").AsFloat(), 5.999);
    EXPECT_DOUBLE_EQ(q.FieldByName("EncerranteFinal").AsFloat(), 20010);
    EXPECT_EQ(LogDoDia().size(), 1);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    // O segundo registro tem codigo ruim: caminho de erro no tick seguinte.
    n.LeConcentradorTimer();
    // A caixa abre depois do tick, com o timer ja religado.
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    // The box is posted to the event queue, so events must be processed before it can be found in
    // the history.
    QCoreApplication::processEvents();
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(Caixa().contains("'$G1' não é um valor inteiro válido"));
    // Fila vazia: Valido 0, nada acontece.
    n.LeConcentradorTimer();
    EXPECT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_EQ(Abastecimentos(), 1);
}

TEST_F(Decodificacao, TickFidComOConcentradorSimulado) {
    Relogio::Real(); // o simulador data a venda pelo relogio do computador
    TMotorTeste& n = Liga(true);
    n.IniciaDriver();
    // The abastece command takes the decimal code 004, while the cru command above takes the
    // hexadecimal text of the channel.
    Posto->Sim({"abastece", "004", "5", "--fid", "1234567890123456"});
    n.LeConcentradorTimer();
    TConsulta& q = Banco().Abre("Select CodBico, CodFid, Litragem From MvAbast");
    ASSERT_EQ(q.QuantidadeLinhas(), 1);
    EXPECT_EQ(q.FieldByName("CodBico").AsString(), "01");
    EXPECT_EQ(q.FieldByName("CodFid").AsString(), "1234567890123456");
    EXPECT_DOUBLE_EQ(q.FieldByName("Litragem").AsFloat(), 5);
}

} // namespace
