// Dialogo de bloqueio: status e comandos pelo concentrador simulado real,
// marcas com teclas e cliques reais, cores lidas da imagem da grade.
#include "ApoioDialogos.h"
#include "app/Menu.h"
#include "dialogs/BloqueiaBico.h"
#include "dialogs/GradeTexto.h"

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

using namespace ApoioDialogos;

namespace {

// Argumentos do comando "status" que deixam so as posicoes pedidas com letra;
// as demais recebem um codigo acima de 6 e ficam sem letra.
QStringList StatusSo(const QStringList& letras) {
    QStringList args{"status"};
    for (int p = 1; p <= 48; ++p)
        args << QString::number(p) << (p <= letras.size() ? letras[p - 1] : QString("9"));
    return args;
}

class BloqueiaBicoTeste : public ::testing::Test {
protected:
    void SetUp() override { Mensagem::Reinicia(); }
    void TearDown() override { delete D.data(); }

    void Prepara(const QString& sqlAntes = QString()) {
        if (!sqlAntes.isEmpty())
            Posto.Sql(sqlAntes);
        ASSERT_EQ(Posto.Liga(Nucleo), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    }
    // Abre como AbreTela, mas sem o laco modal, para dirigir a janela.
    void Mostra() {
        D = new TFBloqDesbBico(Nucleo, nullptr);
        D->CarregaBicos();
        D->MarcaBloqueados();
        Espera();
        D->show();
        D->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(D));
        D->GridBombas->setFocus();
    }
    TGradeTexto* G() { return D->GridBombas; }
    void Espera() { ASSERT_TRUE(PostoTeste::EsperaPedidos(Nucleo)); }
    // Confirmar manda os comandos; a volta fecha a janela.
    void Confirma() {
        QTest::mouseClick(D->BitBtn1, Qt::LeftButton);
        Espera();
    }
    QStringList Marcados() {
        QStringList r;
        for (int row = 1; row < G()->RowCount(); ++row)
            if (D->Marcado(row))
                r << G()->Cells(0, row);
        return r;
    }
    QString StatusSim(int posicao) { return Sim(Posto, "status", QString::number(posicao)); }
    int Chamadas(const QString& entrada) { return Sim(Posto, "chamadas", entrada).toInt(); }

    PostoTeste Posto;
    TNucleoTeste Nucleo;
    QPointer<TFBloqDesbBico> D;
};

} // namespace

TEST_F(BloqueiaBicoTeste, CarregaOsBicos) {
    Prepara("Update Bombas Set CodConcentrador = NULL Where CodBico = '04';");
    Mostra();
    EXPECT_EQ(D->windowTitle(), QString("Bloqueia e Desbloqueia"));
    EXPECT_EQ(G()->RowCount(), 8);
    EXPECT_EQ(G()->Cells(0, 0), QString("Bico"));
    EXPECT_EQ(G()->Cells(1, 0), QString("Descrição"));
    EXPECT_EQ(G()->Cells(2, 0), QString("Concentrador"));
    EXPECT_EQ(G()->Cells(0, 4), QString("05"));
    EXPECT_EQ(G()->Cells(1, 4), QString("BICO 05 GASOLINA"));
    EXPECT_EQ(G()->Cells(2, 4), QString("005"));
    EXPECT_TRUE(G()->isColumnHidden(3));
    EXPECT_TRUE(G()->isColumnHidden(4));
    EXPECT_FALSE(G()->isColumnHidden(2));
    EXPECT_TRUE(Marcados().isEmpty());
    EXPECT_EQ(Chamadas("LeStatus"), 1);
}

// Pre-marcacao: a letra da posicao p vale para os codigos p + 3, p + 67,
// p + 131 e p + 195 (os dois bits altos do byte nao contam).
struct CasoStatus {
    const char* Nome;
    QStringList Status; // argumentos do duravantec-sim status
    QStringList Marcados;
};

void PrintTo(const CasoStatus& c, std::ostream* os) {
    *os << c.Nome;
}

class MarcaStatusTeste : public BloqueiaBicoTeste, public ::testing::WithParamInterface<CasoStatus> {};

TEST_P(MarcaStatusTeste, MarcaOsBloqueados) {
    // Bicos 06, 07 e 08 com codigos 3, 007 e 8: abaixo, dentro e alem de "LLLB".
    Prepara("Update Bombas Set CodConcentrador = '3' Where CodBico = '06';"
            "Update Bombas Set CodConcentrador = '007' Where CodBico = '07';"
            "Update Bombas Set CodConcentrador = '8' Where CodBico = '08';");
    Posto.Sim(GetParam().Status);
    Mostra();
    EXPECT_EQ(Marcados(), GetParam().Marcados);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, MarcaStatusTeste,
    ::testing::Values(CasoStatus{"QuartaLetraDeLLLB", StatusSo({"L", "L", "L", "B"}), {"07"}},
                      // Tudo bloqueado: so o codigo 3 fica sem posicao.
                      CasoStatus{"CodigoSemPosicaoNunca",
                                 StatusSo(QStringList(48, "B")),
                                 {"01", "02", "03", "04", "05", "07", "08"}},
                      // 004, 068, 132 e 196 dividem a posicao 1.
                      CasoStatus{
                          "PosicaoUmMarcaOsQuatroBicos", {"status", "1", "B"}, {"01", "02", "03", "04"}},
                      // Codigo sem letra nao e bloqueio e nao muda a posicao das seguintes.
                      CasoStatus{"CodigoSemLetraGuardaAPosicao", {"status", "1", "9", "5", "B"}, {"08"}},
                      CasoStatus{"CodigoSemLetraNaoBloqueia", {"status", "1", "9", "2", "B"}, {"05"}},
                      CasoStatus{"VariosBloqueados",
                                 {"status", "1", "B", "2", "B", "4", "B"},
                                 {"01", "02", "03", "04", "05", "07"}},
                      CasoStatus{"OutrasLetrasNaoMarcam", {"status", "1", "A", "2", "E", "4", "P"}, {}}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(BloqueiaBicoTeste, ConfirmarSemMexerBloqueiaOsInformadosELiberaOsOutros) {
    // Um bico por posicao: 01 na posicao 1 (004) e 05 na posicao 2 (005).
    Prepara("Update Bombas Set CodConcentrador = NULL Where CodBico Not In ('01', '05');");
    Posto.Sim({"status", "1", "B", "2", "B"});
    Mostra();
    ASSERT_EQ(Marcados(), (QStringList{"01", "05"}));
    // Desmarca o 05 com Espaco e confirma.
    G()->setCurrentCell(1, 0);
    Tecla(Qt::Key_Space);
    ASSERT_EQ(Marcados(), QStringList{"01"});
    Confirma();
    EXPECT_EQ(StatusSim(1), QString("B"));
    EXPECT_EQ(StatusSim(2), QString("L"));
    EXPECT_EQ(Chamadas("BloqueiaBico"), 1);
    EXPECT_EQ(Chamadas("AutoLibera"), 1);
    EXPECT_EQ(Sim(Posto, "argumentos", "BloqueiaBico"), QString("04"));
    EXPECT_EQ(Sim(Posto, "argumentos", "AutoLibera"), QString("05"));
    // O botao encerra a janela.
    EXPECT_FALSE(D->isVisible());
}

// Abrir e confirmar sem mexer deixa o concentrador como estava: cada bico de
// uma posicao bloqueada recebe o bloqueio de novo, os demais a liberacao.
struct CasoSemMexer {
    const char* Nome;
    QStringList Status;
    int Bloqueios;
};

void PrintTo(const CasoSemMexer& c, std::ostream* os) {
    *os << c.Nome;
}

class SemMexerTeste : public BloqueiaBicoTeste, public ::testing::WithParamInterface<CasoSemMexer> {};

TEST_P(SemMexerTeste, ConfirmarDeixaOsBloqueiosComoEstavam) {
    const CasoSemMexer& c = GetParam();
    Prepara();
    Posto.Sim(c.Status);
    const QString antes1 = StatusSim(1);
    const QString antes2 = StatusSim(2);
    Mostra();
    Confirma();
    EXPECT_FALSE(D->isVisible());
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Textos().join('|').toStdString();
    EXPECT_EQ(StatusSim(1), antes1);
    EXPECT_EQ(StatusSim(2), antes2);
    EXPECT_EQ(Chamadas("BloqueiaBico"), c.Bloqueios);
    EXPECT_EQ(Chamadas("AutoLibera"), 8 - c.Bloqueios);
}

INSTANTIATE_TEST_SUITE_P(Casos, SemMexerTeste,
                         ::testing::Values(CasoSemMexer{"PosicaoUmBloqueada", {"status", "1", "B"}, 4},
                                           CasoSemMexer{"PosicaoDoisBloqueada", {"status", "2", "B"}, 4},
                                           CasoSemMexer{
                                               "AsDuasBloqueadas", {"status", "1", "B", "2", "B"}, 8},
                                           CasoSemMexer{"NenhumaBloqueada", {"status", "1", "L"}, 0}),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(BloqueiaBicoTeste, TamanhoDeForaIncluiAMoldura) {
    Prepara();
    Mostra();
    // Sem moldura o teste nao distinguiria dentro de fora.
    ASSERT_FALSE(D->windowHandle()->frameMargins().isNull());
    EXPECT_EQ(D->frameGeometry().size(), QSize(424, 276));
    EXPECT_LT(D->width(), 424);
    EXPECT_LT(D->height(), 276);
}

TEST_F(BloqueiaBicoTeste, UmComandoPorBicoListado) {
    Prepara();
    Posto.Sim({"status", "1", "B"});
    Mostra();
    ASSERT_EQ(Marcados(), (QStringList{"01", "02", "03", "04"}));
    Confirma();
    EXPECT_EQ(Chamadas("BloqueiaBico"), 4);
    EXPECT_EQ(Chamadas("AutoLibera"), 4);
    // A ultima linha (197) foi liberada com o codigo em hexadecimal.
    EXPECT_EQ(Sim(Posto, "argumentos", "AutoLibera"), QString("C5"));
}

TEST_F(BloqueiaBicoTeste, EspacoEDuploCliqueAlternamAMarca) {
    Prepara();
    Mostra();
    G()->setCurrentCell(2, 0);
    Tecla(Qt::Key_Space);
    EXPECT_EQ(Marcados(), QStringList{"03"});
    Tecla(Qt::Key_Space);
    EXPECT_TRUE(Marcados().isEmpty());
    const QRect r = G()->visualRect(G()->model()->index(4, 1));
    QTest::mouseDClick(G()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(G()->Row(), 5);
    EXPECT_EQ(Marcados(), QStringList{"05"});
    QTest::mouseDClick(G()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_TRUE(Marcados().isEmpty());
    // Nenhum editor abre e o texto nao muda.
    EXPECT_EQ(QApplication::focusWidget(), G());
    EXPECT_EQ(G()->Cells(0, 5), QString("05"));
}

TEST_F(BloqueiaBicoTeste, EspacoSemBicoNaLinhaNaoMarca) {
    Prepara("Update Bombas Set CodConcentrador = NULL;");
    Posto.Sim({"status", "1", "B"});
    Mostra();
    ASSERT_EQ(G()->RowCount(), 2);
    G()->setCurrentCell(0, 0);
    Tecla(Qt::Key_Space);
    EXPECT_FALSE(D->Marcado(1));
    Confirma();
    // A linha vazia nao e bico: nenhum comando e nenhuma caixa de erro.
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Textos().join('|').toStdString();
    EXPECT_EQ(Chamadas("AutoLibera"), 0);
    EXPECT_EQ(Chamadas("BloqueiaBico"), 0);
    EXPECT_FALSE(D->isVisible());
}

TEST_F(BloqueiaBicoTeste, EscNaoFechaEFecharPelaJanelaNaoMandaNada) {
    Prepara();
    Posto.Sim({"status", "1", "B"});
    Mostra();
    Tecla(Qt::Key_Escape);
    Tecla(Qt::Key_Return);
    EXPECT_TRUE(D->isVisible());
    Tecla(Qt::Key_Space);
    D->close(); // o mesmo que o botao de fechar da moldura
    EXPECT_FALSE(D->isVisible());
    EXPECT_EQ(D->result(), QDialog::Rejected);
    EXPECT_EQ(Chamadas("BloqueiaBico"), 0);
    EXPECT_EQ(Chamadas("AutoLibera"), 0);
    EXPECT_EQ(StatusSim(1), QString("B"));
}

TEST_F(BloqueiaBicoTeste, CoresDasLinhas) {
    // O 03 numa posicao livre (3), para ficar sem marca.
    Prepara("Update Bombas Set CodConcentrador = '006' Where CodBico = '03';");
    Posto.Sim({"status", "1", "B", "2", "B"}); // marca 01 (004) e 05 (005)
    Mostra();
    D->resize(500, 300);
    QPalette pal = G()->palette();
    const QColor destaque = pal.color(QPalette::Active, QPalette::Highlight);
    const QColor base = pal.color(QPalette::Active, QPalette::Base);
    ASSERT_NE(destaque, QColor(Qt::yellow));

    // Fundo num ponto sem texto (canto direito da coluna larga) e se ha tinta da cor pedida.
    auto fundo = [&](const QImage& img, int row) {
        const QRect r = G()->visualRect(G()->model()->index(row - 1, 1));
        return img.pixelColor(r.right() - 3, r.center().y());
    };
    auto temTinta = [&](const QImage& img, int row, const QColor& cor) {
        const QRect r = G()->visualRect(G()->model()->index(row - 1, 0));
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (qAbs(c.red() - cor.red()) < 60 && qAbs(c.green() - cor.green()) < 60 &&
                    qAbs(c.blue() - cor.blue()) < 60)
                    return true;
            }
        return false;
    };

    G()->setCurrentCell(0, 0); // linha 1 marcada e selecionada
    QImage img = G()->viewport()->grab().toImage();
    EXPECT_EQ(fundo(img, 1), QColor(Qt::yellow));
    EXPECT_TRUE(temTinta(img, 1, Qt::red));
    EXPECT_EQ(fundo(img, 5), QColor(Qt::red)); // marcada, sem selecao
    EXPECT_TRUE(temTinta(img, 5, Qt::yellow));
    EXPECT_EQ(fundo(img, 3), base); // sem marca, sem selecao: pintura padrao

    G()->setCurrentCell(2, 0); // linha 3 sem marca, selecionada
    img = G()->viewport()->grab().toImage();
    EXPECT_EQ(fundo(img, 3), destaque);
    EXPECT_EQ(fundo(img, 1), QColor(Qt::red));
    EXPECT_EQ(fundo(img, 5), QColor(Qt::red));

    // Marca numa linha sem bico na coluna 0: pintura padrao.
    G()->SetCells(0, 5, QString());
    img = G()->viewport()->grab().toImage();
    EXPECT_EQ(fundo(img, 5), base);
}

// A ampulheta fica do pedido dos comandos ate a volta deles.
TEST_F(BloqueiaBicoTeste, AmpulhetaDuranteOsComandos) {
    Prepara("Update Bombas Set CodConcentrador = NULL Where CodBico > '03';");
    Mostra();
    QTest::mouseClick(D->BitBtn1, Qt::LeftButton);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_GT(Nucleo->PedidosFora(), 0);
    Espera();
    EXPECT_EQ(Chamadas("BloqueiaBico") + Chamadas("AutoLibera"), 3);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Erro no meio dos comandos: para na linha, cursor de volta, relatorio geral, janela fechada.
struct CasoErroComando {
    const char* Nome;
    const char* Sql;
    QStringList Status;
    const char* Falha; // ponto de entrada que falha (vazio: nenhum)
    const char* Texto; // trecho do relatorio
    int Bloqueios;
    int Liberacoes;
};

void PrintTo(const CasoErroComando& c, std::ostream* os) {
    *os << c.Nome;
}

class ErroComandoTeste : public BloqueiaBicoTeste, public ::testing::WithParamInterface<CasoErroComando> {};

TEST_P(ErroComandoTeste, ParaNaLinha) {
    const CasoErroComando& c = GetParam();
    Posto.Sql(QString("Update Bombas Set CodConcentrador = NULL Where CodBico > '03';") + c.Sql);
    Posto.Sim(c.Status);
    if (QString(c.Falha).size())
        Posto.Sim({"falha", c.Falha});
    // Abre pelo botao da janela principal: o laco modal e de verdade.
    TMenuPrin menu;
    ASSERT_EQ(Posto.Liga(menu.Canal), ResultadoPartida::Ok);
    bool cursorNoRelatorio = true;
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        cursorNoRelatorio = QApplication::overrideCursor() != nullptr;
        return RespostaMsg::Ok;
    });
    bool aberto = false;
    QTimer::singleShot(0, [&] {
        auto* d = menu.findChild<TFBloqDesbBico*>();
        ASSERT_NE(d, nullptr);
        aberto = d->isVisible() && d->isModal();
        ASSERT_TRUE(PostoTeste::EsperaPedidos(menu.Canal)); // a grade e as marcas
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
    });
    QTest::mouseClick(menu.SpeedButton1, Qt::LeftButton);
    Mensagem::DefineExibidor({});
    EXPECT_TRUE(aberto);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(Mensagem::Historico().first().RelatorioGeral);
    EXPECT_TRUE(Mensagem::Historico().first().Texto.contains(c.Texto)) << Textos().join('|').toStdString();
    EXPECT_FALSE(cursorNoRelatorio);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Chamadas("BloqueiaBico"), c.Bloqueios);
    EXPECT_EQ(Chamadas("AutoLibera"), c.Liberacoes);
    // A janela fechou e foi liberada pela janela principal.
    EXPECT_EQ(menu.findChild<TFBloqDesbBico*>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ErroComandoTeste,
    ::testing::Values(
        CasoErroComando{"CodigoNaoDecimal",
                        "Update Bombas Set CodConcentrador = 'A1' Where CodBico = '02';",
                        {"status", "1", "L"},
                        "",
                        "A1",
                        0,
                        1},
        // 01, 02 e 03 (004, 068, 132) marcados: o primeiro bloqueio falha.
        CasoErroComando{"FalhaDaBiblioteca", "", {"status", "1", "B"}, "BloqueiaBico", "BloqueiaBico", 1, 0}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Erro ao abrir: a janela nem aparece, e liberada e o relatorio geral mostra o erro.
struct CasoErroAbertura {
    const char* Nome;
    const char* Sql;
    const char* Falha;
    const char* Texto;
};

void PrintTo(const CasoErroAbertura& c, std::ostream* os) {
    *os << c.Nome;
}

class ErroAberturaTeste : public BloqueiaBicoTeste, public ::testing::WithParamInterface<CasoErroAbertura> {};

TEST_P(ErroAberturaTeste, NaoAbre) {
    const CasoErroAbertura& c = GetParam();
    if (QString(c.Sql).size())
        Posto.Sql(c.Sql);
    Posto.Sim({"status", "3", "B"});
    if (QString(c.Falha).size())
        Posto.Sim({"falha", c.Falha});
    TMenuPrin menu;
    ASSERT_EQ(Posto.Liga(menu.Canal), ResultadoPartida::Ok);
    // A janela abre modal com a ampulheta enquanto carrega; o erro da carga a fecha.
    bool abriu = false;
    QTimer::singleShot(0, [&] { abriu = menu.findChild<TFBloqDesbBico*>() != nullptr; });
    QTest::mouseClick(menu.SpeedButton1, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(abriu);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(Mensagem::Historico().first().RelatorioGeral);
    EXPECT_TRUE(Mensagem::Historico().first().Texto.contains(c.Texto)) << Textos().join('|').toStdString();
    EXPECT_EQ(menu.findChild<TFBloqDesbBico*>(), nullptr);
    EXPECT_EQ(Chamadas("BloqueiaBico") + Chamadas("AutoLibera"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ErroAberturaTeste,
    ::testing::Values(CasoErroAbertura{"CodigoNaoDecimalComBloqueio",
                                       "Update Bombas Set CodConcentrador = 'X9' Where CodBico = '03';", "",
                                       "X9"},
                      CasoErroAbertura{"FalhaAoLerStatus", "", "LeStatus", "LeStatus"}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(BloqueiaBicoTeste, BotaoDaJanelaPrincipalAbreELibera) {
    TMenuPrin menu;
    ASSERT_EQ(Posto.Liga(menu.Canal), ResultadoPartida::Ok);
    Posto.Sim({"status", "2", "B"});
    QPointer<TFBloqDesbBico> visto;
    QStringList marcas;
    QTimer::singleShot(0, [&] {
        visto = menu.findChild<TFBloqDesbBico*>();
        ASSERT_FALSE(visto.isNull());
        EXPECT_TRUE(PostoTeste::EsperaPedidos(menu.Canal));
        EXPECT_EQ(visto->parentWidget(), &menu);
        for (int row = 1; row < visto->GridBombas->RowCount(); ++row)
            if (visto->Marcado(row))
                marcas << visto->GridBombas->Cells(0, row);
        visto->close();
    });
    QTest::mouseClick(menu.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(marcas, (QStringList{"05", "06", "07", "08"}));
    EXPECT_TRUE(visto.isNull());
    EXPECT_TRUE(Mensagem::Historico().isEmpty()) << Textos().join('|').toStdString();
    EXPECT_EQ(Chamadas("BloqueiaBico") + Chamadas("AutoLibera"), 0);
}
