// Log de operacao (linha de colunas fixas, cabecalho, arquivo do dia, recarga
// na partida) e log de erros.
#include "tests/captura/ApoioCaptura.h"
#include "common/Erro.h"
#include "common/Pastas.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace ApoioCaptura;

namespace {

// Linha montada coluna a coluna a partir das posicoes (base 1) da tabela do
// leiaute: texto alinhado a esquerda ou terminando numa coluna.
struct Coluna {
    int Inicio = 0; // alinhado a esquerda a partir desta coluna
    int Fim = 0;    // ou alinhado a direita terminando nesta
    QString Texto;
};

// Starts from a line of blanks and writes each text over them. As many characters are replaced as
// are written, so the width stays as given provided that every column fits inside it.
QString MontaEsperada(int largura, const QList<Coluna>& colunas) {
    QString r(largura, QLatin1Char(' '));
    for (const Coluna& c : colunas) {
        // A right-aligned text starts at its end column minus its length plus one: 12.345 ending
        // in column 41 starts in column 36.
        const int ini = c.Inicio > 0 ? c.Inicio : c.Fim - static_cast<int>(c.Texto.size()) + 1;
        // Columns count from 1 and string positions from 0, hence the minus one.
        r.replace(ini - 1, c.Texto.size(), c.Texto);
    }
    return r;
}

struct CasoLinha {
    const char* Nome;
    QChar Separador;
    double Litros;
    QString Sequencia;
    QString Numero;
    QString Esperada;
};

void PrintTo(const CasoLinha& c, std::ostream* os) {
    *os << c.Nome;
}

// Lets a case be written once with a point and be reused with either separator.
QString Sep(QChar s, const char* numero) {
    return QString::fromLatin1(numero).replace('.', s);
}

// Builds the expected lines from column positions instead of calling MontaLinha, so that the code
// under test does not supply its own answer.
QList<CasoLinha> CasosLinha() {
    QList<CasoLinha> casos;
    // The same example with point and comma: only the separator may differ, not the columns.
    for (QChar s : {QLatin1Char('.'), QLatin1Char(',')}) {
        const bool ponto = s == QLatin1Char('.');
        // O exemplo: 89 colunas.
        casos.append({ponto ? "ExemploPonto" : "ExemploVirgula", s, 12.345, "1", "234",
                      MontaEsperada(89, {{2, 0, "09/12/2024"},
                                         {15, 0, "14:05:33"},
                                         {26, 0, "01"},
                                         {0, 41, Sep(s, "12.345")},
                                         {0, 57, Sep(s, "5.499")},
                                         {0, 73, Sep(s, "67.89")},
                                         {76, 0, "001"},
                                         {80, 0, "234"},
                                         {87, 0, "068"}})});
    }
    // Sequencia 12 vira 012, numero 12345 vira 345, numero 7 vira 007.
    casos.append({"SequenciaDoisDigitosNumeroLongo", '.', 12.345, "12", "12345",
                  MontaEsperada(89, {{2, 0, "09/12/2024"},
                                     {15, 0, "14:05:33"},
                                     {26, 0, "01"},
                                     {0, 41, "12.345"},
                                     {0, 57, "5.499"},
                                     {0, 73, "67.89"},
                                     {76, 0, "012"},
                                     {80, 0, "345"},
                                     {87, 0, "068"}})});
    // A one-digit number is filled with zeros on the left, just as a long one is cut down to its
    // last three digits.
    casos.append({"NumeroUmDigito", '.', 12.345, "1", "7",
                  MontaEsperada(89, {{2, 0, "09/12/2024"},
                                     {15, 0, "14:05:33"},
                                     {26, 0, "01"},
                                     {0, 41, "12.345"},
                                     {0, 57, "5.499"},
                                     {0, 73, "67.89"},
                                     {76, 0, "001"},
                                     {80, 0, "007"},
                                     {87, 0, "068"}})});
    // 1234567.5 ocupa as 11 colunas inteiras, sem branco na frente.
    casos.append({"VolumeOnzeCaracteres", '.', 1234567.5, "1", "234",
                  MontaEsperada(89, {{2, 0, "09/12/2024"},
                                     {15, 0, "14:05:33"},
                                     {26, 0, "01"},
                                     {0, 41, "1234567.500"},
                                     {0, 57, "5.499"},
                                     {0, 73, "67.89"},
                                     {76, 0, "001"},
                                     {80, 0, "234"},
                                     {87, 0, "068"}})});
    // 12345678.5 nao e cortado: a linha ganha uma coluna e tudo anda uma.
    casos.append({"VolumeDozeCaracteres", ',', 12345678.5, "1", "234",
                  MontaEsperada(90, {{2, 0, "09/12/2024"},
                                     {15, 0, "14:05:33"},
                                     {26, 0, "01"},
                                     {31, 0, "12345678,500"},
                                     {0, 58, "5,499"},
                                     {0, 74, "67,89"},
                                     {77, 0, "001"},
                                     {81, 0, "234"},
                                     {88, 0, "068"}})});
    return casos;
}

class LinhaDoLog : public ::testing::TestWithParam<CasoLinha> {};

// The separator has to be set before the line is built, since MontaLinha takes no separator and
// follows the shared setting.
TEST_P(LinhaDoLog, ColunasFixas) {
    const CasoLinha& c = GetParam();
    Regional::DefineSeparadorDecimal(c.Separador);
    // The call passes the total before the unit price, while the line shows them the other way
    // round: 5.499 ends in column 57 and 67.89 in column 73.
    const QString linha = TLogOperacao::MontaLinha("09/12/2024", "14:05:33", "01", c.Litros, 67.89, 5.499,
                                                   c.Sequencia, c.Numero, "068");
    EXPECT_EQ(linha, c.Esperada);
    EXPECT_EQ(linha.size(), c.Esperada.size());
}

INSTANTIATE_TEST_SUITE_P(Casos, LinhaDoLog, ::testing::ValuesIn(CasosLinha()),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Reads the same example by plain offsets, without MontaEsperada, so a mistake in that helper
// could not hide one in the layout.
TEST(LinhaDoLog, ExemploTem89Colunas) {
    Regional::DefineSeparadorDecimal('.');
    const QString linha =
        TLogOperacao::MontaLinha("09/12/2024", "14:05:33", "01", 12.345, 67.89, 5.499, "1", "234", "068");
    ASSERT_EQ(linha.size(), 89);
    EXPECT_EQ(linha.mid(1, 10), "09/12/2024");
    EXPECT_EQ(linha.mid(14, 8), "14:05:33");
    EXPECT_EQ(linha.mid(25, 2), "01");
    // Offset 30 is column 31. The field is 11 wide, so the six characters of 12.345 get five
    // blanks in front.
    EXPECT_EQ(linha.mid(30, 11), "     12.345");
    EXPECT_EQ(linha.mid(46, 11), "      5.499");
    EXPECT_EQ(linha.mid(62, 11), "      67.89");
    EXPECT_EQ(linha.mid(75, 3), "001");
    EXPECT_EQ(linha.mid(79, 3), "234");
    EXPECT_EQ(linha.mid(86, 3), "068");
}

// The header is built for a given date and does not depend on the clock. Its last three lines are
// 92 wide, three more than a normal log line.
TEST(CabecalhoDoLog, QuatroLinhas) {
    const QStringList c = TLogOperacao::LinhasDoCabecalho(QDate(2024, 12, 9));
    ASSERT_EQ(c.size(), 4);
    const QString inicio = QString(17, ' ') + "ARQUIVO DE LOG DO CONCENTRADOR DURAVANTEC  -  ";
    // Checks the test's own text first: 17 blanks and the title make 63, so the date starts in
    // column 64.
    EXPECT_EQ(inicio.size(), 63);
    EXPECT_EQ(c[0], inicio + "09/12/2024");
    EXPECT_EQ(c[1], QString(92, '='));
    EXPECT_EQ(c[2],
              "DATA         HORA       BICO       LITRAGEM         VALOR UNIT        TOTAL  SEQ  ID   CANAL");
    EXPECT_EQ(c[3],
              "----------   --------   -----   -----------        -----------  -----------  ---  ---  -----");
    EXPECT_EQ(c[2].size(), 92);
    EXPECT_EQ(c[3].size(), 92);
}

class ArquivoDoDia : public Captura {};

// The name carries day, month and year as digits only, because a slash would be taken as a folder
// separator in the path.
TEST_F(ArquivoDoDia, NomeDoArquivoSemBarras) {
    EXPECT_EQ(TLogOperacao::NomeArquivoDoDia(QDate(2024, 12, 9)), "LogFrentix09122024");
    EXPECT_EQ(TLogOperacao::CaminhoArquivoDoDia(QDate(2024, 12, 9)), Posto->Caminho("LogFrentix09122024"));
}

// The first record creates the file and the next one is added at the end. File, screen list and
// total must move together on every record.
TEST_F(ArquivoDoDia, PrimeiraLinhaCriaDemaisAcrescentam) {
    TLogOperacao log;
    QSignalSpy total(&log, &TLogOperacao::VisualizaLogChange);
    // Without this, a file left from before would make the creation check below meaningless.
    ASSERT_FALSE(QFile::exists(Posto->Caminho("LogFrentix09122024")));
    log.GravaLog("09/12/2024", "14:05:33", "01", 12.345, 67.89, 5.499, "1", "234", "068");
    ASSERT_TRUE(QFile::exists(Posto->Caminho("LogFrentix09122024")));
    log.GravaLog("09/12/2024", "14:06:00", "02", 1, 5.999, 5.999, "1", "235", "068");
    const QStringList linhas = LogDoDia();
    ASSERT_EQ(linhas.size(), 2);
    EXPECT_EQ(linhas[0], TLogOperacao::MontaLinha("09/12/2024", "14:05:33", "01", 12.345, 67.89, 5.499, "1",
                                                  "234", "068"));
    EXPECT_TRUE(linhas[1].startsWith(" 09/12/2024   14:06:00   02   "));
    // CR LF no fim de cada linha, sem cabecalho no arquivo.
    QFile f(Posto->Caminho("LogFrentix09122024"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_TRUE(bytes.endsWith("068\r\n"));
    EXPECT_EQ(log.VisualizaLog(), linhas);
    // One signal for each record, the last one carrying the total of both.
    ASSERT_EQ(total.size(), 2);
    EXPECT_EQ(total.last().at(0).toString(), "Total de Abastecimentos: 2");
}

// The clock chooses the file and the record supplies the date in the line. A sale from 23:59:58
// handled after midnight therefore goes to the file of the 10th with the date of the 9th.
TEST_F(ArquivoDoDia, DepoisDaMeiaNoiteVaiParaOArquivoNovoComADataDoRegistro) {
    Relogio::Fixa(QDateTime(QDate(2024, 12, 10), QTime(0, 0, 5)));
    TLogOperacao log;
    log.GravaLog("09/12/2024", "23:59:58", "01", 12.345, 67.89, 5.499, "1", "234", "068");
    EXPECT_FALSE(QFile::exists(Posto->Caminho("LogFrentix09122024")));
    const QStringList linhas = LogDoDia(QDate(2024, 12, 10));
    ASSERT_EQ(linhas.size(), 1);
    EXPECT_TRUE(linhas[0].startsWith(" 09/12/2024   23:59:58   01"));
}

// Writes a day's lines with one log object and then starts the engine as after a restart. The
// screen must be refilled from the file of the current day and the total counted again.
TEST_F(ArquivoDoDia, ReinicioMostraAsLinhasDoDiaEConta) {
    {
        // This object ends with the block, so what is shown later can come only from the file.
        TLogOperacao antes;
        for (int i = 0; i < 3; ++i)
            antes.GravaLog("09/12/2024", "14:05:3" + QString::number(i), "01", 1, 5, 5, "1",
                           QString::number(i), "004");
    }
    // Arquivo de ontem nao entra.
    Relogio::Fixa(QDateTime(QDate(2024, 12, 8), QTime(10, 0, 0)));
    // Writes into the file of the 8th. The clock must go back to the 9th before the engine starts,
    // since it decides which file is loaded.
    TLogOperacao().GravaLog("08/12/2024", "10:00:00", "01", 1, 5, 5, "1", "9", "004");
    Relogio::Fixa(QDateTime(QDate(2024, 12, 9), QTime(18, 0, 0)));

    TMotorTeste nucleo;
    TLogOperacao* log = nucleo.Log();
    QSignalSpy cabecalho(log, &TLogOperacao::CabecalhoMudou);
    QSignalSpy carregado(log, &TLogOperacao::VisualizaLogCarregado);
    // Clearing brings the status text to zero. MontaCabecalhoLog then builds the header and also
    // loads the lines of the day.
    log->LimpaVisualizaLog();
    EXPECT_EQ(nucleo.StatusPainel1(), "Total de Abastecimentos: 0");
    log->MontaCabecalhoLog();
    EXPECT_EQ(log->CabecalhoLog(), TLogOperacao::LinhasDoCabecalho(QDate(2024, 12, 9)));
    EXPECT_EQ(log->VisualizaLog(), LogDoDia());
    EXPECT_EQ(log->VisualizaLog().size(), 3);
    EXPECT_EQ(nucleo.StatusPainel1(), "Total de Abastecimentos: 3");
    // The two calls together give one header signal and two signals with the full list, the last
    // of them with the three lines from the file.
    EXPECT_EQ(cabecalho.size(), 1);
    ASSERT_EQ(carregado.size(), 2);
    EXPECT_EQ(carregado.last().at(0).toStringList().size(), 3);

    // A linha seguinte entra no fim e o total acompanha.
    log->GravaLog("09/12/2024", "18:00:00", "02", 2, 6, 12, "1", "10", "068");
    EXPECT_EQ(log->VisualizaLog().size(), 4);
    EXPECT_EQ(nucleo.StatusPainel1(), "Total de Abastecimentos: 4");
}

// A tela guarda as ultimas LinhasNaTela linhas (o programa roda meses sem
// reiniciar); o total conta todas, as do arquivo e as gravadas depois.
struct CasoLimite {
    const char* Nome;
    // Lines already in the file of the day before the log object is created.
    int NoArquivo;
    // Lines recorded afterwards through GravaLog.
    int Gravadas;
};

void PrintTo(const CasoLimite& c, std::ostream* os) {
    *os << c.Nome;
}

class LimiteDaTela : public Captura, public ::testing::WithParamInterface<CasoLimite> {};

// Keeps in todas every line in order, first those of the file and then those recorded. The screen
// must equal the tail of that list, while the total must equal its full length.
TEST_P(LimiteDaTela, UltimasLinhasETotalDeTodas) {
    const CasoLimite& c = GetParam();
    Relogio::Fixa(QDateTime(QDate(2024, 12, 9), QTime(18, 0, 0)));
    QStringList todas;
    {
        QFile f(Posto->Caminho("LogFrentix09122024"));
        // The file closes at the end of this block, which flushes the buffered lines before
        // MontaCabecalhoLog reads them.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < c.NoArquivo; ++i) {
            todas << QStringLiteral(" arquivo %1").arg(i);
            f.write(todas.last().toLatin1() + "\r\n");
        }
    }
    TLogOperacao log;
    QSignalSpy total(&log, &TLogOperacao::VisualizaLogChange);
    log.MontaCabecalhoLog();
    for (int i = 0; i < c.Gravadas; ++i) {
        log.GravaLog("09/12/2024", "18:00:00", "01", 1, 5, 5, "1", QString::number(i), "004");
        todas << TLogOperacao::MontaLinha("09/12/2024", "18:00:00", "01", 1, 5, 5, "1", QString::number(i),
                                          "004");
    }
    // With fewer lines than the limit, all of them are expected. Otherwise the start moves
    // forward, so the oldest lines are the ones dropped.
    const int naTela = std::min<int>(int(todas.size()), TLogOperacao::LinhasNaTela);
    EXPECT_EQ(log.VisualizaLog(), todas.mid(todas.size() - naTela));
    EXPECT_EQ(log.TotalDeLinhas(), todas.size());
    ASSERT_FALSE(total.isEmpty());
    EXPECT_EQ(total.last().at(0).toString(), QStringLiteral("Total de Abastecimentos: %1").arg(todas.size()));
}

// The counts are chosen around 1000, below it, on it and past it by either route. The check itself
// uses LinhasNaTela, so if that constant changes the cases still pass but may no longer reach the
// limit.
INSTANTIATE_TEST_SUITE_P(Casos, LimiteDaTela,
                         ::testing::Values(CasoLimite{"PoucasLinhas", 3, 2},
                                           CasoLimite{"LimiteExato", 1000, 0},
                                           CasoLimite{"GravadasPassamDoLimite", 0, 1005},
                                           CasoLimite{"ArquivoMaiorQueOLimite", 1200, 1},
                                           CasoLimite{"ArquivoPertoDoLimiteEGravadas", 998, 5}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// A missing file is the normal state at the start of a day. It must give an empty list and a total
// of zero, with the four header lines still present.
TEST_F(ArquivoDoDia, SemArquivoDeHojeOPainelFicaVazio) {
    TMotorTeste nucleo;
    nucleo.Log()->LimpaVisualizaLog();
    nucleo.Log()->MontaCabecalhoLog();
    EXPECT_TRUE(nucleo.Log()->VisualizaLog().isEmpty());
    EXPECT_EQ(nucleo.Log()->CabecalhoLog().size(), 4);
    EXPECT_EQ(nucleo.StatusPainel1(), "Total de Abastecimentos: 0");
}

// The file is written before the screen list is touched, so a failed write raises the error and
// leaves the list at one line.
TEST_F(ArquivoDoDia, FalhaDeArquivoLevantaENaoMexeNaTela) {
    TLogOperacao log;
    log.GravaLog("09/12/2024", "14:05:33", "01", 1, 5, 5, "1", "1", "004");
    // Uma pasta no lugar do arquivo de amanha: nao da para abrir.
    Relogio::Fixa(QDateTime(QDate(2024, 12, 10), QTime(8, 0, 0)));
    ASSERT_TRUE(QDir(Posto->Pasta.path()).mkdir("LogFrentix10122024"));
    EXPECT_THROW(log.GravaLog("10/12/2024", "08:00:00", "01", 1, 5, 5, "1", "2", "004"), EFrentix);
    EXPECT_EQ(log.VisualizaLog().size(), 1);
    // A trava de escritor foi solta: a proxima linha grava.
    ASSERT_TRUE(QDir(Posto->Pasta.path()).rmdir("LogFrentix10122024"));
    log.GravaLog("10/12/2024", "08:00:01", "01", 1, 5, 5, "1", "3", "004");
    // The list goes on across the change of day: one line of the 9th and one of the 10th, while
    // the new file holds just its own.
    EXPECT_EQ(log.VisualizaLog().size(), 2);
    EXPECT_EQ(LogDoDia(QDate(2024, 12, 10)).size(), 1);
}

class LogDeErros : public Captura {};

// The stamp comes from the clock and uses a two-digit year, unlike the operation log. The second
// entry must be added after the first, not replace it.
TEST_F(LogDeErros, DataCurtaHoraEMensagemAcrescentadas) {
    GravaLogErro("primeira");
    // One thousand milliseconds take the stamp from 14:05:33 to 14:05:34.
    Relogio::Avanca(1000);
    GravaLogErro("Erro ao ler abastecimento: ação €");
    const QStringList linhas = LogErros();
    ASSERT_EQ(linhas.size(), 2);
    EXPECT_EQ(linhas[0], "09/12/24 14:05:33 primeira");
    EXPECT_EQ(linhas[1], "09/12/24 14:05:34 Erro ao ler abastecimento: ação €");
    // Um byte por letra (Windows-1252).
    QFile f(Posto->Caminho("LogErroConcentrador"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The euro sign proves the encoding: it is the single byte 80 in Windows-1252, does not exist
    // in Latin-1 and takes three bytes in UTF-8.
    EXPECT_TRUE(f.readAll().endsWith("a\xe7\xe3o \x80\r\n"));
}

// Cada entrada e uma linha so, com data e hora; as quebras viram " - ".
struct CasoQuebra {
    const char* Nome;
    QString Mensagem;
    // Expected text after the stamp, with the line breaks already replaced.
    QString Gravada;
};

void PrintTo(const CasoQuebra& c, std::ostream* os) {
    *os << c.Nome;
}

class QuebraNoLogDeErros : public Captura, public ::testing::WithParamInterface<CasoQuebra> {};

// A second entry is written after the one with breaks, to show that the next one starts on a line
// of its own.
TEST_P(QuebraNoLogDeErros, UmaLinhaPorEntrada) {
    const CasoQuebra& c = GetParam();
    GravaLogErro(c.Mensagem);
    GravaLogErro("seguinte");
    QFile f(Posto->Caminho("LogErroConcentrador"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Two entries may hold just their own two line ends. Counting both characters also catches a
    // lone CR or LF left inside a message.
    EXPECT_EQ(bytes.count('\n'), 2);
    EXPECT_EQ(bytes.count('\r'), 2);
    EXPECT_EQ(LogErros(), (QStringList{"09/12/24 14:05:33 " + c.Gravada, "09/12/24 14:05:33 seguinte"}));
}

// CR LF together counts as one break, two breaks in a row give two separators, and a break at the
// end disappears. Firebird lines already begin with a dash, which is why two dashes meet in the
// first case.
INSTANTIATE_TEST_SUITE_P(
    Casos, QuebraNoLogDeErros,
    ::testing::Values(
        CasoQuebra{"FirebirdQuatroLinhas",
                   "Erro ao tentar gravar o abastecimento: violation of PRIMARY or UNIQUE KEY constraint "
                   "\"PK_MVABAST\" on table \"MVABAST\"\n-Problematic key value is (\"DATA\" = "
                   "'2024-12-09')\n-At block line: 1\n-Statement failed",
                   "Erro ao tentar gravar o abastecimento: violation of PRIMARY or UNIQUE KEY constraint "
                   "\"PK_MVABAST\" on table \"MVABAST\" - -Problematic key value is (\"DATA\" = "
                   "'2024-12-09') - -At block line: 1 - -Statement failed"},
        CasoQuebra{"PartidaComQuebra", "Erro na inicialização: Linha um\nLinha dois",
                   "Erro na inicialização: Linha um - Linha dois"},
        CasoQuebra{"CrLf", "a\r\nb", "a - b"}, CasoQuebra{"SoCr", "a\rb", "a - b"},
        CasoQuebra{"DuasSeguidas", "a\n\nb", "a -  - b"}, CasoQuebra{"QuebraNoFimSai", "a\r\n", "a"},
        CasoQuebra{"SemQuebra", "a - b", "a - b"}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Text fields of the operation log get the same treatment as the error log. A break left in the
// nozzle would split the record, and the next load would count it as two sales.
TEST_F(ArquivoDoDia, QuebraNoBicoNaoParteALinha) {
    TLogOperacao log;
    log.GravaLog("09/12/2024", "14:05:33", "0\n1", 1, 5, 5, "1", "1", "004");
    const QStringList linhas = LogDoDia();
    ASSERT_EQ(linhas.size(), 1);
    EXPECT_TRUE(linhas[0].startsWith(" 09/12/2024   14:05:33   0 - 1   ")) << linhas[0].toStdString();
    // The screen must hold the converted text, or it would differ from what a restart loads from
    // the file.
    EXPECT_EQ(log.VisualizaLog(), linhas);
}

// With a folder in place of the file, the error is raised to the caller. Once the folder is gone
// the next entry is written, and the lost one does not come back.
TEST_F(LogDeErros, ArquivoImpossivelLevanta) {
    ASSERT_TRUE(QDir(Posto->Pasta.path()).mkdir("LogErroConcentrador"));
    EXPECT_THROW(GravaLogErro("x"), EFrentix);
    ASSERT_TRUE(QDir(Posto->Pasta.path()).rmdir("LogErroConcentrador"));
    GravaLogErro("y");
    EXPECT_EQ(LogErros(), QStringList{"09/12/24 14:05:33 y"});
}

// A escrita cortada no meio (o limite de tamanho de arquivo faz o write
// escrever so uma parte, como um disco que lota no meio da linha): o arquivo
// volta ao tamanho de antes, sem meia linha; sem corte, a linha entra inteira.
struct CasoAcrescimo {
    const char* Nome;
    int Folga; // bytes que ainda cabem alem do que o arquivo tem; -1: sem limite
    // Whether AcrescentaDuravel should report success, which also decides if the new line may be
    // in the file.
    bool Certo;
};

void PrintTo(const CasoAcrescimo& c, std::ostream* os) {
    *os << c.Nome;
}

class Acrescimo : public ::testing::TestWithParam<CasoAcrescimo> {};

// Prepares a file with one complete line, limits how far it may grow and tries to add another. A
// cut write must leave exactly the old bytes, because half a line would join up with the next
// record.
TEST_P(Acrescimo, TudoOuNada) {
    const CasoAcrescimo& c = GetParam();
    QTemporaryDir pasta;
    const QString caminho = pasta.filePath(QStringLiteral("arquivo"));
    const QByteArray antes = "primeira linha\r\n";
    {
        QFile f(caminho);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(antes);
    }
    // AcrescentaDuravel works on an open descriptor, so the file is opened with the system call.
    // O_APPEND sends each write to the end of the file.
    const int fd = ::open(QFile::encodeName(caminho).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::signal(SIGXFSZ, SIG_IGN);
    if (c.Folga >= 0) {
        // The limit is on the size of the file, not on the bytes written: 16 bytes present plus 10
        // to spare let in 10 of the 37 bytes of the new line. The hard limit stays infinite.
        rlimit limite{static_cast<rlim_t>(antes.size() + c.Folga), RLIM_INFINITY};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
    }
    const QByteArray linha = "segunda linha, que nao cabe inteira\r\n";
    // Cleared so that the value checked below can come only from the operations that follow.
    errno = 0;
    EXPECT_EQ(AcrescentaDuravel(fd, linha, true), c.Certo);
    if (!c.Certo) {
        // Taking the file back to its old size must not hide the cause: the caller still needs the
        // error of the failed write.
        EXPECT_EQ(errno, EFBIG);
    }
    ::close(fd);
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read again through a new handle, to compare what is really in the file.
    EXPECT_EQ(f.readAll(), c.Certo ? antes + linha : antes);
}

// With no room at all the first write fails outright. With ten bytes of room one part goes in
// first, and only that case needs the file to be cut back.
INSTANTIATE_TEST_SUITE_P(Casos, Acrescimo,
                         ::testing::Values(CasoAcrescimo{"SemLimite", -1, true},
                                           CasoAcrescimo{"CortadaNoMeio", 10, false},
                                           CasoAcrescimo{"NadaCabe", 0, false}),
                         [](const auto& info) { return info.param.Nome; });

} // namespace
