// Partida do programa: configuracao do posto, driver, opcoes, janela e bandeja.
#include "app/Menu.h"
#include "capture/Log.h"
#include "driver/ClassDuravantec.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "tests/ponta/PartidaJanela.h"
#include "tests/suporte/PostoTeste.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTextEdit>
#include <QDir>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Starts the capture program against a temporary post (database, ini files and a simulated
// concentrator library) and checks how the start ends, what the operator is told, what goes to the
// error log and whether the library was touched. The first tests drive the core alone through
// TNucleoTeste, and those of Janela drive the whole TMenuPrin window up to its closing. Each test
// must prepare the database, the scenario and the files before the start, since the start is what
// reads them. State that belongs to the capture engine is read through NoMotor, and what the
// library did is read from the simulator.
const QString TextoNaoConfigurado = QStringLiteral(
    "O sistema não foi configurado para usar concentrador. \nO aplicativo Frentix será finalizado.");

// Common ground of the tests. Posto is a member of the fixture, so it outlives the core or window
// that each test creates as a local, and the files are still there while these shut down.
class Partida : public ::testing::Test {
protected:
    // The message history is shared by the whole process, so it is emptied first; otherwise the
    // size checks would count boxes from an earlier test. The clock is fixed because the expected
    // texts carry it: 09/12/24 14:05:33 in the error log and 09122024 in the name of the day's
    // log.
    void SetUp() override {
        Mensagem::Reinicia();
        Relogio::Fixa(QDateTime(QDate(2024, 12, 9), QTime(14, 5, 33)));
        Posto.EscreveCaminhoIni();
    }
    QStringList LogErro() const { return Posto.LinhasDoArquivo("LogErroConcentrador"); }
    // Asks the simulator how many times an entry point was called. toInt() gives 0 when the answer
    // is not a number, so an entry without a count reads as never called.
    int Chamadas(const QString& entrada) const {
        return Posto.Sim({"valor", "chamadas", entrada}).trimmed().toInt();
    }
    // A captura anda: a biblioteca recebe outra leitura de venda, numa das
    // duas variantes (o tick e de 1 s).
    int Leituras() const { return Chamadas("LeAbastecimento") + Chamadas("LeAbastecimentoFid"); }
    // Compares with the count taken on entry, not with zero, so readings made before the call
    // prove nothing. qWaitFor keeps the event loop running while it waits, for up to 10 s, and
    // returns as soon as one more reading appears.
    bool CapturaLendo() const {
        const int antes = Leituras();
        return QTest::qWaitFor([&] { return Leituras() > antes; }, 10000);
    }
    PostoTeste Posto;
};

struct CasoUsa {
    const char* Nome;
    const char* Sql;
};
// Nome do caso na saida do teste, em vez dos bytes da estrutura.
void PrintTo(const CasoUsa& c, std::ostream* os) {
    *os << c.Nome;
}

// WithParamInterface adds only the parameter. TestWithParam would bring a second ::testing::Test
// base beside the one that comes from Partida.
class NaoConfigurado : public Partida, public ::testing::WithParamInterface<CasoUsa> {};

// The refusal has to come before the driver is used: one information box, the timer stopped and no
// state file from the simulator.
TEST_P(NaoConfigurado, AvisaETerminaSemTocarNoConcentrador) {
    Posto.Sql(GetParam().Sql);
    TNucleoTeste nucleo;
    EXPECT_EQ(PostoTeste::EsperaPartida(nucleo), ResultadoPartida::NaoConfigurado);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_EQ(Mensagem::Historico()[0].Texto, TextoNaoConfigurado);
    EXPECT_EQ(Mensagem::Historico()[0].Icone, IconeMsg::Informacao);
    EXPECT_FALSE(nucleo->ConcentradorIniciado());
    // Starts with the value that fails the test, so the check below only passes if the lambda
    // really ran and read the timer.
    bool lendo = true;
    ASSERT_TRUE(NoMotor(nucleo, [&](TMotorCaptura& m) { lendo = m.LeConcentrador.isActive(); }));
    EXPECT_FALSE(lendo);
    EXPECT_FALSE(QFile::exists(Posto.Caminho("duravantec-estado.ini"))) << "a biblioteca nao devia ser usada";
}

// Anything here other than a capital S counts as not configured, including an empty field, NULL
// and a table with no row at all.
INSTANTIATE_TEST_SUITE_P(Casos, NaoConfigurado,
                         ::testing::Values(CasoUsa{"LetraN", "UPDATE PARAPOSTO SET USACONCENTRADOR = 'N'"},
                                           CasoUsa{"Minuscula", "UPDATE PARAPOSTO SET USACONCENTRADOR = 's'"},
                                           CasoUsa{"Branco", "UPDATE PARAPOSTO SET USACONCENTRADOR = ''"},
                                           CasoUsa{"Nulo", "UPDATE PARAPOSTO SET USACONCENTRADOR = NULL"},
                                           CasoUsa{"SemLinha", "DELETE FROM PARAPOSTO"}),
                         [](const auto& i) { return std::string(i.param.Nome); });

// Without the database file the start fails before the driver. Two boxes are expected, and the
// second is the error whose text equals ErroPartida, while the log gets a single entry.
TEST_F(Partida, FalhaNoPasso5NaoChegaAoConcentrador) {
    QFile::remove(Posto.Banco);
    // A pergunta vem depois da segunda tentativa, 7 s depois; "Nao" desiste.
    Mensagem::DefineProximaResposta(RespostaMsg::Nao);
    TNucleoTeste nucleo;
    EXPECT_EQ(PostoTeste::EsperaPartida(nucleo), ResultadoPartida::Falhou);
    EXPECT_FALSE(nucleo->ConcentradorIniciado());
    EXPECT_FALSE(QFile::exists(Posto.Caminho("duravantec-estado.ini")));
    ASSERT_EQ(Mensagem::Historico().size(), 2);
    EXPECT_EQ(Mensagem::Historico()[1].Icone, IconeMsg::Erro);
    EXPECT_EQ(Mensagem::Historico()[1].Texto, nucleo->ErroPartida);
    EXPECT_FALSE(nucleo->ErroPartida.isEmpty());
    const QStringList log = LogErro();
    ASSERT_EQ(log.size(), 1);
    // A mensagem do Firebird tem varias linhas; no log e uma entrada so.
    EXPECT_TRUE(nucleo->ErroPartida.contains('\n')) << nucleo->ErroPartida.toStdString();
    // O relogio de teste esta parado: a espera entre as tentativas e de um timer, nao dele.
    EXPECT_EQ(log[0], "09/12/24 14:05:33 Erro na inicialização: " + UmaLinha(nucleo->ErroPartida));
}

// The last two fields have defaults, so most cases give only the name, the content and the
// expected result.
struct CasoFid {
    const char* Nome;
    const char* Conteudo; // nullptr: sem arquivo
    bool UsaFid;
    const char* Arquivo = "KalvaneECF.INI";
    bool Ilegivel = false; // uma pasta no lugar do arquivo
};
void PrintTo(const CasoFid& c, std::ostream* os) {
    *os << c.Nome;
}

class OpcoesFid : public Partida, public ::testing::WithParamInterface<CasoFid> {};

// Writes the option file, or leaves it out, and compares what the engine ended up with. In every
// case the start must succeed without a box and the capture must read, because a missing or
// unreadable option only means no identification.
TEST_P(OpcoesFid, SoSMaiusculoLigaAIdentificacao) {
    const CasoFid& c = GetParam();
    if (c.Ilegivel) {
        // A directory with the file's name exists but cannot be read as a file, even by root,
        // which a change of permissions would not guarantee.
        ASSERT_TRUE(QDir(Posto.Pasta.path()).mkdir(c.Arquivo));
    } else if (c.Conteudo) {
        QFile f(Posto.Caminho(c.Arquivo));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The content goes in raw, so the case EntreAspas writes USA_FID="S" with the quotes, and
        // it must still count as S.
        f.write(QByteArray("[POSTO]\r\nUSA_FID=") + c.Conteudo + "\r\n");
    }
    TNucleoTeste nucleo;
    ASSERT_EQ(PostoTeste::EsperaPartida(nucleo), ResultadoPartida::Ok) << nucleo->ErroPartida.toStdString();
    // Starts as the opposite of the expected value, so a value that was never copied from the
    // engine cannot pass.
    bool usaFid = !GetParam().UsaFid;
    int intervalo = 0;
    ASSERT_TRUE(NoMotor(nucleo, [&](TMotorCaptura& m) {
        usaFid = m.Captura.UsaFid;
        intervalo = m.LeConcentrador.interval();
    }));
    EXPECT_EQ(usaFid, GetParam().UsaFid);
    EXPECT_TRUE(CapturaLendo());
    EXPECT_EQ(intervalo, 1000);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

// The file is found in any of the three spellings of its name tried here, although the file system
// may tell them apart. The value is stricter: a lowercase s does not turn the option on.
INSTANTIATE_TEST_SUITE_P(Casos, OpcoesFid,
                         ::testing::Values(CasoFid{"S", "S", true}, CasoFid{"MinusculoS", "s", false},
                                           CasoFid{"N", "N", false}, CasoFid{"SemArquivo", nullptr, false},
                                           CasoFid{"NomeEmOutraCaixa", "S", true, "KalvaneECF.ini"},
                                           CasoFid{"NomeMinusculo", "S", true, "kalvaneecf.ini"},
                                           CasoFid{"EntreAspas", "\"S\"", true},
                                           CasoFid{"IlegivelDaOPadrao", nullptr, false, "KalvaneECF.INI",
                                                   true}),
                         [](const auto& i) { return std::string(i.param.Nome); });

// PortaConc is what the database holds and PortaDoCenario is the port on which the simulator
// answers; the case opens only when the number taken from the first matches the second.
struct CasoPorta {
    const char* Nome;
    const char* PortaConc;
    int PortaDoCenario;
    const char* Erro;    // nullptr: abre
    bool Espera = false; // a porta nao abre: a partida avisa e fica tentando
};
void PrintTo(const CasoPorta& c, std::ostream* os) {
    *os << c.Nome;
}

class PortaSerial : public Partida, public ::testing::WithParamInterface<CasoPorta> {};

// Only the fourth character counts: COM3 gives 3, and COM10 gives 1, which is why its scenario
// uses port 1. A missing or non-numeric character ends the start with an error, while a valid port
// that does not open leaves it trying.
TEST_P(PortaSerial, QuartoCaractereEOPorta) {
    const auto& c = GetParam();
    Posto.EscreveCenario(QString("porta=%1").arg(c.PortaDoCenario));
    Posto.Sql(QString("UPDATE PARAPOSTO SET PORTACONC = '%1'").arg(c.PortaConc));
    TNucleoTeste nucleo;
    if (c.Espera) {
        bool concluiu = false;
        // Subscribed before Inicializa so that no final event can be missed. concluiu must stay
        // false: the box appears while the start is still in progress.
        nucleo.Canal.Assina(&nucleo.Contexto,
                            [&](const TEvento& e) { concluiu |= e.Tipo == Pedidos::EventoPartida; });
        ASSERT_EQ(nucleo->Inicializa(), ResultadoPartida::EmAndamento);
        ASSERT_TRUE(QTest::qWaitFor([] { return !Mensagem::Historico().isEmpty(); }, 15000));
        EXPECT_EQ(Mensagem::Historico().first().Texto, c.Erro);
        EXPECT_FALSE(concluiu);
        EXPECT_FALSE(nucleo->ConcentradorIniciado());
        ASSERT_FALSE(LogErro().isEmpty());
        EXPECT_TRUE(LogErro().last().contains("do concentrador não abriu")) << LogErro().last().toStdString();
        // EsperaPartida is not used on this path, since a start that keeps trying has no final
        // result to wait for.
        return;
    }
    const ResultadoPartida r = PostoTeste::EsperaPartida(nucleo);
    if (!c.Erro) {
        ASSERT_EQ(r, ResultadoPartida::Ok) << nucleo->ErroPartida.toStdString();
        EXPECT_EQ(Posto.EstadoSimulador("porta_aberta"), "S");
        return;
    }
    EXPECT_EQ(r, ResultadoPartida::Falhou);
    EXPECT_EQ(nucleo->ErroPartida, c.Erro);
    bool lendo = true;
    // A start that failed on the port number must not leave the reading timer running.
    ASSERT_TRUE(NoMotor(nucleo, [&](TMotorCaptura& m) { lendo = m.LeConcentrador.isActive(); }));
    EXPECT_FALSE(lendo);
    ASSERT_FALSE(LogErro().isEmpty());
    EXPECT_TRUE(LogErro().last().endsWith(QString("Erro na inicialização: ") + c.Erro));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PortaSerial,
    ::testing::Values(CasoPorta{"COM3", "COM3", 3, nullptr}, CasoPorta{"COM10", "COM10", 1, nullptr},
                      CasoPorta{"SoTresLetras", "COM", 1, "'' não é um valor inteiro válido"},
                      CasoPorta{"QuartoNaoDigito", "COMX", 1, "'X' não é um valor inteiro válido"},
                      CasoPorta{"PortaErrada", "COM2", 1, "Erro ao tentar a conexão com a porta serial!!",
                                true}),
    [](const auto& i) { return std::string(i.param.Nome); });

struct CasoRelogio {
    const char* Nome;
    const char* Valor;
    const char* Acertos;
};
void PrintTo(const CasoRelogio& c, std::ostream* os) {
    *os << c.Nome;
}

class AcertoRelogio : public Partida, public ::testing::WithParamInterface<CasoRelogio> {};

// The simulator counts the clock settings: one with a capital S, none with s or N. The start ends
// well in all three cases.
TEST_P(AcertoRelogio, SoComSMaiusculo) {
    Posto.Sql(QString("UPDATE PARAPOSTO SET ACERTADATACONC = '%1'").arg(GetParam().Valor));
    TNucleoTeste nucleo;
    ASSERT_EQ(PostoTeste::EsperaPartida(nucleo), ResultadoPartida::Ok) << nucleo->ErroPartida.toStdString();
    EXPECT_EQ(Posto.EstadoSimulador("acertos_relogio"), GetParam().Acertos);
}

INSTANTIATE_TEST_SUITE_P(Casos, AcertoRelogio,
                         ::testing::Values(CasoRelogio{"S", "S", "1"}, CasoRelogio{"Minusculo", "s", "0"},
                                           CasoRelogio{"N", "N", "0"}),
                         [](const auto& i) { return std::string(i.param.Nome); });

// Janela de verdade: FormCreate, fechamento postado e FormClose liberando a porta.
class Janela : public Partida {};

// Biblioteca que nunca carregou: fechar nao pede o FechaSerial (nada de uma
// segunda caixa sobre um ponto de entrada que falta).
TEST_F(Janela, SemBibliotecaFecharNaoChamaFechaSerial) {
    // The library path is shared by the process, so the old one is kept and put back for the next
    // tests. Until then only EXPECT is used, because a failed ASSERT would return and leave the
    // false path in place.
    const QString padrao = TDuravantec::ArquivoPadrao();
    TDuravantec::DefineArquivoPadrao(Posto.Caminho("nao-existe/libduravantec.so"));
    TMenuPrin janela;
    EXPECT_EQ(PartidaDaJanela(janela), ResultadoPartida::Falhou);
    // The closing is posted, not done inside the start, so the event loop has to run before
    // Fechando() can be true. The second round serves what the first one may have left queued.
    QApplication::processEvents();
    QApplication::processEvents();
    TDuravantec::DefineArquivoPadrao(padrao);
    EXPECT_TRUE(janela.Fechando());
    ASSERT_EQ(Mensagem::Historico().size(), 1) << Mensagem::Historico().last().Texto.toStdString();
    EXPECT_TRUE(Mensagem::Historico()[0].Texto.startsWith("Não foi possível carregar a biblioteca"));
    EXPECT_EQ(LogErro().size(), 1);
}

// Erro da biblioteca no acerto do relogio nao e configuracao: a partida
// termina, a captura segue e o acerto e tentado de novo; fechar fecha a porta.
TEST_F(Janela, FalhaNoRelogioNaoTerminaAPartida) {
    Posto.Sql("UPDATE PARAPOSTO SET ACERTADATACONC = 'S'");
    // Arms the failure before the window exists, so it hits the attempt made during the start. The
    // later attempt succeeds without anything being disarmed here.
    Posto.Sim({"falha", "SetClock"});
    TMenuPrin janela;
    EXPECT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    EXPECT_EQ(Posto.EstadoSimulador("porta_aberta"), "S");
    // Gives a posted closing the chance to arrive; without this round the check below would pass
    // even if the start had asked the window to close.
    QApplication::processEvents();
    EXPECT_FALSE(janela.Fechando());
    EXPECT_TRUE(CapturaLendo());
    bool acertando = false;
    ASSERT_TRUE(NoMotor(janela.Canal, [&](TMotorCaptura& m) { acertando = m.AcertandoRelogio(); }));
    EXPECT_TRUE(acertando);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    ASSERT_EQ(LogErro().size(), 1);
    EXPECT_TRUE(LogErro().last().contains("Relógio do concentrador não acertado na partida"));
    // A segunda tentativa acerta e diz depois de quantas.
    ASSERT_TRUE(NoMotor(janela.Canal, [&](TMotorCaptura& m) {
        // Calls the retry directly on the engine instead of waiting for its time. With the failed
        // attempt of the start this makes two, the number expected both in the SetClock count and
        // in the log text.
        m.TentaAcertarRelogio();
        acertando = m.AcertandoRelogio();
    }));
    EXPECT_FALSE(acertando);
    EXPECT_EQ(Posto.Sim({"valor", "chamadas", "SetClock"}).trimmed(), "2");
    ASSERT_EQ(LogErro().size(), 2);
    EXPECT_TRUE(LogErro().last().contains("acertado na partida depois de 2 tentativas"));
    janela.close();
    QApplication::processEvents();
    EXPECT_EQ(Posto.EstadoSimulador("porta_aberta"), "N");
}

// Here the database is what fails, so the window closes by itself with the driver never started,
// and closing must not call the library either.
TEST_F(Janela, FalhaAntesDoDriverNaoChamaFinalizaSerial) {
    QFile::remove(Posto.Banco);
    Mensagem::DefineProximaResposta(RespostaMsg::Nao);
    TMenuPrin janela;
    EXPECT_EQ(PartidaDaJanela(janela), ResultadoPartida::Falhou);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(janela.Fechando());
    EXPECT_FALSE(janela.Canal.Hospedeiro().ConcentradorIniciado());
    // A biblioteca nunca foi chamada: o simulador nem criou seu estado.
    EXPECT_FALSE(QFile::exists(Posto.Caminho("duravantec-estado.ini")));
}

// The tray hint lags behind the title: empty before the first showing, a fixed text after it and
// equal to the title only after the second. The 14.09e of that text differs from the v14.10a set
// in Versao, so it does not follow the version.
TEST_F(Janela, LegendaEDicaDepoisDeUmaEDuasExibicoes) {
    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    janela.Versao = "v14.10a";
    EXPECT_EQ(janela.DicaBandeja(), "");
    EXPECT_TRUE(janela.isMinimized() || !janela.isVisible());
    janela.Abrir1Click();
    EXPECT_TRUE(janela.isVisible());
    EXPECT_EQ(janela.DicaBandeja(), "Comunicação com o Concentrador Duravantec 14.09e.");
    EXPECT_EQ(janela.windowTitle(), "Kalvane for Windows - Comunicador Duravantec v14.10a");
    // Hidden first so that the next click is a new showing, the one that changes the hint.
    janela.hide();
    janela.Abrir1Click();
    EXPECT_EQ(janela.DicaBandeja(), "Kalvane for Windows - Comunicador Duravantec v14.10a");
    EXPECT_EQ(janela.windowTitle(), "Kalvane for Windows - Comunicador Duravantec v14.10a");
}

TEST_F(Janela, SairFechaEliberaAPorta) {
    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    EXPECT_EQ(Posto.EstadoSimulador("porta_aberta"), "S");
    EXPECT_EQ(janela.PopupMenu1->actions().size(), 2);
    EXPECT_EQ(janela.Abrir1->text(), "&Abrir");
    EXPECT_EQ(janela.Sair1->text(), "&Sair");
    // No event round follows: when trigger() returns, the window must already be closing and the
    // port released.
    janela.Sair1->trigger();
    EXPECT_TRUE(janela.Fechando());
    EXPECT_EQ(Posto.EstadoSimulador("porta_aberta"), "N");
}

TEST_F(Janela, CabecalhoELogDoDiaNaPartida) {
    // The name carries the fixed date as ddmmyyyy, so the start takes this file as the log of the
    // day. It is closed before the window is created, so that both lines are on disk when they are
    // read.
    QFile f(Posto.Caminho("LogFrentix09122024"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(" linha 1\r\n linha 2\r\n");
    f.close();
    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    EXPECT_TRUE(janela.CabecalhoLog->toPlainText().startsWith(
        "                 ARQUIVO DE LOG DO CONCENTRADOR DURAVANTEC  -  09/12/2024"));
    // The CRLF endings become plain line breaks, and the last one does not produce an empty third
    // line, which agrees with the total of 2.
    EXPECT_EQ(janela.VisualizaLog->toPlainText(), " linha 1\n linha 2");
    EXPECT_EQ(janela.StatusPainel1->text(), "Total de Abastecimentos: 2");
    // A janela anima o painel a cada segundo desde a partida.
    EXPECT_TRUE(janela.StatusPainel0->text().startsWith(" Procurando Abastecimentos"))
        << janela.StatusPainel0->text().toStdString();
}

// Meses sem reiniciar: a tela guarda as ultimas linhas e nada para desfazer;
// o total no painel continua contando todas.
TEST_F(Janela, LogDoDiaGrandeFicaNasUltimasLinhas) {
    QFile f(Posto.Caminho("LogFrentix09122024"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 1200; ++i)
        f.write(" linha " + QByteArray::number(i) + "\r\n");
    f.close();
    TMenuPrin janela;
    ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
        << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    EXPECT_FALSE(janela.VisualizaLog->isUndoRedoEnabled());
    QStringList tela = janela.VisualizaLog->toPlainText().split('\n');
    ASSERT_EQ(tela.size(), TLogOperacao::LinhasNaTela);
    // With 1200 lines in the file and 201 as the first on screen, 1200 - 201 + 1 = 1000 lines are
    // kept.
    EXPECT_EQ(tela.first(), " linha 201");
    EXPECT_EQ(tela.last(), " linha 1200");
    EXPECT_EQ(janela.StatusPainel1->text(), "Total de Abastecimentos: 1200");

    // A linha e gravada pela captura, na thread dela; a tela a recebe por sinal.
    ASSERT_TRUE(NoMotor(janela.Canal, [](TMotorCaptura& m) {
        m.Log()->GravaLog("09/12/2024", "18:00:00", "02", 2, 6, 12, "1", "10", "068");
    }));
    // NoMotor returning does not mean the screen has the line yet, so the test waits for the total
    // to reach 1201 before reading the text.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return janela.StatusPainel1->text() == "Total de Abastecimentos: 1201"; }, 10000));
    tela = janela.VisualizaLog->toPlainText().split('\n');
    ASSERT_EQ(tela.size(), TLogOperacao::LinhasNaTela);
    // The new line pushed out 201, so the screen keeps its size while the total grows.
    EXPECT_EQ(tela.first(), " linha 202");
    EXPECT_TRUE(tela.last().startsWith(" 09/12/2024   18:00:00   02")) << tela.last().toStdString();
    EXPECT_EQ(janela.StatusPainel1->text(), "Total de Abastecimentos: 1201");
}

} // namespace
