// Espelho das letras de status em Bombas.statusbico e mapa de canais.
#include "tests/captura/ApoioCaptura.h"
#include "capture/StatusBicos.h"
#include "common/Erro.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>
#include <future>
#include <thread>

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
    TMotorTeste& n = Liga();
    GravaStatusBicos(n.Cn, "L");
    EXPECT_EQ(Ordem(), QStringList({"004L", "068L", "132L", "196L"}));
    EXPECT_EQ(Alterados(), 4);
    EXPECT_FALSE(n.Cn.EmTransacao());
}

TEST_F(Status, LetraForaDoConjuntoPulaMasContaAPosicao) {
    TMotorTeste& n = Liga();
    GravaStatusBicos(n.Cn, "DP");
    EXPECT_EQ(StatusDe("004"), "-");
    EXPECT_EQ(Ordem(), QStringList({"005P", "069P", "133P", "197P"}));
}

TEST_F(Status, TextoVazioNaoGravaNada) {
    TMotorTeste& n = Liga();
    GravaStatusBicos(n.Cn, "");
    EXPECT_TRUE(Ordem().isEmpty());
    EXPECT_FALSE(n.Cn.EmTransacao());
}

// Pelo concentrador simulado: posicao 32 grava, 33 a 48 nao, bico sem codigo nunca.
TEST_F(Status, PosicoesDoConcentradorSimulado) {
    TMotorTeste& n = Liga();
    n.IniciaDriver();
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

// A chamada avulsa grava as posicoes seguintes a que falhou e so entao levanta.
TEST_F(Status, GravaStatusBicosLevantaDepoisDeGravarAsSeguintes) {
    Prepara({"CREATE EXCEPTION E_STATUS 'bico 072 recusa status'",
             "CREATE TRIGGER TR_STATUS FOR BOMBAS BEFORE UPDATE AS BEGIN "
             "IF (NEW.CODCONCENTRADOR = '072') THEN EXCEPTION E_STATUS; END"});
    TMotorTeste& n = Liga();
    try {
        GravaStatusBicos(n.Cn, "PCLLAE");
        FAIL() << "deveria levantar";
    } catch (const EFrentix& e) {
        EXPECT_TRUE(e.Mensagem.startsWith("Erro ao tentar gravar o status do bico"))
            << e.Mensagem.toStdString();
        const QString resto = e.Mensagem.mid(QString("Erro ao tentar gravar o status do bico").size());
        EXPECT_FALSE(resto.startsWith(' '));
        EXPECT_TRUE(resto.contains("bico 072 recusa status")) << resto.toStdString();
    }
    EXPECT_EQ(LogErros(), QStringList{"09/12/24 14:05:33 Erro ao tentar gravar status do bico 05"});
    EXPECT_FALSE(n.Cn.EmTransacao());
    EXPECT_EQ(StatusDe("004"), "P");
    EXPECT_EQ(StatusDe("197"), "C");
    EXPECT_EQ(StatusDe("072"), "-");
    EXPECT_EQ(StatusDe("009"), "E");
}

// Uma linha de Bombas que nao aceita a letra por varias passadas do tick: a
// retaguarda segura a linha (segunda conexao, update sem confirmar) ou um
// gatilho recusa a letra. O operador fecha cada caixa assim que ela abre.
struct CasoFalha {
    const char* Nome;
    bool Trava;         // retaguarda segura a linha; senao, o gatilho recusa
    const char* Codigo; // a linha que falha
    int Posicao;
    int PassadaDoAviso;    // passada em que saem a linha do log e a caixa
    int RegravadasPorTick; // as outras linhas da posicao que falha, regravadas a cada tick
};

void PrintTo(const CasoFalha& c, std::ostream* os) {
    *os << c.Nome;
}

class EspelhoComFalha : public Status, public ::testing::WithParamInterface<CasoFalha> {
protected:
    // Como o timer: o erro que escapa do tick vai ao relatorio geral, pela fila da janela.
    qint64 Tick(TMotorTeste& n) {
        QElapsedTimer t;
        t.start();
        try {
            n.LeConcentradorTimer();
        } catch (const std::exception& e) {
            emit n.Motor.RelatorioPedido(TextoDoErro(e));
        }
        const qint64 ms = t.elapsed();
        n.LeConcentrador.stop();
        QCoreApplication::processEvents();
        return ms;
    }
    int LinhasDeErro(int posicao) {
        const QString texto =
            QString("Erro ao tentar gravar status do bico %1").arg(posicao, 2, 10, QChar('0'));
        int r = 0;
        for (const QString& l : LogErros())
            r += l.endsWith(texto) ? 1 : 0;
        return r;
    }
};

TEST_P(EspelhoComFalha, SoALinhaQueFalhaVoltaEUmAvisoPorEpisodio) {
    const CasoFalha& c = GetParam();
    Prepara({"UPDATE PARAPOSTO SET VISUALIZASTATUSBOMBA = 'S'", "CREATE TABLE RECUSA (N INTEGER)",
             "INSERT INTO RECUSA VALUES (1)", "CREATE EXCEPTION E_STATUS 'bico recusa status'",
             QString("CREATE TRIGGER TR_STATUS FOR BOMBAS BEFORE UPDATE AS BEGIN "
                     "IF (NEW.CODCONCENTRADOR = '%1' AND EXISTS (SELECT 1 FROM RECUSA)) THEN "
                     "EXCEPTION E_STATUS; END")
                 .arg(c.Trava ? "nenhum" : c.Codigo)});
    TMotorTeste& n = Liga();
    n.IniciaDriver();
    n.LeConcentrador.stop();
    int caixas = 0;
    QString textoDaCaixa;
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        ++caixas;
        textoDaCaixa = p.Texto;
        return RespostaMsg::Ok;
    });
    LeitorBanco retaguarda(Posto->Banco);
    if (c.Trava) {
        IniciaTransacao(retaguarda.Cn);
        retaguarda.Executa(
            QString("Update Bombas Set PrecoVenda = PrecoVenda Where CodConcentrador = '%1'").arg(c.Codigo));
    }
    Posto->Sim({"status", "1", "P", "2", "C", "5", "A", "6", "E"});
    const QMap<QString, QString> esperado{{"004", "P"}, {"068", "P"}, {"132", "P"}, {"196", "P"},
                                          {"005", "C"}, {"069", "C"}, {"133", "C"}, {"197", "C"},
                                          {"072", "A"}, {"009", "E"}, {"035", "L"}, {"227", "L"}};
    int ordemAntes = 0;
    for (int passada = 1; passada <= 5; ++passada) {
        const int esgotadasAntes = n.Motor.Espelho.EsperasEsgotadas();
        const qint64 ms = Tick(n);
        // Uma espera de trava de 1 s por tick, nunca as repeticoes de antes
        // (5 x 1 s): contadas, nao cronometradas.
        EXPECT_EQ(n.Motor.Espelho.EsperasEsgotadas() - esgotadasAntes, c.Trava ? 1 : 0)
            << "passada " << passada << " (" << ms << " ms)";
        for (auto i = esperado.begin(); i != esperado.end(); ++i)
            EXPECT_EQ(StatusDe(i.key()), i.key() == c.Codigo ? "-" : i.value())
                << i.key().toStdString() << " na passada " << passada;
        const int ordem = Ordem().size();
        if (passada == 1)
            EXPECT_EQ(ordem, 13); // as 14 linhas de letra nova menos a que falhou
        else
            EXPECT_EQ(ordem - ordemAntes, c.RegravadasPorTick) << "passada " << passada;
        ordemAntes = ordem;
        const int avisos = passada >= c.PassadaDoAviso ? 1 : 0;
        EXPECT_EQ(LinhasDeErro(c.Posicao), avisos) << "passada " << passada << "\n"
                                                   << LogErros().join('\n').toStdString();
        EXPECT_EQ(LogErros().size(), avisos) << LogErros().join('\n').toStdString();
        EXPECT_EQ(caixas, avisos) << "passada " << passada << ": " << textoDaCaixa.toStdString();
        const TEspelhoStatus& espelho = n.Motor.Espelho;
        EXPECT_EQ(espelho.Falhas(), QList<int>{c.Posicao}) << "passada " << passada;
        EXPECT_TRUE(espelho.Confirmada(c.Posicao).isNull()) << "passada " << passada;
        EXPECT_EQ(espelho.Confirmada(6), QChar('E')) << "passada " << passada;
        EXPECT_EQ(espelho.EmFalha(), avisos == 1) << "passada " << passada;
    }
    EXPECT_TRUE(textoDaCaixa.startsWith("Erro ao tentar gravar o status do bico"))
        << textoDaCaixa.toStdString();
    EXPECT_TRUE(textoDaCaixa.contains(c.Trava ? "lock" : "bico recusa status")) << textoDaCaixa.toStdString();

    // A falha passa: o tick seguinte grava a linha, uma linha no log diz que voltou.
    if (c.Trava)
        DesfazTransacao(retaguarda.Cn);
    else
        retaguarda.Executa("DELETE FROM RECUSA");
    Tick(n);
    EXPECT_EQ(StatusDe(c.Codigo), esperado.value(c.Codigo));
    EXPECT_TRUE(n.Motor.Espelho.Falhas().isEmpty());
    EXPECT_FALSE(n.Motor.Espelho.EmFalha());
    EXPECT_EQ(n.Motor.Espelho.Confirmada(c.Posicao), esperado.value(c.Codigo).at(0));
    EXPECT_EQ(LogErros().size(), 2) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(LogErros().value(1).endsWith(
        QString("Status do bico %1 gravado de novo.").arg(c.Posicao, 2, 10, QChar('0'))))
        << LogErros().join('\n').toStdString();
    // Com tudo confirmado, nada mais e regravado.
    const int ordem = Ordem().size();
    Tick(n);
    EXPECT_EQ(Ordem().size(), ordem);
    EXPECT_EQ(caixas, 1);
    Mensagem::DefineExibidor({});
}

INSTANTIATE_TEST_SUITE_P(Casos, EspelhoComFalha,
                         ::testing::Values(CasoFalha{"TravaNaPosicao5", true, "072", 5, 3, 0},
                                           CasoFalha{"TravaNoSegundoBicoDaPosicao1", true, "068", 1, 3, 3},
                                           CasoFalha{"GatilhoNaPosicao5", false, "072", 5, 1, 0}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// A retaguarda confirma enquanto o espelho espera a trava: o Firebird devolve
// "update conflicts" antes do fim da espera, e a mesma passada grava a letra.
TEST_F(Status, RetaguardaQueConfirmaNaEsperaNaoAtrasaALetra) {
    TMotorTeste& n = Liga();
    n.IniciaDriver();
    Posto->Sim({"status", "5", "A", "6", "E"});
    std::promise<void> travou;
    std::thread retaguarda([&] {
        LeitorBanco cn(Posto->Banco);
        IniciaTransacao(cn.Cn);
        cn.Executa("Update Bombas Set PrecoVenda = 6.099 Where CodConcentrador = '072'");
        LeitorBanco monitor(Posto->Banco);
        travou.set_value();
        // Confirma quando o update do espelho ja espera a trava (visto pelo
        // monitoramento): 400 ms fixos podiam, na maquina carregada, passar do
        // fim da espera de 1 s. Sem ver a espera, confirma bem antes do fim dela.
        QDeadlineTimer prazo(700);
        while (!prazo.hasExpired() &&
               monitor.Texto("Select Count(*) From MON$STATEMENTS Where MON$STATE = 1 And "
                             "MON$ATTACHMENT_ID <> CURRENT_CONNECTION And "
                             "MON$SQL_TEXT Containing 'BOMBAS.statusbico'") == "0")
            QThread::msleep(5);
        ConfirmaTransacao(cn.Cn);
    });
    travou.get_future().wait();
    QString erro;
    try {
        n.AtualizaStatusBicos();
    } catch (const std::exception& e) {
        erro = TextoDoErro(e);
    }
    retaguarda.join();
    EXPECT_TRUE(erro.isEmpty()) << erro.toStdString();
    EXPECT_EQ(StatusDe("072"), "A");
    EXPECT_EQ(StatusDe("009"), "E");
    EXPECT_EQ(Banco().Texto("Select PrecoVenda From Bombas Where CodConcentrador = '072'"), "6.099");
    EXPECT_TRUE(LogErros().isEmpty()) << LogErros().join('\n').toStdString();
}

// Codigo de status sem letra: a posicao nao grava nada e as seguintes ficam nos seus bicos.
struct CasoSemLetra {
    const char* Nome;
    QStringList Status; // pares posicao/codigo para duravantec-sim status
    QMap<QString, QString> Esperado;
};

void PrintTo(const CasoSemLetra& c, std::ostream* os) {
    *os << c.Nome;
}

class EspelhoSemLetra : public Status, public ::testing::WithParamInterface<CasoSemLetra> {};

TEST_P(EspelhoSemLetra, AsLetrasFicamNasSuasPosicoes) {
    TMotorTeste& n = Liga();
    n.IniciaDriver();
    Posto->Sim(QStringList{"status"} + GetParam().Status);
    n.AtualizaStatusBicos();
    for (auto i = GetParam().Esperado.begin(); i != GetParam().Esperado.end(); ++i)
        EXPECT_EQ(StatusDe(i.key()), i.value()) << i.key().toStdString();
    // A letra que volta depois do codigo sem letra e gravada.
    Posto->Sim({"status", "1", "A", "5", "A"});
    n.AtualizaStatusBicos();
    EXPECT_EQ(StatusDe("068"), "A");
    EXPECT_EQ(StatusDe("072"), "A");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EspelhoSemLetra,
    ::testing::Values(CasoSemLetra{"Codigo9NaPosicao1",
                                   {"1", "9", "2", "C", "6", "E"},
                                   {{"004", "-"}, {"196", "-"}, {"005", "C"}, {"197", "C"}, {"009", "E"}}},
                      CasoSemLetra{"Codigos7E255NoMeio",
                                   {"1", "P", "2", "7", "5", "255", "6", "B"},
                                   {{"004", "P"}, {"005", "-"}, {"133", "-"}, {"072", "-"}, {"009", "B"}}}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Transacao de outro dono aberta: grava nela e nao confirma nada.
TEST_F(Status, TransacaoDeOutroDonoNaoEConfirmada) {
    TMotorTeste& n = Liga();
    IniciaTransacao(n.Cn);
    TConsulta preco(&n.Cn);
    preco.DefineSQL("Update Bombas Set PrecoVenda = 9.999 Where CodBico = '01'");
    preco.ExecSQL();
    GravaStatusBicos(n.Cn, "B");
    EXPECT_TRUE(n.Cn.EmTransacao());
    EXPECT_EQ(StatusDe("004"), "-");
    EXPECT_EQ(Banco().Texto("Select PrecoVenda From Bombas Where CodBico = '01'"), "5.799");
    DesfazTransacao(n.Cn);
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
    TMotorTeste& n = Liga();
    n.IniciaDriver();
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
