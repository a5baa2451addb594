// "frentix-posto situacao" como o monitoramento o chama: o lancador do pacote
// roda o executavel de verdade, numa pasta de programa temporaria, sobre o
// arquivo de situacao gravado a partir do estado da captura. Uma linha por
// situacao: o codigo de saida, a primeira linha e o mesmo em JSON.
#include "capture/EstadoCaptura.h"
#include "capture/Saude.h"
#include "common/Relogio.h"
#include "tests/suporte/BancoTeste.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Caso {
    const char* Nome;
    std::function<void(TEstadoCaptura&)> Prepara;
    int Pendentes;
    int IdadeS; // quanto tempo antes de agora o arquivo foi gravado
    bool Grava; // false: sem arquivo
    int Codigo;
    const char* Linha; // {PASTA}: a pasta do programa; {GRAVADO}: hora da gravacao
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.Nome;
}

// A venda de hoje as 14:02:11 e 153 no dia, como a partida le do banco.
void Vendas(TEstadoCaptura& e) {
    e.Leitura();
    e.Resumo(153, Relogio::Hoje(), QStringLiteral("14:02:11"));
}

const Caso Casos[] = {
    {"Normal", Vendas, 0, 0, true, 0,
     "FRENTIX OK - captura normal, última venda 14:02:11, 153 hoje | vendas=153 pendentes=0"},
    // Os ticks do ultimo minuto vao ao JSON; a linha nao muda.
    {"NormalComTicks",
     [](TEstadoCaptura& e) {
         Vendas(e);
         e.Ticks({61, 0.4567, 3.2104, 12.5});
     },
     0, 0, true, 0, "FRENTIX OK - captura normal, última venda 14:02:11, 153 hoje | vendas=153 pendentes=0"},
    {"NormalSemVenda", [](TEstadoCaptura& e) { e.Leitura(); }, 0, 5, true, 0,
     "FRENTIX OK - captura normal, nenhuma venda, 0 hoje | vendas=0 pendentes=0"},
    {"ProblemaSemBanco",
     [](TEstadoCaptura& e) {
         Vendas(e);
         e.Banco(false);
     },
     0, 0, true, 1,
     "FRENTIX WARNING - problema: sem conexão com o banco de dados, última venda 14:02:11, 153 hoje | "
     "vendas=153 pendentes=0"},
    {"ProblemaPendentes",
     [](TEstadoCaptura& e) {
         Vendas(e);
         e.Diario(true, 2);
     },
     2, 0, true, 1,
     "FRENTIX WARNING - problema: 2 abastecimentos pendentes no diário, última venda 14:02:11, 153 hoje | "
     "vendas=153 pendentes=2"},
    {"ParadaSemLeitura", [](TEstadoCaptura&) {}, 0, 0, true, 2,
     "FRENTIX CRITICAL - captura parada: leitura do concentrador não iniciada, nenhuma venda, 0 hoje | "
     "vendas=0 pendentes=0"},
    {"ParadaDiario",
     [](TEstadoCaptura& e) {
         Vendas(e);
         e.Diario(false, 1);
     },
     1, 0, true, 2,
     "FRENTIX CRITICAL - captura parada: o diário de abastecimentos não pode ser gravado, última venda "
     "14:02:11, 153 hoje | vendas=153 pendentes=1"},
    // Normal quando foi gravado, mas ninguem regrava ha dois minutos.
    {"Velho", Vendas, 0, 120, true, 2,
     "FRENTIX CRITICAL - o Frentix não está rodando (situação de {GRAVADO}, há N s), última venda 14:02:11, "
     "153 hoje | vendas=153 pendentes=0"},
    {"SemArquivo", Vendas, 0, 0, false, 3,
     "FRENTIX UNKNOWN - sem o arquivo de situação {PASTA}/SituacaoFrentix.json: o Frentix nunca rodou aqui"},
};

struct Saida {
    int Codigo = -1;
    QString Linha;
};

Saida Roda(const QString& programa, const QStringList& argumentos) {
    QProcess p;
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    // Sem tela: o monitoramento roda como servico.
    amb.remove(QStringLiteral("DISPLAY"));
    amb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("inexistente"));
    p.setProcessEnvironment(amb);
    p.start(QStringLiteral("sh"),
            QStringList{BancoTeste::Fonte(QStringLiteral("pacotes/frentix-posto")),
                        QStringLiteral("situacao"), QStringLiteral("--programa"), programa} +
                argumentos);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    const QStringList linhas = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    return {p.exitCode(), linhas.value(0)};
}

// Tira a idade do arquivo ("há N s)") da linha e a devolve em *idade (-1 sem idade).
QString SemIdade(QString linha, int* idade) {
    static const QRegularExpression re(QStringLiteral("há (\\d+) s\\)"));
    const QRegularExpressionMatch m = re.match(linha);
    *idade = m.hasMatch() ? m.captured(1).toInt() : -1;
    return linha.replace(re, QStringLiteral("há N s)"));
}

class Situacao : public ::testing::TestWithParam<Caso> {};

// "153 hoje" so vale no dia em que o caso foi preparado: perto da meia-noite
// espera o dia virar antes de preparar, para as duas chamadas caberem no mesmo dia.
void LongeDaMeiaNoite() {
    const QTime agora = QTime::currentTime();
    if (agora >= QTime(23, 59, 0))
        QThread::msleep(static_cast<unsigned long>(agora.msecsTo(QTime(23, 59, 59, 999)) + 1000));
}

TEST_P(Situacao, CodigoEPrimeiraLinha) {
    const Caso& c = GetParam();
    LongeDaMeiaNoite();
    QTemporaryDir programa;
    ASSERT_TRUE(programa.isValid());
    // O programa acha o arquivo na pasta dele, como em /opt/frentix.
    ASSERT_TRUE(QFile::copy(BancoTeste::Bin(QStringLiteral("frentix")),
                            programa.filePath(QStringLiteral("frentix"))));

    TEstadoCaptura estado;
    estado.LogErro = [](const QString&) {};
    c.Prepara(estado);
    const QDateTime gravado = QDateTime::currentDateTime().addSecs(-c.IdadeS);
    const QString arquivo = programa.filePath(QLatin1String(NomeArquivoSaude));
    if (c.Grava) {
        ASSERT_TRUE(GravaSaude(arquivo, estado, c.Pendentes, gravado));
    }

    QString esperada = QString::fromUtf8(c.Linha);
    esperada.replace(QStringLiteral("{PASTA}"), programa.path());
    esperada.replace(QStringLiteral("{GRAVADO}"), gravado.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));

    const Saida texto = Roda(programa.path(), {});
    EXPECT_EQ(texto.Codigo, c.Codigo);
    // A idade do arquivo anda enquanto o teste roda, e pode virar o segundo
    // entre as duas chamadas: so ela muda na linha, e sai das duas antes de comparar.
    int idadeTexto = -1;
    const QString linha = SemIdade(texto.Linha, &idadeTexto);
    if (idadeTexto >= 0) {
        EXPECT_GE(idadeTexto, c.IdadeS);
        EXPECT_LE(idadeTexto, c.IdadeS + 30);
    }
    EXPECT_EQ(linha, esperada);

    const Saida json = Roda(programa.path(), {QStringLiteral("--json")});
    EXPECT_EQ(json.Codigo, c.Codigo);
    const QJsonObject o = QJsonDocument::fromJson(json.Linha.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("codigo")).toInt(-1), c.Codigo);
    int idadeJson = -1;
    EXPECT_EQ(SemIdade(o.value(QStringLiteral("texto")).toString(), &idadeJson), linha);
    EXPECT_EQ(idadeJson >= 0, idadeTexto >= 0);
    if (c.Grava) {
        EXPECT_EQ(o.value(QStringLiteral("pendentes")).toInt(-1), c.Pendentes);
        EXPECT_EQ(o.value(QStringLiteral("pid")).toInteger(), QCoreApplication::applicationPid());
        // Sem minuto fechado, nenhum campo de tick (nao um zero falso).
        const TEstadoCaptura::TicksDoMinuto t = estado.Ticks();
        EXPECT_EQ(o.value(QStringLiteral("ticks_ultimo_minuto")).toInt(-1), t.Ticks > 0 ? t.Ticks : -1);
        EXPECT_EQ(o.value(QStringLiteral("tick_p50_ms")).toDouble(-1), t.Ticks > 0 ? 0.457 : -1);
        EXPECT_EQ(o.value(QStringLiteral("tick_p99_ms")).toDouble(-1), t.Ticks > 0 ? 3.21 : -1);
        EXPECT_EQ(o.value(QStringLiteral("tick_max_ms")).toDouble(-1), t.Ticks > 0 ? 12.5 : -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Tabela, Situacao, ::testing::ValuesIn(Casos),
                         [](const auto& info) { return std::string(info.param.Nome); });

// A troca e atomica: nenhum temporario fica na pasta, e um arquivo que nao se
// le como situacao da "desconhecido", nunca uma situacao inventada.
TEST(Situacao, ArquivoIlegivelEDesconhecido) {
    QTemporaryDir programa;
    ASSERT_TRUE(programa.isValid());
    ASSERT_TRUE(QFile::copy(BancoTeste::Bin(QStringLiteral("frentix")),
                            programa.filePath(QStringLiteral("frentix"))));
    TEstadoCaptura estado;
    estado.LogErro = [](const QString&) {};
    estado.Leitura();
    const QString arquivo = programa.filePath(QLatin1String(NomeArquivoSaude));
    ASSERT_TRUE(GravaSaude(arquivo, estado, 0, QDateTime::currentDateTime()));
    EXPECT_EQ(QDir(programa.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("SituacaoFrentix.json"), QStringLiteral("frentix")}));
    EXPECT_EQ(Roda(programa.path(), {}).Codigo, 0);

    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"situacao\": \"Nor");
    f.close();
    const Saida s = Roda(programa.path(), {});
    EXPECT_EQ(s.Codigo, 3);
    EXPECT_EQ(s.Linha, QStringLiteral("FRENTIX UNKNOWN - arquivo de situação %1 ilegível").arg(arquivo));
}

// Na pasta sticky do programa o arquivo de outro usuario do grupo nao se
// troca: a janela gravou, agora o servico (outro usuario) grava por cima.
TEST(Situacao, RegravaOArquivoDeOutroUsuarioNaPastaSticky) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "precisa de root para gravar como outro usuario";
    QTemporaryDir programa;
    ASSERT_TRUE(programa.isValid());
    ASSERT_TRUE(QFile::copy(BancoTeste::Bin(QStringLiteral("frentix")),
                            programa.filePath(QStringLiteral("frentix"))));
    const QString arquivo = programa.filePath(QLatin1String(NomeArquivoSaude));
    // O antigo, maior que o novo: o que sobra dele nao pode aparecer.
    TEstadoCaptura antigo;
    antigo.LogErro = [](const QString&) {};
    antigo.Partida(QString(600, QLatin1Char('x')));
    ASSERT_TRUE(GravaSaude(arquivo, antigo, 7, QDateTime::currentDateTime().addSecs(-3600)));
    ASSERT_EQ(::chmod(QFile::encodeName(arquivo).constData(), 0664), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(programa.path()).constData(), 01777), 0);
    const qint64 tamanhoAntigo = QFileInfo(arquivo).size();

    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        // Outro usuario, do mesmo grupo do arquivo (o de root aqui).
        if (::setgid(0) != 0 || ::setuid(65534) != 0)
            ::_exit(90);
        TEstadoCaptura estado;
        estado.LogErro = [](const QString&) {};
        estado.Leitura();
        ::_exit(GravaSaude(arquivo, estado, 0, QDateTime::currentDateTime()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(filho, &status, 0), filho);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(QFileInfo(arquivo).ownerId(), 0u);
    EXPECT_EQ(QFileInfo(arquivo).size(), tamanhoAntigo);
    EXPECT_EQ(QDir(programa.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("SituacaoFrentix.json"), QStringLiteral("frentix")}));
    const Saida s = Roda(programa.path(), {});
    EXPECT_EQ(s.Codigo, 0) << s.Linha.toStdString();
    EXPECT_TRUE(s.Linha.contains(QStringLiteral("pendentes=0"))) << s.Linha.toStdString();
}

// A cada passo da captura: grava o que mudou na hora e, sem mudanca, so a
// cada intervalo (cada troca vai ao disco).
TEST(Situacao, RegravaQuandoMudaOuACadaIntervalo) {
    QTemporaryDir programa;
    ASSERT_TRUE(programa.isValid());
    const QString arquivo = programa.filePath(QLatin1String(NomeArquivoSaude));
    const auto Gravado = [&] {
        QFile f(arquivo);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("gravado_em")).toString();
    };
    TEstadoCaptura estado;
    estado.LogErro = [](const QString&) {};
    estado.Leitura();
    const QDateTime t0 = QDateTime::currentDateTime();
    const auto Iso = [](const QDateTime& t) {
        return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
    };

    struct Passo {
        int Segundos;
        std::function<void()> Muda;
        int GravadoEm; // segundos depois de t0 que o arquivo diz
    };
    const Passo passos[] = {
        {0, [] {}, 0},
        {1, [] {}, 0},                           // nada mudou
        {2, [&] { estado.Diario(true, 1); }, 2}, // pendente: na hora
        {6, [] {}, 2},                           // ainda dentro do intervalo
        {7, [] {}, 7},                           // intervalo vencido
        {8, [&] { estado.Banco(false); }, 8},    // problema: na hora
    };
    for (const Passo& p : passos) {
        p.Muda();
        ASSERT_TRUE(GravaSaude(arquivo, estado, estado.Pendentes(), t0.addSecs(p.Segundos)));
        EXPECT_EQ(Gravado(), Iso(t0.addSecs(p.GravadoEm))) << "passo de " << p.Segundos << " s";
    }
    // Apagado por fora: volta no proximo intervalo.
    QFile::remove(arquivo);
    ASSERT_TRUE(GravaSaude(arquivo, estado, estado.Pendentes(), t0.addSecs(13)));
    EXPECT_EQ(Gravado(), Iso(t0.addSecs(13)));
}

} // namespace
