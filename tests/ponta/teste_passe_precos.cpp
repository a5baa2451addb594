// O passe do OK de Alterar Precos com a janela do programa neste processo, a
// captura e o banco da janela nas threads deles, a biblioteca simulada e o
// servidor Firebird: em cada desfecho (concentrador que falha numa linha,
// concentrador nao iniciado, preco recusado, trava da retaguarda, fim pedido
// no meio) o banco fica com o mesmo preco que a bomba, em todos os bicos.
#include "tests/ponta/DialogoModal.h"
#include "tests/ponta/PartidaJanela.h"
#include "tests/ponta/PostoExecutavel.h"
#include "app/Menu.h"
#include "common/Banco.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Regional.h"
#include "common/Rotinas.h"
#include "dialogs/AlteraPreco.h"
#include "dialogs/GradeTexto.h"
#include "tests/suporte/BancoTeste.h"

#include <QApplication>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

// Textos legiveis nas falhas do GoogleTest.
inline void PrintTo(const QString& texto, std::ostream* os) {
    *os << '"' << texto.toStdString() << '"';
}

namespace {

// O que acontece fora do programa enquanto o passe anda.
enum class Interferencia {
    Nenhuma,
    // A retaguarda segura a linha 02 ate a linha 01 chegar a bomba: so entao a
    // proxima chamada de preco passa a falhar (a chamada 2, da linha 02).
    FalhaNaLinha2,
    // Idem, mas a chamada da linha 02 fica presa na biblioteca e o fim e
    // pedido com ela la dentro.
    FimNaLinha2,
    // A retaguarda segura a linha 03 o passe inteiro, alem da espera por travas.
    TravaNaLinha3,
    // A porta nao abre na partida: o concentrador nunca fica pronto.
    PortaDesligada,
};

struct CaixaEsperada {
    const char* Texto; // %1: a mensagem do banco, refeita pelo teste
    bool Geral;        // pelo relatorio geral de erros
};

struct CasoPasse {
    const char* Nome;
    const char* Precos[3]; // digitados nas linhas 01, 02 e 03 (ponto = separador do sistema)
    Interferencia Fora;
    int EsperaTrava; // -1: a do programa; 0: sem limite
    bool Abre;       // o dialogo chega a abrir
    bool Muda[3];    // a linha muda no banco e na bomba
    int Chamadas;    // RefAltPreco que chegaram a biblioteca
    std::vector<CaixaEsperada> Caixas;
};

void PrintTo(const CasoPasse& c, std::ostream* os) {
    *os << c.Nome;
}

const char* const PortaSerial = "Erro ao tentar a conexão com a porta serial!!";

// Os oito bicos do banco de demonstracao e o codigo de cada um no concentrador.
const char* const Bicos[][2] = {{"01", "004"}, {"02", "068"}, {"03", "132"}, {"04", "196"},
                                {"05", "005"}, {"06", "069"}, {"07", "133"}, {"08", "197"}};

const QString SqlGrava =
    QStringLiteral("Update Bombas Set PrecoVenda = :PPrecoVenda Where CodBico = :PCodBico");

QString Digitado(const char* texto) {
    return QString::fromUtf8(texto).replace(QLatin1Char('.'), Regional::SeparadorDecimal());
}

// Preco de cada bico visto pelo banco (o que foi confirmado) e pela bomba.
struct Precos {
    QMap<QString, double> Banco;
    QMap<QString, double> Bomba;
};

Precos LePrecos(const PostoExecutavel& posto) {
    Precos p;
    TConexao cn;
    posto.Conecta(cn);
    TConsulta q(&cn);
    q.DefineSQL(QStringLiteral("Select CodBico, PrecoVenda From Bombas"));
    q.Abre();
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        p.Banco[q.FieldByName(QStringLiteral("CodBico")).AsString()] =
            q.FieldByName(QStringLiteral("PrecoVenda")).AsFloat();
    for (const auto& b : Bicos)
        p.Bomba[QString::fromLatin1(b[0])] =
            posto.Estado(QStringLiteral("bico ") + QString::fromLatin1(b[1]), QStringLiteral("preco"))
                .toDouble();
    return p;
}

bool Igual(double a, double b) {
    return std::fabs(a - b) < 0.0005;
}

// O bico que a retaguarda segura, ou nulo.
const char* BicoPreso(Interferencia f) {
    switch (f) {
    case Interferencia::FalhaNaLinha2:
    case Interferencia::FimNaLinha2:
        return "02";
    case Interferencia::TravaNaLinha3:
        return "03";
    default:
        return nullptr;
    }
}

// A mensagem que o banco da a quem tenta gravar a linha presa, como o passe tenta.
QString ErroDaLinhaPresa(const PostoExecutavel& posto, const QString& codBico) {
    TConexao cn;
    posto.Conecta(cn);
    IniciaTransacao(cn, 1);
    QString erro;
    try {
        TConsulta grava(&cn);
        grava.DefineSQL(SqlGrava);
        grava.ParamByName(QStringLiteral("PPrecoVenda")) = 1.0;
        grava.ParamByName(QStringLiteral("PCodBico")) = codBico;
        grava.ExecSQL();
    } catch (const EBanco& e) {
        erro = TextoDoErro(e);
    }
    DesfazTransacao(cn);
    return erro;
}

class PasseDePrecos : public ::testing::TestWithParam<CasoPasse> {
protected:
    void SetUp() override {
        if (!BancoTeste::ServidorDisponivel())
            GTEST_SKIP() << "sem servidor Firebird em 127.0.0.1:3050 (scripts/inicia-firebird.sh)";
        EsperaOriginal = EsperaTravaAtual();
    }
    void TearDown() override { DefineEsperaTrava(EsperaOriginal); }
    int EsperaOriginal = 5;
};

TEST_P(PasseDePrecos, BancoIgualABomba) {
    const CasoPasse& c = GetParam();
    PostoExecutavel posto(true);
    posto.UsaNesteProcesso();
    {
        // So os tres primeiros bicos na grade; sem espelho do status nem acerto
        // do relogio: nada da captura esbarra nas travas do teste.
        TConexao cn;
        posto.Conecta(cn);
        cn.ExecutaDireto("Update ParaPosto Set visualizastatusbomba = 'N', AcertaDataConc = 'N'");
        cn.ExecutaDireto("Update Bombas Set CodConcentrador = NULL Where CodBico > '03'");
    }
    if (c.Fora == Interferencia::PortaDesligada)
        posto.Sim({"porta", "desligada"});
    Mensagem::Reinicia();
    // Antes das threads do programa: elas so leem a espera.
    if (c.EsperaTrava >= 0)
        DefineEsperaTrava(c.EsperaTrava);

    TMenuPrin janela;
    if (c.Fora == Interferencia::PortaDesligada) {
        ASSERT_EQ(janela.FormCreate(), ResultadoPartida::EmAndamento);
        // A partida esperando a porta: a caixa dela ja veio.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                for (const PedidoMsg& p : Mensagem::Historico())
                    if (p.Texto == PortaSerial)
                        return true;
                return false;
            },
            60000));
    } else {
        ASSERT_EQ(PartidaDaJanela(janela), ResultadoPartida::Ok)
            << janela.Canal.Hospedeiro().ErroPartida.toStdString();
    }
    janela.show();
    // A conexao da janela ainda abrindo (pedido da partida) segura os botoes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return janela.Canal.Hospedeiro().PedidosFora() == 0; }, 60000));

    const Precos antes = LePrecos(posto);
    for (const auto& b : Bicos)
        ASSERT_TRUE(Igual(antes.Banco[b[0]], antes.Bomba[b[0]])) << b[0];
    const int chamadasAntes = posto.Chamadas("RefAltPreco");

    TConexao retaguarda;
    const char* presa = BicoPreso(c.Fora);
    if (presa) {
        posto.Conecta(retaguarda);
        IniciaTransacao(retaguarda);
        retaguarda.ExecutaDireto(
            QStringLiteral("Update Bombas Set PrecoVenda = PrecoVenda Where CodBico = '%1'").arg(presa));
    }
    auto chamadas = [&] { return posto.Chamadas("RefAltPreco") - chamadasAntes; };

    // O dialogo roda no exec() dele: o roteiro anda dentro do laco do dialogo.
    QStringList falhas;
    auto roteiro = [&](TFAlteraPreco* dialogo) {
        QPointer<TFAlteraPreco> d(dialogo);
        if (!QTest::qWaitFor([&] { return !d || (!d->Carregando() && d->GridBombas->RowCount() == 4); },
                             60000) ||
            !d) {
            falhas << "a grade nao carregou os tres bicos";
            if (d)
                d->close();
            return;
        }
        for (int i = 0; i < 3; ++i) {
            if (d->GridBombas->Cells(0, i + 1) != QString::fromLatin1(Bicos[i][0]))
                falhas << "linha " + QString::number(i + 1) + ": " + d->GridBombas->Cells(0, i + 1);
            d->GridBombas->SetCells(2, i + 1, Digitado(c.Precos[i]));
        }
        Mensagem::LimpaHistorico();
        QTest::mouseClick(d->BtOk, Qt::LeftButton);
        if (c.Fora == Interferencia::FalhaNaLinha2 || c.Fora == Interferencia::FimNaLinha2) {
            // A linha 01 ja passou pela biblioteca; a 02 espera a retaguarda.
            if (!QTest::qWaitFor([&] { return chamadas() >= 1; }, 60000))
                falhas << "a linha 01 nao chegou ao concentrador";
            if (c.Fora == Interferencia::FalhaNaLinha2)
                posto.Sim({"falha", "RefAltPreco", "1"});
            else
                posto.Sim({"trava", "RefAltPreco", "3"});
            DesfazTransacao(retaguarda);
            if (c.Fora == Interferencia::FimNaLinha2) {
                // A chamada da linha 02 esta presa na biblioteca: o fim chega com ela la.
                if (!QTest::qWaitFor([&] { return chamadas() >= 2; }, 60000))
                    falhas << "a linha 02 nao chegou ao concentrador";
                janela.Canal.Hospedeiro().PedeFim();
            }
        }
        if (!QTest::qWaitFor(
                [&] { return !d || (!d->EmPasse() && janela.Canal.Hospedeiro().PedidosFora() == 0); },
                120000)) {
            falhas << "o passe nao voltou";
            if (d)
                d->FimDoPasse();
        }
        if (d)
            d->close();
    };
    Mensagem::LimpaHistorico();
    const bool abriu = ClicaERodaNoDialogo<TFAlteraPreco>(janela.SpAlteraPreco, roteiro);
    // Sem dialogo a caixa pode vir pelo laco.
    if (!abriu && !c.Caixas.empty())
        (void)QTest::qWaitFor([] { return !Mensagem::Historico().isEmpty(); }, 10000);
    EXPECT_TRUE(falhas.isEmpty()) << falhas.join('\n').toStdString();
    EXPECT_EQ(abriu, c.Abre);

    QString erroDoBanco;
    if (c.Fora == Interferencia::TravaNaLinha3) {
        erroDoBanco = ErroDaLinhaPresa(posto, "03");
        EXPECT_FALSE(erroDoBanco.isEmpty());
    }
    if (retaguarda.Conectado() && retaguarda.EmTransacao())
        DesfazTransacao(retaguarda);

    QStringList caixasEsperadas;
    QList<bool> geraisEsperadas;
    for (const CaixaEsperada& e : c.Caixas) {
        QString t = QString::fromUtf8(e.Texto);
        if (t.contains("%1"))
            t = t.arg(erroDoBanco);
        caixasEsperadas << t;
        geraisEsperadas << e.Geral;
    }
    QStringList caixas;
    QList<bool> gerais;
    for (const PedidoMsg& p : Mensagem::Historico()) {
        caixas << p.Texto;
        gerais << p.RelatorioGeral;
    }
    EXPECT_EQ(caixas, caixasEsperadas) << caixas.join("\n").toStdString();
    EXPECT_EQ(gerais, geraisEsperadas);
    EXPECT_EQ(chamadas(), c.Chamadas);

    // Banco e bomba iguais em todos os bicos; so as linhas esperadas mudaram.
    const Precos depois = LePrecos(posto);
    for (const auto& b : Bicos)
        EXPECT_TRUE(Igual(depois.Banco[b[0]], depois.Bomba[b[0]]))
            << "bico " << b[0] << ": banco " << depois.Banco[b[0]] << ", bomba " << depois.Bomba[b[0]];
    for (int i = 0; i < 8; ++i) {
        const QString bico = QString::fromLatin1(Bicos[i][0]);
        const double esperado =
            i < 3 && c.Muda[i] ? TextoParaFloat(Digitado(c.Precos[i])) : antes.Banco[bico];
        EXPECT_TRUE(Igual(depois.Banco[bico], esperado))
            << "bico " << Bicos[i][0] << ": banco " << depois.Banco[bico] << ", esperado " << esperado;
        EXPECT_TRUE(Igual(depois.Bomba[bico], esperado))
            << "bico " << Bicos[i][0] << ": bomba " << depois.Bomba[bico] << ", esperado " << esperado;
    }

    // O passe nao deixou trava: outra conexao grava as tres linhas sem esperar.
    TConexao outra;
    posto.Conecta(outra);
    IniciaTransacao(outra, 1);
    EXPECT_NO_THROW(outra.ExecutaDireto("Update Bombas Set PrecoVenda = PrecoVenda Where CodBico <= '03'"));
    DesfazTransacao(outra);

    janela.Canal.Hospedeiro().FinalizaConcentrador();
}

INSTANTIATE_TEST_SUITE_P(Casos, PasseDePrecos,
                         ::testing::Values(CasoPasse{"TodasAsLinhas",
                                                     {"6.101", "6.202", "6.303"},
                                                     Interferencia::Nenhuma,
                                                     -1,
                                                     true,
                                                     {true, true, true},
                                                     3,
                                                     {}},
                                           CasoPasse{"ConcentradorFalhaNaLinha2",
                                                     {"6.101", "6.202", "6.303"},
                                                     Interferencia::FalhaNaLinha2,
                                                     0,
                                                     true,
                                                     {true, false, true},
                                                     3,
                                                     {{"Erro ao atualizar o preco na Bomba: 068", false}}},
                                           CasoPasse{"ConcentradorNaoIniciado",
                                                     {"6.101", "6.202", "6.303"},
                                                     Interferencia::PortaDesligada,
                                                     -1,
                                                     false,
                                                     {false, false, false},
                                                     0,
                                                     {{"Concentrador não iniciado.", true}}},
                                           // A primeira recusa vale, mesmo com outra depois dela.
                                           CasoPasse{"PrecoEmBrancoNaLinha2",
                                                     {"6.101", "", "abc"},
                                                     Interferencia::Nenhuma,
                                                     -1,
                                                     true,
                                                     {false, false, false},
                                                     0,
                                                     {{"O preço não pode ficar em branco!", false}}},
                                           CasoPasse{"LetrasNaLinha3",
                                                     {"6.101", "6.202", "abc"},
                                                     Interferencia::Nenhuma,
                                                     -1,
                                                     true,
                                                     {false, false, false},
                                                     0,
                                                     {{"Valor Inválido!", false}}},
                                           CasoPasse{"ZeroNaLinha3",
                                                     {"6.101", "6.202", "0.0004"},
                                                     Interferencia::Nenhuma,
                                                     -1,
                                                     true,
                                                     {false, false, false},
                                                     0,
                                                     {{"O preço tem que ser maior que zero!", false}}},
                                           CasoPasse{"RetaguardaPrendeALinha3",
                                                     {"6.101", "6.202", "6.303"},
                                                     Interferencia::TravaNaLinha3,
                                                     1,
                                                     true,
                                                     {true, true, false},
                                                     2,
                                                     {{"O preço do bico 03 não foi alterado: %1", true}}},
                                           CasoPasse{"FimPedidoNaLinha2",
                                                     {"6.101", "6.202", "6.303"},
                                                     Interferencia::FimNaLinha2,
                                                     0,
                                                     true,
                                                     {true, true, false},
                                                     2,
                                                     {}}),
                         [](const auto& info) { return std::string(info.param.Nome); });

} // namespace
