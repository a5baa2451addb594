// Dialogo de precos: grade dirigida por teclas reais, banco Firebird real e
// concentrador simulado (libduravantec.so) conferido pelo duravantec-sim.
#include "ApoioDialogos.h"
#include "app/Menu.h"
#include "dialogs/AlteraPreco.h"
#include "dialogs/GradeTexto.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

using namespace ApoioDialogos;

namespace {

class AlteraPrecoTeste : public ::testing::Test {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        Regional::DefineSeparadorDecimal(QLatin1Char(','));
    }
    void TearDown() override { delete D.data(); }

    // Ajusta o banco (antes de conectar: o motor embarcado prende o arquivo),
    // conecta, abre o driver real e mostra o dialogo.
    void Abre(const QString& sqlAntes = QString()) {
        if (!sqlAntes.isEmpty())
            Posto.Sql(sqlAntes);
        ASSERT_EQ(Posto.Liga(Nucleo), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
        D = new TFAlteraPreco(Nucleo);
        ASSERT_TRUE(PostoTeste::EsperaPedidos(Nucleo)); // a grade carregada
        D->show();
        D->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(D));
        ASSERT_EQ(QApplication::focusWidget(), D->GridBombas);
    }
    TGradeTexto* G() { return D->GridBombas; }
    // Vai a celula e digita com teclas reais (o editor abre na primeira).
    void DigitaNaCelula(int col, int row, const QString& texto) {
        G()->setFocus();
        G()->setCurrentCell(row - 1, col);
        Digita(texto);
    }
    double Preco(const QString& codBico) {
        LeitorBanco l(Posto.Banco);
        return l.Abre("Select PrecoVenda From Bombas Where CodBico = '" + codBico + "'")
            .FieldByName("PrecoVenda")
            .AsFloat();
    }
    // O OK (clique ou tecla) manda o pedido; a volta e as caixas chegam depois.
    void Ok() {
        QTest::mouseClick(D->BtOk, Qt::LeftButton);
        Espera();
    }
    void Espera() { ASSERT_TRUE(PostoTeste::EsperaPedidos(Nucleo)); }
    // Sem pedido fora, a conexao do banco da janela esta parada: le-la daqui nao disputa com ninguem.
    bool EmTransacao() { return Nucleo->CnKalvane.EmTransacao(); }
    QString SimPreco(const QString& codigo) { return Sim(Posto, "bico " + codigo, "preco"); }
    int ChamadasPreco() { return Sim(Posto, "chamadas", "RefAltPreco").toInt(); }

    PostoTeste Posto;
    TNucleoTeste Nucleo;
    QPointer<TFAlteraPreco> D;
};

} // namespace

TEST_F(AlteraPrecoTeste, CarregaOsBicosDoConcentrador) {
    // Sem codigo do concentrador (nulo ou vazio) o bico nao aparece.
    Abre("Update Bombas Set CodConcentrador = NULL Where CodBico = '03';"
         "Update Bombas Set CodConcentrador = '' Where CodBico = '06';");
    EXPECT_EQ(D->windowTitle(), QString("Alterar Preços das Bombas"));
    EXPECT_EQ(D->size(), QSize(429, 249));
    EXPECT_EQ(G()->RowCount(), 7);
    EXPECT_EQ(G()->Cells(0, 0), QString("Bico"));
    EXPECT_EQ(G()->Cells(1, 0), QString("Descrição"));
    EXPECT_EQ(G()->Cells(2, 0), QString("Preço"));
    const QStringList bicos{"01", "02", "04", "05", "07", "08"};
    for (int r = 1; r < G()->RowCount(); ++r)
        EXPECT_EQ(G()->Cells(0, r), bicos[r - 1]);
    EXPECT_EQ(G()->Cells(1, 1), QString("BICO 01 GASOLINA"));
    EXPECT_EQ(G()->Cells(2, 1), QString("5,799"));
    EXPECT_EQ(G()->Cells(3, 2), QString("068"));
    // So tres colunas a vista; o codigo do concentrador fica na quarta, oculta.
    EXPECT_FALSE(G()->isColumnHidden(2));
    EXPECT_TRUE(G()->isColumnHidden(3));
    EXPECT_EQ(G()->columnWidth(0), 65);
    EXPECT_EQ(G()->columnWidth(1), 253);
    EXPECT_EQ(G()->columnWidth(2), 89);
}

// Digitar o preco e dar Enter, com virgula e com ponto como separador.
struct CasoPreco {
    const char* Nome;
    char Separador;
    const char* Digitado;
    const char* Celula;   // texto da celula depois do Enter
    const char* Mensagem; // vazio: valido
};

void PrintTo(const CasoPreco& c, std::ostream* os) {
    *os << c.Nome;
}

class ValidaPrecoTeste : public AlteraPrecoTeste, public ::testing::WithParamInterface<CasoPreco> {};

TEST_P(ValidaPrecoTeste, EnterNaCelula) {
    const CasoPreco& c = GetParam();
    Regional::DefineSeparadorDecimal(QLatin1Char(c.Separador));
    Abre();
    DigitaNaCelula(2, 3, c.Digitado);
    ASSERT_NE(QApplication::focusWidget(), G()); // o editor da celula esta aberto
    Tecla(Qt::Key_Return);
    EXPECT_EQ(G()->Cells(2, 3), QString(c.Celula));
    EXPECT_EQ(QApplication::focusWidget(), G());
    if (QString(c.Mensagem).isEmpty()) {
        EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Textos().join('|').toStdString();
        EXPECT_EQ(G()->Row(), 4); // segue para a proxima linha, no preco
        EXPECT_EQ(G()->Col(), 2);
    } else {
        ASSERT_EQ(Textos(), QStringList{c.Mensagem});
        EXPECT_EQ(Mensagem::Historico().first().Icone, IconeMsg::Informacao);
        EXPECT_EQ(Mensagem::Historico().first().Botoes, BotoesMsg::Ok);
        EXPECT_EQ(G()->Row(), 3); // fica na linha, no preco
        EXPECT_EQ(G()->Col(), 2);
    }
    // Nada vai ao banco nem ao concentrador antes do OK.
    EXPECT_DOUBLE_EQ(Preco("03"), 3.899);
    EXPECT_EQ(ChamadasPreco(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ValidaPrecoTeste,
    ::testing::Values(
        CasoPreco{"VirgulaArredonda", ',', "2,5996", "2,600", ""},
        // Meio exato no texto sobe, mesmo quando o double fica abaixo do meio.
        CasoPreco{"VirgulaMeioUmMilesimo", ',', "1,0005", "1,001", ""},
        CasoPreco{"VirgulaMeio4123", ',', "4,1235", "4,124", ""},
        CasoPreco{"VirgulaMeio5999", ',', "5,9995", "6,000", ""},
        CasoPreco{"VirgulaMeio2000", ',', "2,0005", "2,001", ""},
        CasoPreco{"VirgulaAbaixoDoMeio", ',', "1,00049", "1,000", ""},
        CasoPreco{"PontoMeioUmMilesimo", '.', "1.0005", "1.001", ""},
        CasoPreco{"VirgulaQuaseZero", ',', "0,0004", "0,000", "O preço tem que ser maior que zero!"},
        CasoPreco{"VirgulaNegativo", ',', "-1,5", "-1,500", "O preço tem que ser maior que zero!"},
        CasoPreco{"VirgulaInteiro", ',', "4", "4,000", ""},
        CasoPreco{"VirgulaComPontoInvalido", ',', "2.5", "2.5", "Valor Inválido!"},
        CasoPreco{"Letras", ',', "abc", "abc", "Valor Inválido!"},
        CasoPreco{"Branco", ',', "  ", "  ", "O preço não pode ficar em branco!"},
        CasoPreco{"PontoArredonda", '.', "2.5996", "2.600", ""},
        CasoPreco{"PontoQuaseZero", '.', "0.0004", "0.000", "O preço tem que ser maior que zero!"},
        CasoPreco{"PontoComVirgulaInvalido", '.', "2,5", "2,5", "Valor Inválido!"}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(AlteraPrecoTeste, EnterNaUltimaLinhaVaiAoOk) {
    Abre();
    DigitaNaCelula(2, 8, "6,5");
    Tecla(Qt::Key_Return);
    EXPECT_EQ(G()->Cells(2, 8), QString("6,500"));
    EXPECT_EQ(QApplication::focusWidget(), D->BtOk);
}

// Como na janela basica: Enter no botao anda sem apertar, Espaco aperta.
TEST_F(AlteraPrecoTeste, EnterNoOkAndaEEspacoAperta) {
    Abre();
    DigitaNaCelula(2, 8, "6,5");
    Tecla(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), D->BtOk);
    Tecla(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), D->BtCancelar);
    EXPECT_EQ(ChamadasPreco(), 0);
    EXPECT_DOUBLE_EQ(Preco("08"), 6.149);
    Tecla(Qt::Key_Return); // do Cancelar, volta a grade sem fechar
    EXPECT_EQ(QApplication::focusWidget(), G());
    EXPECT_FALSE(D.isNull());
    EXPECT_TRUE(D->isVisible());
    D->BtOk->setFocus();
    Tecla(Qt::Key_Space);
    Espera();
    EXPECT_EQ(ChamadasPreco(), 8);
    EXPECT_DOUBLE_EQ(Preco("08"), 6.5);
}

// Enter em "Bico" ou em "Descrição" termina em "Preço"; digitar ali nao edita.
class ColunaFixaTeste : public AlteraPrecoTeste, public ::testing::WithParamInterface<int> {};

TEST_P(ColunaFixaTeste, EnterLevaAoPrecoEDigitarNaoEdita) {
    Abre();
    const int col = GetParam();
    const QString antes = G()->Cells(col, 2);
    G()->setCurrentCell(1, col);
    Digita("9");
    EXPECT_EQ(QApplication::focusWidget(), G()); // nenhum editor abriu
    EXPECT_EQ(G()->Cells(col, 2), antes);
    Tecla(Qt::Key_Return);
    EXPECT_EQ(G()->Col(), 2);
    EXPECT_EQ(G()->Row(), 2);
    EXPECT_EQ(QApplication::focusWidget(), G());
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    // Duplo clique tambem nao abre editor nessas colunas.
    const QRect r = G()->visualRect(G()->model()->index(1, col));
    QTest::mouseDClick(G()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(QApplication::focusWidget(), G());
    EXPECT_EQ(G()->Cells(col, 2), antes);
}

INSTANTIATE_TEST_SUITE_P(Colunas, ColunaFixaTeste, ::testing::Values(0, 1), [](const auto& info) {
    return info.param == 0 ? std::string("Bico") : std::string("Descricao");
});

TEST_F(AlteraPrecoTeste, F5NaoMudaNadaMasFicaEmUltimaTecla) {
    Abre();
    G()->setCurrentCell(0, 2);
    QTest::keyPress(G(), Qt::Key_F5);
    EXPECT_EQ(D->UltimaTecla, 116);
    EXPECT_EQ(QApplication::focusWidget(), G());
    EXPECT_EQ(G()->Cells(2, 1), QString("5,799"));
    QTest::keyRelease(G(), Qt::Key_F5);
    EXPECT_EQ(D->UltimaTecla, 0);
}

TEST_F(AlteraPrecoTeste, OkGravaEMandaTodosOsPrecos) {
    Abre();
    DigitaNaCelula(2, 1, "6,1234");
    Tecla(Qt::Key_Return);
    Digita("7");
    Tecla(Qt::Key_Return);
    Ok();
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Textos().join('|').toStdString();
    EXPECT_FALSE(EmTransacao());
    EXPECT_DOUBLE_EQ(Preco("01"), 6.123);
    EXPECT_DOUBLE_EQ(Preco("02"), 7.0);
    EXPECT_DOUBLE_EQ(Preco("03"), 3.899);
    EXPECT_EQ(SimPreco("004"), QString("6.123"));
    EXPECT_EQ(SimPreco("068"), QString("7"));
    EXPECT_EQ(SimPreco("133"), QString("3.899"));
    // Uma chamada por linha; a ultima leva o codigo 197 em hexadecimal e o byte 3.
    EXPECT_EQ(ChamadasPreco(), 8);
    EXPECT_EQ(Sim(Posto, "argumentos", "RefAltPreco"), QString("C5 6.149 3"));
    // O dialogo continua aberto; outro OK manda tudo de novo.
    ASSERT_FALSE(D.isNull());
    EXPECT_TRUE(D->isVisible());
    Ok();
    EXPECT_EQ(ChamadasPreco(), 16);
}

TEST_F(AlteraPrecoTeste, SegundoPrecoEmBrancoNaoMandaNada) {
    Abre("Update Bombas Set CodConcentrador = NULL Where CodBico > '03';");
    ASSERT_EQ(G()->RowCount(), 4);
    DigitaNaCelula(2, 1, "7,123");
    Tecla(Qt::Key_Return);
    Digita(" ");
    Tecla(Qt::Key_Return);
    ASSERT_EQ(Textos(), QStringList{"O preço não pode ficar em branco!"});
    Mensagem::LimpaHistorico();
    G()->setCurrentCell(0, 0);
    Ok();
    EXPECT_EQ(Textos(), QStringList{"O preço não pode ficar em branco!"});
    // Conferido antes de mandar: nem a linha 1 vai a bomba ou ao banco.
    EXPECT_EQ(SimPreco("004"), QString("5.799"));
    EXPECT_EQ(ChamadasPreco(), 0);
    EXPECT_DOUBLE_EQ(Preco("01"), 5.799);
    EXPECT_FALSE(EmTransacao());
    // So a coluna muda na falha: a linha atual fica onde estava.
    EXPECT_EQ(G()->Col(), 2);
    EXPECT_EQ(G()->Row(), 1);
    EXPECT_EQ(SimPreco("132"), QString("3.899"));
}

// Erro ao mandar o preco de uma linha: a caixa cita o codigo decimal, o banco
// fica com o preco antigo, como a bomba, e as linhas seguintes continuam.
struct CasoErroBico {
    const char* Nome;
    const char* Codigo; // CodConcentrador do bico 01, a primeira linha
    bool Falha;         // a biblioteca falha na primeira chamada
    int Chamadas;       // chamadas de RefAltPreco que chegaram a biblioteca
};

void PrintTo(const CasoErroBico& c, std::ostream* os) {
    *os << c.Nome;
}

class ErroBicoTeste : public AlteraPrecoTeste, public ::testing::WithParamInterface<CasoErroBico> {};

TEST_P(ErroBicoTeste, AvisaESegue) {
    const CasoErroBico& c = GetParam();
    Abre(QString("Update Bombas Set CodConcentrador = NULL Where CodBico > '03';"
                 "Update Bombas Set CodConcentrador = '%1' Where CodBico = '01';")
             .arg(c.Codigo));
    DigitaNaCelula(2, 1, "6,001");
    Tecla(Qt::Key_Return);
    Digita("6,002");
    Tecla(Qt::Key_Return);
    Digita("6,003");
    Tecla(Qt::Key_Return);
    if (c.Falha)
        Posto.Sim({"falha", "RefAltPreco", "1"});
    Ok();
    EXPECT_EQ(Textos(), QStringList{QString("Erro ao atualizar o preco na Bomba: ") + c.Codigo});
    EXPECT_EQ(ChamadasPreco(), c.Chamadas);
    EXPECT_DOUBLE_EQ(Preco("01"), 5.799);
    EXPECT_DOUBLE_EQ(Preco("02"), 6.002);
    EXPECT_DOUBLE_EQ(Preco("03"), 6.003);
    EXPECT_EQ(SimPreco("004"), QString("5.799"));
    EXPECT_EQ(SimPreco("068"), QString("6.002"));
    EXPECT_EQ(SimPreco("132"), QString("6.003"));
    EXPECT_FALSE(EmTransacao());
}

INSTANTIATE_TEST_SUITE_P(Casos, ErroBicoTeste,
                         ::testing::Values(CasoErroBico{"CodigoNaoDecimal", "A1", false, 2},
                                           CasoErroBico{"FalhaDoConcentrador", "004", true, 3},
                                           CasoErroBico{"FalhaComCodigo12", "12", true, 3}),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(AlteraPrecoTeste, Codigo12VaiComo0C) {
    Abre("Update Bombas Set CodConcentrador = NULL Where CodBico > '01';"
         "Update Bombas Set CodConcentrador = '12' Where CodBico = '01';");
    DigitaNaCelula(2, 1, "6,5");
    Tecla(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), D->BtOk);
    // Espaco no OK com foco aperta o botao.
    Tecla(Qt::Key_Space);
    Espera();
    EXPECT_EQ(Sim(Posto, "argumentos", "RefAltPreco"), QString("0C 6.5 3"));
    EXPECT_EQ(ChamadasPreco(), 1);
    EXPECT_DOUBLE_EQ(Preco("01"), 6.5);
}

TEST_F(AlteraPrecoTeste, CodigoHexadecimal) {
    const QList<QPair<QString, QByteArray>> casos{{"4", "04"},  {"004", "04"}, {"10", "0A"},  {"12", "0C"},
                                                  {"68", "44"}, {"255", "FF"}, {"300", "12C"}};
    for (const auto& [decimal, hexa] : casos)
        EXPECT_EQ(TFAlteraPreco::CodigoHexadecimal(decimal), hexa) << decimal.toStdString();
    EXPECT_THROW(TFAlteraPreco::CodigoHexadecimal("A1"), EConversao);
    EXPECT_THROW(TFAlteraPreco::CodigoHexadecimal(""), EConversao);
}

TEST_F(AlteraPrecoTeste, SemBicoListadoOkSoAvisa) {
    Abre("Update Bombas Set CodConcentrador = NULL;");
    EXPECT_EQ(G()->RowCount(), 2);
    EXPECT_EQ(G()->Cells(0, 1), QString());
    Ok();
    EXPECT_EQ(Textos(), QStringList{"O preço não pode ficar em branco!"});
    EXPECT_EQ(ChamadasPreco(), 0);
    EXPECT_FALSE(EmTransacao());
    EXPECT_EQ(Valor(Posto, "Select Count(*) From Bombas Where PrecoVenda <> 5.799 and CodBico = '01'"),
              QString("0"));
}

TEST_F(AlteraPrecoTeste, ErroDoBancoSoDesfazALinhaAntesDoRelatorio) {
    // Um gatilho recusa a gravacao do bico 02.
    Posto.Sql("CREATE EXCEPTION E_PRECO_TESTE 'Preco recusado pelo gatilho de teste';");
    Abre("SET TERM ^ ;"
         "CREATE TRIGGER T_PRECO_TESTE FOR BOMBAS BEFORE UPDATE AS BEGIN "
         "IF (NEW.CODBICO = '02') THEN EXCEPTION E_PRECO_TESTE; END^"
         "SET TERM ; ^");
    DigitaNaCelula(2, 1, "6,111");
    Tecla(Qt::Key_Return);
    bool transacaoNoRelatorio = true;
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        transacaoNoRelatorio = EmTransacao();
        return RespostaMsg::Ok;
    });
    Ok();
    Mensagem::DefineExibidor({});
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(Mensagem::Historico().first().RelatorioGeral);
    EXPECT_TRUE(Mensagem::Historico().first().Texto.startsWith("O preço do bico 02 não foi alterado: "))
        << Textos().join('|').toStdString();
    EXPECT_TRUE(Mensagem::Historico().first().Texto.contains("Preco recusado pelo gatilho de teste"))
        << Textos().join('|').toStdString();
    EXPECT_FALSE(transacaoNoRelatorio);
    // So a linha 2 fica de fora, no banco e na bomba; as outras vao e ficam.
    EXPECT_DOUBLE_EQ(Preco("01"), 6.111);
    EXPECT_EQ(SimPreco("004"), QString("6.111"));
    EXPECT_DOUBLE_EQ(Preco("02"), 5.999);
    EXPECT_EQ(SimPreco("068"), QString("5.999"));
    EXPECT_EQ(ChamadasPreco(), 7);
}

TEST_F(AlteraPrecoTeste, CancelarEEscFecham) {
    Abre();
    QTest::mouseClick(D->BtCancelar, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(D.isNull());
    D = new TFAlteraPreco(Nucleo);
    Espera();
    D->show();
    D->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(D));
    Tecla(Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(D.isNull());
}

TEST_F(AlteraPrecoTeste, BotaoDaJanelaPrincipalAbreUmaInstanciaSo) {
    TMenuPrin menu;
    ASSERT_EQ(Posto.Liga(menu.Canal), ResultadoPartida::Ok);
    QList<QPointer<TFAlteraPreco>> vistos;
    QList<QString> precos;
    auto fecha = [&] {
        vistos << FAlteraPreco;
        EXPECT_TRUE(PostoTeste::EsperaPedidos(menu.Canal));
        if (FAlteraPreco) {
            EXPECT_TRUE(FAlteraPreco->isModal());
            precos << FAlteraPreco->GridBombas->Cells(2, 1);
            FAlteraPreco->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(FAlteraPreco));
            Tecla(Qt::Key_Escape);
        }
    };
    QTimer::singleShot(0, fecha);
    QTest::mouseClick(menu.SpAlteraPreco, Qt::LeftButton);
    EXPECT_EQ(FAlteraPreco, nullptr);
    ASSERT_EQ(vistos.size(), 1);
    EXPECT_TRUE(vistos[0].isNull()); // fechar liberou o dialogo

    // A segunda abertura cria outro dialogo, que le os bicos de novo.
    Executa(Posto, "Update Bombas Set PrecoVenda = 4.25 Where CodBico = '01'");
    QTimer::singleShot(0, fecha);
    QTest::mouseClick(menu.SpAlteraPreco, Qt::LeftButton);
    EXPECT_EQ(FAlteraPreco, nullptr);
    EXPECT_EQ(precos, (QList<QString>{"5,799", "4,250"}));
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Textos().join('|').toStdString();
}
