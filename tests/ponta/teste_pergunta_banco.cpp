// A pergunta do banco na partida com a captura em thread propria: aparece uma
// vez, depois da segunda tentativa, e nao segura as tentativas. "Nao" termina
// a partida com o erro da conexao; "Sim" (ou ninguem) deixa as tentativas
// seguirem, e o banco que aparece depois faz a partida terminar bem.
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "app/Menu.h"
#include "common/Mensagem.h"

#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct CasoPergunta {
    const char* Nome;
    RespostaMsg Resposta;
    ResultadoPartida Fim;
};

void PrintTo(const CasoPergunta& c, std::ostream* os) {
    *os << c.Nome;
}

class PerguntaDoBanco : public ::testing::TestWithParam<CasoPergunta> {};

TEST_P(PerguntaDoBanco, UmaVezSemSegurarAsTentativas) {
    const CasoPergunta& c = GetParam();
    PostoExecutavel posto;
    posto.UsaNesteProcesso();
    // Sem o arquivo do banco a conexao falha na hora, como um servidor que nao subiu.
    const QString guardado = posto.Banco + ".guardado";
    ASSERT_TRUE(QFile::rename(posto.Banco, guardado));
    Mensagem::Reinicia();
    int perguntas = 0;
    QStringList erros;
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        if (p.Texto == TCaixasDaCaptura::TextoPerguntaBanco()) {
            ++perguntas;
            if (c.Resposta == RespostaMsg::Sim)
                // O banco volta enquanto a pergunta ja foi respondida: a proxima tentativa conecta.
                QFile::rename(guardado, posto.Banco);
            return c.Resposta;
        }
        erros << p.Texto;
        return RespostaMsg::Ok;
    });
    TMenuPrin janela;
    EXPECT_EQ(PartidaDaJanela(janela, 60000), c.Fim) << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    EXPECT_EQ(perguntas, 1);
    const QStringList log = posto.LogErros();
    if (c.Fim == ResultadoPartida::Falhou) {
        ASSERT_EQ(erros.size(), 1) << erros.join('\n').toStdString();
        EXPECT_EQ(erros[0], janela.Canal.Hospedeiro().ErroPartida);
        ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
        EXPECT_TRUE(log[0].contains("Erro na inicialização: ")) << log[0].toStdString();
        EXPECT_EQ(posto.Chamadas("InicializaSerial"), 0);
    } else {
        EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
        EXPECT_EQ(posto.Chamadas("InicializaSerial"), 1);
        EXPECT_EQ(janela.Canal.Hospedeiro().Situacao(), SituacaoCaptura::Parada); // nenhuma leitura ainda
    }
    janela.Canal.Hospedeiro().FinalizaConcentrador();
    Mensagem::DefineExibidor({});
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PerguntaDoBanco,
    ::testing::Values(CasoPergunta{"NaoTerminaAPartida", RespostaMsg::Nao, ResultadoPartida::Falhou},
                      CasoPergunta{"SimDeixaTentarDeNovo", RespostaMsg::Sim, ResultadoPartida::Ok}),
    [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
