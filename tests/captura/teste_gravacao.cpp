// Gravacao do abastecimento: hora unica por bico, numero de sequencia, CodFid,
// falhas do insert e do log de operacao.
#include "tests/captura/ApoioCaptura.h"
#include "common/Erro.h"

#include <QSignalSpy>
#include <unistd.h>

using namespace ApoioCaptura;

namespace {

// Feeds built pump records to the capture engine and checks what it leaves behind: MvAbast rows,
// the sequence in ParaPosto, the log files and the message boxes. Banco() reads through a
// connection other than the engine's, so it sees only committed data. Where a test needs a
// constraint, a trigger or a blocked file, it is put in place before Liga and before the sale is
// processed. Tests that call ProcessaAbastecimento leave the transaction to it and check that none
// stays open; those that call GravaAbastecimento directly must open and end the transaction
// themselves.
class Gravacao : public Captura {
protected:
    // Nenhuma linha gravada pelo sistema foge de Emitido "N" e Desconto 0.
    void ConfereEmitidoEDesconto() {
        // Counts the rows that break the rule and expects none. The Is Null tests are needed
        // because in SQL a comparison with NULL is not true, so a null Emitido or Desconto would
        // otherwise go uncounted.
        EXPECT_EQ(Banco().Inteiro("Select Count(*) From MvAbast Where Emitido Is Null Or Emitido <> 'N' Or "
                                  "Desconto Is Null Or Desconto <> 0"),
                  0);
    }
    QStringList Caixas() {
        QStringList r;
        for (const PedidoMsg& p : Mensagem::Historico())
            r << p.Texto;
        return r;
    }
};

struct CasoUnicidade {
    const char* Nome;
    QByteArray Hora;
    QStringList Esperadas;
};

void PrintTo(const CasoUnicidade& c, std::ostream* os) {
    *os << c.Nome;
}

class Unicidade : public Gravacao, public ::testing::WithParamInterface<CasoUnicidade> {};

// Sends as many sales as there are expected times, all with the same nozzle and time. A taken time
// moves on by one second until it is free: the third sale at 14:05:33 finds 33 and 34 used and is
// stored at 14:05:35.
TEST_P(Unicidade, MesmoBicoMesmaHoraAndaUmSegundo) {
    const CasoUnicidade& c = GetParam();
    TMotorTeste& n = Liga();
    for (int i = 0; i < c.Esperadas.size(); ++i) {
        Abast a;
        a.Hora = c.Hora;
        // A new number for each sale makes them distinct sales rather than repeats, and gives the
        // query below an order that follows their arrival.
        a.Numero = 100 + i;
        n.ProcessaAbastecimento(Registro(a));
    }
    // Ordering by Hora would not do here: in the midnight case 00:00:00 arrives second but would
    // sort first.
    TConsulta& q = Banco().Abre("Select Data, Hora From MvAbast Where CodBico = '01' Order By Id");
    QStringList horas;
    for (q.Primeiro(); !q.Eof(); q.Proximo()) {
        horas << q.FieldByName("Hora").AsString();
        // The date stays on the 9th even when the extra second wraps the time from 23:59:59 to
        // 00:00:00.
        EXPECT_EQ(q.FieldByName("Data").AsDate(), QDate(2024, 12, 9));
    }
    EXPECT_EQ(horas, c.Esperadas);
    QStringList doLog;
    // The time sits at offset 14 of the log line. The log must show the adjusted time that went to
    // the table, not the one received.
    for (const QString& l : LogDoDia())
        doLog << l.mid(14, 8);
    EXPECT_EQ(doLog, c.Esperadas);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    ConfereEmitidoEDesconto();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Unicidade,
    ::testing::Values(CasoUnicidade{"TresNaMesmaHora", "14:05:33", {"14:05:33", "14:05:34", "14:05:35"}},
                      CasoUnicidade{"ViradaDaMeiaNoiteMesmaData", "23:59:59", {"23:59:59", "00:00:00"}}),
    [](const auto& info) { return std::string(info.param.Nome); });

// The time has to be unique per nozzle only, so both rows keep 14:05:33.
TEST_F(Gravacao, OutroBicoNaMesmaHoraNaoAnda) {
    TMotorTeste& n = Liga();
    Abast a;
    n.ProcessaAbastecimento(Registro(a));
    a.Canal = "05"; // bico 05
    a.Numero = 235;
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_EQ(Banco().Inteiro("Select Count(*) From MvAbast Where Hora = '14:05:33'"), 2);
}

// Number 9999 closes a sequence. It is still stored under the old one, and the change from 1 to 2
// applies from the next sale on, where numbering starts again at 1.
TEST_F(Gravacao, Numero9999AvancaASequenciaParaOsSeguintes) {
    TMotorTeste& n = Liga();
    Abast a;
    a.Numero = 9998;
    n.ProcessaAbastecimento(Registro(a));
    a.Numero = 9999;
    n.ProcessaAbastecimento(Registro(a));
    // The flag, the committed value in the database and the closed transaction must agree once the
    // 9999 is processed.
    EXPECT_TRUE(n.SequenciaAlterada);
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 2);
    EXPECT_FALSE(n.Cn.EmTransacao());
    a.Numero = 1;
    n.ProcessaAbastecimento(Registro(a));
    // O 9998 da nova sequencia e outra venda (outro encerrante), nao duplicada.
    a.Numero = 9998;
    a.Encerrante = 10100;
    n.ProcessaAbastecimento(Registro(a));

    // All four sales come with the same nozzle and time, so each is stored one second after the
    // previous one. Ordering by Hora therefore gives the order of arrival, which Id could not,
    // since 9998 appears twice.
    TConsulta& q = Banco().Abre("Select Id, Sequencia From MvAbast Order By Hora");
    QStringList pares;
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        pares << q.FieldByName("Id").AsString() + "/" + q.FieldByName("Sequencia").AsString();
    EXPECT_EQ(pares, QStringList({"9998/1", "9999/1", "1/2", "9998/2"}));
    const QStringList log = LogDoDia();
    ASSERT_EQ(log.size(), 4);
    // Seven characters from offset 75 hold the sequence in three digits, a space and the last
    // three digits of the number: sequence 1 with 9999 gives 001 999.
    EXPECT_EQ(log[1].mid(75, 7), "001 999");
    EXPECT_EQ(log[2].mid(75, 7), "002 001");
    ConfereEmitidoEDesconto();
}

// A null SequenciaAbast counts as 0 and must still advance to 1 at the 9999. Plain SQL addition
// would not do that, since NULL plus 1 stays NULL.
TEST_F(Gravacao, SequenciaVaziaEZeroEAvancaNo9999) {
    Prepara({"Update ParaPosto Set SequenciaAbast = Null"});
    TMotorTeste& n = Liga();
    EXPECT_EQ(n.SequenciaAtual(), 0);
    Abast a;
    // These three numbers cross the turn of the sequence: 9998 and 9999 are stored under 0, and 1
    // under the new sequence 1.
    for (const int numero : {9998, 9999, 1}) {
        a.Numero = numero;
        n.ProcessaAbastecimento(Registro(a));
    }
    // O 9998 ja usado na sequencia 0 e outra venda na 1.
    a.Numero = 9998;
    a.Encerrante = 10100;
    n.ProcessaAbastecimento(Registro(a));

    TConsulta& q = Banco().Abre("Select Id, Sequencia From MvAbast Order By Hora");
    QStringList pares;
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        pares << q.FieldByName("Id").AsString() + "/" + q.FieldByName("Sequencia").AsString();
    EXPECT_EQ(pares, QStringList({"9998/0", "9999/0", "1/1", "9998/1"}));
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 1);
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(LogDoDia().size(), 4);
    // The warning about the empty sequence may appear once only, although the value is needed for
    // several sales. The second counter makes sure that no other line mentioning the sequence
    // reaches the error log.
    int vazia = 0;
    int alterada = 0;
    for (const QString& l : LogErros()) {
        vazia += l.contains("ParaPosto.SequenciaAbast vazia: tratada como 0.") ? 1 : 0;
        alterada += l.contains("Sequência") ? 1 : 0;
    }
    EXPECT_EQ(vazia, 1);
    EXPECT_EQ(alterada, 0);
}

// The sequence advances together with a stored sale. A 9999 dropped before the insert must leave
// it at 1, otherwise the later sales would fall in the wrong sequence.
TEST_F(Gravacao, Numero9999QueNaoChegaAGravarNaoAvanca) {
    TMotorTeste& n = Liga();
    Abast a;
    a.Numero = 9999;
    // A volume of 0.004 leaves no row. The volume is then set to 10, so that the second attempt
    // can fail only because of its channel.
    a.Litros = 0.004;
    n.ProcessaAbastecimento(Registro(a));
    a.Litros = 10;
    a.Canal = "3F"; // 063: nenhum bico
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_FALSE(n.SequenciaAlterada);
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 1);
    EXPECT_EQ(Abastecimentos(), 0);
}

struct CasoTransacao {
    const char* Nome;
    // True commits the transaction opened by the test, false rolls it back.
    bool Confirma;
};

void PrintTo(const CasoTransacao& c, std::ostream* os) {
    *os << c.Nome;
}

class SequenciaNaTransacao : public Gravacao, public ::testing::WithParamInterface<CasoTransacao> {};

// Calls GravaAbastecimento inside a transaction owned by the test, to show that the row and the
// new sequence form one unit: both become visible on commit and both disappear on rollback.
TEST_P(SequenciaNaTransacao, AvancoVaiEVoltaComOAbastecimento) {
    TMotorTeste& n = Liga();
    IniciaTransacao(n.Cn);
    // The values are positional. Ten litres at 5.799 give 57.99, the empty string is the FID code,
    // and 9999 is the number that makes the sequence advance.
    TVendaMvAbast venda{
        "09/12/2024", "14:05:33", "01", "GASOLINA COMUM", "001", "01A", QString(), 10, 57.99, 5.799, 0,
        10010,        9999,       "004"};
    n.GravaAbastecimento(venda);
    // Antes de confirmar, outra conexao ainda ve a sequencia e a tabela antigas.
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 1);
    EXPECT_EQ(Abastecimentos(), 0);
    // GravaAbastecimento must leave the commit to its caller. If it closed the transaction, the
    // rollback case could no longer undo anything.
    EXPECT_TRUE(n.Cn.EmTransacao());
    if (GetParam().Confirma)
        ConfirmaTransacao(n.Cn);
    else
        DesfazTransacao(n.Cn);
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), GetParam().Confirma ? 2 : 1);
    EXPECT_EQ(Abastecimentos(), GetParam().Confirma ? 1 : 0);
    // The engine's own reading has to follow the outcome too: 2 after a commit, back to 1 after a
    // rollback.
    EXPECT_EQ(n.SequenciaAtual(), GetParam().Confirma ? 2 : 1);

    // O proximo 9999 parte do valor do banco, nao de um valor desfeito.
    Abast a;
    a.Numero = 9999;
    // The later time keeps this sale apart from the first one, which is in the table only when the
    // case confirmed it.
    a.Hora = "15:00:00";
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    // A second 9999 adds one to what was really committed: 2 becomes 3 in the confirmed case, 1
    // becomes 2 in the undone one.
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), GetParam().Confirma ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(Casos, SequenciaNaTransacao,
                         ::testing::Values(CasoTransacao{"Confirmada", true},
                                           CasoTransacao{"Desfeita", false}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// The trigger refuses any update of PARAPOSTO, so the insert succeeds and the step after it fails.
// The whole sale must then be undone, because a stored 9999 without the advance would leave later
// sales in the old sequence.
TEST_F(Gravacao, FalhaAoAvancarASequenciaDesfazOAbastecimento) {
    Prepara({"CREATE EXCEPTION E_SEQUENCIA 'sequencia travada'",
             "CREATE TRIGGER TR_SEQUENCIA FOR PARAPOSTO BEFORE UPDATE AS BEGIN EXCEPTION E_SEQUENCIA; END"});
    TMotorTeste& n = Liga();
    // A spy records only what is emitted after it is created, so it has to exist before the sale
    // is processed.
    QSignalSpy janela(&n.Motor, &TMotorCaptura::MostraJanelaPedida);
    Abast a;
    a.Numero = 9999;
    n.ProcessaAbastecimento(Registro(a));
    // A fatal check, because first() on an empty list is not valid.
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    const PedidoMsg caixa = Mensagem::Historico().first();
    EXPECT_EQ(caixa.Texto,
              "Ocorreu um erro ao realizar a leitura do abastecimento:\nErro ao Gravar o Abastecimento\n"
              "Feche o sistema de conexão com o concentrador e o reinicie novamente!");
    EXPECT_EQ(caixa.Icone, IconeMsg::Erro);
    EXPECT_EQ(caixa.Botoes, BotoesMsg::Ok);
    // A sale that could not be stored also asks for the window to be shown, unlike a failure of
    // the operation log alone, where no such request is expected.
    EXPECT_EQ(janela.size(), 1);
    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_FALSE(n.SequenciaAlterada);
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 1);
    // A linha do dia so sai depois do commit: nada a desmentir.
    EXPECT_TRUE(LogDoDia().isEmpty());
}

struct CasoFid {
    const char* Nome;
    // Passed to Liga: whether the station works with FID at all. When false, the code in the
    // record is ignored whatever it holds.
    bool UsaFid;
    QByteArray Codigo;
    QString Esperado; // vazio = NULL
};

void PrintTo(const CasoFid& c, std::ostream* os) {
    *os << c.Nome;
}

class CodigoFid : public Gravacao, public ::testing::WithParamInterface<CasoFid> {};

// Uses the FID form of the record and of the processing call. CodFid is stored only when the
// station uses FID and the code is not all zeros; otherwise the column is NULL rather than an
// empty text.
TEST_P(CodigoFid, NuloSemFidOuComCodigoZerado) {
    const CasoFid& c = GetParam();
    TMotorTeste& n = Liga(c.UsaFid);
    Abast a;
    a.Fid = c.Codigo;
    n.ProcessaAbastecimentoFid(RegistroFid(a));
    TConsulta& q = Banco().Abre("Select CodFid, Emitido, Desconto From MvAbast");
    // Stops the test if no row was stored, since the field checks below need a current row.
    ASSERT_FALSE(q.Eof());
    if (c.Esperado.isEmpty())
        EXPECT_TRUE(q.FieldByName("CodFid").IsNull());
    else
        EXPECT_EQ(q.FieldByName("CodFid").AsString(), c.Esperado);
    EXPECT_EQ(q.FieldByName("Emitido").AsString(), "N");
    EXPECT_EQ(q.FieldByName("Desconto").AsFloat(), 0.0);
    // Checked apart from the value, so that a null that happened to read as 0.0 could not pass for
    // a stored zero.
    EXPECT_FALSE(q.FieldByName("Desconto").IsNull());
}

// The short code 00AB keeps its leading zeros and is not padded. Only the code made up entirely of
// zeros becomes null.
INSTANTIATE_TEST_SUITE_P(Casos, CodigoFid,
                         ::testing::Values(CasoFid{"PostoSemFidIgnoraOCodigo", false, "1234567890123456", ""},
                                           CasoFid{"PostoSemFidCodigoZerado", false, "0000000000000000", ""},
                                           CasoFid{"CodigoZeradoENulo", true, "0000000000000000", ""},
                                           CasoFid{"CodigoCompleto", true, "1234567890123456",
                                                   "1234567890123456"},
                                           CasoFid{"CodigoCurto", true, "00AB", "00AB"}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Log de operacao impossivel de escrever: a venda fica gravada e confirmada,
// a falha vai ao log de erros e a uma caixa com o texto do erro do arquivo.
enum class Impedimento { PastaNoLugar, DiscoCheio, PastaSomenteLeitura };

struct CasoLogImpossivel {
    const char* Nome;
    Impedimento Como;
};

void PrintTo(const CasoLogImpossivel& c, std::ostream* os) {
    *os << c.Nome;
}

class LogImpossivel : public Gravacao, public ::testing::WithParamInterface<CasoLogImpossivel> {};

// Sets up one obstacle for the daily log file, then processes a 9999. The commit comes before the
// log line, so the failure may cost the line but neither the sale nor the advance of the sequence.
TEST_P(LogImpossivel, VendaFicaGravada) {
    const QString pasta = Posto->Pasta.path();
    if (GetParam().Como == Impedimento::PastaSomenteLeitura) {
        // The superuser is not held back by folder permissions, so the obstacle would not exist.
        // The skip comes before anything is changed.
        if (geteuid() == 0)
            GTEST_SKIP() << "root escreve em pasta somente leitura";
        // O log de erros ja existe e continua gravavel.
        QFile erro(Posto->Caminho("LogErroConcentrador"));
        ASSERT_TRUE(erro.open(QIODevice::WriteOnly));
        erro.close();
        // Without write permission on the folder no new file can be created in it, while a file
        // that already exists can still be opened for writing.
        QFile::setPermissions(pasta, QFile::ReadOwner | QFile::ExeOwner);
    } else if (GetParam().Como == Impedimento::DiscoCheio) {
        // /dev/full abre mas recusa a escrita (ENOSPC), tambem para o root.
        ASSERT_TRUE(QFile::link("/dev/full", Posto->Caminho("LogFrentix09122024")));
    } else {
        // A folder with the exact name of the daily file makes opening it for writing fail.
        ASSERT_TRUE(QDir(pasta).mkdir("LogFrentix09122024"));
    }
    TMotorTeste& n = Liga();
    QSignalSpy janela(&n.Motor, &TMotorCaptura::MostraJanelaPedida);
    Abast a;
    a.Numero = 9999;
    n.ProcessaAbastecimento(Registro(a));
    // Gives write permission back before the results are examined. Entries cannot be removed from
    // a folder without it, so the cleanup needs it as well.
    QFile::setPermissions(pasta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_EQ(Abastecimentos(), 1);
    // O 9999 avancou a sequencia do mesmo jeito.
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 2);
    // The line is kept off the screen too, so the screen never shows a line that the file lacks.
    EXPECT_TRUE(n.Log()->VisualizaLog().isEmpty());
    EXPECT_EQ(janela.size(), 0);

    const QStringList erros = LogErros();
    ASSERT_EQ(erros.size(), 1) << erros.join("\n").toStdString();
    const QString prefixo = "09/12/24 14:05:33 Erro ao gravar o log de operação: ";
    ASSERT_TRUE(erros[0].startsWith(prefixo)) << erros[0].toStdString();
    // What follows the fixed prefix is the file error itself. It must name the file, and the
    // message box must end with the same text.
    const QString erroArquivo = erros[0].mid(prefixo.size());
    EXPECT_TRUE(erroArquivo.contains("LogFrentix09122024")) << erroArquivo.toStdString();

    ASSERT_EQ(Mensagem::Historico().size(), 1);
    const PedidoMsg caixa = Mensagem::Historico().first();
    EXPECT_EQ(caixa.Icone, IconeMsg::Erro);
    EXPECT_TRUE(caixa.Texto.endsWith(erroArquivo)) << caixa.Texto.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LogImpossivel,
    ::testing::Values(CasoLogImpossivel{"PastaNoLugarDoArquivo", Impedimento::PastaNoLugar},
                      CasoLogImpossivel{"DiscoCheio", Impedimento::DiscoCheio},
                      CasoLogImpossivel{"PastaSomenteLeitura", Impedimento::PastaSomenteLeitura}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Bico, duplicidade, numero e insert correm na transacao da venda: cada desfecho
// a fecha (commit ou rollback), e a venda seguinte grava na mesma conexao.
struct CasoDesfecho {
    const char* Nome;
    // Hexadecimal channel of the pump: 04 belongs to a nozzle, 7F to none.
    QByteArray Canal;
    bool Repetida;
    // Statement run before the engine starts, to make the database refuse the insert. Empty means
    // no restriction.
    QString Restricao;
    // Rows expected after the first part of the test, before the following sale.
    int GravadasAntes;
};

void PrintTo(const CasoDesfecho& c, std::ostream* os) {
    *os << c.Nome;
}

class TransacaoDaVenda : public Gravacao, public ::testing::WithParamInterface<CasoDesfecho> {};

// Takes the first sale to one of four outcomes and then sends a normal one. A transaction left
// open by any outcome shows up at once in EmTransacao or in the rows seen from the other
// connection.
TEST_P(TransacaoDaVenda, FechadaEmCadaDesfecho) {
    const CasoDesfecho& c = GetParam();
    if (!c.Restricao.isEmpty())
        Prepara({c.Restricao});
    TMotorTeste& n = Liga();
    Abast a;
    a.Canal = c.Canal;
    n.ProcessaAbastecimento(Registro(a));
    // The identical record delivered again must be recognised as a repeat and add no row.
    if (c.Repetida)
        n.ProcessaAbastecimento(Registro(a));
    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_EQ(Abastecimentos(), c.GravadasAntes);

    Abast seguinte;
    // The next number also gets past the constraint of the refused case, which blocks 234 only.
    seguinte.Numero = a.Numero + 1;
    seguinte.Hora = "14:09:00";
    seguinte.Litros = 10;
    seguinte.Valor = 54.99;
    // The meter reading rises by the ten litres sold, so this is plainly a new sale and not a
    // repeat.
    seguinte.Encerrante = a.Encerrante + 10;
    n.ProcessaAbastecimento(Registro(seguinte));
    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_EQ(Abastecimentos(), c.GravadasAntes + 1);
    // Looks for the new sale by its number, since the total alone would not tell which sale was
    // added.
    EXPECT_EQ(
        Banco().Inteiro(QStringLiteral("Select Count(*) From MvAbast Where Id = %1").arg(seguinte.Numero)),
        1);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TransacaoDaVenda,
    ::testing::Values(CasoDesfecho{"Gravada", "04", false, QString(), 1},
                      CasoDesfecho{"SemBico", "7F", false, QString(), 0},
                      CasoDesfecho{"EntregueDeNovo", "04", true, QString(), 1},
                      CasoDesfecho{"InsertRecusado", "04", false,
                                   "ALTER TABLE MVABAST ADD CONSTRAINT CK_TESTE_ID CHECK (ID <> 234)", 0}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Insert recusado pelo banco: o fluxo segue (caixa, log de erros, log de
// operacao, sequencia, confirmacao) e o log de erros leva todos os valores.
class InsertRecusado : public Gravacao, public ::testing::WithParamInterface<QChar> {};

// Runs once with each decimal separator. The refused sale exists nowhere in the table, so the
// error log line must hold enough to enter it by hand.
TEST_P(InsertRecusado, LogDeErrosLevaTodosOsValoresDaVenda) {
    Prepara({"ALTER TABLE MVABAST ADD CONSTRAINT CK_TESTE_LITROS CHECK (LITRAGEM < 1000)"});
    // The separator is a shared setting that the number texts depend on, so it is set before the
    // engine starts.
    Regional::DefineSeparadorDecimal(GetParam());
    TMotorTeste& n = Liga();
    Abast a;
    a.Numero = 9999;
    // 1500.5 litres break the limit of 1000. At 5.499 they cost 8251.2495, rounded to 8251.25, and
    // every value has decimals so that the separator shows in each.
    a.Litros = 1500.5;
    a.Preco = 5.499;
    a.Valor = 8251.25;
    a.Encerrante = 11500.5;
    n.ProcessaAbastecimento(Registro(a));

    ASSERT_EQ(Mensagem::Historico().size(), 1);
    const PedidoMsg caixa = Mensagem::Historico().first();
    const QString prefixoCaixa = "Erro ao tentar gravar o abastecimento ";
    ASSERT_TRUE(caixa.Texto.startsWith(prefixoCaixa)) << caixa.Texto.toStdString();
    EXPECT_EQ(caixa.Icone, IconeMsg::Informacao);
    // The rest of the box is the database's own message. It is reused below, so the test does not
    // depend on its exact wording.
    const QString erroBanco = caixa.Texto.mid(prefixoCaixa.size());
    EXPECT_TRUE(erroBanco.contains("CK_TESTE_LITROS")) << erroBanco.toStdString();
    // A mensagem do Firebird tem varias linhas; no log de erros vira uma so.
    EXPECT_TRUE(erroBanco.contains('\n')) << erroBanco.toStdString();

    const QString s = GetParam();
    const QString esperado =
        "09/12/24 14:05:33 Erro ao tentar gravar o abastecimento:  Sequencia: 1 Data: 09/12/2024"
        " Hora: 14:05:33 Bico: 01 Erro: " +
        UmaLinha(erroBanco) + " Litros: 1500" + s + "5 Dinheiro: 8251" + s + "25 Preço: 5" + s +
        "499 ID: 9999 Encerrante: 11500" + s + "5 Concentrador: 004";
    QFile f(Posto->Caminho("LogErroConcentrador"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compares the whole decoded file, so an extra entry, a missing line end or a wrong character
    // would fail as well.
    EXPECT_EQ(DeWindows1252(f.readAll()), esperado + "\r\n");

    // Rejeitada: sem linha no log de operacao, com linha no arquivo de rejeitadas;
    // a sequencia acompanha o 9999 e e confirmada.
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_TRUE(LogDoDia().isEmpty());
    EXPECT_EQ(Posto->LinhasDoArquivo(TCaptura::NomeArquivoRejeitados()).size(), 2);
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 2);
    EXPECT_FALSE(n.Cn.EmTransacao());
}

INSTANTIATE_TEST_SUITE_P(Separadores, InsertRecusado, ::testing::Values(QChar('.'), QChar(',')),
                         [](const auto& info) {
                             // Test names may not contain punctuation, so the separators are given
                             // as words.
                             return std::string(info.param == QChar('.') ? "Ponto" : "Virgula");
                         });

// 25:61:00 is not a time of day. GravaAbastecimento must raise the general storing error instead
// of writing a row with a wrong or empty time.
TEST_F(Gravacao, HoraIlegivelViraErroDeGravacao) {
    TMotorTeste& n = Liga();
    IniciaTransacao(n.Cn);
    TVendaMvAbast venda{"09/12/2024", "25:61:00", "01", "X", "001", "01A", QString(), 1, 5, 5, 0, 1, 1,
                        "004"};
    try {
        n.GravaAbastecimento(venda);
        FAIL() << "deveria levantar";
    } catch (const EFrentix& e) {
        EXPECT_EQ(e.Mensagem, "Erro ao Gravar o Abastecimento");
    }
    // The exception leaves the transaction to the caller, which has to undo it before the table is
    // examined.
    DesfazTransacao(n.Cn);
    EXPECT_EQ(Abastecimentos(), 0);
}

// Rebuilds the insert text with its exact padding and compares it character by character, so even
// a change in spacing makes the test fail.
TEST_F(Gravacao, TextoDoInsert) {
    const QString sql = TCaptura::SqlInsereAbastecimento();
    // The parts add up to 447 characters up to the closing parenthesis of the columns, 32 for the
    // Values text, 410 for the parameters and 7 spaces at the end.
    EXPECT_EQ(sql.size(), 896);
    QStringList colunas;
    QStringList parametros;
    // One list feeds both columns and parameters. SQL pairs them by position, so the order has to
    // be the same on both sides.
    for (const char* c :
         {"Data", "Hora", "CodBico", "Combustivel", "Litragem", "Valor", "CodProd", "CodGrade", "CodFid",
          "PrecoUnit", "Desconto", "Emitido", "Id", "Sequencia", "EncerranteFinal"}) {
        colunas << QString("mvabast.%1").arg(c);
        parametros << QString(":P%1").arg(c);
    }
    // Cada nome ocupa 28 colunas, com a virgula ou o parentese.
    QString esperado = "INSERT into mvabast(           ";
    for (int i = 0; i < colunas.size(); ++i)
        esperado += (colunas[i] + (i + 1 < colunas.size() ? "," : ")")).leftJustified(28);
    // Trimming removes the padding after the last column, because the gap before Values has a
    // fixed width of its own.
    esperado = esperado.trimmed() + "  Values(                       ";
    for (int i = 0; i < parametros.size(); ++i)
        esperado += (parametros[i] + (i + 1 < parametros.size() ? "," : ")")).leftJustified(28);
    EXPECT_EQ(sql, esperado.trimmed() + "       ");
}

} // namespace
