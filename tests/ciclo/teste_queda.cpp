// Banco que cai e volta, espelho que insiste em falhar, ParaPosto que nao
// reabre, espelho que so grava o que mudou e a fila acumulada que esvazia
// depressa: o nucleo de verdade, com o motor embarcado e o simulador.
#include "tests/ciclo/ApoioCiclo.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace ApoioCiclo;

namespace {

int ConexaoDoNucleo(TMotorTeste& n) {
    TConsulta q(&n.Cn);
    q.DefineSQL("Select Current_Connection C From rdb$database");
    q.Abre();
    return q.FieldByName("C").AsInteger();
}

int LinhasCom(const QStringList& linhas, const QString& trecho) {
    int n = 0;
    for (const QString& l : linhas)
        n += l.contains(trecho) ? 1 : 0;
    return n;
}

// O espelho falha em todo tick: uma caixa so no episodio, e o operador que a
// fecha nao ganha outra no tick seguinte.
TEST_F(Ciclo, EspelhoQueFalhaSempreAbreUmaCaixaSo) {
    Prepara({"CREATE EXCEPTION E_STATUS 'bico 132 recusa status'",
             "CREATE TRIGGER TR_STATUS FOR BOMBAS BEFORE UPDATE AS BEGIN "
             "IF (NEW.CODCONCENTRADOR = '132') THEN EXCEPTION E_STATUS; END",
             "UPDATE PARAPOSTO SET VISUALIZASTATUSBOMBA = 'S'"});
    TMotorTeste& n = Liga();
    int abertas = 0, maximo = 0, total = 0, gravadosComCaixa = -1;
    // Uma caixa de verdade roda um laco de mensagens: os ticks seguem la dentro.
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        ++abertas;
        ++total;
        maximo = std::max(maximo, abertas);
        if (total == 1) {
            Abastece("069", "11");
            Espera([&] { return Abastecimentos() == 1; }, 15000);
            gravadosComCaixa = Abastecimentos();
        }
        QTest::qWait(2500);
        --abertas;
        return RespostaMsg::Ok;
    });
    ASSERT_TRUE(Espera([&] { return total >= 1 && abertas == 0; }, 30000)) << "caixas: " << total;
    // Com a caixa fechada, mais tres ticks falhando.
    const int ticks = Chamadas("LeStatus");
    ASSERT_TRUE(Espera([&] { return Chamadas("LeStatus") >= ticks + 3; }, 30000));
    QTest::qWait(100);
    Mensagem::DefineExibidor({});
    EXPECT_EQ(total, 1);
    EXPECT_EQ(maximo, 1) << "caixas empilhadas";
    EXPECT_EQ(gravadosComCaixa, 1) << "a captura parou com a caixa aberta";
    EXPECT_TRUE(n.LeConcentrador.isActive());
    EXPECT_EQ(LinhasCom(LogErros(), "Erro ao tentar gravar status do bico"), 1)
        << LogErros().join('\n').toStdString();
}

TEST_F(Ciclo, ParaPostoGuardaAUltimaLinhaQuandoAReleituraFalha) {
    Prepara({"UPDATE PARAPOSTO SET VISUALIZASTATUSBOMBA = 'S'"});
    TMotorTeste& n = Liga();
    n.LeConcentrador.stop();
    n.SequenciaAlterada = true;
    Banco().Executa(
        QStringLiteral("Delete From mon$attachments Where mon$attachment_id = %1").arg(ConexaoDoNucleo(n)));
    EXPECT_ANY_THROW(n.SequenciaAtual());
    EXPECT_EQ(n.ParaPosto.FieldByName("visualizastatusbomba").AsString(), "S");
    EXPECT_EQ(n.ParaPosto.FieldByName("SequenciaAbast").AsInteger(), 1);
}

TEST_F(Ciclo, QuedaDoBancoReconectaSozinhoEGravaAPendente) {
    TMotorTeste& n = Liga();
    n.LeConcentrador.stop(); // ticks a mao
    QSignalSpy painel(&n.Motor, &TMotorCaptura::StatusMudou);
    Abastece("004", "10");
    Tick();
    ASSERT_EQ(Abastecimentos(), 1);

    // Servidor fora: a conexao do nucleo cai e o arquivo some do caminho.
    Banco().Executa(
        QStringLiteral("Delete From mon$attachments Where mon$attachment_id = %1").arg(ConexaoDoNucleo(n)));
    Leit.reset(); // ninguem mais segura o arquivo aberto
    const QString banco = Posto->Banco;
    ASSERT_TRUE(QFile::rename(banco, banco + ".fora"));
    Abastece("068", "12");
    Tick();
    EXPECT_TRUE(n.Captura.TemPendente());
    EXPECT_TRUE(n.SemConexaoDesde.isValid());
    EXPECT_TRUE(n.StatusPainel0().startsWith("Sem conexão com o banco desde "))
        << n.StatusPainel0().toStdString();
    const int leituras = Chamadas("LeAbastecimento");
    Abastece("132", "13");
    for (int i = 0; i < 3; ++i)
        Tick();
    // Sem banco nada novo sai do concentrador.
    EXPECT_EQ(Chamadas("LeAbastecimento"), leituras);
    EXPECT_EQ(NaFila(), 1);

    ASSERT_TRUE(QFile::rename(banco + ".fora", banco));
    Tick(); // reconecta e grava a pendente
    Tick(); // e a seguinte
    EXPECT_FALSE(n.SemConexaoDesde.isValid());
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(Abastecimentos(), 3);
    EXPECT_TRUE(n.StatusPainel0().startsWith(TextoAnimacao)) << n.StatusPainel0().toStdString();
    const QStringList erros = LogErros();
    EXPECT_EQ(LinhasCom(erros, "Conexão com o banco de dados perdida"), 1) << erros.join('\n').toStdString();
    EXPECT_EQ(LinhasCom(erros, "Conexão com o banco de dados restabelecida depois de"), 1);
    // Uma caixa so: a da venda que ficou pendente.
    QCoreApplication::processEvents();
    EXPECT_LE(Mensagem::Historico().size(), 1);
}

TEST_F(Ciclo, EspelhoSoRegravaAsLetrasQueMudaram) {
    Prepara({"CREATE TABLE CONTA_UPD (CODCONCENTRADOR VARCHAR(3))",
             "CREATE TRIGGER TR_CONTA FOR BOMBAS AFTER UPDATE AS BEGIN "
             "INSERT INTO CONTA_UPD VALUES (NEW.CODCONCENTRADOR); END",
             "UPDATE PARAPOSTO SET VISUALIZASTATUSBOMBA = 'S'"});
    TMotorTeste& n = Liga();
    n.LeConcentrador.stop();
    auto updates = [&] { return Banco().Inteiro("Select Count(*) From CONTA_UPD"); };
    Tick();
    const int primeira = updates();
    EXPECT_EQ(primeira, 8); // todos os bicos do posto no primeiro tick
    Tick();
    Tick();
    EXPECT_EQ(updates(), primeira);
    Posto->Sim({"status", "1", "P"});
    Tick();
    EXPECT_EQ(updates(), primeira + 4); // so a posicao 1: 004, 068, 132 e 196
    EXPECT_EQ(StatusDe("132"), "P");
    // Depois de uma reconexao, tudo de novo.
    Banco().Executa(
        QStringLiteral("Delete From mon$attachments Where mon$attachment_id = %1").arg(ConexaoDoNucleo(n)));
    Tick(); // nada mudou: nada a gravar, ninguem percebe a queda
    EXPECT_FALSE(n.SemConexaoDesde.isValid());
    Posto->Sim({"status", "2", "P"});
    Tick(); // o espelho acha a conexao morta
    EXPECT_TRUE(n.SemConexaoDesde.isValid());
    Tick(); // reconecta e regrava tudo
    EXPECT_FALSE(n.SemConexaoDesde.isValid());
    EXPECT_EQ(updates(), primeira + 4 + 8);
    EXPECT_EQ(StatusDe("133"), "P");
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

struct CasoOrcamento {
    const char* Nome;
    int OrcamentoMs;
    int GravadosNoPrimeiroTick;
};

void PrintTo(const CasoOrcamento& c, std::ostream* os) {
    *os << c.Nome;
}

class FilaAcumulada : public Ciclo, public ::testing::WithParamInterface<CasoOrcamento> {};

TEST_P(FilaAcumulada, TickQueGravaLeOProximoEnquantoHaOrcamento) {
    TMotorTeste& n = Liga();
    n.LeConcentrador.stop();
    n.OrcamentoDoTickMs = GetParam().OrcamentoMs;
    const char* bicos[] = {"004", "005", "068", "069", "132"};
    for (const char* b : bicos)
        Abastece(b, "10");
    Tick();
    EXPECT_EQ(Abastecimentos(), GetParam().GravadosNoPrimeiroTick);
    while (NaFila() > 0)
        Tick();
    // A ordem e a da fila do concentrador.
    EXPECT_EQ(Banco().Texto("Select List(Id, ',') From (Select Id From MvAbast Order By Data, Hora, Id)"),
              "1,2,3,4,5");
    EXPECT_EQ(LogDoDia().size(), 5);
}

INSTANTIATE_TEST_SUITE_P(Casos, FilaAcumulada,
                         ::testing::Values(CasoOrcamento{"SemOrcamentoUmPorTick", 0, 1},
                                           CasoOrcamento{"OrcamentoFolgadoEsvaziaNumTick", 600000, 5}),
                         [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
