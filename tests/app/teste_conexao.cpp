// Conexao da partida: arquivo de caminho ou alias, tentativas a cada 7 s, sequencia atual.
#include "capture/Hospedeiro.h"
#include "capture/Conexao.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "tests/suporte/BancoTeste.h"
#include "tests/suporte/MotorTeste.h"
#include "tests/suporte/PostoTeste.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Perguntas() compares whole texts with this one, so the space before the line break counts too.
// If the wording here drifts from that of the dialog, the count stays at 0 and a test that expects
// no question passes without checking anything.
const QString Pergunta = QStringLiteral("Impossível conectar ao banco de dados. \nDeseja tentar novamente?");

// Opening with WriteOnly truncates, so a second call on the same path replaces the content. The
// QFile destructor flushes and closes, so the text is on disk when the function returns. A failed
// ASSERT leaves just this helper, not the calling test.
void Escreve(const QString& caminho, const QString& texto) {
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(texto.toUtf8());
}

class Conexao : public ::testing::Test {
protected:
    // Runs after Posto and Nucleo are built and before the test body. The message history, the
    // clock and the environment variable belong to the whole process, so they are set again for
    // each test. The variable names a file that is not created here: a test that does not write it
    // runs with the aliases file absent.
    void SetUp() override {
        Mensagem::Reinicia();
        Relogio::Fixa(QDateTime(QDate(2024, 12, 9), QTime(8, 0, 0)));
        qputenv("KALVANE_ALIASES", Posto.Caminho("aliases.conf").toLocal8Bit());
    }
    int Perguntas() const {
        int n = 0;
        for (const auto& p : Mensagem::Historico())
            n += p.Texto == Pergunta;
        return n;
    }
    // A partida do programa com o que o teste escreveu; Ok ja traz a conexao da janela aberta.
    ResultadoPartida Partida() { return PostoTeste::EsperaPartida(Nucleo); }
    // Declared before Nucleo so that it is built first and destroyed last: the database and its
    // folder still exist while Nucleo shuts down.
    PostoTeste Posto;
    TNucleoTeste Nucleo;
};

TEST_F(Conexao, ArquivoDeCaminhoConectaSemCaixa) {
    Posto.EscreveCaminhoIni();
    ASSERT_EQ(Partida(), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    EXPECT_TRUE(Nucleo->CnKalvane.Conectado());
    EXPECT_EQ(Nucleo->CnKalvane.Param("Database"), Posto.Banco);
    EXPECT_EQ(Nucleo->CnKalvane.Param("User_Name"), "SYSDBA");
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

TEST_F(Conexao, NomeDoArquivoEmQualquerCaixa) {
    // The file name is in capitals while the section and keys are in small letters, so both
    // lookups have to ignore case for this to connect.
    Escreve(Posto.Caminho("CAMINHO.INI"), "[databaseestoque]\ncaminho=" + Posto.Banco + "\nusuario=SYSDBA\n");
    ASSERT_EQ(Partida(), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    EXPECT_TRUE(Nucleo->CnKalvane.Conectado());
}

// O caminho.ini do Windows vem em 1252: o euro da senha chega como euro.
TEST_F(Conexao, SenhaEm1252ChegaComoEscrita) {
    QFile f(Posto.Caminho("caminho.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written as raw bytes because Escreve would encode to UTF-8. In 1252, \x80 is the euro and
    // \xe3 is "ã"; a lone \x80 is not valid UTF-8, so decoding with the wrong charset would change
    // the password.
    f.write("[DATABASEESTOQUE]\r\nCAMINHO=" + Posto.Banco.toLocal8Bit() +
            "\r\nUSUARIO=\"SYSDBA\"\r\nSENHA=s\x80nh\xe3"
            "\r\n");
    // f stays in scope until the end of the test, so without this close the bytes could still be
    // in its buffer when the start reads the file.
    f.close();
    ASSERT_EQ(Partida(), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    EXPECT_TRUE(Nucleo->CnKalvane.Conectado());
    EXPECT_EQ(Nucleo->CnKalvane.Param("Password"), QString::fromUtf8("s€nhã"));
    // The file has the user between quotes; the parameter must arrive without them.
    EXPECT_EQ(Nucleo->CnKalvane.Param("User_Name"), "SYSDBA");
}

TEST_F(Conexao, SemSecaoDeixaTudoVazioENaoUsaOAlias) {
    Escreve(Posto.Caminho("caminho.ini"), "[OUTRA]\nCAMINHO=" + Posto.Banco + "\n");
    // This alias leads to a database that does exist. If the start fell back to it when the
    // section is missing, the connection would succeed and the test would fail.
    Escreve(Posto.Caminho("aliases.conf"), "[Kalvane]\nSERVER NAME=" + Posto.Banco + "\n");
    // A segunda tentativa, 7 s depois, traz a pergunta; "Nao" termina a partida.
    Mensagem::DefineProximaResposta(RespostaMsg::Nao);
    EXPECT_EQ(Partida(), ResultadoPartida::Falhou);
    EXPECT_FALSE(Nucleo->CnKalvane.Conectado());
    EXPECT_EQ(Nucleo->CnKalvane.Param("Database"), "");
    EXPECT_EQ(Nucleo->CnKalvane.Param("User_Name"), "");
    EXPECT_EQ(Nucleo->CnKalvane.Param("Password"), "");
    EXPECT_EQ(Perguntas(), 1);
}

TEST_F(Conexao, AliasQuandoNaoHaArquivoDeCaminho) {
    // [Outro] comes first with another path, so taking the first SERVER NAME found, instead of the
    // one under [Kalvane], would give /x.
    Escreve(Posto.Caminho("aliases.conf"),
            "[Outro]\nSERVER NAME=/x\n[Kalvane]\nSERVER NAME=" + Posto.Banco + "\n");
    ASSERT_EQ(Partida(), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    EXPECT_TRUE(Nucleo->CnKalvane.Conectado());
    EXPECT_EQ(Nucleo->CnKalvane.Param("Database"), Posto.Banco);
    EXPECT_EQ(Nucleo->CnKalvane.Param("User_Name"), "SYSDBA");
    EXPECT_EQ(Nucleo->CnKalvane.Param("Password"), "quillfern");
}

TEST_F(Conexao, CaminhoNaPastaDoProgramaIgnoradoDeOutraPasta) {
    Posto.EscreveCaminhoIni(); // na pasta do "executavel"
    Escreve(Posto.Caminho("aliases.conf"), "[Kalvane]\nSERVER NAME=" + Posto.Banco + "\n");
    ASSERT_TRUE(QDir(Posto.Pasta.path()).mkdir("outra"));
    // Changed after Nucleo is built but before the start, which is when caminho.ini is looked for.
    // The current folder belongs to the whole process.
    QDir::setCurrent(Posto.Caminho("outra"));
    // O alias aponta para o mesmo banco: o que muda e a senha, que so o alias traz.
    ASSERT_EQ(Partida(), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    EXPECT_TRUE(Nucleo->CnKalvane.Conectado());
    EXPECT_EQ(Nucleo->CnKalvane.Param("Password"), "quillfern");
}

struct CasoAliasRuim {
    const char* Nome;
    const char* Conteudo; // nullptr = arquivo ausente
    // Fragment that the text of the box must contain; it tells one cause of failure from another.
    const char* Motivo;
    bool Ilegivel = false; // uma pasta no lugar do arquivo
};
// Nome do caso na saida do teste, em vez dos bytes da estrutura.
void PrintTo(const CasoAliasRuim& c, std::ostream* os) {
    *os << c.Nome;
}

// Conexao already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AliasRuim : public Conexao, public ::testing::WithParamInterface<CasoAliasRuim> {};

TEST_P(AliasRuim, CaixaInformacaoComOMotivo) {
    const auto& c = GetParam();
    if (c.Conteudo)
        Escreve(Posto.Caminho("aliases.conf"), c.Conteudo);
    if (c.Ilegivel) {
        // A folder with the file's name exists but cannot be opened as a file, which separates
        // "unreadable" from "absent". It also works when the tests run as root, whom permission
        // bits would not stop.
        ASSERT_TRUE(QDir(Posto.Pasta.path()).mkdir("aliases.conf"));
    }
    // Calls Inicializa directly instead of Partida(): a bad alias must be reported by the call
    // itself, without waiting for another attempt.
    EXPECT_EQ(Nucleo->Inicializa(), ResultadoPartida::Falhou);
    EXPECT_FALSE(Nucleo->CnKalvane.Conectado());
    // ASSERT rather than EXPECT, because first() on an empty list is invalid.
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    const auto& caixa = Mensagem::Historico().first();
    EXPECT_EQ(caixa.Titulo, "Informação");
    EXPECT_EQ(caixa.Icone, IconeMsg::Informacao);
    EXPECT_EQ(caixa.Botoes, BotoesMsg::Ok);
    EXPECT_TRUE(caixa.Texto.startsWith("Impossível conectar ao banco de dados pelo seguinte motivo: \n"));
    EXPECT_TRUE(caixa.Texto.contains(c.Motivo)) << caixa.Texto.toStdString();
    // Nenhuma tentativa: os parametros de projeto continuam.
    EXPECT_EQ(Nucleo->CnKalvane.Param("Database"), "C:\\Toravex\\Quendra\\Kalvane.gdb");
}

// The lambda turns Nome into the suffix of the test name, so each Nome must be unique and free of
// spaces and punctuation, as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Casos, AliasRuim,
    ::testing::Values(CasoAliasRuim{"ArquivoAusente", nullptr, "Arquivo de aliases"},
                      CasoAliasRuim{"AliasAusente", "[Outro]\nSERVER NAME=/x\n", "Alias 'Kalvane'"},
                      CasoAliasRuim{"ArquivoIlegivel", nullptr, "Não foi possível ler", true}),
    [](const auto& i) { return std::string(i.param.Nome); });

// O banco aparece durante a espera de 7 s: a segunda tentativa conecta sem pergunta.
TEST_F(Conexao, BancoQueApareceNaEsperaConectaSemPergunta) {
    const QString banco = Posto.Caminho("chega-depois.fdb");
    Escreve(Posto.Caminho("caminho.ini"), "[DATABASEESTOQUE]\nCAMINHO=" + banco + "\nUSUARIO=SYSDBA\n");
    int esperas = 0;
    // Contexto as receiver makes the lambda run in that object's thread. The file is missing on
    // the first attempt and is copied during the wait, so the second attempt finds it: one wait,
    // two attempts, as the log line checked below says.
    QObject::connect(&Nucleo->MotorCaptura(), &TMotorCaptura::BancoAguardado, &Nucleo.Contexto, [&](int) {
        ++esperas;
        QFile::copy(Posto.Banco, banco);
    });
    ASSERT_EQ(Partida(), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    EXPECT_TRUE(Nucleo->CnKalvane.Conectado());
    EXPECT_EQ(esperas, 1);
    EXPECT_EQ(Perguntas(), 0);
    const QStringList log = Posto.LinhasDoArquivo("LogErroConcentrador");
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].contains("Conexão com o banco de dados feita na partida depois de 2 tentativas"))
        << log[0].toStdString();
}

TEST(PastaDoAlias, CorteDaPrimeiraLinha) {
    QTemporaryDir pasta;
    // The result is what precedes the first "Kalvane" in the value, in any case:
    // "/dados/kalvane/Kalvane.gdb" gives "/dados/". The section header does not count as an
    // occurrence, since the third case gives an empty text. In the fourth the name appears just in
    // the PATH line, and the result is still the first line, trimmed.
    struct Caso {
        const char* Conteudo;
        const char* Esperado;
    } casos[] = {
        {"[Kalvane]\nSERVER NAME=/dados/posto/Kalvane.gdb\n", "/dados/posto/"},
        // A primeira ocorrencia do nome e que marca o fim do corte.
        {"[Kalvane]\nSERVER NAME=/dados/kalvane/Kalvane.gdb\n", "/dados/"},
        {"[Kalvane]\nSERVER NAME=/dados/posto.fdb\n", ""},
        {"[Kalvane]\nSERVER NAME=  /dados/  \nPATH=/kalvane\n", "/dados/"},
        {"[Kalvane]\nSERVER NAME= /srv/KALVANE/x\n", "/srv/"},
    };
    qputenv("KALVANE_ALIASES", pasta.filePath("a.conf").toLocal8Bit());
    for (const auto& c : casos) {
        // The same path is rewritten on each turn, so the expected results also require
        // PastaDoAlias to read the file again on each call.
        Escreve(pasta.filePath("a.conf"), c.Conteudo);
        EXPECT_EQ(PastaDoAlias("Kalvane", 13), c.Esperado) << c.Conteudo;
    }
}

TEST(ParametrosDoAlias, ServidorVazioViraPastaMaisKalvaneGdb) {
    QTemporaryDir pasta;
    qputenv("KALVANE_ALIASES", pasta.filePath("a.conf").toLocal8Bit());
    Escreve(pasta.filePath("a.conf"), "[Kalvane]\nSERVER NAME=   \n");
    TConexao cn;
    // No SERVER NAME in this list, so the alias decides. Its value is all blanks, which leaves an
    // empty folder before "Kalvane.gdb". cn is never connected; just its parameters are examined.
    ParametrosDoAlias(cn, {"USER NAME=SYSDBA", "PASSWORD=quillfern"});
    EXPECT_EQ(cn.Param("Database"), "Kalvane.gdb");
    // O servidor do proprio componente vence o do alias.
    ParametrosDoAlias(cn, {"SERVER NAME=/meu/banco.fdb", "USER NAME=U", "PASSWORD=P"});
    EXPECT_EQ(cn.Param("Database"), "/meu/banco.fdb");
    EXPECT_EQ(cn.Param("User_Name"), "U");
    EXPECT_EQ(cn.Param("Password"), "P");
}

TEST_F(Conexao, SequenciaAtualSoReleDepoisDoAvanco) {
    TMotorTeste motor;
    motor.Conecta(Posto.Banco);
    EXPECT_EQ(motor.SequenciaAtual(), 1);
    TConexao outra;
    outra.DefineParam("Database", Posto.Banco);
    outra.DefineParam("User_Name", "SYSDBA");
    outra.Conecta();
    // Done through a second connection, so motor gets no notice of the change: it keeps answering
    // 1 until SequenciaAlterada is set, and then reads 7.
    outra.ExecutaDireto("UPDATE PARAPOSTO SET SEQUENCIAABAST = 7");
    EXPECT_EQ(motor.SequenciaAtual(), 1);
    motor.SequenciaAlterada = true;
    EXPECT_EQ(motor.SequenciaAtual(), 7);
    // As outras colunas continuam legiveis depois de reaberto.
    EXPECT_EQ(motor.ParaPosto.FieldByName("visualizastatusbomba").AsString(), "S");
    EXPECT_EQ(motor.ParaPosto.FieldByName("UsaConcentrador").AsString(), "S");
    EXPECT_EQ(motor.ParaPosto.FieldByName("CorrigeLitragem").AsString(), "N");
}

TEST(ConexaoServidor, CaminhoLocalhostNoArquivo) {
    // Without a server the test is skipped, not failed. The "localhost:" prefix below makes the
    // client go through the server instead of opening the file itself.
    if (!BancoTeste::ServidorDisponivel())
        GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050";
    // A plain TEST has no fixture SetUp, so the history is cleared here; otherwise boxes from
    // earlier tests would break the isEmpty() check.
    Mensagem::Reinicia();
    PostoTeste posto;
    Escreve(posto.Caminho("caminho.ini"), "[DATABASEESTOQUE]\nCAMINHO=localhost:" + posto.Banco +
                                              "\nUSUARIO=SYSDBA\nSENHA=" + BancoTeste::SenhaServidor() +
                                              "\n");
    TNucleoTeste nucleo;
    ASSERT_EQ(PostoTeste::EsperaPartida(nucleo), ResultadoPartida::Ok) << nucleo->ErroPartida.toStdString();
    ASSERT_TRUE(nucleo->CnKalvane.Conectado());
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    // A captura leu o ParaPosto pelo servidor.
    QObject dono;
    // Starts at a value the test does not expect, so a request that never ran cannot pass for a
    // sequence read.
    int sequencia = -1;
    bool voltou = false;
    nucleo->PedeAoMotor(
        &dono, [&sequencia](TMotorCaptura& m) { sequencia = m.Captura.SequenciaAtual(); },
        [&voltou](const QString&) { voltou = true; });
    // Keeps the event loop turning until the reply arrives, for at most 30 s. ASSERT stops the
    // test on a timeout, before sequencia is compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return voltou; }, 30000));
    EXPECT_EQ(sequencia, 1);
}

} // namespace
