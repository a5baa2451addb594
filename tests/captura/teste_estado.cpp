// Situacao da captura lida sem janela, a partir de falhas de verdade: banco
// inalcancavel (conexao derrubada por fora), biblioteca falhando (falha
// injetada no simulador) com as linhas do silencio, venda pendente no diario
// (trava de outra conexao), diario sem escrita e leitura parada.
#include "tests/ciclo/ApoioCiclo.h"

#include "capture/Diario.h"
#include "common/Rotinas.h"

#include <QCoreApplication>
#include <QDir>

using namespace ApoioCiclo;

namespace {

class Estado : public Ciclo {
protected:
    void SetUp() override {
        Ciclo::SetUp();
        // O simulador data as vendas pelo relogio do computador: o de teste parte dele.
        Relogio::Fixa(QDateTime::currentDateTime());
    }
    void TearDown() override {
        Ciclo::TearDown();
        Relogio::Real();
        DefineEsperaTrava(EsperaOriginal);
    }
    TEstadoCaptura& E() { return Nucleo->Captura.Estado; }
    QStringList ErrosCom(const QString& trecho) const {
        QStringList r;
        for (const QString& l : LogErros())
            if (l.contains(trecho))
                r << l;
        return r;
    }
    // Derruba a conexao do nucleo por fora, como um servidor reiniciado.
    void DerrubaConexao() {
        TConsulta q(&Nucleo->Cn);
        q.DefineSQL("Select Current_Connection From rdb$database");
        q.Abre();
        const int id = q.FieldByName("Current_Connection").AsInteger();
        Banco().Executa(QStringLiteral("Delete From mon$attachments Where mon$attachment_id = %1").arg(id));
    }
    int EsperaOriginal = EsperaTravaAtual();
};

TEST_F(Estado, ParadaSemLeituraENormalComLeitura) {
    TMotorTeste& n = Liga();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Parada);
    EXPECT_EQ(E().TextoSituacao(), "Captura parada: leitura do concentrador não iniciada");
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal);
    EXPECT_EQ(E().TextoSituacao(), "Capturando normalmente");
    // Leitura segurada (passe de gravacao de um dialogo) por mais de 10 s.
    n.SeguraLeitura();
    const QString hora = HoraParaTexto(Relogio::Agora().time());
    Relogio::Avanca(10001);
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Parada);
    EXPECT_EQ(E().TextoSituacao(), "Captura parada: nenhuma leitura desde " + hora);
    n.LiberaLeitura();
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal);
}

TEST_F(Estado, DicaComUltimoAbastecimentoEContagemDeHoje) {
    const QString hoje = Relogio::Hoje().toString("yyyy-MM-dd");
    const QString ontem = Relogio::Hoje().addDays(-1).toString("yyyy-MM-dd");
    Prepara(
        {QString("Insert Into MvAbast (Data, Hora, CodBico, Id, Sequencia) Values ('%1', '00:00:01', '01', "
                 "1, 1)")
             .arg(hoje),
         QString("Insert Into MvAbast (Data, Hora, CodBico, Id, Sequencia) Values ('%1', '00:00:02', '02', "
                 "2, 1)")
             .arg(hoje),
         QString("Insert Into MvAbast (Data, Hora, CodBico, Id, Sequencia) Values ('%1', '23:00:00', '01', "
                 "3, 1)")
             .arg(ontem)});
    Liga();
    Tick();
    EXPECT_EQ(E().Dica(), "Capturando normalmente\nÚltimo abastecimento: " + DataParaTexto(Relogio::Hoje()) +
                              " 00:00:02\nAbastecimentos hoje: 2");
    Abastece("004", "10");
    Tick();
    ASSERT_EQ(Abastecimentos(), 4);
    const QString hora = Banco().Texto("Select Hora From MvAbast Where Id = 1 And Litragem = 10");
    EXPECT_EQ(E().ContagemHoje(), 3);
    EXPECT_EQ(E().UltimaVenda(), DataParaTexto(Relogio::Hoje()) + " " + hora);
    EXPECT_TRUE(E().Dica().endsWith("Abastecimentos hoje: 3"));
}

// Banco inalcancavel com uma venda chegando: a venda fica pendente e o estado
// diz as duas coisas; com a conexao refeita, tudo volta ao normal.
TEST_F(Estado, ProblemaComBancoInalcancavelEVendaPendente) {
    TMotorTeste& n = Liga();
    Tick();
    ASSERT_EQ(E().Situacao(), SituacaoCaptura::Normal);
    DerrubaConexao();
    Abastece("004", "10");
    Tick();
    EXPECT_TRUE(n.Captura.TemPendente());
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Problema);
    EXPECT_EQ(E().TextoSituacao(),
              "Problema: sem conexão com o banco de dados; 1 abastecimento pendente no diário");
    // Conexao refeita: a venda pendente entra e o estado volta.
    n.Cn.Desconecta();
    n.Cn.Conecta();
    Relogio::Avanca(1000);
    Tick();
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal) << E().TextoSituacao().toStdString();
}

// Sem venda nenhuma, a consulta minima de tempos em tempos ve o banco caido.
TEST_F(Estado, ProblemaComBancoInalcancavelSemVenda) {
    Liga();
    Tick();
    DerrubaConexao();
    Relogio::Avanca(1000);
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal); // ainda nao consultou
    Relogio::Avanca(30000);
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Problema);
    EXPECT_EQ(E().TextoSituacao(), "Problema: sem conexão com o banco de dados");
    EXPECT_TRUE(E().SemBanco());
}

// Outra conexao segura a linha do ParaPosto: a venda 9999 nao avanca a
// sequencia, espera a trava e fica pendente; o banco responde.
TEST_F(Estado, ProblemaComVendaPendenteNoDiario) {
    DefineEsperaTrava(1);
    TMotorTeste& n = Liga();
    Tick();
    Banco().Cn.IniciaTransacaoBruta();
    Banco().Executa("Update ParaPosto Set SequenciaAbast = SequenciaAbast");
    Posto->Sim({"cru", "--canal", "04", "--litros", "10", "--numero", "9999"});
    Relogio::Avanca(1000);
    Tick();
    EXPECT_TRUE(n.Captura.TemPendente());
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Problema);
    EXPECT_EQ(E().TextoSituacao(), "Problema: 1 abastecimento pendente no diário");
    Banco().Cn.DesfazBruta();
    Relogio::Avanca(1000);
    Tick();
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal);
}

// A biblioteca falha em toda chamada: 30 s depois da primeira falha uma linha
// so e o estado em problema; na volta, uma linha com o tempo de silencio.
TEST_F(Estado, SilencioDoConcentrador) {
    Liga();
    Tick();
    Posto->Sim({"falha", "LeAbastecimento", "1000"});
    const QString inicio = HoraParaTexto(Relogio::Agora().addSecs(1).time());
    for (int segundo = 1; segundo <= 45; ++segundo) {
        Relogio::Avanca(1000);
        Tick();
        const bool silencio = segundo - 1 >= 30; // primeira falha no segundo 1
        EXPECT_EQ(E().Situacao(), silencio ? SituacaoCaptura::Problema : SituacaoCaptura::Normal)
            << "segundo " << segundo;
        ASSERT_EQ(ErrosCom("Concentrador sem resposta").size(), silencio ? 1 : 0) << "segundo " << segundo;
    }
    const QStringList linha = ErrosCom("Concentrador sem resposta");
    EXPECT_EQ(MensagemDaLinhaDeErro(linha[0]),
              "Concentrador sem resposta há 30 s: as chamadas falham desde " + inicio +
                  ". Último erro: Falha simulada no concentrador em LeAbastecimento");
    EXPECT_EQ(E().TextoSituacao(), "Problema: concentrador sem resposta desde " + inicio);
    // As linhas de cada tick sao as do projeto; as do silencio nao se repetem.
    EXPECT_EQ(ErrosCom("Erro ao ler abastecimento").size(), 45);

    Posto->Sim({"falha", "LeAbastecimento", "0"});
    Relogio::Avanca(1000);
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal);
    const QStringList volta = ErrosCom("Concentrador respondeu de novo");
    ASSERT_EQ(volta.size(), 1);
    EXPECT_EQ(MensagemDaLinhaDeErro(volta[0]),
              "Concentrador respondeu de novo depois de 45 s sem resposta (desde " + inicio + ").");
    Relogio::Avanca(1000);
    Tick();
    EXPECT_EQ(ErrosCom("Concentrador respondeu de novo").size(), 1);
    EXPECT_EQ(ErrosCom("Concentrador sem resposta").size(), 1);
}

// Falhas curtas (menos de 30 s seguidos) nao geram linha de silencio.
TEST_F(Estado, FalhasCurtasNaoSaoSilencio) {
    Liga();
    Tick();
    for (int rodada = 0; rodada < 3; ++rodada) {
        Posto->Sim({"falha", "LeAbastecimento", "20"});
        for (int i = 0; i < 21; ++i) {
            Relogio::Avanca(1000);
            Tick();
        }
    }
    EXPECT_TRUE(ErrosCom("Concentrador sem resposta").isEmpty());
    EXPECT_TRUE(ErrosCom("Concentrador respondeu").isEmpty());
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal);
}

TEST_F(Estado, ParadaComDiarioSemEscrita) {
    Liga();
    // Uma pasta no lugar do arquivo do diario: nada pode ser lido com seguranca.
    ASSERT_TRUE(QDir(Posto->Pasta.path()).mkdir(TDiario::NomeArquivo()));
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Parada);
    EXPECT_EQ(E().TextoSituacao(), "Captura parada: o diário de abastecimentos não pode ser gravado");
    ASSERT_TRUE(QDir(Posto->Pasta.path()).rmdir(TDiario::NomeArquivo()));
    Relogio::Avanca(1000);
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal);
}

// Venda sem encerrante entre duas com diferenca, tiradas no simulador: o
// despejo sem venda aparece na venda seguinte do bico.
TEST_F(Estado, DespejoSemVendaDoSimuladorViraDiferenca) {
    Liga();
    Abastece("004", "10");
    Tick();
    Posto->Sim({"avulso", "004", "2.5"});
    Abastece("004", "10");
    Relogio::Avanca(1000);
    Tick();
    ASSERT_EQ(Abastecimentos(), 2);
    const QStringList l = ErrosCom("Diferença de encerrante no bico 01");
    ASSERT_EQ(l.size(), 1) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(
        l[0].contains("2.500 litros sem venda. Final da venda anterior: 10010.000; inicial desta venda: "
                      "10012.500"))
        << l[0].toStdString();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Problema);
}

} // namespace

namespace {

// Guarda do relogio na partida: com AcertaDataConc = S o concentrador so e
// acertado se o relogio do computador nao esta antes da venda mais nova.
struct CasoRelogio {
    const char* Nome;
    int VendaSegundos; // a venda mais nova, em segundos depois de agora
    bool Acerta;
};

void PrintTo(const CasoRelogio& c, std::ostream* os) {
    *os << c.Nome;
}

class GuardaDoRelogio : public Estado, public ::testing::WithParamInterface<CasoRelogio> {};

TEST_P(GuardaDoRelogio, AcertaSoSeOComputadorNaoEstaAtrasado) {
    const CasoRelogio& c = GetParam();
    const QDateTime venda = Relogio::Agora().addSecs(c.VendaSegundos);
    Banco().Executa("Update ParaPosto Set AcertaDataConc = 'S'");
    // Uma venda velha (ontem) e a mais nova do caso: a guarda olha a mais nova.
    Banco().Executa(
        QString("Insert Into MvAbast (Data, Hora, CodBico, Id, Sequencia) Values ('%1', '%2', "
                "'004', 7000, 1)")
            .arg(venda.addDays(-1).date().toString("yyyy-MM-dd"), venda.time().toString("HH:mm:ss")));
    Banco().Executa(QString("Insert Into MvAbast (Data, Hora, CodBico, Id, Sequencia) Values ('%1', '%2', "
                            "'005', 7001, 2)")
                        .arg(venda.date().toString("yyyy-MM-dd"), venda.time().toString("HH:mm:ss")));
    const int antes = Posto->Sim({"valor", "chamadas", "SetClock"}).trimmed().toInt();
    Liga();
    Tick();
    EXPECT_EQ(Posto->Sim({"valor", "chamadas", "SetClock"}).trimmed().toInt() - antes, c.Acerta ? 1 : 0);
    const QStringList linhas = ErrosCom("Relógio do concentrador não acertado na partida");
    ASSERT_EQ(linhas.size(), c.Acerta ? 0 : 1) << LogErros().join('\n').toStdString();
    if (c.Acerta) {
        EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal) << E().TextoSituacao().toStdString();
        return;
    }
    const QString formato = "dd/MM/yyyy HH:mm:ss";
    EXPECT_EQ(MensagemDaLinhaDeErro(linhas[0]),
              "Relógio do concentrador não acertado na partida: o relógio do computador (" +
                  Relogio::Agora().toString(formato) + ") está antes da venda mais nova do MvAbast (" +
                  venda.toString(formato) + ").");
    EXPECT_EQ(E().TextoSituacao(), "Problema: relógio do computador atrasado");
    // O NTP acerta o computador: o problema passa sozinho.
    Relogio::Avanca(static_cast<qint64>(c.VendaSegundos + 1) * 1000);
    Tick();
    EXPECT_EQ(E().Situacao(), SituacaoCaptura::Normal) << E().TextoSituacao().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Casos, GuardaDoRelogio,
                         ::testing::Values(CasoRelogio{"ComputadorDepoisDaVenda", -60, true},
                                           CasoRelogio{"ComputadorNaHoraDaVenda", 0, true},
                                           CasoRelogio{"ComputadorAntesDaVenda", 3600, false}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// A chamada de status falha em 20 ticks seguidos: uma linha no comeco do
// episodio e uma no fim, nao uma por tick; uma caixa so.
TEST_F(Estado, StatusQueFalhaVinteTicksDaDuasLinhas) {
    Banco().Executa("Update ParaPosto Set VisualizaStatusBomba = 'S'");
    Liga();
    Tick();
    Posto->Sim({"falha", "LeStatus", "20"});
    int caixas = 0;
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        caixas += p.RelatorioGeral ? 1 : 0;
        return RespostaMsg::Ok;
    });
    for (int i = 0; i < 25; ++i) {
        Relogio::Avanca(1000);
        Tick();
        QCoreApplication::processEvents();
    }
    Mensagem::DefineExibidor({});
    const QStringList inicio = ErrosCom("Erro no status dos bicos");
    const QStringList fim = ErrosCom("Status dos bicos gravado de novo");
    ASSERT_EQ(inicio.size(), 1) << LogErros().join('\n').toStdString();
    ASSERT_EQ(fim.size(), 1) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(inicio[0].contains("Falha simulada no concentrador em LeStatus")) << inicio[0].toStdString();
    EXPECT_EQ(MensagemDaLinhaDeErro(fim[0]),
              "Status dos bicos gravado de novo depois de 20 falha(s) em 20 s.");
    EXPECT_EQ(caixas, 1);
    EXPECT_EQ(Posto->Sim({"valor", "chamadas", "LeStatus"}).trimmed().toInt(), 26);
}

} // namespace

namespace {

// Resumo dos ticks de um minuto: percentil pela posicao sobre os ticks ordenados.
struct CasoTicks {
    const char* Nome;
    std::vector<qint64> Ns;
    int Ticks;
    double P50, P99, Max;
};

void PrintTo(const CasoTicks& c, std::ostream* os) {
    *os << c.Nome;
}

std::vector<qint64> DeUmACem() {
    std::vector<qint64> v;
    // Fora de ordem de proposito: 100 ms, 99 ms, ..., 1 ms.
    for (int i = 100; i >= 1; --i)
        v.push_back(qint64(i) * 1000000);
    return v;
}

class ResumoDosTicks : public ::testing::TestWithParam<CasoTicks> {};

TEST_P(ResumoDosTicks, PercentisPelaPosicao) {
    const CasoTicks& c = GetParam();
    const TEstadoCaptura::TicksDoMinuto r = TMotorCaptura::ResumoDosTicks(c.Ns);
    EXPECT_EQ(r.Ticks, c.Ticks);
    EXPECT_DOUBLE_EQ(r.P50Ms, c.P50);
    EXPECT_DOUBLE_EQ(r.P99Ms, c.P99);
    EXPECT_DOUBLE_EQ(r.MaxMs, c.Max);
}

INSTANTIATE_TEST_SUITE_P(Casos, ResumoDosTicks,
                         ::testing::Values(CasoTicks{"Vazio", {}, 0, 0, 0, 0},
                                           CasoTicks{"UmSo", {2500000}, 1, 2.5, 2.5, 2.5},
                                           // Um tick lento em 60: aparece so no maximo e no p99.
                                           CasoTicks{"UmLentoEmSessenta",
                                                     [] {
                                                         std::vector<qint64> v(59, 1000000);
                                                         v.push_back(900000000);
                                                         return v;
                                                     }(),
                                                     60, 1, 900, 900},
                                           CasoTicks{"CemDesordenados", DeUmACem(), 100, 50, 99, 100}),
                         [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
