// Diario da captura: queda em cada passo e nova partida, pendente contra
// rejeitado, identidade da venda, registros ruins e diario sem escrita.
#include "tests/captura/ApoioCaptura.h"
#include "common/Erro.h"
#include "common/Rotinas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <unistd.h>

using namespace ApoioCaptura;

namespace {

// Uma queda do processo no meio do caminho: nao e std::exception, nada do
// programa a trata.
struct Queda {};

// Shared base for the tests of the capture journal. A record is written there as an ENTRADA line
// before it is handled, and a later line with the same number closes it as GRAVADO, REJEITADO or
// DESCARTADO. An entry without such a line is still pending and is taken up again at the next
// start. The helpers restart the core and read back the journal, the file of rejected sales and
// the error log.
class Diario : public Captura {
protected:
    // Nova partida no mesmo posto: outro nucleo, mesmo banco, mesma pasta.
    TMotorTeste& Reinicia(bool usaFid = false) {
        // The old core is destroyed before the new one is made, so two of them do not work on the
        // same journal at once. References to the old core are invalid from here on.
        Nucleo.reset();
        TMotorTeste& n = Liga(usaFid);
        // The entries left open are taken up here, so the checks that follow Reinicia() already
        // see the outcome of the replay.
        n.Captura.RetomaDiario();
        return n;
    }
    QStringList LinhasDoDiario() {
        // Joining and splitting again drops empty lines, so that size() and last() refer to real
        // journal lines.
        return Posto->LinhasDoArquivo(TDiario::NomeArquivo()).join("\n").split('\n', Qt::SkipEmptyParts);
    }
    // The header counts as a line: one rejected sale gives two lines, and a file that was not
    // created gives none.
    QStringList Rejeitados() { return Posto->LinhasDoArquivo(TCaptura::NomeArquivoRejeitados()); }
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    int ErrosCom(const QString& trecho) {
        int n = 0;
        for (const QString& l : LogErros())
            n += l.contains(trecho) ? 1 : 0;
        return n;
    }
};

// --------------------------------------------------------------- quedas

// Caminhos de um registro ate o fim da entrada.
enum class Caminho { Gravado, RecusadoPeloBanco, RegistroRuim, PrecoZero, BicoDesconhecido };

// Passo must match, letter for letter, a name that the capture passes to its Passo hook; that is
// where the test throws Queda.
struct CasoQueda {
    const char* Nome;
    Caminho Via;
    const char* Passo;
};

void PrintTo(const CasoQueda& c, std::ostream* os) {
    *os << c.Nome;
}

// Cada passo de cada caminho; TodoPassoEstaNaTabela confere que nenhum falta.
const CasoQueda Quedas[] = {
    {"GravadoDepoisDoDiario", Caminho::Gravado, "diario"},
    {"GravadoAntesDoCommit", Caminho::Gravado, "antes do commit"},
    {"GravadoDepoisDoCommit", Caminho::Gravado, "depois do commit"},
    {"GravadoDepoisDoLogDoDia", Caminho::Gravado, "depois do log do dia"},
    {"GravadoDepoisDoFim", Caminho::Gravado, "depois do fim"},
    {"RecusadoDepoisDoDiario", Caminho::RecusadoPeloBanco, "diario"},
    {"RecusadoAntesDoCommit", Caminho::RecusadoPeloBanco, "antes do commit"},
    {"RecusadoDepoisDoCommit", Caminho::RecusadoPeloBanco, "depois do commit"},
    {"RecusadoAntesDoCsv", Caminho::RecusadoPeloBanco, "antes do csv"},
    {"RecusadoDepoisDoCsv", Caminho::RecusadoPeloBanco, "depois do csv"},
    {"RuimDepoisDoDiario", Caminho::RegistroRuim, "diario"},
    {"RuimAntesDoCsv", Caminho::RegistroRuim, "antes do csv"},
    {"RuimDepoisDoCsv", Caminho::RegistroRuim, "depois do csv"},
    {"PrecoZeroDepoisDoDiario", Caminho::PrecoZero, "diario"},
    {"PrecoZeroAntesDoCsv", Caminho::PrecoZero, "antes do csv"},
    {"PrecoZeroDepoisDoCsv", Caminho::PrecoZero, "depois do csv"},
    {"BicoDesconhecidoDepoisDoDiario", Caminho::BicoDesconhecido, "diario"},
    {"BicoDesconhecidoAntesDoCsv", Caminho::BicoDesconhecido, "antes do csv"},
    {"BicoDesconhecidoDepoisDoCsv", Caminho::BicoDesconhecido, "depois do csv"},
};

// Adds the two halves shared by the crash test and the step test: bringing a sale onto a given
// path, and checking that it ended in exactly one place.
class ComCaminho : public Diario {
protected:
    // Banco e registro que levam a venda pelo caminho.
    Abast Prepara(Caminho via) {
        // Call it before Liga(), so that the core starts on the altered database. It returns the
        // record to process; a path that depends on the record alone leaves the database as it is.
        Abast a;
        switch (via) {
        case Caminho::Gravado:
            break;
        case Caminho::RecusadoPeloBanco:
            // The qualifier is needed because the method of the same name in this class hides the
            // inherited one. The default 12.345 litres break the rule Litragem < 5, so the INSERT
            // fails.
            Diario::Prepara({"ALTER TABLE MvAbast ADD CONSTRAINT CK_LITROS CHECK (Litragem < 5)"});
            break;
        case Caminho::RegistroRuim:
            a.Data = "31/02/2024";
            break;
        case Caminho::PrecoZero:
            // 0.004 counts as zero once rounded to two decimals.
            a.Preco = 0.004;
            break;
        case Caminho::BicoDesconhecido:
            // 3F is 3*16+15 = 63, a valid code that no nozzle has.
            a.Canal = "3F";
            break;
        }
        return a;
    }
    // Um lugar so para cada registro: o MvAbast ou uma linha do csv.
    void ConfereUmLugar(Caminho via, const Abast& a) {
        // The csv line ends with the raw record in hexadecimal. Searching for those bytes
        // identifies this very sale, whatever else the file holds.
        const FuelingRecord r = Registro(a);
        const QString hexa =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(&r), sizeof r).toHex());
        int noCsv = 0;
        for (const QString& l : Rejeitados())
            noCsv += l.endsWith(hexa) ? 1 : 0;
        const bool gravado = via == Caminho::Gravado;
        // One place means one row and no csv line, or the reverse. Both zero would be a lost sale
        // and both one a doubled one.
        EXPECT_EQ(Abastecimentos(), gravado ? 1 : 0);
        EXPECT_EQ(noCsv, gravado ? 0 : 1);
        // The day log follows the table: one line for a stored sale and none for a rejected one.
        EXPECT_EQ(LogDoDia().size(), Abastecimentos());
    }
};

class QuedaEmCadaPasso : public ComCaminho, public ::testing::WithParamInterface<CasoQueda> {};

TEST_P(QuedaEmCadaPasso, NovaPartidaDeixaUmLugar) {
    const CasoQueda& c = GetParam();
    const Abast a = Prepara(c.Via);
    TMotorTeste& n = Liga();
    // The hook is called with the name of each step as it is reached. Throwing there leaves the
    // database and the files as a process that died at that point would.
    n.Captura.Passo = [&](const char* passo) {
        if (QString::fromLatin1(passo) == QLatin1String(c.Passo))
            throw Queda{};
    };
    // This also proves that the step was reached: a misspelt name in the table would throw nothing
    // and fail here.
    EXPECT_THROW(n.ProcessaAbastecimento(Registro(a)), Queda);

    // The new core has no hook, so the replay runs through to its end.
    TMotorTeste& depois = Reinicia();
    EXPECT_FALSE(depois.Captura.TemPendente());
    ConfereUmLugar(c.Via, a);
    if (c.Via == Caminho::Gravado) {
        EXPECT_EQ(
            Banco().Inteiro("Select Count(*) From MvAbast Where Id = 234 And EncerranteFinal = 10012.345"),
            1);
        // Checked for the stored path alone, since a refusal by the database or a bad record opens
        // a box of its own.
        EXPECT_TRUE(Mensagem::Historico().isEmpty());
    }
    // Nada a refazer numa terceira partida.
    Reinicia();
    EXPECT_FALSE(Nucleo->Captura.TemPendente());
    ConfereUmLugar(c.Via, a);
}

INSTANTIATE_TEST_SUITE_P(Casos, QuedaEmCadaPasso, ::testing::ValuesIn(Quedas),
                         [](const auto& info) { return std::string(info.param.Nome); });

struct CasoCaminho {
    const char* Nome;
    Caminho Via;
};

void PrintTo(const CasoCaminho& c, std::ostream* os) {
    *os << c.Nome;
}

class PassosDoCaminho : public ComCaminho, public ::testing::WithParamInterface<CasoCaminho> {};

// Records the step names of an undisturbed run and compares them with the rows of Quedas for that
// path. The order counts too, so a new or moved step in the capture fails here until the table is
// brought into line.
TEST_P(PassosDoCaminho, TodoPassoEstaNaTabelaDeQuedas) {
    const Caminho via = GetParam().Via;
    const Abast a = Prepara(via);
    TMotorTeste& n = Liga();
    QStringList passos;
    n.Captura.Passo = [&](const char* passo) { passos << QString::fromLatin1(passo); };
    n.ProcessaAbastecimento(Registro(a));
    QStringList daTabela;
    for (const CasoQueda& c : Quedas)
        if (c.Via == via)
            daTabela << QString::fromLatin1(c.Passo);
    EXPECT_EQ(passos, daTabela);
    EXPECT_FALSE(n.Captura.TemPendente());
    ConfereUmLugar(via, a);
}

INSTANTIATE_TEST_SUITE_P(Casos, PassosDoCaminho,
                         ::testing::Values(CasoCaminho{"Gravado", Caminho::Gravado},
                                           CasoCaminho{"RecusadoPeloBanco", Caminho::RecusadoPeloBanco},
                                           CasoCaminho{"RegistroRuim", Caminho::RegistroRuim},
                                           CasoCaminho{"PrecoZero", Caminho::PrecoZero},
                                           CasoCaminho{"BicoDesconhecido", Caminho::BicoDesconhecido}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Queda entre o csv e a marca e o banco passa a aceitar a venda: ela ja esta no
// csv e nao vai tambem ao MvAbast.
TEST_F(Diario, RegistroNoCsvNaoVaiAoMvAbastNaRetomada) {
    Prepara({"ALTER TABLE MvAbast ADD CONSTRAINT CK_LITROS CHECK (Litragem < 5)"});
    TMotorTeste& n = Liga();
    n.Captura.Passo = [](const char* passo) {
        if (QString::fromLatin1(passo) == QLatin1String("depois do csv"))
            throw Queda{};
    };
    EXPECT_THROW(n.ProcessaAbastecimento(Registro(Abast{})), Queda);
    // The core is closed before the constraint is dropped, because in Firebird a connection that
    // has used the table can block a change to it.
    Nucleo.reset();
    Prepara({"ALTER TABLE MvAbast DROP CONSTRAINT CK_LITROS"});
    Reinicia();
    EXPECT_FALSE(Nucleo->Captura.TemPendente());
    EXPECT_EQ(Abastecimentos(), 0);
    // Header and one sale: the replay found the csv line already there and did not add a second.
    EXPECT_EQ(Rejeitados().size(), 2);
    EXPECT_TRUE(LinhasDoDiario().last().contains(";REJEITADO;"));
}

// After the commit the row exists but the journal entry is still open. The replay must recognise
// the row, close the entry and report it once, instead of inserting the sale again.
TEST_F(Diario, RefeitaDepoisDoCommitDeixaUmaLinhaDeErro) {
    TMotorTeste& n = Liga();
    n.Captura.Passo = [](const char* passo) {
        if (QString::fromLatin1(passo) == QLatin1String("depois do commit"))
            throw Queda{};
    };
    EXPECT_THROW(n.ProcessaAbastecimento(Registro(Abast{})), Queda);
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(ErrosCom("entrada(s) sem fim"), 1);
    EXPECT_EQ(ErrosCom("Abastecimento já gravado, entregue de novo"), 1);
}

// Fixes the text of the journal, which a later start has to read back. One stored and one
// discarded record give four lines: an entry and its closing line for each.
TEST_F(Diario, FormatoDasLinhas) {
    TMotorTeste& n = Liga();
    Abast a;
    n.ProcessaAbastecimento(Registro(a));
    a.Numero = 235;
    a.Litros = 0.001; // zero a duas casas e sem dinheiro: descartado
    a.Valor = 0;
    n.ProcessaAbastecimento(Registro(a));
    const QStringList linhas = LinhasDoDiario();
    ASSERT_EQ(linhas.size(), 4);
    const QStringList entrada = linhas[0].split(';');
    // Stops the test before the indexing below could run past the end of the list.
    ASSERT_GE(entrada.size(), 6);
    EXPECT_EQ(entrada[0], "1");
    EXPECT_EQ(entrada[1], "ENTRADA");
    EXPECT_EQ(entrada[2], "09/12/2024 14:05:33");
    EXPECT_EQ(entrada[3], "P");
    const FuelingRecord r = Registro(Abast{});
    // This field holds the full record bytes, so the sale can be rebuilt from the journal alone.
    // The readable text in the next field repeats some of the values.
    EXPECT_EQ(entrada[4], QByteArray(reinterpret_cast<const char*>(&r), sizeof r).toHex());
    EXPECT_TRUE(entrada[5].contains("canal=04 data=09/12/2024 hora=14:05:33 numero=234 litros=12.345"));
    EXPECT_TRUE(linhas[1].startsWith("1;GRAVADO;09/12/2024 14:05:33;sequencia=1 hora=14:05:33 bico=01"));
    EXPECT_TRUE(linhas[2].startsWith("2;ENTRADA;"));
    // The closing line carries the number of its entry, here 2; that shared number is what ties
    // the two together.
    EXPECT_EQ(linhas[3], "2;DESCARTADO;09/12/2024 14:05:33;litros zero");
}

// Each record is closed at once, so nothing is pending and the journal may be shortened. The test
// grows the file until it shrinks and then checks that the numbers go on.
TEST_F(Diario, CompactaQuandoNadaFicaAberto) {
    TMotorTeste& n = Liga();
    Abast a;
    a.Litros = 0.001; // descartados: so o diario cresce
    a.Valor = 0;
    const QString caminho = Posto->Caminho(TDiario::NomeArquivo());
    qint64 maior = 0;
    bool encolheu = false;
    // The bound of 5000 records keeps the test from running forever if the file does not shrink;
    // the check after the loop then fails.
    for (int i = 0; i < 5000 && !encolheu; ++i) {
        a.Numero = i % 10000;
        n.ProcessaAbastecimento(Registro(a));
        const qint64 tamanho = QFileInfo(caminho).size();
        // A size below the largest one seen so far means that the file was rewritten shorter.
        encolheu = tamanho < maior;
        maior = std::max(maior, tamanho);
    }
    EXPECT_TRUE(encolheu);
    // The peak may pass the limit by up to 1024 bytes, which leaves room for the lines of the
    // record being written.
    EXPECT_LE(maior, TDiario::LimiteCompactacao + 1024);
    // Another record after the compaction makes sure that the file has a first line to look at.
    n.ProcessaAbastecimento(Registro(a));
    // Numeracao continua depois da compactacao.
    const QStringList linhas = LinhasDoDiario();
    ASSERT_FALSE(linhas.isEmpty());
    // A first number above 1 shows that counting did not start over. A repeated number could tie a
    // closing line to the wrong entry.
    EXPECT_GT(linhas.first().section(';', 0, 0).toInt(), 1);
}

// The piece has just two bytes of a record and no line end, so it cannot be replayed. It must
// neither produce a sale nor keep the next one from being stored.
TEST_F(Diario, LinhaCortadaPorQuedaEIgnorada) {
    {
        QFile f(Posto->Caminho(TDiario::NomeArquivo()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1;ENTRADA;09/12/2024 14:05:33;P;00ab"); // sem fim de linha
    }
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 0);
    TMotorTeste& n = *Nucleo;
    n.ProcessaAbastecimento(Registro(Abast{}));
    EXPECT_EQ(Abastecimentos(), 1);
}

struct CasoFimCortado {
    const char* Nome;
    const char* Antes; // o arquivo como a queda o deixou
    // The numbers that a fresh reading of the journal must report as still open, in file order.
    QList<qint64> Abertas;
};

void PrintTo(const CasoFimCortado& c, std::ostream* os) {
    *os << c.Nome;
}

class FimCortado : public Diario, public ::testing::WithParamInterface<CasoFimCortado> {};

// Entrada 57 aberta, depois o que a queda deixou; a 58 e acrescentada por uma nova abertura.
TEST_P(FimCortado, ProximaEntradaNaoSeColaNoPedaco) {
    const FuelingRecord r57 = Registro(Abast{});
    const QByteArray bytes57(reinterpret_cast<const char*>(&r57), sizeof r57);
    const QString caminho = Posto->Caminho(TDiario::NomeArquivo());
    {
        QFile f(caminho);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // This line is complete and holds a full record, so 57 stays open unless the text written
        // next really closes it.
        f.write("57;ENTRADA;09/12/2024 14:00:00;P;" + bytes57.toHex() + ";canal=04\n");
        f.write(GetParam().Antes);
    }
    {
        // The inner block ends the life of this journal object. The check further down then uses a
        // new one that knows just what is on disk.
        TDiario d(caminho);
        ASSERT_TRUE(d.Prepara());
        Abast b;
        b.Numero = 235;
        TEntradaDiario e;
        const FuelingRecord r = Registro(b);
        e.Registro = QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
        d.Acrescenta(e, "canal=04");
        // Acrescenta() fills in the number, one above the highest valid entry. In the case where
        // the cut piece already begins with 58, that piece does not count and 58 is given out
        // again.
        EXPECT_EQ(e.Numero, 58);
    }
    TDiario relido(caminho);
    QList<qint64> abertas;
    for (const TEntradaDiario& e : relido.Pendentes())
        abertas << e.Numero;
    EXPECT_EQ(abertas, GetParam().Abertas);
}

// The first mark was cut in the middle of its date and does not close 57, so 57 and 58 are open.
// In the last case the mark is whole with its line end, so it closes 57 and leaves just 58.
INSTANTIATE_TEST_SUITE_P(
    Casos, FimCortado,
    ::testing::Values(CasoFimCortado{"PedacoDeMarca", "57;GRAVADO;09/12/20", {57, 58}},
                      CasoFimCortado{"PedacoDeEntrada", "58;ENTRADA;09/12/2024 14:05:33;P;00ab", {57, 58}},
                      // Linha inteira mas com campos a mais: nao e a marca da 57.
                      CasoFimCortado{"MarcaColadaNumaEntrada",
                                     "57;GRAVADO;09/12/2058;ENTRADA;09/12/2024 14:05:33;P;00ab;canal=04\n",
                                     {57, 58}},
                      CasoFimCortado{"MarcaInteira", "57;GRAVADO;09/12/2024 14:00:01;sequencia=1\n", {58}}),
    [](const auto& info) { return std::string(info.param.Nome); });

// ------------------------------------------------- pendente contra rejeitado

struct CasoErroBanco {
    const char* Nome;
    QStringList Prepara; // antes de ligar o nucleo
    // True means that the failure may pass and the entry stays open for another attempt. False
    // means that the database refused this sale for good and it goes to the csv.
    bool Pendente;
    bool TravaNaRetaguarda; // outra conexao segura a linha do ParaPosto
};

void PrintTo(const CasoErroBanco& c, std::ostream* os) {
    *os << c.Nome;
}

class ErroDoBancoNaGravacao : public Diario, public ::testing::WithParamInterface<CasoErroBanco> {};

// Checks both outcomes in two stages. Right after the failure there is no row in either case, only
// a pending entry or a csv line. Once the lock is gone, the pending sale is stored with its day
// line and the refused one stays out.
TEST_P(ErroDoBancoNaGravacao, PendenteEsperaRejeitadoTermina) {
    const CasoErroBanco& c = GetParam();
    Prepara(c.Prepara);
    // A short lock wait lets the locked case fail quickly. The last line of the test sets it to 5
    // again, so the later tests do not run with the shorter wait.
    DefineEsperaTrava(1);
    TMotorTeste& n = Liga();
    std::unique_ptr<LeitorBanco> retaguarda;
    if (c.TravaNaRetaguarda) {
        retaguarda = std::make_unique<LeitorBanco>(Posto->Banco);
        IniciaTransacao(retaguarda->Cn);
        // Assigning the column to itself changes no value, but the open transaction now holds the
        // row, and another connection cannot update it until the rollback.
        retaguarda->Executa("Update ParaPosto Set SequenciaAbast = SequenciaAbast");
    }
    Abast a;
    a.Numero = 9999; // avanca a sequencia: passa pela linha travada
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_EQ(n.Captura.TemPendente(), c.Pendente);
    EXPECT_EQ(Rejeitados().size(), c.Pendente ? 0 : 2); // cabecalho e a venda
    EXPECT_TRUE(LogDoDia().isEmpty());
    ASSERT_EQ(Mensagem::Historico().size(), 1); // uma caixa, com a falha
    EXPECT_EQ(ErrosCom(c.Pendente ? "Abastecimento pendente" : "Erro ao tentar gravar o abastecimento:"), 1);

    // A trava some: a pendente grava no proximo tick; a rejeitada nao volta.
    if (retaguarda)
        DesfazTransacao(retaguarda->Cn);
    PostoTeste& p = *Posto;
    p.EscreveCenario(QString());
    n.IniciaDriver();
    // Two reads are made so that both the retry and a following tick are covered; the refused sale
    // must not come back in either of them.
    n.Captura.LeProximo(*n.Concentrador);
    n.Captura.LeProximo(*n.Concentrador);
    EXPECT_EQ(Abastecimentos(), c.Pendente ? 1 : 0);
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(LogDoDia().size(), c.Pendente ? 1 : 0);
    EXPECT_EQ(Mensagem::Historico().size(), 1); // a pendente nao abre caixa por tick
    DefineEsperaTrava(5);
}

// The first three failures come from the sale or the table rules and would happen again on every
// attempt: 12.345 is not below 5, the trigger raises its exception, and 'x01' cannot be cast to an
// integer. The lock held by another connection goes away by itself, so that case alone is pending.
INSTANTIATE_TEST_SUITE_P(
    Casos, ErroDoBancoNaGravacao,
    ::testing::Values(
        CasoErroBanco{
            "Restricao", {"ALTER TABLE MvAbast ADD CONSTRAINT CK_LITROS CHECK (Litragem < 5)"}, false, false},
        CasoErroBanco{"ExcecaoDeTrigger",
                      {"CREATE EXCEPTION E_VENDA 'venda recusada'",
                       "CREATE TRIGGER TR_VENDA FOR MVABAST BEFORE INSERT AS BEGIN EXCEPTION E_VENDA; END"},
                      false,
                      false},
        CasoErroBanco{"Conversao",
                      {"CREATE TRIGGER TR_CONV FOR MVABAST BEFORE INSERT AS DECLARE I INTEGER; BEGIN "
                       "I = CAST('x' || NEW.CodBico AS INTEGER); END"},
                      false,
                      false},
        CasoErroBanco{"TravaDaRetaguarda", {}, true, true}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(Diario, ConexaoDerrubadaFicaPendente) {
    TMotorTeste& n = Liga();
    // Derruba a conexao do nucleo por fora, como um servidor reiniciado.
    const int id = [&] {
        // The query lives inside the lambda, so it is gone before the connection is cut.
        TConsulta q(&n.Cn);
        q.DefineSQL("Select Current_Connection From rdb$database");
        q.Abre();
        return q.FieldByName("Current_Connection").AsInteger();
    }();
    // In Firebird, deleting a row of mon$attachments ends that connection. The core finds out when
    // it next uses it.
    Banco().Executa(QStringLiteral("Delete From mon$attachments Where mon$attachment_id = %1").arg(id));
    n.ProcessaAbastecimento(Registro(Abast{}));
    EXPECT_TRUE(n.Captura.TemPendente());
    EXPECT_EQ(ErrosCom("Abastecimento pendente"), 1);
    // A lost connection says nothing about the sale itself, so the sale must not be written off to
    // the csv.
    EXPECT_TRUE(Rejeitados().isEmpty());
    // De volta (a partida refeita reconecta): grava uma vez.
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 1);
}

// ------------------------------------------------------------- identidade

struct CasoVariante {
    const char* Nome;
    bool Fid;
};

void PrintTo(const CasoVariante& c, std::ostream* os) {
    *os << c.Nome;
}

class Reentrega : public Diario, public ::testing::WithParamInterface<CasoVariante> {};

// The concentrator may hand over the same sale again. The second delivery must add neither a row
// nor a day line, just one line in the error log, in both record variants.
TEST_P(Reentrega, MesmaVendaDuasVezesUmaLinha) {
    TMotorTeste& n = Liga(GetParam().Fid);
    Abast a;
    a.Fid = "1234567890123456";
    for (int i = 0; i < 2; ++i) {
        if (GetParam().Fid)
            n.ProcessaAbastecimentoFid(RegistroFid(a));
        else
            n.ProcessaAbastecimento(Registro(a));
    }
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(LogDoDia().size(), 1);
    EXPECT_EQ(ErrosCom("Abastecimento já gravado, entregue de novo pelo concentrador: Bico: 01"), 1);
    // Depois de uma nova partida tambem.
    TMotorTeste& depois = Reinicia(GetParam().Fid);
    if (GetParam().Fid)
        depois.ProcessaAbastecimentoFid(RegistroFid(a));
    else
        depois.ProcessaAbastecimento(Registro(a));
    EXPECT_EQ(Abastecimentos(), 1);
}

INSTANTIATE_TEST_SUITE_P(Casos, Reentrega,
                         ::testing::Values(CasoVariante{"Simples", false},
                                           CasoVariante{"Identificacao", true}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// Number 7 is in use under sequence 1, but the second record is a different sale. It must be
// stored under a new sequence, neither dropped as a repeat nor refused.
TEST_P(Reentrega, NumeroRepetidoComOutraVendaAvancaASequencia) {
    TMotorTeste& n = Liga(GetParam().Fid);
    Abast a;
    a.Numero = 7;
    auto processa = [&](const Abast& x) {
        if (GetParam().Fid)
            n.ProcessaAbastecimentoFid(RegistroFid(x));
        else
            n.ProcessaAbastecimento(Registro(x));
    };
    processa(a);
    // A volta do 9999 passou sem ser gravada; o 7 que chega e outra venda.
    Abast outra;
    outra.Numero = 7;
    outra.Canal = "05";
    outra.Hora = "16:00:00";
    outra.Litros = 30;
    // The value fits the default price: 30 litres at 5.499 make 164.97.
    outra.Valor = 164.97;
    outra.Encerrante = 50030;
    processa(outra);
    EXPECT_EQ(Abastecimentos(), 2);
    EXPECT_EQ(Banco().Inteiro("Select Sequencia From MvAbast Where CodBico = '05'"), 2);
    // The new sequence is also saved in ParaPosto, so that later sales continue from 2.
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 2);
    EXPECT_EQ(
        ErrosCom("O número 7 já existe na sequência 1 com outro abastecimento: sequência avançada para 2"),
        1);
    ASSERT_EQ(LogDoDia().size(), 2);
    // Seven characters from position 75 of the day line hold the sequence and the number, each
    // padded to three digits.
    EXPECT_EQ(LogDoDia()[1].mid(75, 7), "002 007");
}

// ------------------------------------------------------------ registros ruins

struct CasoRuim {
    // Motivo is a part of the reason, matched by content in both the error log and the csv, so it
    // can leave out the quoted value.
    const char* Nome;
    Abast Registro;
    const char* Motivo;
};

void PrintTo(const CasoRuim& c, std::ostream* os) {
    *os << c.Nome;
}

// Lets a table row describe its record as a default Abast with a small change, all within one
// expression.
Abast Com(std::function<void(Abast&)> muda) {
    Abast a;
    muda(a);
    return a;
}

class RegistroRuim : public Diario, public ::testing::WithParamInterface<CasoRuim> {};

// A bad record must end for good on the first attempt: one error line, one csv line, one box and a
// REJEITADO line in the journal, with nothing left pending.
TEST_P(RegistroRuim, RejeitadoComLinhaNoLogENoArquivoDeRejeitados) {
    const CasoRuim& c = GetParam();
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(c.Registro));
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_FALSE(n.Captura.TemPendente());
    ASSERT_EQ(LogErros().size(), 1);
    // The reasons contain accented letters in a UTF-8 source, so they are decoded as UTF-8;
    // Latin-1 would garble them and the match would fail.
    EXPECT_TRUE(
        LogErros()[0].contains(QStringLiteral("Abastecimento rejeitado: ") + QString::fromUtf8(c.Motivo)))
        << LogErros()[0].toStdString();
    const QStringList csv = Rejeitados();
    ASSERT_EQ(csv.size(), 2);
    EXPECT_TRUE(csv[0].startsWith("Registrado em;Motivo;Canal;Bico;Data;Hora;Numero;Litros"));
    EXPECT_TRUE(csv[1].contains(QString::fromUtf8(c.Motivo)));
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(
        Mensagem::Historico()[0].Texto.startsWith("Ocorreu um erro ao realizar a leitura do abastecimento:"));
    EXPECT_TRUE(LinhasDoDiario().last().contains(";REJEITADO;"));
}

// NaN compares false with any number, so limit tests alone would let it through; it has a reason
// of its own, as infinity does. Dates and times must be complete: 1/1/49 is not given a century
// and 14:5:33 is not padded. 31/02/2024 looks right but is not a calendar day, and 2049 is too far
// ahead.
INSTANTIATE_TEST_SUITE_P(
    Casos, RegistroRuim,
    ::testing::Values(
        CasoRuim{"LitrosNaN", Com([](Abast& a) { a.Litros = std::nan(""); }), "litros não é um número"},
        CasoRuim{"EncerranteInfinito", Com([](Abast& a) { a.Encerrante = INFINITY; }),
                 "encerrante não é um número"},
        CasoRuim{"LitrosNegativos", Com([](Abast& a) { a.Litros = -5; }), "litros negativo"},
        CasoRuim{"ValorNegativo", Com([](Abast& a) { a.Valor = -1; }), "valor negativo"},
        CasoRuim{"PrecoNegativo", Com([](Abast& a) { a.Preco = -5.5; }), "preço negativo"},
        CasoRuim{"EncerranteNegativo", Com([](Abast& a) { a.Encerrante = -1; }), "encerrante negativo"},
        CasoRuim{"LitrosAbsurdos", Com([](Abast& a) { a.Litros = 1e308; }), "litros acima do limite"},
        CasoRuim{"ValorAbsurdo", Com([](Abast& a) { a.Valor = 5e6; }), "valor acima do limite"},
        CasoRuim{"AnoDeDoisDigitos", Com([](Abast& a) { a.Data = "1/1/49"; }), "data impossível '1/1/49'"},
        CasoRuim{"TrintaEUmDeFevereiro", Com([](Abast& a) { a.Data = "31/02/2024"; }), "data impossível"},
        CasoRuim{"AnoNoFuturo", Com([](Abast& a) { a.Data = "09/12/2049"; }), "data impossível"},
        CasoRuim{"HoraVinteECinco", Com([](Abast& a) { a.Hora = "25:00:00"; }), "hora impossível"},
        CasoRuim{"HoraSemZero", Com([](Abast& a) { a.Hora = "14:5:33"; }), "hora impossível"},
        CasoRuim{"CanalNaoHexa", Com([](Abast& a) { a.Canal = "G1"; }),
                 "'$G1' não é um valor inteiro válido"}),
    [](const auto& info) { return std::string(info.param.Nome); });

// ------------------------------------------------------ vendas sem bico ou preco

struct CasoSemDestino {
    // Motivo is the start of the reason in the csv, and LinhaDeErro is a part of the error log
    // line. The two can differ for the same sale.
    const char* Nome;
    QStringList Prepara;
    Abast Registro;
    const char* Motivo;
    const char* LinhaDeErro; // trecho do log de erros
};

void PrintTo(const CasoSemDestino& c, std::ostream* os) {
    *os << c.Nome;
}

class VendaSemDestino : public Diario, public ::testing::WithParamInterface<CasoSemDestino> {};

// These sales are readable but cannot be stored, so their values must survive in the csv for
// someone to enter later. The test compares the date, litres, value and raw bytes with the record
// that was sent.
TEST_P(VendaSemDestino, VaiAoArquivoDeRejeitadosComOsValores) {
    const CasoSemDestino& c = GetParam();
    Prepara(c.Prepara);
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(c.Registro));
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(ErrosCom(QString::fromUtf8(c.LinhaDeErro)), 1) << LogErros().join('\n').toStdString();
    const QStringList csv = Rejeitados();
    ASSERT_EQ(csv.size(), 2);
    const FuelingRecord r = Registro(c.Registro);
    const QStringList campos = csv[1].split(';');
    // The thirteen fields match the header, and this check protects the fixed positions used
    // below.
    ASSERT_EQ(campos.size(), 13);
    EXPECT_TRUE(campos[1].startsWith(QString::fromUtf8(c.Motivo))) << campos[1].toStdString();
    EXPECT_EQ(campos[4], QString::fromLatin1(c.Registro.Data));
    // The litres are those of the record itself, even in the case where they count as zero for the
    // decision.
    EXPECT_EQ(campos[7], FloatParaTexto(c.Registro.Litros));
    EXPECT_EQ(campos[8], FloatParaTexto(c.Registro.Valor));
    EXPECT_EQ(campos[12], QByteArray(reinterpret_cast<const char*>(&r), sizeof r).toHex());
    EXPECT_TRUE(LinhasDoDiario().last().contains(";REJEITADO;"));
}

// The code is compared as text: '04' in Bombas does not match the channel 004. A nozzle whose tank
// has no product gets a precise reason in the csv, but the general text in the error log. With
// 0.001 litres and 67.89 in money the sale is kept in the csv, because dropping it would lose the
// money.
INSTANTIATE_TEST_SUITE_P(
    Casos, VendaSemDestino,
    ::testing::Values(
        CasoSemDestino{"BicoDesconhecido",
                       {},
                       Com([](Abast& a) { a.Canal = "3F"; }),
                       "bico não encontrado",
                       "O sistema não encontrou nenhum bico relacionado com o concentrador 063 ID: 234 "
                       "Dinheiro: 67.89 Litros: 12.345 Data: 09/12/2024 Hora: 14:05:33 Preço: 5.499 "
                       "Encerrante: 10012.345"},
        CasoSemDestino{"CodigoNulo",
                       {"Update Bombas Set CodConcentrador = Null Where CodBico = '01'"},
                       Abast{},
                       "bico não encontrado",
                       "O sistema não encontrou nenhum bico relacionado com o concentrador 004 ID: 234"},
        CasoSemDestino{"CodigoTrocado",
                       {"Update Bombas Set CodConcentrador = '04' Where CodBico = '01'"},
                       Abast{},
                       "bico não encontrado",
                       "O sistema não encontrou nenhum bico relacionado com o concentrador 004 ID: 234"},
        CasoSemDestino{"TanqueSemProduto",
                       {"Update Tanques Set CodProd = '999' Where CodTanque = '01/A'"},
                       Abast{},
                       "bico 01 sem tanque ou produto",
                       "O sistema não encontrou nenhum bico relacionado com o concentrador 004 ID: 234"},
        CasoSemDestino{"PrecoZero",
                       {},
                       Com([](Abast& a) { a.Preco = 0.004; }),
                       "preço zero",
                       "Abastecimento rejeitado: preço zero"},
        CasoSemDestino{"LitrosZeroComDinheiro",
                       {},
                       Com([](Abast& a) { a.Litros = 0.001; }),
                       "litros zero com valor",
                       "Abastecimento rejeitado: litros zero com valor"}),
    [](const auto& info) { return std::string(info.param.Nome); });

// The counterpart of the last case above: with the money at zero as well there is nothing to keep.
// The journal entry is closed as DESCARTADO, with no csv file and no error line.
TEST_F(Diario, LitrosEDinheiroZeroNaoVaoAoArquivo) {
    TMotorTeste& n = Liga();
    Abast a;
    a.Litros = 0.001;
    a.Valor = 0.001;
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_TRUE(Rejeitados().isEmpty());
    EXPECT_TRUE(LogErros().isEmpty());
    EXPECT_EQ(LinhasDoDiario().last(), "1;DESCARTADO;09/12/2024 14:05:33;litros zero");
}

// The file exists but has no content. The header must depend on the file being empty, not on it
// being absent.
TEST_F(Diario, ArquivoDeRejeitadosVazioGanhaCabecalho) {
    {
        QFile f(Posto->Caminho(TCaptura::NomeArquivoRejeitados()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Com([](Abast& a) { a.Data = "31/02/2024"; })));
    const QStringList csv = Rejeitados();
    ASSERT_EQ(csv.size(), 2);
    EXPECT_EQ(csv[0], "Registrado em;Motivo;Canal;Bico;Data;Hora;Numero;Litros;Valor;PrecoUnit;Encerrante;"
                      "CodFid;Registro");
    EXPECT_TRUE(csv[1].contains("31/02/2024"));
}

// The second line was cut in the middle of its reason and has no line end. The new sale must start
// on a line of its own, which gives three lines: header, the cut piece and the whole new line.
TEST_F(Diario, LinhaCortadaDoArquivoDeRejeitadosNaoColaNaProxima) {
    {
        QFile f(Posto->Caminho(TCaptura::NomeArquivoRejeitados()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Registrado em;Motivo;Canal;Bico;Data;Hora;Numero;Litros;Valor;PrecoUnit;Encerrante;CodFid;"
                "Registro\r\n09/12/2024 14:00:00;data imposs");
    }
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Com([](Abast& a) { a.Data = "31/02/2024"; })));
    const QStringList csv = Rejeitados();
    ASSERT_EQ(csv.size(), 3);
    EXPECT_TRUE(csv[2].startsWith("09/12/2024 14:05:33;data impossível '31/02/2024'"));
}

// ------------------------------------------------- rejeitados sem escrita

struct CasoCsvSemEscrita {
    const char* Nome;
    // Bloqueia makes the csv path unusable and Libera undoes it. Both report success, so the test
    // stops if the setup itself fails.
    std::function<bool(const QString& caminho)> Bloqueia;
    std::function<bool(const QString& caminho)> Libera;
};

void PrintTo(const CasoCsvSemEscrita& c, std::ostream* os) {
    *os << c.Nome;
}

class RejeitadosSemEscrita : public Diario, public ::testing::WithParamInterface<CasoCsvSemEscrita> {};

// Both the database and the csv refuse the first sale, so it has nowhere to go. It must stay
// pending and hold back the next one until the file can be written again, and then each sale must
// land there once.
TEST_P(RejeitadosSemEscrita, EntradaFicaAbertaNadaNovoELidoEGravaUmaVez) {
    const CasoCsvSemEscrita& c = GetParam();
    // On Linux, every write to /dev/full fails as if the disk were full, which the second case
    // relies on. Systems without the device skip the test.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "sem /dev/full";
    Relogio::Real(); // o simulador data as vendas pelo relogio do computador
    Prepara({"ALTER TABLE MvAbast ADD CONSTRAINT CK_LITROS CHECK (Litragem < 5)"});
    Posto->EscreveCenario(QString());
    TMotorTeste& n = Liga();
    n.IniciaDriver();
    Posto->Sim({"abastece", "004", "10"});
    Posto->Sim({"abastece", "068", "12"});
    const QString csv = Posto->Caminho(TCaptura::NomeArquivoRejeitados());
    ASSERT_TRUE(c.Bloqueia(csv));
    // The first call takes the 10 litre sale from the concentrator and cannot finish it. The next
    // two try that same sale again and must not read the 12 litre one.
    for (int i = 0; i < 3; ++i) {
        const ResultadoCaptura r = n.Captura.LeProximo(*n.Concentrador);
        EXPECT_NE(r, ResultadoCaptura::Rejeitado);
        EXPECT_TRUE(n.Captura.TemPendente());
    }
    // One read in three calls, and one sale still in the queue: while an entry is stuck, the rest
    // stays in the concentrator and not in memory.
    EXPECT_EQ(Posto->Sim({"valor", "chamadas", "LeAbastecimento"}).trimmed(), "1");
    EXPECT_EQ(Posto->EstadoSimulador("fila"), "1");
    EXPECT_EQ(Abastecimentos(), 0);
    QCoreApplication::processEvents(); // caixas pedidas pela captura chegam pela fila da janela
    // A recusa do banco e a do arquivo, nao uma por tick.
    ASSERT_EQ(Mensagem::Historico().size(), 2);
    EXPECT_TRUE(Mensagem::Historico()[1].Texto.contains(TCaptura::NomeArquivoRejeitados()));
    EXPECT_EQ(ErrosCom("não pode ser gravado"), 1);
    EXPECT_EQ(ErrosCom("Erro ao tentar gravar o abastecimento:"), 1);
    // The closing line must come after the csv line. If it came first, a crash between the two
    // would leave the sale in neither place.
    EXPECT_FALSE(LinhasDoDiario().last().contains(";REJEITADO;"));

    ASSERT_TRUE(c.Libera(csv));
    // This call finishes the pending sale; the next one reads and rejects the second sale, since
    // 12 litres break the same rule.
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Rejeitado);
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Rejeitado);
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(ErrosCom("gravável de novo"), 1);
    const QStringList linhas = Rejeitados();
    ASSERT_EQ(linhas.size(), 3); // cabecalho e as duas vendas, uma vez cada
    EXPECT_TRUE(linhas[0].startsWith("Registrado em;"));
    // Field 7 holds the litres, which tell the two sales apart and show that they kept their
    // order.
    EXPECT_EQ(linhas[1].split(';')[7], "10");
    EXPECT_EQ(linhas[2].split(';')[7], "12");
    EXPECT_TRUE(Reinicia().Captura.Pendentes() == 0);
    EXPECT_EQ(Rejeitados().size(), 3);
}

// A folder with the file's name makes opening fail. The link to /dev/full can be opened, but
// writing to it fails. Removing the link does not touch the device.
INSTANTIATE_TEST_SUITE_P(
    Casos, RejeitadosSemEscrita,
    ::testing::Values(CasoCsvSemEscrita{"PastaNoLugar", [](const QString& c) { return QDir().mkdir(c); },
                                        [](const QString& c) { return QDir().rmdir(c); }},
                      CasoCsvSemEscrita{"DiscoCheio",
                                        [](const QString& c) { return QFile::link("/dev/full", c); },
                                        [](const QString& c) { return QFile::remove(c); }}),
    [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------- diario sem escrita

TEST_F(Diario, PastaNoLugarDoDiarioNaoLeNadaEVoltaSozinho) {
    Relogio::Real(); // o simulador data as vendas pelo relogio do computador
    Posto->EscreveCenario(QString());
    TMotorTeste& n = Liga();
    n.IniciaDriver();
    Posto->Sim({"abastece", "004", "10"});
    Posto->Sim({"abastece", "068", "12"});
    // A folder takes the journal's name after both sales are queued, so the journal cannot be
    // opened when the first read is due.
    ASSERT_TRUE(QDir(Posto->Pasta.path()).mkdir(TDiario::NomeArquivo()));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::DiarioIndisponivel);
    // Unlike the csv tests, nothing at all may be read here: a sale taken from the concentrator
    // without a journal entry would exist in memory alone.
    EXPECT_EQ(Posto->Sim({"valor", "chamadas", "LeAbastecimento"}).trimmed(), "0");
    EXPECT_EQ(Posto->EstadoSimulador("fila"), "2");
    EXPECT_EQ(Abastecimentos(), 0);
    QCoreApplication::processEvents();          // caixas pedidas pela captura chegam pela fila da janela
    EXPECT_EQ(Mensagem::Historico().size(), 1); // uma caixa, nao uma por tick
    EXPECT_EQ(ErrosCom("o diário de abastecimentos não pode ser gravado"), 1);

    ASSERT_TRUE(QDir(Posto->Pasta.path()).rmdir(TDiario::NomeArquivo()));
    // The same core goes on without a restart, so the journal has to be tried again on each call.
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(Abastecimentos(), 2);
    EXPECT_EQ(ErrosCom("captura retomada"), 1);
}

// Differs from the folder case in that the journal can be opened and the failure comes on writing.
// The outcome must be the same: no reads, one box, and both sales stored afterwards.
TEST_F(Diario, DiscoCheioNaoLeNadaEVoltaSozinho) {
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "sem /dev/full";
    Relogio::Real();
    Posto->EscreveCenario(QString());
    TMotorTeste& n = Liga();
    n.IniciaDriver();
    Posto->Sim({"abastece", "004", "10"});
    Posto->Sim({"abastece", "068", "12"});
    const QString diario = Posto->Caminho(TDiario::NomeArquivo());
    ASSERT_TRUE(QFile::link("/dev/full", diario));
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::DiarioIndisponivel);
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::DiarioIndisponivel);
    // Sem espaco reservado no disco nada sai do concentrador.
    EXPECT_EQ(Posto->Sim({"valor", "chamadas", "LeAbastecimento"}).trimmed(), "0");
    EXPECT_EQ(Posto->EstadoSimulador("fila"), "2");
    QCoreApplication::processEvents();
    EXPECT_EQ(Mensagem::Historico().size(), 1);

    ASSERT_TRUE(QFile::remove(diario));
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(Abastecimentos(), 2);
    // The first sale in the queue must not have been doubled or skipped by the failed attempts.
    EXPECT_EQ(Banco().Inteiro("Select Count(*) From MvAbast Where Litragem = 10"), 1);
}

// The day log is secondary to the table. When it fails, the sale must already be committed, and
// the box must say so.
TEST_F(Diario, FalhaDoLogDoDiaSoDepoisDoCommit) {
    TMotorTeste& n = Liga();
    // A folder with the name of that day's log keeps the file from being opened.
    ASSERT_TRUE(QDir(Posto->Pasta.path()).mkdir(TLogOperacao::NomeArquivoDoDia(QDate(2024, 12, 9))));
    bool gravadaQuandoACaixaAbriu = false;
    // The handler runs at the moment the box opens, so it captures whether the row was already
    // there. A check after the call could not tell the order.
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        gravadaQuandoACaixaAbriu = Abastecimentos() == 1;
        return RespostaMsg::Ok;
    });
    n.ProcessaAbastecimento(Registro(Abast{}));
    // The handler refers to a local variable, so it must be removed before the test returns.
    Mensagem::DefineExibidor(nullptr);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(Mensagem::Historico()[0].Texto.startsWith("O abastecimento foi gravado"));
    EXPECT_TRUE(gravadaQuandoACaixaAbriu);
    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_EQ(ErrosCom("Erro ao gravar o log de operação"), 1);
}

// ------------------------------------------------- resposta do commit perdida

TEST_F(Diario, RespostaDoCommitPerdidaDeixaUmaLinhaDoDia) {
    TMotorTeste& n = Liga();
    n.IniciaDriver();
    const int id = [&] {
        TConsulta q(&n.Cn);
        q.DefineSQL("Select Current_Connection From rdb$database");
        q.Abre();
        return q.FieldByName("Current_Connection").AsInteger();
    }();
    // O servidor confirmou; a conexao cai antes de a resposta chegar.
    bool cortou = false;
    // The hook acts once. Without the flag, a retry that reached the same step would be cut off
    // again.
    n.Captura.Passo = [&](const char* passo) {
        if (cortou || QString::fromLatin1(passo) != QLatin1String("depois do commit"))
            return;
        cortou = true;
        Banco().Executa(QStringLiteral("Delete From mon$attachments Where mon$attachment_id = %1").arg(id));
        // The exception makes the core see a failed commit, although the row is already in the
        // table.
        throw EBanco(QStringLiteral("Error writing data to the connection."), -902, 335544726L);
    };
    Abast a; // bico 01, encerrante final 10012.345
    n.ProcessaAbastecimento(Registro(a));
    // At this point the core cannot know that the commit worked. The row exists, but the entry is
    // pending and the day line has not been written.
    EXPECT_TRUE(n.Captura.TemPendente());
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_TRUE(LogDoDia().isEmpty());
    // Os ticks seguintes: conexao perdida, reconexao e a venda achada no banco.
    for (int i = 0; i < 4 && n.Captura.TemPendente(); ++i)
        n.LeConcentradorTimer();
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(Abastecimentos(), 1);
    // The recovered sale must catch up on what the failure skipped: one day line, one line in the
    // view and one in today's count, without a second row.
    EXPECT_EQ(LogDoDia().size(), 1);
    EXPECT_EQ(n.Log()->VisualizaLog().size(), 1);
    EXPECT_EQ(n.Captura.Estado.ContagemHoje(), 1);
    EXPECT_EQ(ErrosCom("a resposta se perdeu"), 1);

    // A venda seguinte do bico comeca onde a perdida terminou: sem diferenca falsa.
    Abast b;
    b.Numero = 235;
    b.Hora = "14:10:00";
    b.Litros = 10;
    b.Valor = 54.99;
    // 10012.345 plus 10 litres gives 10022.345, so this sale starts exactly where the first ended.
    // If recovery had not taken over the first totalizer, a difference would be reported here.
    b.Encerrante = a.Encerrante + b.Litros;
    n.ProcessaAbastecimento(Registro(b));
    EXPECT_EQ(Abastecimentos(), 2);
    EXPECT_EQ(LogDoDia().size(), 2);
    EXPECT_EQ(n.Captura.Estado.ContagemHoje(), 2);
    EXPECT_EQ(ErrosCom("Diferença de encerrante"), 0);
    EXPECT_TRUE(n.Log()->Avisos().isEmpty()) << n.Log()->Avisos().join('|').toStdString();
}

// A linha do dia chega ao disco antes da marca de gravado: uma queda de
// energia logo depois da marca corta o arquivo ate onde o disco confirmou.
TEST_F(Diario, QuedaDeEnergiaDepoisDaMarcaNaoLevaALinhaDoDia) {
    TMotorTeste& n = Liga();
    const QString logDoDia = Posto->Caminho(TLogOperacao::NomeArquivoDoDia(QDate(2024, 12, 9)));
    n.Captura.Passo = [&](const char* passo) {
        if (QString::fromLatin1(passo) != QLatin1String("depois do fim"))
            return;
        // Cuts the file to its durable size, so bytes that had not reached the disk are lost.
        // ASSERT_TRUE returns without a value on failure, so this lambda has to return void.
        ASSERT_TRUE(QFile::resize(logDoDia, TamanhoDuravel(logDoDia)));
        throw Queda{};
    };
    EXPECT_THROW(n.ProcessaAbastecimento(Registro(Abast{})), Queda);
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 1);
    // The entry was already closed, so a replay would not write the line again. It is there only
    // if it was made durable before the closing line.
    EXPECT_EQ(LogDoDia().size(), 1);
    Reinicia();
    EXPECT_EQ(LogDoDia().size(), 1);
}

// ------------------------------------------------- relogio do computador atrasado

TEST_F(Diario, RelogioAnosAtrasNaoRecusaAsVendasDoConcentrador) {
    // O computador voltou em 2024 (bateria), o concentrador e o banco estao em 2027.
    Prepara({"Insert Into MvAbast (Data, Hora, CodBico, Litragem, Valor, Id, Sequencia, EncerranteFinal) "
             "Values ('2027-12-08', '18:00:00', '02', 5, 29.99, 17, 0, 20005)"});
    TMotorTeste& n = Liga();
    // The summary is loaded before the state is read, so that the newest stored sale, from 2027,
    // can be compared with the computer's clock.
    n.Captura.CarregaResumo();
    n.Captura.Estado.Leitura();
    EXPECT_TRUE(n.Captura.Estado.Motivos().contains("relógio do computador atrasado"))
        << n.Captura.Estado.Motivos().join('|').toStdString();
    Abast a;
    // One day after the newest stored sale, though about three years ahead of the computer. It
    // must be accepted, because the stored sales count as well as the clock.
    a.Data = "09/12/2027";
    n.ProcessaAbastecimento(Registro(a));
    Abast longe;
    // Two years after the newest sale, so it goes beyond the one year allowed even now that a sale
    // of 09/12/2027 is stored.
    longe.Data = "09/12/2029";
    longe.Numero = 300;
    n.ProcessaAbastecimento(Registro(longe));
    EXPECT_EQ(
        Banco().Inteiro("Select Count(*) From MvAbast Where Data >= '2027-12-09' And Data < '2027-12-10'"),
        1);
    // Mais de um ano depois da venda mais nova continua impossivel.
    ASSERT_EQ(Rejeitados().size(), 2);
    EXPECT_TRUE(Rejeitados()[1].contains("data impossível '09/12/2029'"));
}

// ------------------------------------------------- registro fora do diario no fim

TEST_F(Diario, FimComODiarioSemEscritaLevaORegistroAoArquivoDeRejeitados) {
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "sem /dev/full";
    TMotorTeste& n = Liga();
    const QString diario = Posto->Caminho(TDiario::NomeArquivo());
    ASSERT_TRUE(QFile::link("/dev/full", diario));
    const Abast a;
    // The journal entry could not be written, so the record is pending in memory only and would be
    // gone when the program ends.
    EXPECT_EQ(n.Captura.ProcessaAbastecimento(Registro(a)), ResultadoCaptura::DiarioIndisponivel);
    ASSERT_TRUE(n.Captura.TemPendente());
    // O fim do programa com o registro so na memoria.
    n.FinalizaConcentrador();
    const FuelingRecord r = Registro(a);
    const QString hexa = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(&r), sizeof r).toHex());
    const QStringList csv = Rejeitados();
    ASSERT_EQ(csv.size(), 2);
    // The reason text sets this line apart from sales refused for their content, and the raw bytes
    // at its end identify the sale.
    EXPECT_TRUE(csv[1].contains(TCaptura::MotivoFimSemDiario()));
    EXPECT_TRUE(csv[1].endsWith(hexa));
    // Na partida seguinte (o diario de volta) a venda nao vai tambem ao MvAbast.
    ASSERT_TRUE(QFile::remove(diario));
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_EQ(Rejeitados().size(), 2);
}

} // namespace
