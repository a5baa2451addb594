// Busca do turno aberto e montagem da consulta de turnos, num banco real.
#include "operacoes/Turno.h"
#include "common/Mensagem.h"
#include "tests/suporte/BancoTeste.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// Compared whole with the text of the box, accents and exclamation mark included.
const QString MsgSemTurno = QStringLiteral("Não há turno aberto para este usuário!");
// The SQL is compared character by character, so the aligned blanks, the double blank after TURNOS
// and the blank at the end all count. The expected texts in CasosTexto put their WHERE right after
// that last blank.
const QString Base = QStringLiteral("SELECT MVTURNO.*, TURNOS.DESCRICAO, VENDEND.NOME FROM MVTURNO"
                                    " LEFT JOIN TURNOS  ON (MVTURNO.CODTURNO    = TURNOS.CODTURNO) "
                                    " LEFT JOIN VENDEND ON (MVTURNO.CODVENDEDOR = VENDEND.CODVENDEDOR) ");

// Dias de referencia: D1 e o primeiro dia dos turnos.
const QDate D0(2025, 3, 9), D1(2025, 3, 10), D2(2025, 3, 11), D3(2025, 3, 12), D4(2025, 3, 13);

// One MVTURNO row to insert. The cases fill it by position, so a field added in the middle shifts
// their values. The defaults give an open shift whose codes exist in the TURNOS and VENDEND rows
// made by SetUp.
struct Turno {
    int Controle;
    QString Empresa;
    QDate DtMovimento;
    QString HrAbertura;
    std::optional<QDate> DtTermino; // vazio = NULL
    // Unset goes to the database as NULL, while QString("") goes as blank text. The cases
    // TerminoSemHora and TerminoHoraEmBranco need both, and neither may count as a valid end.
    std::optional<QString> HrTermino;
    std::optional<QString> Status = QStringLiteral("N");
    QString CodTurno = QStringLiteral("1");
    QString CodVendedor = QStringLiteral("001");
};

// googletest builds a new object for each test, so each one has its own folder, database and
// connection and no row passes from one case to the next.
class BancoDeTurnos : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pasta.isValid());
        Cn.DefineParam("Database", BancoTeste::CriaBanco(Pasta.path(), false));
        Cn.DefineParam("User_Name", "SYSDBA");
        Cn.DefineParam("Password", "masterkey");
        Cn.Conecta();
        Executa("INSERT INTO TURNOS (CODTURNO, DESCRICAO) VALUES ('1', 'DIURNO')");
        Executa("INSERT INTO TURNOS (CODTURNO, DESCRICAO) VALUES ('2', 'NOTURNO')");
        Executa("INSERT INTO VENDEND (CODVENDEDOR, NOME) VALUES ('001', 'ANA')");
        Executa("INSERT INTO VENDEND (CODVENDEDOR, NOME) VALUES ('002', 'BETO')");
        // The history of boxes outlives the fixture object, so it is emptied here and again before
        // each search.
        Mensagem::Reinicia();
    }

    void Executa(const QString& sql) {
        TConsulta q(&Cn);
        q.DefineSQL(sql);
        q.ExecSQL();
    }

    void Insere(const Turno& t) {
        TConsulta q(&Cn);
        q.DefineSQL(
            "INSERT INTO MVTURNO (CONTROLE, CODEMPRESA, DTMOVIMENTO, HRABERTURA, DTTERMINO, HRTERMINO, "
            "CODTURNO, CODVENDEDOR, DTFECHAMENTO, HRFECHAMENTO, STATUS) VALUES (:PC, :PE, :PDM, :PHA, :PDT, "
            ":PHT, :PCT, :PCV, :PDF, :PHF, :PS)");
        q.ParamByName("PC") = t.Controle;
        q.ParamByName("PE") = t.Empresa;
        q.ParamByName("PDM") = t.DtMovimento;
        q.ParamByName("PHA") = t.HrAbertura;
        // Both branches are QVariant so that the conditional has a single type; the empty one
        // writes NULL.
        q.ParamByName("PDT") = t.DtTermino ? QVariant(*t.DtTermino) : QVariant();
        q.ParamByName("PHT") = t.HrTermino ? QVariant(*t.HrTermino) : QVariant();
        q.ParamByName("PCT") = t.CodTurno;
        q.ParamByName("PCV") = t.CodVendedor;
        // Closing date and hour are inserted as NULL whatever the case says. A row that needs them
        // gets an UPDATE afterwards, as row 3 of the Texto fixture does.
        q.ParamByName("PDF") = QVariant();
        q.ParamByName("PHF") = QVariant();
        q.ParamByName("PS") = t.Status ? QVariant(*t.Status) : QVariant();
        q.ExecSQL();
    }

    // Declared before the connection on purpose: members are destroyed in reverse order, so Cn
    // goes first and the folder with the database file is removed after it.
    QTemporaryDir Pasta;
    TConexao Cn;
};

// ---------------------------------------------------------------- busca

struct Momento {
    QDate Dia;
    QString Hora;
    int Esperado; // 0 = nenhum turno cobre
};

// The rows are inserted once, in the order given, and then each moment is searched against that
// same set.
struct CasoBusca {
    const char* Nome;
    std::vector<Turno> Turnos;
    std::vector<Momento> Momentos;
};

// googletest uses this to show the parameter in its messages; without it the struct would be
// printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const CasoBusca& c) {
    return os << c.Nome;
}

Turno Dia(int controle, const QString& abre, const QString& fecha) {
    return {controle, "00", D1, abre, D1, fecha};
}

// Both ends of a shift belong to it. Dia(4, 08:00:00, 16:00:00) is found at exactly 08:00:00 and
// 16:00:00, but not at 07:59:59 or 16:00:01. When the end falls on a later day the hours only
// matter on the first and last day: shift 7 opens at 10:00:00 on D1 and still covers 00:00:00 on
// D2. An end before the opening covers nothing.
const CasoBusca CasosBusca[] = {
    {"TerminoSemData",
     {{1, "00", D1, "00:00:00", std::nullopt, QString("23:59:59")}},
     {{D1, "12:00:00", 0}, {D1, "00:00:00", 0}}},
    {"TerminoSemHora",
     {{1, "00", D1, "00:00:00", D2, std::nullopt}},
     {{D1, "12:00:00", 0}, {D2, "00:00:00", 0}}},
    {"TerminoHoraEmBranco",
     {{1, "00", D1, "00:00:00", D2, QString("")}},
     {{D1, "12:00:00", 0}, {D2, "00:00:00", 0}}},
    {"UmDiaNosLimites",
     {Dia(4, "08:00:00", "16:00:00")},
     {{D1, "08:00:00", 4},
      {D1, "16:00:00", 4},
      {D1, "12:30:00", 4},
      {D1, "07:59:59", 0},
      {D1, "16:00:01", 0},
      {D0, "12:00:00", 0},
      {D2, "12:00:00", 0}}},
    {"UmDiaTerminaAntesDeAbrir",
     {Dia(5, "16:00:00", "08:00:00")},
     {{D1, "08:00:00", 0},
      {D1, "12:00:00", 0},
      {D1, "16:00:00", 0},
      {D1, "20:00:00", 0},
      {D1, "04:00:00", 0}}},
    {"NoiteDasDezAsSeis",
     {{6, "00", D1, "22:00:00", D2, QString("06:00:00")}},
     {{D1, "21:59:59", 0},
      {D1, "22:00:00", 6},
      {D1, "23:59:59", 6},
      {D2, "00:00:00", 6},
      {D2, "06:00:00", 6},
      {D2, "06:00:01", 0},
      {D2, "22:30:00", 0}}},
    {"TresDias",
     {{7, "00", D1, "10:00:00", D3, QString("10:00:00")}},
     {{D0, "12:00:00", 0},
      {D1, "09:59:59", 0},
      {D1, "10:00:00", 7},
      {D2, "00:00:00", 7},
      {D2, "23:59:59", 7},
      {D3, "00:00:00", 7},
      {D3, "10:00:00", 7},
      {D3, "10:00:01", 0},
      {D4, "09:00:00", 0}}},
    {"TerminoAntesDoMovimento",
     {{8, "00", D2, "00:00:00", D1, QString("23:59:59")}},
     {{D1, "12:00:00", 0}, {D2, "12:00:00", 0}, {D1, "23:59:59", 0}}},
    {"DoisCobremVenceOPrimeiroNaOrdem",
     // inseridos fora de ordem: a ordem vem do ORDER BY, nao da insercao
     {{30, "00", D1, "06:00:00", D1, QString("23:00:00")},
      {20, "00", D1, "00:00:00", D2, QString("23:00:00")},
      {10, "01", D0, "00:00:00", D2, QString("23:00:00")},
      {40, "00", D0, "12:00:00", D1, QString("05:00:00")}},
     // 40 e o primeiro da empresa 00, mas nao cobre depois das 05:00
     {{D1, "07:00:00", 20}, {D1, "04:00:00", 40}, {D2, "12:00:00", 20}, {D0, "13:00:00", 40}}},
    {"EmpresaVemAntesDaData",
     {{11, "01", D0, "00:00:00", D2, QString("23:59:59")},
      {12, "00", D1, "00:00:00", D1, QString("23:59:59")}},
     {{D1, "12:00:00", 12}, {D0, "12:00:00", 11}}},
    {"SoStatusNContam",
     {{1, "00", D1, "00:00:00", D1, QString("23:59:59"), QString("F")},
      {2, "00", D1, "00:00:00", D1, QString("23:59:59"), QString("n")},
      {3, "00", D1, "00:00:00", D1, QString("23:59:59"), std::nullopt},
      {4, "00", D1, "00:00:00", D1, QString("23:59:59"), QString("")}},
     {{D1, "12:00:00", 0}}},
    {"FechadoNaFrenteDeAberto",
     {{1, "00", D0, "00:00:00", D2, QString("23:59:59"), QString("F")},
      {2, "00", D1, "00:00:00", D1, QString("23:59:59")}},
     {{D1, "12:00:00", 2}}},
    {"SemTurnoNenhum", {}, {{D1, "12:00:00", 0}}},
};

class Busca : public BancoDeTurnos, public ::testing::WithParamInterface<CasoBusca> {};

TEST_P(Busca, TurnoQueCobreOMomento) {
    const CasoBusca& caso = GetParam();
    for (const Turno& t : caso.Turnos)
        Insere(t);
    for (const Momento& m : caso.Momentos) {
        const QString data = m.Dia.toString("dd/MM/yyyy");
        SCOPED_TRACE((data + " " + m.Hora).toStdString());
        // One case can have several misses, and each must leave exactly one box; without this the
        // second miss would find two.
        Mensagem::Reinicia();
        TConsulta mvTurno(&Cn);
        // The first covering row in the order company, date, opening hour wins. In
        // DoisCobremVenceOPrimeiroNaOrdem the order is 40, 20, 30, 10: at 07:00:00 on D1 shift 40
        // has already ended at 05:00:00, so the answer is 20, although 30 covers that moment too.
        const bool achou = LocalizaTurnoAberto(mvTurno, data, m.Hora);
        EXPECT_EQ(achou, m.Esperado != 0);
        if (m.Esperado != 0) {
            // a consulta fica na linha do turno achado: o controle sai dela
            ASSERT_FALSE(mvTurno.Eof());
            EXPECT_EQ(mvTurno.FieldByName("CONTROLE").AsString(), QString::number(m.Esperado));
            EXPECT_EQ(mvTurno.FieldByName("CONTROLE").AsInteger(), m.Esperado);
            EXPECT_TRUE(Mensagem::Historico().isEmpty());
        } else {
            // nenhuma linha de turno para ler um controle
            EXPECT_TRUE(mvTurno.Eof());
            // Fatal, because first() below needs a list that is not empty.
            ASSERT_EQ(Mensagem::Historico().size(), 1);
            const PedidoMsg& p = Mensagem::Historico().first();
            EXPECT_EQ(p.Texto, MsgSemTurno);
            EXPECT_EQ(p.Titulo, "Informação");
            EXPECT_EQ(p.Icone, IconeMsg::Informacao);
            EXPECT_EQ(p.Botoes, BotoesMsg::Ok);
        }
    }
}

// Each Nome becomes part of a test name, so it must be unique in the table and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Turnos, Busca, ::testing::ValuesIn(CasosBusca),
                         [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------------- consulta

struct Args {
    // An empty field means no filter, or no ordering for Ordem. Designated initializers must
    // follow this declaration order, for example Status before Controle.
    QString Empresa{}, DtMovimento{}, CodTurno{}, CodVendedor{}, Status{}, DtFechamento{}, HrFechamento{},
        Controle{}, Ordem{};
};

// The arguments are passed by position and are all strings, so two swapped ones would still
// compile; the case with eight filters, each with its own value, would show it.
bool Consulta(TConsulta& q, const Args& a) {
    return ConsultaMvTurno(q, a.Empresa, a.DtMovimento, a.CodTurno, a.CodVendedor, a.Status, a.DtFechamento,
                           a.HrFechamento, a.Controle, a.Ordem);
}

struct CasoTexto {
    const char* Nome;
    Args Argumentos;
    QString Texto;
    std::vector<int> Controles; // linhas esperadas, na ordem quando ha ordenacao
};

std::ostream& operator<<(std::ostream& os, const CasoTexto& c) {
    return os << c.Nome;
}

// The rows come from Texto::SetUp. With status N and the order used by the program, row 3 is left
// out because it is F, row 4 comes first because its date is D0, and row 2 (00:00:00) precedes row
// 1 (06:00:00) on D1. The generated WHERE follows a fixed order of its own, in which STATUS comes
// after the closing fields.
const CasoTexto CasosTexto[] = {
    {"TudoVazio", {}, Base, {1, 2, 3, 4}},
    {"SoControle", {.Controle = "3"}, Base + "WHERE(CONTROLE = :PCONTROLE) ", {3}},
    {"ControleEStatus",
     {.Status = "N", .Controle = "2"},
     Base + "WHERE (STATUS = :PSTATUS) AND(CONTROLE = :PCONTROLE) ",
     {2}},
    {"ChamadaDoPrograma",
     {.Status = "N", .Ordem = "CODEMPRESA,DTMOVIMENTO,HRABERTURA"},
     Base + "WHERE (STATUS = :PSTATUS)  ORDER BY CODEMPRESA,DTMOVIMENTO,HRABERTURA",
     {4, 2, 1}},
    {"OitoFiltrosNaOrdemDaTabela",
     {"00", "10/03/2025", "2", "002", "F", "11/03/2025", "07:00:00", "3", "CONTROLE"},
     Base + "WHERE (CODEMPRESA = :PCODEMPRESA) AND (DTMOVIMENTO = :PDTMOVIMENTO) AND (CODTURNO = :PCODTURNO) "
            "AND (CODVENDEDOR = :PCODVENDEDOR) AND (DTFECHAMENTO = :PDTFECHAMENTO) AND (HRFECHAMENTO = "
            ":PHRFECHAMENTO) AND (STATUS = :PSTATUS) AND(CONTROLE = :PCONTROLE)  ORDER BY CONTROLE",
     {3}},
    {"TipoDeTurnoEVendedor",
     {.CodTurno = "1", .CodVendedor = "001", .Ordem = "CONTROLE DESC"},
     Base + "WHERE (CODTURNO = :PCODTURNO) AND (CODVENDEDOR = :PCODVENDEDOR)  ORDER BY CONTROLE DESC",
     {4, 1}},
    {"DataDeMovimentoSemLinha",
     {.DtMovimento = "01/01/2020"},
     Base + "WHERE (DTMOVIMENTO = :PDTMOVIMENTO) ",
     {}},
};

class Texto : public BancoDeTurnos, public ::testing::WithParamInterface<CasoTexto> {
protected:
    void SetUp() override {
        // Must come first: it opens the connection and creates the lookup rows that the joins
        // read.
        BancoDeTurnos::SetUp();
        Insere({1, "00", D1, "06:00:00", D1, QString("14:00:00")});
        Insere({2, "00", D1, "00:00:00", D1, QString("06:00:00"), QString("N"), "2", "002"});
        Turno fechado{3, "00", D1, "22:00:00", D2, QString("06:00:00"), QString("F"), "2", "002"};
        Insere(fechado);
        Executa(
            "UPDATE MVTURNO SET DTFECHAMENTO = '11-MAR-2025', HRFECHAMENTO = '07:00:00' WHERE CONTROLE = 3");
        Insere({4, "00", D0, "22:00:00", D1, QString("06:00:00")});
    }
};

TEST_P(Texto, MontaEFiltra) {
    const CasoTexto& caso = GetParam();
    TConsulta q(&Cn);
    const bool veio = Consulta(q, caso.Argumentos);
    EXPECT_EQ(q.SQL(), caso.Texto);
    EXPECT_EQ(veio, !caso.Controles.empty());
    std::vector<int> lidos;
    // Rewinds first, so the reading does not depend on where the query was left.
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        lidos.push_back(q.FieldByName("CONTROLE").AsInteger());
    // Without ORDER BY the database promises no order, so the numbers are sorted to match the
    // ascending list of the case.
    if (caso.Argumentos.Ordem.isEmpty())
        std::sort(lidos.begin(), lidos.end());
    EXPECT_EQ(lidos, caso.Controles);
    // as juncoes trazem a descricao do turno e o nome do vendedor
    if (veio) {
        // The loop above ended past the last row.
        q.Primeiro();
        EXPECT_TRUE(q.TemCampo("DESCRICAO"));
        EXPECT_TRUE(q.TemCampo("NOME"));
    }
}

INSTANTIATE_TEST_SUITE_P(Turnos, Texto, ::testing::ValuesIn(CasosTexto),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(BancoDeTurnos, TudoVazioSemLinhasDizFalso) {
    TConsulta q(&Cn);
    EXPECT_FALSE(Consulta(q, {}));
    EXPECT_EQ(q.SQL(), Base);
    Insere(Dia(9, "08:00:00", "09:00:00"));
    // The same TConsulta runs again after the insert, so it must give the new row and not the
    // earlier empty result.
    EXPECT_TRUE(Consulta(q, {}));
    EXPECT_EQ(q.FieldByName("Controle").AsInteger(), 9);
    EXPECT_EQ(q.FieldByName("DESCRICAO").AsString(), "DIURNO");
    EXPECT_EQ(q.FieldByName("NOME").AsString(), "ANA");
}

TEST_F(BancoDeTurnos, ErroDoBancoPassaAoChamador) {
    TConsulta q(&Cn);
    // The select joins VENDEND, so removing the table makes the query fail in the database; the
    // error must reach the caller as an exception and not as a false return.
    Cn.ExecutaDireto("DROP TABLE VENDEND");
    EXPECT_THROW(Consulta(q, {.Status = "N"}), EBanco);
}

} // namespace
