// Comandos preparados guardados na conexao: quando um preparo e reaproveitado
// por outra consulta, quando se prepara de novo, e que o resultado continua
// certo depois de trocar texto, conexao, reconectar ou mudar o esquema.
#include "tests/banco/apoio_banco.h"

#include "common/Relogio.h"

#include <vector>

namespace {

// The first five actions that run SQL, LeNaFixa aside, build a TConsulta that dies with the step,
// so a command found ready in a later step can only have been kept by the connection. LeNaFixa
// tests the opposite holder: one query object that keeps its own command between steps. A new
// action needs a branch in Roda as well, since the switch there has no default.
enum class Faz {
    Le,            // consulta nova: Abre e confere o primeiro campo da primeira linha
    LeNaFixa,      // a consulta que vive o caso todo (texto e conexao do passo)
    Grava,         // consulta nova: ExecSQL e confere as linhas afetadas
    Recusa,        // consulta nova: ExecSQL levanta EBanco
    // For a command prepared before another connection changed the schema, where the server may
    // run it the old way or refuse it. Steps after a Tolera must not depend on whether its row
    // exists. That is why the one minute case ends by counting ID >= 5, which gives 1 whether or
    // not ID 3 was written.
    Tolera,        // consulta nova: ExecSQL grava ou levanta EBanco, nada pior
    Direto,        // ExecutaDireto (preparo avulso, fora do guardado)
    Reconecta,     // Desconecta + Conecta
    Derruba,       // a outra conexao derruba esta (conexao perdida)
    Inicia,        // IniciaTransacao
    Confirma,      // ConfirmaTransacao
    Desfaz,        // DesfazTransacao
    EncheGuardado, // Vezes textos diferentes (Sql com %1 = 0..Vezes-1), cada um lido
    Envelhece      // o relogio do programa anda V ms
};

// A is Cn and B is Outra. The enum is unscoped so that the table can say plain B, and steps that
// name no side run on A.
enum Lado { A, B };

// The table fills this with designated initializers, which C++ accepts only in declaration order,
// so moving a field here means reordering the steps that use it. The defaults carry meaning too: a
// field left out of a step is still an expectation or a deliberate "not checked".
struct Passo {
    Faz Acao;
    Lado Em = A;
    const char* Sql = nullptr;
    // Envelhece has no text and takes its milliseconds from here instead.
    QVariant V = QVariant();        // valor de :PV, quando o texto tem
    // Left out on purpose in one DINHEIRO insert: ID 3 is written with a null QVariant and its
    // later read expects NULL.
    QVariant W = QVariant();        // valor de :PW, quando o texto tem (nulo se nao dado)
    // Reads compare it through MesmoValor, while Grava and Tolera turn it into an int. A read that
    // expects no row and one that expects a NULL column look the same here.
    QVariant Esperado = QVariant(); // primeiro campo lido (NULL sem linha) ou linhas afetadas
    // Zero is checked like any other number, so a step that leaves it out asserts that nothing was
    // prepared. Prepares made on the other connection during the step are not seen.
    int Preparos = 0;               // preparos novos na conexao do passo
    // It is an absolute total, not a difference, so a step inserted in the middle of a case can
    // shift the totals of the steps after it.
    int Guardados = -1;             // comandos guardados na conexao depois do passo (-1: nao confere)
    int Colunas = -1;               // colunas lidas (-1: nao confere)
    // Read only by EncheGuardado; left at 0, its loop does not run at all.
    int Vezes = 0;
};

struct Caso {
    // Becomes the last part of the test name, so GoogleTest needs it to be unique and made of
    // letters, digits or underscores, with no spaces or accents.
    const char* Nome;
    std::vector<Passo> Passos;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Caso. Without it a failure would print the raw bytes of the struct in place of the case name.
void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.Nome;
}

const char* const SelTexto = "SELECT TEXTO FROM TIPOS WHERE ID = :PV";
const char* const SelInteiro = "SELECT INTEIRO FROM TIPOS WHERE ID = :PV";
// A step that gives no W writes TEXTO as NULL.
const char* const InsTexto = "INSERT INTO TIPOS (ID, TEXTO) VALUES (:PV, :PW)";
// The fixed 12.5 is what the SUM step relies on: three committed sales give 3 x 12.5 = 37.5.
const char* const InsVenda = "INSERT INTO TIPOS (ID, TEXTO, DINHEIRO) VALUES (:PV, 'venda', 12.5)";
const char* const ContaVendas = "SELECT COUNT(*) FROM TIPOS WHERE TEXTO = 'venda'";
// With :PV = 0 it counts the whole table, as the cases use IDs from 1 up; a higher value leaves
// out rows whose fate is uncertain.
const char* const Conta = "SELECT COUNT(*) FROM TIPOS WHERE ID >= :PV";
// The order matters because only the first field of the first row is compared: ID 1 must come
// first whatever else the case inserted. The star makes the column count show whether the command
// was prepared before or after an ALTER TABLE, 11 against 12.
const char* const Todos = "SELECT * FROM TIPOS ORDER BY ID";
// The %1 is filled only by EncheGuardado; the other actions send the text as it stands, so steps
// that want one of these commands must write the number out, exactly as the filled text would have
// it.
const char* const Numero = "SELECT %1 FROM RDB$DATABASE";

// Gives the QVariant the qlonglong type, where a bare literal in the table would make it an int.
QVariant N(qlonglong v) {
    return v;
}
QVariant T(const char* s) {
    return QString::fromUtf8(s);
}

// Each case starts from an empty TIPOS and empty connections, but its steps build on one another.
// In the limit case, 500 and then 0 to 69 make 71 commands for 64 places, so 500 and 0 to 5 leave.
// Reading 0 prepares it and pushes out 6, reading 7 is a hit that also renews it, and reading 6
// prepares again. The fixed query still reads 500 with no prepare, because it holds that command
// itself.
const Caso Casos[] = {
    {"MesmoTextoOutraConsultaReaproveita",
     {
         {.Acao = Faz::Grava, .Sql = InsTexto, .V = 1, .W = T("um"), .Esperado = 1, .Preparos = 1},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("um"), .Preparos = 1, .Guardados = 2},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("um"), .Guardados = 2},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 2, .Esperado = QVariant()},
         {.Acao = Faz::Grava, .Sql = InsTexto, .V = 2, .W = T("dois"), .Esperado = 1},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 2, .Esperado = T("dois")},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("um"), .Guardados = 2},
     }},
    {"TextoNovoPreparaOuTomaDoGuardado",
     {
         {.Acao = Faz::Direto,
          .Sql = "INSERT INTO TIPOS (ID, TEXTO, INTEIRO) VALUES (1, 'a', 7)",
          .Preparos = 1,
          .Guardados = 0},
         {.Acao = Faz::LeNaFixa, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Preparos = 1},
         {.Acao = Faz::LeNaFixa, .Sql = SelInteiro, .V = 1, .Esperado = N(7), .Preparos = 1},
         {.Acao = Faz::LeNaFixa, .Sql = SelTexto, .V = 1, .Esperado = T("a")},
         {.Acao = Faz::Le, .Sql = SelInteiro, .V = 1, .Esperado = N(7), .Guardados = 2},
         // A chave e o texto exato: outra caixa e outro comando.
         {.Acao = Faz::Le,
          .Sql = "select inteiro from tipos where id = :PV",
          .V = 1,
          .Esperado = N(7),
          .Preparos = 1,
          .Guardados = 3},
         {.Acao = Faz::LeNaFixa, .Sql = SelInteiro, .V = 1, .Esperado = N(7)},
     }},
    {"OutraConexaoUsaOGuardadoDela",
     {
         {.Acao = Faz::Direto, .Sql = "INSERT INTO TIPOS (ID, TEXTO) VALUES (1, 'a')", .Preparos = 1},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Preparos = 1},
         {.Acao = Faz::Le, .Em = B, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Preparos = 1},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("a")},
         {.Acao = Faz::Le, .Em = B, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Guardados = 1},
         {.Acao = Faz::LeNaFixa, .Sql = SelTexto, .V = 1, .Esperado = T("a")},
         {.Acao = Faz::LeNaFixa, .Em = B, .Sql = SelTexto, .V = 1, .Esperado = T("a")},
         // Cada conexao le pela propria transacao.
         {.Acao = Faz::Inicia, .Em = B},
         {.Acao = Faz::Grava,
          .Em = B,
          .Sql = "UPDATE TIPOS SET TEXTO = :PW WHERE ID = :PV",
          .V = 1,
          .W = T("b"),
          .Esperado = 1,
          .Preparos = 1},
         {.Acao = Faz::LeNaFixa, .Em = B, .Sql = SelTexto, .V = 1, .Esperado = T("b")},
         {.Acao = Faz::LeNaFixa, .Sql = SelTexto, .V = 1, .Esperado = T("a")},
         {.Acao = Faz::Confirma, .Em = B},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("b"), .Guardados = 1},
     }},
    {"ReconectarPreparaDeNovo",
     {
         {.Acao = Faz::Direto, .Sql = "INSERT INTO TIPOS (ID, TEXTO) VALUES (1, 'a')", .Preparos = 1},
         {.Acao = Faz::LeNaFixa, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Preparos = 1, .Guardados = 1},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("a")},
         {.Acao = Faz::Reconecta, .Guardados = 0},
         // A fixa ainda aponta o comando da conexao velha: prepara na nova.
         {.Acao = Faz::LeNaFixa, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Preparos = 1, .Guardados = 1},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("a")},
         {.Acao = Faz::Reconecta, .Guardados = 0},
         {.Acao = Faz::Le, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Preparos = 1},
         {.Acao = Faz::LeNaFixa, .Sql = SelTexto, .V = 1, .Esperado = T("a"), .Guardados = 1},
         {.Acao = Faz::Grava, .Sql = InsTexto, .V = 2, .W = T("b"), .Esperado = 1, .Preparos = 1},
         {.Acao = Faz::Reconecta, .Guardados = 0},
         {.Acao = Faz::Grava, .Sql = InsTexto, .V = 3, .W = T("c"), .Esperado = 1, .Preparos = 1},
         {.Acao = Faz::Le, .Sql = Conta, .V = 0, .Esperado = N(3), .Preparos = 1},
     }},
    {"ConexaoPerdidaPreparaDeNovoDepoisDeReconectar",
     {
         {.Acao = Faz::LeNaFixa, .Sql = Conta, .V = 0, .Esperado = N(0), .Preparos = 1},
         {.Acao = Faz::Derruba, .Preparos = 1, .Guardados = 2},
         // O comando que falhou sai do guardado; o outro so sai na reconexao.
         {.Acao = Faz::Recusa, .Sql = Conta, .V = 0, .Guardados = 1},
         {.Acao = Faz::Recusa, .Sql = Conta, .V = 0, .Guardados = 1},
         {.Acao = Faz::Reconecta, .Guardados = 0},
         {.Acao = Faz::LeNaFixa, .Sql = Conta, .V = 0, .Esperado = N(0), .Preparos = 1},
         {.Acao = Faz::Grava, .Sql = InsTexto, .V = 1, .W = T("a"), .Esperado = 1, .Preparos = 1},
         {.Acao = Faz::Le, .Sql = Conta, .V = 0, .Esperado = N(1), .Guardados = 2},
     }},
    {"VendasPorConsultasNovasNumaTransacao",
     {
         {.Acao = Faz::Inicia},
         {.Acao = Faz::Grava, .Sql = InsVenda, .V = 1, .Esperado = 1, .Preparos = 1},
         {.Acao = Faz::Grava, .Sql = InsVenda, .V = 2, .Esperado = 1},
         {.Acao = Faz::Grava, .Sql = InsVenda, .V = 3, .Esperado = 1},
         {.Acao = Faz::Le, .Em = B, .Sql = ContaVendas, .Esperado = N(0), .Preparos = 1},
         {.Acao = Faz::Le, .Sql = ContaVendas, .Esperado = N(3), .Preparos = 1},
         {.Acao = Faz::Confirma},
         {.Acao = Faz::Le, .Em = B, .Sql = ContaVendas, .Esperado = N(3)},
         {.Acao = Faz::Le,
          .Em = B,
          .Sql = "SELECT SUM(DINHEIRO) FROM TIPOS",
          .Esperado = 37.5,
          .Preparos = 1},
         // Fora de transacao o mesmo comando grava e confirma sozinho.
         {.Acao = Faz::Grava, .Sql = InsVenda, .V = 4, .Esperado = 1},
         {.Acao = Faz::Le, .Em = B, .Sql = ContaVendas, .Esperado = N(4)},
         {.Acao = Faz::Inicia},
         {.Acao = Faz::Grava, .Sql = InsVenda, .V = 5, .Esperado = 1},
         {.Acao = Faz::Desfaz},
         {.Acao = Faz::Le, .Em = B, .Sql = ContaVendas, .Esperado = N(4)},
         {.Acao = Faz::Le, .Sql = ContaVendas, .Esperado = N(4), .Guardados = 2},
     }},
    {"TiposDiferentesNoComandoDeVariasConsultas",
     {
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, DINHEIRO) VALUES (:PV, :PW)",
          .V = 1,
          .W = 10,
          .Esperado = 1,
          .Preparos = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, DINHEIRO) VALUES (:PV, :PW)",
          .V = T("2"),
          .W = T("2,5"),
          .Esperado = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, DINHEIRO) VALUES (:PV, :PW)",
          .V = 3,
          .Esperado = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, DINHEIRO) VALUES (:PV, :PW)",
          .V = 4,
          .W = 4.25,
          .Esperado = 1},
         {.Acao = Faz::Le,
          .Sql = "SELECT DINHEIRO FROM TIPOS WHERE ID = :PV",
          .V = 1,
          .Esperado = 10.0,
          .Preparos = 1},
         {.Acao = Faz::Le, .Sql = "SELECT DINHEIRO FROM TIPOS WHERE ID = :PV", .V = T("2"), .Esperado = 2.5},
         {.Acao = Faz::Le,
          .Sql = "SELECT DINHEIRO FROM TIPOS WHERE ID = :PV",
          .V = 3,
          .Esperado = QVariant()},
         {.Acao = Faz::Le, .Sql = "SELECT DINHEIRO FROM TIPOS WHERE ID = :PV", .V = 4, .Esperado = 4.25},
         {.Acao = Faz::Le, .Sql = "SELECT DINHEIRO FROM TIPOS WHERE ID = :PV", .V = 1, .Esperado = 10.0},
     }},
    {"ErroDoServidorTiraDoGuardado",
     {
         {.Acao = Faz::Grava,
          .Sql = InsTexto,
          .V = 1,
          .W = T("a"),
          .Esperado = 1,
          .Preparos = 1,
          .Guardados = 1},
         {.Acao = Faz::Recusa, .Sql = InsTexto, .V = 1, .W = T("a"), .Guardados = 0}, // chave repetida
         {.Acao = Faz::Grava,
          .Sql = InsTexto,
          .V = 2,
          .W = T("b"),
          .Esperado = 1,
          .Preparos = 1,
          .Guardados = 1},
         {.Acao = Faz::Grava, .Sql = InsTexto, .V = 3, .W = T("c"), .Esperado = 1},
         // Texto que o servidor recusa no preparo nao entra no guardado.
         {.Acao = Faz::Recusa, .Sql = "SELECT NADA FROM TIPOS", .Preparos = 1, .Guardados = 1},
         {.Acao = Faz::Le, .Sql = Conta, .V = 0, .Esperado = N(3), .Preparos = 1, .Guardados = 2},
     }},
    {"GuardadoTemLimiteEDescartaOMenosUsado",
     {
         {.Acao = Faz::LeNaFixa, .Sql = "SELECT 500 FROM RDB$DATABASE", .Esperado = N(500), .Preparos = 1},
         {.Acao = Faz::EncheGuardado, .Sql = Numero, .Preparos = 70, .Guardados = 64, .Vezes = 70},
         // Ficam 6..69; o 0 volta e tira o 6, o menos usado.
         {.Acao = Faz::Le, .Sql = "SELECT 69 FROM RDB$DATABASE", .Esperado = N(69), .Guardados = 64},
         {.Acao = Faz::Le,
          .Sql = "SELECT 0 FROM RDB$DATABASE",
          .Esperado = N(0),
          .Preparos = 1,
          .Guardados = 64},
         {.Acao = Faz::Le, .Sql = "SELECT 7 FROM RDB$DATABASE", .Esperado = N(7)},
         {.Acao = Faz::Le, .Sql = "SELECT 6 FROM RDB$DATABASE", .Esperado = N(6), .Preparos = 1},
         // A fixa continua com o comando que saiu do guardado, ate reconectar.
         {.Acao = Faz::LeNaFixa, .Sql = "SELECT 500 FROM RDB$DATABASE", .Esperado = N(500), .Guardados = 64},
         {.Acao = Faz::Reconecta, .Guardados = 0},
         {.Acao = Faz::LeNaFixa,
          .Sql = "SELECT 500 FROM RDB$DATABASE",
          .Esperado = N(500),
          .Preparos = 1,
          .Guardados = 1},
     }},
    {"MudancaDeEsquemaNaMesmaConexao",
     {
         {.Acao = Faz::Direto, .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (1, 5)", .Preparos = 1},
         {.Acao = Faz::Le, .Sql = Todos, .Esperado = N(1), .Preparos = 1, .Colunas = 11},
         {.Acao = Faz::LeNaFixa, .Sql = SelInteiro, .V = 1, .Esperado = N(5), .Preparos = 1, .Guardados = 2},
         // O esquema muda: os comandos guardados sao soltos e preparados de novo.
         {.Acao = Faz::Direto, .Sql = "ALTER TABLE TIPOS ADD EXTRA INTEGER", .Preparos = 1, .Guardados = 0},
         {.Acao = Faz::Le, .Sql = Todos, .Esperado = N(1), .Preparos = 1, .Colunas = 12},
         {.Acao = Faz::Direto, .Sql = "ALTER TABLE TIPOS DROP INTEIRO", .Preparos = 1, .Guardados = 0},
         {.Acao = Faz::Le, .Sql = Todos, .Esperado = N(1), .Preparos = 1, .Colunas = 11},
         {.Acao = Faz::Recusa, .Sql = SelInteiro, .V = 1, .Preparos = 1, .Guardados = 1},
         // Pela consulta tambem: o comando de esquema nao ocupa o guardado.
         {.Acao = Faz::Grava,
          .Sql = "ALTER TABLE TIPOS ADD OUTRA INTEGER",
          .Esperado = 0,
          .Preparos = 1,
          .Guardados = 0},
         {.Acao = Faz::Le, .Sql = Todos, .Esperado = N(1), .Preparos = 1, .Guardados = 1, .Colunas = 12},
     }},
    {"ApagaTabelaQueOGuardadoUsava",
     {
         {.Acao = Faz::Direto, .Sql = "CREATE TABLE VENDA (N INTEGER)", .Preparos = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO VENDA (N) VALUES (:PV)",
          .V = 1,
          .Esperado = 1,
          .Preparos = 1},
         {.Acao = Faz::Grava, .Sql = "INSERT INTO VENDA (N) VALUES (:PV)", .V = 2, .Esperado = 1},
         {.Acao = Faz::Le,
          .Sql = "SELECT COUNT(*) FROM VENDA",
          .Esperado = N(2),
          .Preparos = 1,
          .Guardados = 2},
         // Com os comandos presos a tabela estaria "em uso".
         {.Acao = Faz::Direto, .Sql = "DROP TABLE VENDA", .Preparos = 1, .Guardados = 0},
         {.Acao = Faz::Recusa, .Sql = "INSERT INTO VENDA (N) VALUES (:PV)", .V = 3, .Preparos = 1},
         {.Acao = Faz::Direto, .Sql = "CREATE TABLE VENDA (N INTEGER, M INTEGER)", .Preparos = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO VENDA (N) VALUES (:PV)",
          .V = 4,
          .Esperado = 1,
          .Preparos = 1},
         {.Acao = Faz::Le, .Sql = "SELECT COUNT(*) FROM VENDA", .Esperado = N(1), .Preparos = 1},
     }},
    {"MudancaDeEsquemaPorOutraConexao",
     {
         {.Acao = Faz::Direto, .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (1, 2)", .Preparos = 1},
         {.Acao = Faz::Le, .Sql = Todos, .Esperado = N(1), .Preparos = 1, .Colunas = 11},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 10)",
          .V = 2,
          .Esperado = 1,
          .Preparos = 1},
         {.Acao = Faz::Direto, .Em = B, .Sql = "ALTER TABLE TIPOS ADD EXTRA INTEGER", .Preparos = 1},
         {.Acao = Faz::Direto,
          .Em = B,
          .Sql = "ALTER TABLE TIPOS ADD CONSTRAINT CK_INTEIRO CHECK (INTEIRO < 5)",
          .Preparos = 1},
         // O Firebird nao avisa esta conexao: o comando guardado roda como
         // foi preparado (sem a restricao nova) ou recusa, mas sem cair.
         {.Acao = Faz::Le, .Sql = Todos, .Esperado = N(1)},
         {.Acao = Faz::Tolera,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 10)",
          .V = 3,
          .Esperado = 1},
         // Texto novo ja ve o esquema novo.
         {.Acao = Faz::Le,
          .Sql = "SELECT EXTRA FROM TIPOS WHERE ID = 1",
          .Esperado = QVariant(),
          .Preparos = 1},
         {.Acao = Faz::Recusa, .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (4, 10)", .Preparos = 1},
         // Depois de reconectar tudo e preparado de novo com o esquema novo.
         {.Acao = Faz::Reconecta, .Guardados = 0},
         {.Acao = Faz::Le, .Sql = Todos, .Esperado = N(1), .Preparos = 1, .Colunas = 12},
         {.Acao = Faz::Recusa,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 10)",
          .V = 5,
          .Preparos = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 4)",
          .V = 6,
          .Esperado = 1,
          .Preparos = 1},
     }},
    // Sem reconectar: um minuto depois do preparo o comando e preparado de novo
    // e a restricao que a retaguarda criou passa a valer para ele.
    {"ComandoDeUmMinutoPreparaDeNovo",
     {
         {.Acao = Faz::Direto, .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (1, 2)", .Preparos = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 10)",
          .V = 2,
          .Esperado = 1,
          .Preparos = 1},
         {.Acao = Faz::LeNaFixa, .Sql = Conta, .V = 1, .Esperado = N(2), .Preparos = 1},
         {.Acao = Faz::Direto,
          .Em = B,
          .Sql = "ALTER TABLE TIPOS ADD CONSTRAINT CK_INTEIRO CHECK (INTEIRO < 5)",
          .Preparos = 1},
         {.Acao = Faz::Envelhece, .V = 59000},
         {.Acao = Faz::Tolera,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 10)",
          .V = 3,
          .Esperado = 1},
         {.Acao = Faz::Envelhece, .V = 1000},
         {.Acao = Faz::Recusa,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 10)",
          .V = 4,
          .Preparos = 1},
         {.Acao = Faz::Grava,
          .Sql = "INSERT INTO TIPOS (ID, INTEIRO) VALUES (:PV, 4)",
          .V = 5,
          .Esperado = 1,
          .Preparos = 1},
         // A consulta que vive o caso todo tambem prepara de novo.
         {.Acao = Faz::LeNaFixa, .Sql = Conta, .V = 5, .Esperado = N(1), .Preparos = 1},
     }},
};

// GoogleTest builds a new fixture object for each case, so connections, counters and the fixed
// query do not pass from one case to the next. The clock is the exception, being shared by the
// program.
class CacheDeComandos : public BancoFixture, public ::testing::WithParamInterface<Caso> {
protected:
    void SetUp() override {
        BancoFixture::SetUp();
        // Both connections must reach the same database: the cases expect B to see rows that A has
        // confirmed, and A to feel schema changes made by B. The base set-up has to come first.
        ConectaArquivo(Outra, Arquivo);
        // Relogio parado: so o passo Envelhece faz o comando guardado envelhecer.
        Relogio::Fixa(QDateTime::currentDateTime());
    }
    void TearDown() override {
        // The clock belongs to the whole program, so leaving it stopped would carry this case's
        // time into whatever test runs next in the process. GoogleTest calls TearDown after a
        // failed case too.
        Relogio::Real();
        BancoFixture::TearDown();
    }
    TConexao& Conexao(Lado l) { return l == A ? Cn : Outra; }
    // Used by Derruba, where the connection being dropped cannot be the one that gives the order.
    TConexao& Oposta(Lado l) { return l == A ? Outra : Cn; }

    // Must come after DefineSQL, because it walks the parameters the query found in its text
    // rather than the fields of the step. A text without parameters therefore passes straight
    // through, and a name other than PV or PW fails the test instead of running with an unset
    // value.
    static void Parametriza(TConsulta& q, const Passo& p) {
        for (TParametro& par : q.Parametros()) {
            if (par.Nome == QLatin1String("PV"))
                par = p.V;
            else if (par.Nome == QLatin1String("PW"))
                par = p.W;
            else
                ADD_FAILURE() << "parametro inesperado " << par.Nome.toStdString();
        }
    }
    // The ASSERT guards the call to first(), which is undefined on an empty list. It only leaves
    // this function; the case itself is stopped by ASSERT_NO_FATAL_FAILURE around Roda.
    static void ConfereLeitura(const TConsulta& q, const Passo& p) {
        ASSERT_FALSE(q.NomesDosCampos().isEmpty());
        // Sem linha o campo vale NULL.
        EXPECT_TRUE(MesmoValor(q.FieldByName(q.NomesDosCampos().first()).Valor, p.Esperado));
        // Told apart from the value check because a stale command can still return the right ID
        // with the old set of columns. The message lists the names so that the extra or lost
        // column is visible.
        if (p.Colunas >= 0) {
            EXPECT_EQ(q.NomesDosCampos().size(), p.Colunas) << q.NomesDosCampos().join(',').toStdString();
        }
    }

    // Runs one step and checks its result only. The counts of prepares and kept commands are
    // compared by the test body, after any query local to the step has been destroyed.
    void Roda(const Passo& p) {
        TConexao& cn = Conexao(p.Em);
        switch (p.Acao) {
        case Faz::Le: {
            // Created and destroyed inside the step. In the first case the insert and the first
            // SELECT prepare once each, leaving 2 kept; the next SELECT with the same text comes
            // from another object and still expects 0 prepares.
            TConsulta q(&cn);
            q.DefineSQL(QString::fromUtf8(p.Sql));
            Parametriza(q, p);
            q.Abre();
            ConfereLeitura(q, p);
            break;
        }
        case Faz::LeNaFixa:
            // Trocar a conexao a toa soltaria o comando que a fixa segura.
            if (Fixa.Conexao() != &cn)
                Fixa.DefineConexao(&cn);
            // The text is set again on each step, even when unchanged, and this must not make the
            // query drop its command: the limit case repeats the 500 text and expects no prepare.
            Fixa.DefineSQL(QString::fromUtf8(p.Sql));
            Parametriza(Fixa, p);
            Fixa.Abre();
            ConfereLeitura(Fixa, p);
            break;
        case Faz::Grava: {
            TConsulta q(&cn);
            q.DefineSQL(QString::fromUtf8(p.Sql));
            Parametriza(q, p);
            // A schema command run this way reports 0 rows, which is what the ALTER TABLE step
            // expects.
            EXPECT_EQ(q.ExecSQL(), p.Esperado.toInt());
            break;
        }
        case Faz::Recusa: {
            TConsulta q(&cn);
            q.DefineSQL(QString::fromUtf8(p.Sql));
            Parametriza(q, p);
            // ExecSQL is used even for a SELECT, since only the refusal matters. The kind of
            // refusal shows in the counts: a text rejected while being prepared adds 1 prepare and
            // is not kept, while a repeated key adds none and takes the kept command from 1 to 0.
            EXPECT_THROW(q.ExecSQL(), EBanco);
            break;
        }
        case Faz::Tolera: {
            TConsulta q(&cn);
            q.DefineSQL(QString::fromUtf8(p.Sql));
            Parametriza(q, p);
            // Both outcomes pass, but not any outcome: a successful write must still affect the
            // expected rows, an exception of another type escapes and fails the test, and the test
            // body still requires that no new prepare took place.
            try {
                EXPECT_EQ(q.ExecSQL(), p.Esperado.toInt());
            } catch (const EBanco&) {
            }
            break;
        }
        case Faz::Direto:
            // Counts as a prepare yet adds nothing to the kept commands. When the text changes the
            // schema, the kept commands of this same connection drop to 0, while those of the
            // other connection stay as they were.
            cn.ExecutaDireto(QString::fromUtf8(p.Sql));
            break;
        case Faz::Reconecta:
            // The prepare counter must survive this pair of calls, as the test subtracts the value
            // read before the step and expects 0. Only the kept commands go back to zero.
            cn.Desconecta();
            EXPECT_FALSE(cn.Conectado());
            cn.Conecta();
            break;
        case Faz::Derruba: {
            // The number has to be read through the connection that will be dropped, as it
            // identifies that attachment. The read is itself a prepared and kept command, which
            // explains the 1 prepare and the total of 2 in the table, next to the count read
            // earlier.
            const qlonglong id = ValorPor(cn, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE").toLongLong();
            // Deleting a row of MON$ATTACHMENTS makes Firebird close that attachment. The dropped
            // side still holds its 2 commands; the first refused use removes the one that failed,
            // leaving 1, and a second try is refused without counting a prepare.
            Oposta(p.Em).ExecutaDireto(
                QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(id));
            break;
        }
        case Faz::Inicia:
            // Rows written from here on are seen by this connection alone until Confirma: after
            // three sales A counts 3 while B still counts 0. Starting, confirming and undoing are
            // expected to add no prepares.
            IniciaTransacao(cn);
            break;
        case Faz::Confirma:
            ConfirmaTransacao(cn);
            break;
        case Faz::Desfaz:
            DesfazTransacao(cn);
            break;
        case Faz::Envelhece:
            // Advances add up: 59000 leaves the commands usable with no prepare, and the further
            // 1000 brings them to 60000, where the next use prepares again. Age runs from the
            // prepare, so a use at 59000 does not renew it.
            Relogio::Avanca(p.V.toLongLong());
            break;
        case Faz::EncheGuardado:
            // Each number gives a different text and so a different command: 70 rounds cost 70
            // prepares but leave only 64 kept. Reading each value back shows that discarding old
            // commands does not mix up the results of new ones.
            for (int i = 0; i < p.Vezes; ++i) {
                TConsulta q(&cn);
                q.DefineSQL(QString::fromUtf8(p.Sql).arg(i));
                q.Abre();
                EXPECT_TRUE(MesmoValor(q.FieldByName(q.NomesDosCampos().value(0)).Valor, qlonglong(i)));
            }
            break;
        }
    }

    TConexao Outra{QStringLiteral("Outra")};
    // Declared after Outra so that it is destroyed before it, since a case may leave this query
    // pointing at that connection. The base part, with Cn, is built before both.
    TConsulta Fixa{&Cn};
};

TEST_P(CacheDeComandos, PreparaSoQuandoPrecisaEOResultadoFicaCerto) {
    const Caso& c = GetParam();
    for (size_t i = 0; i < c.Passos.size(); ++i) {
        const Passo& p = c.Passos[i];
        // Names the step in any failure, counting from 1. The SQL goes in with the last arg call
        // on purpose: a %1 inside it would be replaced by any arg that came after.
        SCOPED_TRACE(QStringLiteral("passo %1 (%2): %3")
                         .arg(i + 1)
                         .arg(p.Em == A ? "A" : "B")
                         .arg(p.Sql ? QString::fromUtf8(p.Sql) : QString())
                         .toStdString());
        TConexao& cn = Conexao(p.Em);
        // Read just before the step, so that each step answers only for its own prepares and an
        // earlier mismatch does not spread to later ones.
        const int antes = cn.Preparos();
        // A fatal failure inside Roda ends the case here, as later steps depend on this one.
        // Ordinary mismatches are recorded and the case goes on.
        ASSERT_NO_FATAL_FAILURE(Roda(p));
        EXPECT_EQ(cn.Preparos() - antes, p.Preparos) << "preparos novos";
        if (p.Guardados >= 0) {
            EXPECT_EQ(cn.ComandosGuardados(), p.Guardados) << "comandos guardados";
        }
        // Checked after each step, also where the table gives no total, so the limit of 64 holds
        // through the whole case and not just in the one written for it.
        EXPECT_LE(cn.ComandosGuardados(), 64);
    }
}

// The lambda puts the case name at the end of the test name in place of an index, so one case can
// be picked with a filter such as *VendasPorConsultasNovasNumaTransacao.
INSTANTIATE_TEST_SUITE_P(Casos, CacheDeComandos, ::testing::ValuesIn(Casos),
                         [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
