// O executavel frentix de verdade na partida: codigo de saida de quem o
// lancou e sinais de fim desde o primeiro momento (na espera de 7 s da
// conexao, com uma caixa da partida aberta). Na plataforma offscreen ninguem
// fecha as caixas: so o sinal encerra.
#include "tests/ponta/PostoExecutavel.h"
#include "common/Banco.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

void Executa(const PostoExecutavel& posto, const QString& sql) {
    TConexao cn;
    cn.DefineParam("Database", posto.CaminhoBanco);
    cn.DefineParam("User_Name", posto.Usuario);
    cn.DefineParam("Password", posto.Senha);
    cn.Conecta();
    TConsulta q(&cn);
    q.DefineSQL(sql);
    q.ExecSQL();
}

// Sinal durante a espera entre as tentativas de conexao: fim normal, sem
// pergunta, sem erro de partida, sem tocar no concentrador.
class SinalNaEspera : public ::testing::TestWithParam<int> {};

TEST_P(SinalNaEspera, TerminaNormalSemPerguntar) {
    PostoExecutavel posto;
    QFile::remove(posto.Banco);
    posto.Lanca();
    // O sinal vai na espera de 7 s, nunca dentro de uma tentativa (que na
    // maquina carregada passa de segundos): espera uma falhar.
    const QString falhou = QStringLiteral("aguardando o banco de dados (tentativa ");
    QDeadlineTimer prazo(60000);
    QString situacao;
    while (!(situacao = posto.Situacao().second).contains(falhou) && posto.Rodando() && !prazo.hasExpired())
        QThread::msleep(100);
    ASSERT_TRUE(posto.Rodando()) << posto.SaidaDoPrograma().toStdString();
    ASSERT_TRUE(situacao.contains(falhou)) << situacao.toStdString();
    posto.Sinal(GetParam());
    ASSERT_TRUE(posto.EsperaFim(10000)) << "o sinal nao terminou a partida";
    EXPECT_TRUE(posto.SaiuNormal()) << "morto pelo sinal";
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
    EXPECT_TRUE(posto.LogErros().isEmpty()) << posto.LogErros().join('\n').toStdString();
    EXPECT_EQ(posto.Chamadas("InicializaSerial"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sinais, SinalNaEspera, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
        return std::string(info.param == SIGTERM ? "TERM" : info.param == SIGINT ? "INT" : "HUP");
    });

// Caixa da partida aberta quando o sinal chega: a caixa fecha e o codigo de
// saida diz como a partida terminou.
struct CasoCaixa {
    const char* Nome;
    const char* Sql;
    int Codigo;
    const char* Log; // trecho da linha do log de erros; vazio: nenhuma linha
};

void PrintTo(const CasoCaixa& c, std::ostream* os) {
    *os << c.Nome;
}

class SinalNaCaixa : public ::testing::TestWithParam<CasoCaixa> {};

TEST_P(SinalNaCaixa, CodigoDeSaida) {
    const CasoCaixa& c = GetParam();
    PostoExecutavel posto;
    Executa(posto, c.Sql);
    posto.Lanca();
    // A caixa aparece depois da leitura do ParaPosto ou da porta recusada (na
    // maquina carregada, segundos depois); sem o sinal ela ficaria para sempre.
    ASSERT_TRUE(posto.EsperaNaSaida(QStringLiteral("caixa aberta (1):"), 60000))
        << posto.SaidaDoPrograma().toStdString();
    posto.Sinal(SIGTERM);
    ASSERT_TRUE(posto.EsperaFim(10000)) << "o sinal nao fechou a caixa da partida";
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), c.Codigo);
    const QStringList log = posto.LogErros();
    if (QString(c.Log).isEmpty()) {
        EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    } else {
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].contains(QString::fromUtf8(c.Log))) << log[0].toStdString();
    }
    EXPECT_NE(posto.Estado("concentrador", "porta_aberta"), "S");
}

INSTANTIATE_TEST_SUITE_P(Casos, SinalNaCaixa,
                         // Porta que nao abre agora espera (o concentrador pode subir
                         // depois); PortaConc sem digito e configuracao e termina.
                         ::testing::Values(CasoCaixa{
                             "FalhaNaPartidaSaiComErro", "Update ParaPosto Set PortaConc = 'COM'", 1,
                             "Erro na inicialização: '' não é um valor inteiro válido"}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// O "&Sair" (aqui o SIGTERM de um programa ja rodando) e fim normal.
TEST(PartidaPonta, FimDepoisDaPartidaEZero) {
    PostoExecutavel posto;
    posto.Inicia();
    ASSERT_TRUE(posto.Termina(20000));
    EXPECT_TRUE(posto.SaiuNormal());
    EXPECT_EQ(posto.CodigoDeSaida(), 0);
    EXPECT_EQ(posto.Estado("concentrador", "porta_aberta"), "N");
}

} // namespace
