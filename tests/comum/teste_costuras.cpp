// Costuras usadas pelo resto do sistema: INI, caixas de mensagem e relogio.
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"

#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(Ini, RegrasDoWindows) {
    const TIniFile ini = TIniFile::DoTexto("; comentario\r\n[DataBaseEstoque]\r\n  caminho =  /dados/posto.fdb  \r\n"
                                           "USUARIO=SYSDBA\r\n[Posto]\nUSA_FID=S\n");
    EXPECT_EQ(ini.LeTexto("DATABASEESTOQUE", "CAMINHO"), "/dados/posto.fdb");
    EXPECT_EQ(ini.LeTexto("databaseestoque", "Usuario"), "SYSDBA");
    EXPECT_EQ(ini.LeTexto("DATABASEESTOQUE", "SENHA", "padrao"), "padrao");
    EXPECT_EQ(ini.LeTexto("OUTRA", "CAMINHO"), "");
    EXPECT_EQ(ini.LeTexto("POSTO", "USA_FID", "N"), "S");
    EXPECT_TRUE(ini.TemSecao("posto"));
    EXPECT_EQ(ini.LeSecao("DATABASEESTOQUE"), QStringList({"caminho=/dados/posto.fdb", "USUARIO=SYSDBA"}));
}

TEST(Ini, ArquivoAusenteDaPadroes) {
    QTemporaryDir pasta;
    const TIniFile ini(pasta.filePath("nao-existe.ini"));
    EXPECT_EQ(ini.LeTexto("POSTO", "USA_FID", "N"), "N");
}

TEST(Ini, ArquivoIlegivelLevanta) {
    QTemporaryDir pasta;
    // Uma pasta no lugar do arquivo nao pode ser lida.
    ASSERT_TRUE(QDir(pasta.path()).mkdir("caminho.ini"));
    EXPECT_THROW(TIniFile(pasta.filePath("caminho.ini")), EFrentix);
}

TEST(Mensagem, RespostasProntasEHistorico) {
    Mensagem::Reinicia();
    Mensagem::DefineProximaResposta(RespostaMsg::Sim);
    Mensagem::DefineProximaResposta(RespostaMsg::Nao);
    EXPECT_TRUE(Mensagem::Pergunta("primeira?"));
    EXPECT_FALSE(Mensagem::Pergunta("segunda?"));
    Mensagem::Informa("aviso", "Informação");
    Mensagem::RelatorioErro("falhou");
    const auto& h = Mensagem::Historico();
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
    Relogio::Real();
    EXPECT_FALSE(Relogio::EhDeTeste());
}
