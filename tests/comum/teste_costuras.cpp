// Costuras usadas pelo resto do sistema: INI, caixas de mensagem e relogio.
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"

#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// Section and key names match in any letter case, and blanks around the key and the value are
// dropped, while the blanks before "caminho" do not hide the key.
TEST(Ini, RegrasDoWindows) {
    // The text mixes CRLF and bare LF line ends, so the parser has to accept both in the same
    // file.
    const TIniFile ini =
        TIniFile::DoTexto("; comentario\r\n[DataBaseEstoque]\r\n  caminho =  /dados/posto.fdb  \r\n"
                          "USUARIO=SYSDBA\r\n[Posto]\nUSA_FID=S\n");
    EXPECT_EQ(ini.LeTexto("DATABASEESTOQUE", "CAMINHO"), "/dados/posto.fdb");
    EXPECT_EQ(ini.LeTexto("databaseestoque", "Usuario"), "SYSDBA");
    EXPECT_EQ(ini.LeTexto("DATABASEESTOQUE", "SENHA", "padrao"), "padrao");
    EXPECT_EQ(ini.LeTexto("OUTRA", "CAMINHO"), "");
    EXPECT_EQ(ini.LeTexto("POSTO", "USA_FID", "N"), "S");
    EXPECT_TRUE(ini.TemSecao("posto"));
    // LeSecao rebuilds each entry as key=value in file order: the key keeps the case it was
    // written in, but the blanks around it and its value are gone.
    EXPECT_EQ(ini.LeSecao("DATABASEESTOQUE"), QStringList({"caminho=/dados/posto.fdb", "USUARIO=SYSDBA"}));
}

// A missing file is not an error: the constructor succeeds and the lookup falls back to the
// default given by the caller.
TEST(Ini, ArquivoAusenteDaPadroes) {
    QTemporaryDir pasta;
    const TIniFile ini(pasta.filePath("nao-existe.ini"));
    EXPECT_EQ(ini.LeTexto("POSTO", "USA_FID", "N"), "N");
}

// A path that exists but cannot be read must stay distinct from a missing one, otherwise the
// program would run on defaults and hide the problem.
TEST(Ini, ArquivoIlegivelLevanta) {
    QTemporaryDir pasta;
    // Uma pasta no lugar do arquivo nao pode ser lida.
    ASSERT_TRUE(QDir(pasta.path()).mkdir("caminho.ini"));
    // The temporary does nothing but get constructed, so the exception has to come from the
    // constructor and not from a later lookup.
    EXPECT_THROW(TIniFile(pasta.filePath("caminho.ini")), EFrentix);
}

// Same unreadable folder, but SeIlegivel::Padroes makes the constructor accept it and lookups
// behave as if the file were missing.
TEST(Ini, ArquivoIlegivelComoOWindowsDaPadroes) {
    QTemporaryDir pasta;
    ASSERT_TRUE(QDir(pasta.path()).mkdir("KalvaneECF.INI"));
    const TIniFile ini(pasta.filePath("KalvaneECF.INI"), TIniFile::SeIlegivel::Padroes);
    EXPECT_EQ(ini.LeTexto("POSTO", "USA_FID", "N"), "N");
}

// Bytes do arquivo e o valor lido: Windows-1252 (nao Latin-1), UTF-8 valido
// tambem; aspas em volta saem.
struct CasoValorIni {
    const char* Nome;
    QByteArray Linha; // depois de "[S]\r\nK="
    QString Valor;
};

void PrintTo(const CasoValorIni& c, std::ostream* os) {
    *os << c.Nome;
}

class ValorIni : public ::testing::TestWithParam<CasoValorIni> {};

// Goes through a real file because the choice of encoding depends on the raw bytes.
TEST_P(ValorIni, ComoOWindowsLe) {
    QTemporaryDir pasta;
    QFile f(pasta.filePath("x.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[S]\r\nK=" + GetParam().Linha + "\r\n");
    // Closing flushes the buffered bytes; without it the reader below could find an empty file.
    f.close();
    EXPECT_EQ(TIniFile(pasta.filePath("x.ini")).LeTexto("S", "K", "padrao"), GetParam().Valor);
}

// Bytes that form valid UTF-8 are read as such, the rest as Windows-1252: E7 E3 is not a valid
// sequence, so it becomes "çã". Outer blanks go first, then one matching pair of quotes, so blanks
// inside the quotes survive. Literals are split because a hex escape would swallow a following "a"
// as another digit.
INSTANTIATE_TEST_SUITE_P(Casos, ValorIni,
                         ::testing::Values(CasoValorIni{"EuroEm1252", "s\x80nha", QString::fromUtf8("s€nha")},
                                           CasoValorIni{"AspasCurvasEm1252",
                                                        "\x93"
                                                        "a\x94 \x96 \x85",
                                                        QString::fromUtf8("“a” – …")},
                                           CasoValorIni{"AcentoEm1252",
                                                        "a\xe7\xe3"
                                                        "o",
                                                        QString::fromUtf8("ação")},
                                           CasoValorIni{"Utf8Valido",
                                                        "a\xc3\xa7\xc3\xa3"
                                                        "o \xe2\x82\xac",
                                                        QString::fromUtf8("ação €")},
                                           CasoValorIni{"AspasDuplas", "\"S\"", "S"},
                                           CasoValorIni{"AspasSimples", "'S'", "S"},
                                           CasoValorIni{"AspasComBrancosDentro", "  \" a b \"  ", " a b "},
                                           CasoValorIni{"AspasVazias", "\"\"", ""},
                                           CasoValorIni{"SoUmaAspa", "\"S", "\"S"},
                                           CasoValorIni{"AspasDiferentes", "\"S'", "\"S'"},
                                           CasoValorIni{"AspasNoMeio", "a\"b\"c", "a\"b\"c"}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// With no match the requested name comes back unchanged. The last step needs a case-sensitive file
// system, where both spellings can coexist.
TEST(Ini, ArquivoEmQualquerCaixa) {
    QTemporaryDir pasta;
    const QDir d(pasta.path());
    EXPECT_EQ(ArquivoEmQualquerCaixa(pasta.path(), "KalvaneECF.INI"), d.filePath("KalvaneECF.INI"));
    // Opening the temporary for writing creates an empty file, and its destructor closes it at the
    // end of the statement.
    QFile(d.filePath("kalvaneecf.ini")).open(QIODevice::WriteOnly);
    EXPECT_EQ(ArquivoEmQualquerCaixa(pasta.path(), "KalvaneECF.INI"), d.filePath("kalvaneecf.ini"));
    // O nome exato vence quando os dois existem.
    QFile(d.filePath("KalvaneECF.INI")).open(QIODevice::WriteOnly);
    EXPECT_EQ(ArquivoEmQualquerCaixa(pasta.path(), "KalvaneECF.INI"), d.filePath("KalvaneECF.INI"));
}

// Queued answers are used in the order they were defined, one per question. Notices and error
// reports enter the same history as questions, hence four entries.
TEST(Mensagem, RespostasProntasEHistorico) {
    // The message state is shared by the whole process, so leftovers from an earlier test would
    // upset the count and the indexes below.
    Mensagem::Reinicia();
    Mensagem::DefineProximaResposta(RespostaMsg::Sim);
    Mensagem::DefineProximaResposta(RespostaMsg::Nao);
    EXPECT_TRUE(Mensagem::Pergunta("primeira?"));
    EXPECT_FALSE(Mensagem::Pergunta("segunda?"));
    Mensagem::Informa("aviso", "Informação");
    Mensagem::RelatorioErro("falhou");
    const auto& h = Mensagem::Historico();
    // ASSERT rather than EXPECT, since the indexing below needs all four entries.
    ASSERT_EQ(h.size(), 4);
    EXPECT_EQ(h[0].Texto, "primeira?");
    EXPECT_EQ(h[0].Botoes, BotoesMsg::SimNao);
    EXPECT_EQ(h[2].Titulo, "Informação");
    EXPECT_EQ(h[2].Icone, IconeMsg::Informacao);
    EXPECT_TRUE(h[3].RelatorioGeral);
    EXPECT_EQ(h[3].Icone, IconeMsg::Erro);
}

TEST(Mensagem, SemRespostaPerguntaDizNao) {
    Mensagem::Reinicia();
    EXPECT_FALSE(Mensagem::Pergunta("continuar?"));
    Mensagem::DefineRespostaPadrao(RespostaMsg::Sim);
    EXPECT_TRUE(Mensagem::Pergunta("continuar?"));
}

// With the clock fixed, Dorme hands the duration to the hook and moves the clock forward. Starting
// at 23:59:58, 7000 ms leads to 00:00:05, so Hoje must also turn to the next day.
TEST(Relogio, TesteNaoEsperaDeVerdade) {
    const QDateTime inicio(QDate(2024, 12, 9), QTime(23, 59, 58));
    Relogio::Fixa(inicio);
    int chamadas = 0;
    Relogio::AoDormir([&](int ms) {
        ++chamadas;
        EXPECT_EQ(ms, 7000);
    });
    Relogio::Dorme(7000);
    EXPECT_EQ(chamadas, 1);
    EXPECT_EQ(Relogio::Agora(), inicio.addSecs(7));
    EXPECT_EQ(Relogio::Hoje(), QDate(2024, 12, 10));
    // The fixed clock is global, so it is released here before other tests run.
    Relogio::Real();
    EXPECT_FALSE(Relogio::EhDeTeste());
}
