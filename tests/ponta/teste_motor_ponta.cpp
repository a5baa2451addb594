// O executavel frentix com a captura na thread dela: o fim pedido por sinal
// termina o processo em 5 s em qualquer ponto, e uma caixa da retomada do
// diario na partida, sem ninguem para responder, nao segura a leitura.
#include "tests/ponta/PostoExecutavel.h"
#include "capture/Diario.h"
#include "common/Banco.h"
#include "driver/Registros.h"
#include "tests/suporte/BancoTeste.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

namespace {

void Espera(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}

// ------------------------------------------------------------------ fim por sinal

struct CasoFim {
    const char* Nome;
    bool BibliotecaMinima; // a biblioteca minima no lugar da simulada
    bool NaoConfigurado;   // UsaConcentrador = 'N': a caixa fica aberta
    int VendasNoLogDoDia;  // depois do fim
};

void PrintTo(const CasoFim& c, std::ostream* os) {
    *os << c.Nome;
}

class FimPorSinal : public ::testing::TestWithParam<CasoFim> {};

TEST_P(FimPorSinal, TerminaEm5sComStatusZero) {
    const CasoFim& c = GetParam();
    PostoExecutavel posto;
    if (c.BibliotecaMinima) {
        QFile::remove(posto.Caminho("libduravantec.so"));
        ASSERT_TRUE(
            QFile::copy(BancoTeste::Bin("minima/libduravantec.so"), posto.Caminho("libduravantec.so")));
        BancoTeste::ExecutaSql(posto.Banco,
                               "Update ParaPosto Set visualizastatusbomba = 'N', AcertaDataConc = 'N'");
        qputenv("MINIMA_MARCA", posto.Caminho("minima-aberta").toLocal8Bit());
        qputenv("MINIMA_VENDAS", "3");
    }
    if (c.NaoConfigurado)
        BancoTeste::ExecutaSql(posto.Banco, "Update ParaPosto Set UsaConcentrador = 'N'");
    if (!c.BibliotecaMinima && !c.NaoConfigurado) {
        posto.Sim({"abastece", "004", "10"});
        posto.Inicia();
    } else {
        posto.Lanca();
    }
    if (c.BibliotecaMinima) {
        QDeadlineTimer prazo(30000);
        while (!QFile::exists(posto.Caminho("minima-aberta")) && !prazo.hasExpired())
            Espera(50);
        ASSERT_TRUE(QFile::exists(posto.Caminho("minima-aberta"))) << "a porta nao foi aberta";
    }
    // A caixa vem depois da leitura do ParaPosto: na maquina carregada, segundos depois.
    if (c.NaoConfigurado) {
        ASSERT_TRUE(
            posto.EsperaNaSaida(QStringLiteral("caixa aberta (1): O sistema não foi configurado"), 60000))
            << posto.SaidaDoPrograma().toStdString();
    }
    // Dois segundos com a janela de pe (ou a caixa aberta) e a captura rodando.
    Espera(2000);
    ASSERT_TRUE(posto.Rodando());
    QElapsedTimer fim;
    fim.start();
    posto.Sinal(SIGTERM);
    const bool terminou = posto.EsperaFim(5000);
    const qint64 ms = fim.elapsed();
    if (!terminou)
        posto.Mata();
    ASSERT_TRUE(terminou) << "o processo nao terminou em 5 s\n" << posto.SaidaDoPrograma().toStdString();
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
    if (c.NaoConfigurado) {
        EXPECT_TRUE(posto.SaidaDoPrograma().contains("caixa aberta (1): O sistema não foi configurado"))
            << posto.SaidaDoPrograma().toStdString();
    }
    EXPECT_EQ(posto.LinhasDoLog().size(), c.VendasNoLogDoDia) << posto.LinhasDoLog().join('\n').toStdString();
    EXPECT_TRUE(posto.LogErros().isEmpty()) << posto.LogErros().join('\n').toStdString();
    RecordProperty("FimMs", static_cast<int>(ms));
}

INSTANTIATE_TEST_SUITE_P(Casos, FimPorSinal,
                         ::testing::Values(CasoFim{"Simulador", false, false, 1},
                                           CasoFim{"BibliotecaMinima", true, false, 3},
                                           CasoFim{"CaixaDoNaoConfigurado", false, true, 0}),
                         [](const auto& i) { return std::string(i.param.Nome); });

// ------------------------------------------------------------------ caixa da retomada

template <std::size_t N> void Poe(TextoCurto<N>& campo, const QByteArray& texto) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(texto.size()), N);
    campo.Tamanho = static_cast<std::uint8_t>(n);
    std::memset(campo.Caracteres, 0, N);
    std::memcpy(campo.Caracteres, texto.constData(), n);
}

// Entrada aberta no diario do posto, como uma queda a deixaria.
void EntradaAberta(const PostoExecutavel& posto, const QByteArray& data, int numero) {
    FuelingRecord r;
    std::memset(&r, 0, sizeof r);
    r.Valido = 1;
    r.Litros = 11.0;
    r.PrecoLitro = 50000;
    r.Dinheiro = 550000;
    Poe(r.Canal, "44"); // bico 068
    Poe(r.DataAbast, data);
    Poe(r.HoraAbast, QTime::currentTime().addSecs(-120).toString("hh:mm:ss").toLatin1());
    r.NumeroAbast = numero;
    r.EncerranteAbast = 54321.0;
    TDiario diario(posto.Caminho(TDiario::NomeArquivo()));
    ASSERT_TRUE(diario.Prepara()) << diario.Erro().toStdString();
    TEntradaDiario e;
    e.Registro = QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
    diario.Acrescenta(e, QStringLiteral("preparada pelo teste"));
}

struct CasoRetomada {
    const char* Nome;
    const char* Data;     // da entrada aberta; vazio: hoje
    int Numero;           // da entrada aberta
    const char* Preparo;  // SQL da retaguarda antes da partida (vazio: nada)
    bool SeguraParaPosto; // a retaguarda segura ParaPosto por 15 s depois da partida
    int EntradaGravada;   // vezes que a venda da entrada fica no MvAbast
};

void PrintTo(const CasoRetomada& c, std::ostream* os) {
    *os << c.Nome;
}

class RetomadaNaPartida : public ::testing::TestWithParam<CasoRetomada> {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
    }
};

TEST_P(RetomadaNaPartida, VendasBoasGravadasSemNinguemResponderACaixa) {
    const CasoRetomada& c = GetParam();
    PostoExecutavel posto(true);
    TConexao retaguarda;
    posto.Conecta(retaguarda);
    if (QString(c.Preparo).size())
        retaguarda.ExecutaDireto(c.Preparo);
    const QByteArray data = QString(c.Data).isEmpty() ? QDate::currentDate().toString("dd/MM/yyyy").toLatin1()
                                                      : QByteArray(c.Data);
    EntradaAberta(posto, data, c.Numero);
    for (const char* bico : {"004", "005", "069"})
        posto.Sim({"abastece", bico, "8"});
    if (c.SeguraParaPosto) {
        IniciaTransacao(retaguarda);
        retaguarda.ExecutaDireto("Update ParaPosto Set SequenciaAbast = SequenciaAbast");
    }
    posto.Inicia();
    QElapsedTimer desde;
    desde.start();
    auto boas = [&] {
        TConexao cn;
        posto.Conecta(cn);
        return Inteiro(cn, QString("Select Count(*) From MvAbast Where Id <> %1").arg(c.Numero));
    };
    if (c.SeguraParaPosto) {
        // Com a cabeca da fila pendente nada novo e lido; o tick segue vivo.
        Espera(15000);
        EXPECT_EQ(boas(), 0);
        DesfazTransacao(retaguarda);
        desde.restart();
    }
    // O que se prova e que ninguem precisa responder a caixa; o tempo e do
    // benchmark (VendasBoasMs abaixo): folga para a maquina carregada.
    QDeadlineTimer prazo(30000);
    while (boas() < 3 && !prazo.hasExpired())
        Espera(100);
    const qint64 ms = desde.elapsed();
    EXPECT_EQ(boas(), 3) << "vendas boas gravadas em " << ms << " ms\n"
                         << posto.LogErros().join('\n').toStdString();
    EXPECT_EQ(posto.NaFila(), 0);
    QDeadlineTimer prazoEntrada(10000);
    while (Inteiro(retaguarda, QString("Select Count(*) From MvAbast Where Id = %1").arg(c.Numero)) <
               c.EntradaGravada &&
           !prazoEntrada.hasExpired())
        Espera(100);
    EXPECT_EQ(Inteiro(retaguarda, QString("Select Count(*) From MvAbast Where Id = %1").arg(c.Numero)),
              c.EntradaGravada);
    ASSERT_TRUE(posto.Termina(10000));
    // A caixa ficou aberta ate o fim: ninguem respondeu.
    EXPECT_TRUE(posto.SaidaDoPrograma().contains("frentix: caixa aberta (1)"))
        << posto.SaidaDoPrograma().toStdString();
    RecordProperty("VendasBoasMs", static_cast<int>(ms));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RetomadaNaPartida,
    ::testing::Values(CasoRetomada{"DataTrintaEUmDeFevereiro", "31/02/2026", 7001, "", false, 0},
                      CasoRetomada{"InsertRecusadoPeloBanco", "", 7002,
                                   "Alter Table MvAbast Add Constraint CK_TESTE_ID Check (Id <> 7002)", false,
                                   0},
                      CasoRetomada{"Venda9999ComParaPostoPreso", "", 9999, "", true, 1}),
    [](const auto& i) { return std::string(i.param.Nome); });

} // namespace

namespace {

// ------------------------------------------------------------------ biblioteca travada

// A leitura do concentrador fica presa: passado o limite do KalvaneECF.INI, uma
// linha com o ponto de entrada, o fim do processo (para o lancador subir de
// novo e reabrir a porta) e, na nova partida, a venda gravada uma vez.
TEST(BibliotecaTravada, EncerraDepoisDoLimiteENadaSePerde) {
    PostoExecutavel posto;
    QFile opcoes(posto.Caminho("KalvaneECF.INI"));
    ASSERT_TRUE(opcoes.open(QIODevice::WriteOnly | QIODevice::Truncate));
    opcoes.write("[POSTO]\r\nUSA_FID=N\r\nLIMITE_BIBLIOTECA_TRAVADA=4\r\n");
    opcoes.close();
    posto.Inicia();
    posto.Sim({"trava", "LeAbastecimento", "600"});
    posto.Sim({"abastece", "004", "12"});
    QElapsedTimer t;
    t.start();
    const bool terminou = posto.EsperaFim(20000);
    const qint64 ms = t.elapsed();
    if (!terminou)
        posto.Mata();
    ASSERT_TRUE(terminou) << "a biblioteca presa nao encerrou o processo\n"
                          << posto.SaidaDoPrograma().toStdString();
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 75); // nem 0 nem 1: o lancador sobe de novo
    const QStringList erros = posto.LogErros();
    int linhas = 0;
    for (const QString& l : erros)
        linhas +=
            l.contains("Biblioteca do concentrador travada: a chamada LeAbastecimento não voltou") ? 1 : 0;
    EXPECT_EQ(linhas, 1) << erros.join('\n').toStdString();
    EXPECT_EQ(posto.NaFila(), 1) << "a venda fica no concentrador";

    // A nova partida (a do lancador) le a venda e grava uma vez.
    posto.Inicia();
    QDeadlineTimer prazo(20000);
    while (posto.LinhasDoLog().size() < 1 && !prazo.hasExpired())
        Espera(100);
    ASSERT_TRUE(posto.Termina(10000));
    EXPECT_EQ(posto.LinhasDoLog().size(), 1) << posto.LinhasDoLog().join('\n').toStdString();
    EXPECT_EQ(posto.NaFila(), 0);
    RecordProperty("FimMs", static_cast<int>(ms));
}

} // namespace
