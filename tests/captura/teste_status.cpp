// Espelho das letras de status em Bombas.statusbico e mapa de canais.
#include "tests/captura/ApoioCaptura.h"
#include "capture/StatusBicos.h"
#include "common/Erro.h"

using namespace ApoioCaptura;

namespace {

struct CasoCanal {
    const char* Nome;
    QString Codigo;
    QStringList Esperado;
};

void PrintTo(const CasoCanal& c, std::ostream* os) {
    *os << c.Nome;
}

class MapaDeCanais : public ::testing::TestWithParam<CasoCanal> {};

TEST_P(MapaDeCanais, LinhaDaTabela) {
    const TCanal canal = CanalDoBico(GetParam().Codigo);
    const QStringList obtido{canal.Codigo[0], canal.Codigo[1], canal.Codigo[2], canal.Codigo[3]};
    EXPECT_EQ(obtido, GetParam().Esperado);
    EXPECT_EQ(canal.Vazio(), GetParam().Esperado == QStringList({"", "", "", ""}));
}

const QStringList Nada{"", "", "", ""};

INSTANTIATE_TEST_SUITE_P(
    Casos, MapaDeCanais,
    ::testing::Values(CasoCanal{"Linha1", "004", {"004", "068", "132", "196"}},
                      CasoCanal{"Linha1PelaColuna2", "068", {"004", "068", "132", "196"}},
                      CasoCanal{"Linha1PelaColuna4", "196", {"004", "068", "132", "196"}},
                      CasoCanal{"Linha2", "005", {"005", "069", "133", "197"}},
                      CasoCanal{"Linha16", "147", {"019", "083", "147", "211"}},
                      CasoCanal{"Linha32", "035", {"035", "099", "163", "227"}},
                      CasoCanal{"Linha32PelaColuna4", "227", {"035", "099", "163", "227"}},
                      CasoCanal{"Base36ForaDaTabela", "036", Nada},
                      CasoCanal{"Base51ForaDaTabela", "051", Nada},
                      CasoCanal{"Codigo3ForaDaTabela", "003", Nada}, CasoCanal{"SemZerosNaoCasa", "4", Nada},
                      CasoCanal{"Vazio", "", Nada}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST(TextoDoStatus, Update) {
    EXPECT_EQ(SqlAtualizaStatus(), "UPDATE BOMBAS SET" + QString(34, ' ') +
                                       "BOMBAS.statusbico = :PStatusBico" + QString(18, ' ') +
                                       "Where BOMBAS.codconcentrador = :PCodConcentrador ");
}

// Bicos extras nas posicoes 5, 6, 32, 33 e 48, um bico sem codigo, e todos
// os status comecando em "-".
class Status : public Captura {
protected:
    void SetUp() override {
        Captura::SetUp();
        QStringList sql;
        const char* extras[][2] = {{"09", "072"}, {"10", "009"}, {"11", "035"}, {"12", "099"},
                                   {"13", "163"}, {"14", "227"}, {"15", "036"}, {"16", "100"},
                                   {"17", "164"}, {"18", "228"}, {"19", "051"}, {"20", "243"}};
        for (const auto& e : extras)
            sql << QString("INSERT INTO BOMBAS VALUES ('%1', '02', 'EXTRA %1', '%2', 5.999, 0, '-')")
                       .arg(e[0], e[1]);
        sql << "INSERT INTO BOMBAS VALUES ('21', '02', 'SEM CODIGO', NULL, 5.999, 0, '-')";
        sql << "UPDATE BOMBAS SET STATUSBICO = '-'";
        // Ordem das gravacoes, anotada por gatilho.
        sql << "CREATE TABLE ORDEM (N INTEGER, COD VARCHAR(3), LETRA VARCHAR(1))";
        sql << "CREATE GENERATOR G_ORDEM";
        sql << "CREATE TRIGGER TR_ORDEM FOR BOMBAS AFTER UPDATE AS BEGIN "
               "INSERT INTO ORDEM VALUES (GEN_ID(G_ORDEM, 1), NEW.CODCONCENTRADOR, NEW.STATUSBICO); END";
        sql << "DELETE FROM ORDEM";
        Prepara(sql);
    }
    QString StatusDe(const QString& codigo) {
        return Banco().Texto(
            QString("Select StatusBico From Bombas Where CodConcentrador = '%1'").arg(codigo));
    }
    QStringList Ordem() {
        TConsulta& q = Banco().Abre("Select Cod, Letra From Ordem Order By N");
        QStringList r;
        for (q.Primeiro(); !q.Eof(); q.Proximo())
            r << q.FieldByName("Cod").AsString() + q.FieldByName("Letra").AsString();
        return r;
    }
    int Alterados() { return Banco().Inteiro("Select Count(*) From Bombas Where StatusBico <> '-'"); }
};

TEST_F(Status, LetraDaPosicao1NosQuatroCodigosEmOrdem) {
    TComunicador& n = Liga();
    GravaStatusBicos(n.CnKalvane, "L");
    EXPECT_EQ(Ordem(), QStringList({"004L", "068L", "132L", "196L"}));
    EXPECT_EQ(Alterados(), 4);
    EXPECT_FALSE(n.CnKalvane.EmTransacao());
}

TEST_F(Status, LetraForaDoConjuntoPulaMasContaAPosicao) {
    TComunicador& n = Liga();
    GravaStatusBicos(n.CnKalvane, "DP");
    EXPECT_EQ(StatusDe("004"), "-");
    EXPECT_EQ(Ordem(), QStringList({"005P", "069P", "133P", "197P"}));
}

TEST_F(Status, TextoVazioNaoGravaNada) {
    TComunicador& n = Liga();
    GravaStatusBicos(n.CnKalvane, "");
    EXPECT_TRUE(Ordem().isEmpty());
    EXPECT_FALSE(n.CnKalvane.EmTransacao());
}

// Pelo concentrador simulado: posicao 32 grava, 33 a 48 nao, bico sem codigo nunca.
TEST_F(Status, PosicoesDoConcentradorSimulado) {
    TComunicador& n = Liga();
    Posto->IniciaDriver(n);
    QStringList args{"status"};
    for (int p = 1; p <= 48; ++p)
        args << QString::number(p) << (p == 1 ? "P" : p == 2 ? "C" : p == 32 ? "A" : p >= 33 ? "B" : "F");
    Posto->Sim(args);
    n.AtualizaStatusBicos();
    for (const char* c : {"004", "068", "132", "196"})
        EXPECT_EQ(StatusDe(c), "P") << c;
    for (const char* c : {"005", "069", "133", "197"})
        EXPECT_EQ(StatusDe(c), "C") << c;
    for (const char* c : {"035", "099", "163", "227"})
        EXPECT_EQ(StatusDe(c), "A") << c;
    EXPECT_EQ(StatusDe("072"), "F"); // posicao 5
    EXPECT_EQ(StatusDe("009"), "F"); // posicao 6
    for (const char* c : {"036", "100", "164", "228", "051", "243"})
        EXPECT_EQ(StatusDe(c), "-") << c;
    EXPECT_EQ(Banco().Texto("Select StatusBico From Bombas Where CodBico = '21'"), "-");
    // O primeiro tick grava tudo; o seguinte, com as mesmas letras, nada.
    const int antes = Ordem().size();
    n.AtualizaStatusBicos();
    EXPECT_EQ(Ordem().size(), antes);
    EXPECT_EQ(antes, 14); // so os codigos que existem em Bombas disparam o gatilho
}

TEST_F(Status, FalhaNaPosicao5GuardaAsAnterioresELevanta) {
    Prepara({"CREATE EXCEPTION E_STATUS 'bico 072 recusa status'",
             "CREATE TRIGGER TR_STATUS FOR BOMBAS BEFORE UPDATE AS BEGIN "
             "IF (NEW.CODCONCENTRADOR = '072') THEN EXCEPTION E_STATUS; END"});
    TComunicador& n = Liga();
    Posto->IniciaDriver(n);
    Posto->Sim({"status", "1", "P", "2", "C", "5", "A", "6", "E"});
    try {
        n.AtualizaStatusBicos();
        FAIL() << "deveria levantar";
    } catch (const EFrentix& e) {
        EXPECT_TRUE(e.Mensagem.startsWith("Erro ao tentar gravar o status do bico"))
            << e.Mensagem.toStdString();
        const QString resto = e.Mensagem.mid(QString("Erro ao tentar gravar o status do bico").size());
        EXPECT_FALSE(resto.startsWith(' '));
        EXPECT_TRUE(resto.contains("bico 072 recusa status")) << resto.toStdString();
    }
    EXPECT_EQ(LogErros(), QStringList{"09/12/24 14:05:33 Erro ao tentar gravar status do bico 05"});
    EXPECT_FALSE(n.CnKalvane.EmTransacao());
    // Gravacoes anteriores confirmadas; a da posicao 5 e as seguintes nao.
    EXPECT_EQ(StatusDe("004"), "P");
    EXPECT_EQ(StatusDe("197"), "C");
    EXPECT_EQ(StatusDe("072"), "-");
    EXPECT_EQ(StatusDe("009"), "-");
    EXPECT_EQ(StatusDe("035"), "-");
}

// Transacao de outro dono aberta: grava nela e nao confirma nada.
TEST_F(Status, TransacaoDeOutroDonoNaoEConfirmada) {
    TComunicador& n = Liga();
    IniciaTransacao(n.CnKalvane);
    TConsulta preco(&n.CnKalvane);
    preco.DefineSQL("Update Bombas Set PrecoVenda = 9.999 Where CodBico = '01'");
    preco.ExecSQL();
    GravaStatusBicos(n.CnKalvane, "B");
    EXPECT_TRUE(n.CnKalvane.EmTransacao());
    EXPECT_EQ(StatusDe("004"), "-");
    EXPECT_EQ(Banco().Texto("Select PrecoVenda From Bombas Where CodBico = '01'"), "5.799");
    DesfazTransacao(n.CnKalvane);
    EXPECT_EQ(StatusDe("004"), "-");
    EXPECT_EQ(Banco().Texto("Select PrecoVenda From Bombas Where CodBico = '01'"), "5.799");
}

// O tick so espelha quando visualizastatusbomba e "S" exato.
struct CasoVisualiza {
    const char* Nome;
    const char* Valor; // nullptr = NULL
    bool Espelha;
};

void PrintTo(const CasoVisualiza& c, std::ostream* os) {
    *os << c.Nome;
}

class EspelhoNoTick : public Status, public ::testing::WithParamInterface<CasoVisualiza> {};

TEST_P(EspelhoNoTick, SoComSMaiusculo) {
    const CasoVisualiza& c = GetParam();
    Prepara({c.Valor ? QString("UPDATE PARAPOSTO SET VISUALIZASTATUSBOMBA = '%1'").arg(c.Valor)
                     : QString("UPDATE PARAPOSTO SET VISUALIZASTATUSBOMBA = NULL")});
    TComunicador& n = Liga();
    Posto->IniciaDriver(n);
    Posto->Sim({"status", "1", "A"});
    n.LeConcentradorTimer();
    EXPECT_EQ(StatusDe("004"), c.Espelha ? "A" : "-");
    EXPECT_EQ(StatusDe("005"), c.Espelha ? "L" : "-");
    EXPECT_EQ(Ordem().isEmpty(), !c.Espelha);
}

INSTANTIATE_TEST_SUITE_P(Casos, EspelhoNoTick,
                         ::testing::Values(CasoVisualiza{"S", "S", true},
                                           CasoVisualiza{"SMinusculo", "s", false},
                                           CasoVisualiza{"N", "N", false}, CasoVisualiza{"Vazio", "", false},
                                           CasoVisualiza{"Nulo", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
