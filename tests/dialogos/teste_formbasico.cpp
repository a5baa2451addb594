// Janela basica: teclado com eventos reais na plataforma offscreen.
#include "tests/suporte/PostoTeste.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "dialogs/FormBasico.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Dialogo de teste: dois textos, um combo, uma grade, um texto de varias
// linhas e um botao, nessa ordem de tabulacao.
class TDialogoTeste : public TFrmBasico {
public:
    // Qt's default tab order follows creation order, so creating Texto3 after Botao makes it the
    // control that follows the button. Creating a control at another point changes every expected
    // index in the focus cases. FormCreate runs last, when all seven controls exist and are in the
    // layout.
    explicit TDialogoTeste(TCanalLocal& menu) : TFrmBasico(menu) {
        auto* l = new QVBoxLayout(this);
        Texto1 = new QLineEdit(this);
        Texto2 = new QLineEdit(this);
        Combo = new QComboBox(this);
        Combo->addItems({"A", "B", "C"});
        Grade = new QTableWidget(3, 2, this);
        // With tab navigation on, a table view answers a request for the next or previous control
        // by moving between its own cells, so focus would not leave the grid.
        Grade->setTabKeyNavigation(false);
        Memo = new QPlainTextEdit(this);
        Botao = new QPushButton("&OK", this);
        Texto3 = new QLineEdit(this);
        for (QWidget* w :
             {static_cast<QWidget*>(Texto1), static_cast<QWidget*>(Texto2), static_cast<QWidget*>(Combo),
              static_cast<QWidget*>(Grade), static_cast<QWidget*>(Memo), static_cast<QWidget*>(Botao),
              static_cast<QWidget*>(Texto3)})
            l->addWidget(w);
        connect(Botao, &QPushButton::clicked, this, [this] { ++Cliques; });
        FormCreate();
    }
    // With Fechavel false the base version is not even called. With it true, the base class
    // decides.
    bool PodeFecharComEsc(std::uint16_t& tecla) override {
        return Fechavel && TFrmBasico::PodeFecharComEsc(tecla);
    }
    // The code arrives by reference, so the 0 written here is seen by the caller.
    // GanchoQueZeraATeclaAEngole uses this: F2 must not reach the text, while F3, which has no
    // override here, must.
    bool TeclaF2(std::uint16_t& tecla) override {
        tecla = 0; // engole a tecla
        return true;
    }
    // Counts only after the base version has run. The closing tests expect exactly 1, and a
    // refused close leaves it at 0.
    void FormClose() override {
        TFrmBasico::FormClose();
        ++Fechamentos;
    }

    QLineEdit* Texto1;
    QLineEdit* Texto2;
    QComboBox* Combo;
    QTableWidget* Grade;
    QPlainTextEdit* Memo;
    QPushButton* Botao;
    QLineEdit* Texto3;
    // Tests that press Esc and still need the window afterwards set this to false first.
    bool Fechavel = true;
    int Cliques = 0;
    int Fechamentos = 0;
};

// Conta as teclas que chegam de fato a um controle.
class Espiao : public QObject {
public:
    QList<int> Teclas;
    // Returning false lets the event go on to the control, so the spy records keys without
    // changing what the test measures.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress)
            Teclas.append(static_cast<QKeyEvent*>(e)->key());
        return false;
    }
};

class FormBasicoTeste : public ::testing::Test {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        D = new TDialogoTeste(Nucleo);
        D->show();
        D->activateWindow();
        // Focus checks need this wait: QApplication::focusWidget() reports a control only when its
        // window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(D));
    }
    // If the window has already deleted itself, the QPointer is null and the delete does nothing.
    void TearDown() override { delete D.data(); }

    // The focus is checked at once because many tests then send their keys to whatever
    // QApplication::focusWidget() returns.
    void Foca(QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), w);
    }
    // Processa a liberacao adiada da janela.
    void Libera() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The dialog is built on this object, and TearDown deletes the dialog before the fixture's
    // members are destroyed, so Nucleo outlives it.
    TNucleoTeste Nucleo;
    QPointer<TDialogoTeste> D;
};

} // namespace

TEST_F(FormBasicoTeste, JanelaDeProjeto) {
    EXPECT_EQ(D->windowTitle(), QString("Formulário Básico"));
    EXPECT_EQ(D->size(), QSize(474, 287));
    // This attribute is what turns D null in the closing tests: closing only schedules the
    // deletion, and Libera carries it out.
    EXPECT_TRUE(D->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(D->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(D->windowFlags() & Qt::WindowMaximizeButtonHint);
}

// Enter e seta acima: para onde vai o foco a partir de cada controle.
struct CasoFoco {
    const char* Nome;
    int Origem; // 0 Texto1, 1 Texto2, 2 Combo, 3 Grade, 4 Memo, 5 Botao, 6 Texto3
    Qt::Key Tecla;
    // Same numbering as Origem; an equal value means the focus stays. EscTeste reuses this struct
    // but reads only Origem and Nome, so its Destino of 0 has no effect.
    int Destino;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const CasoFoco& c, std::ostream* os) {
    *os << c.Nome;
}

class FocoTeste : public FormBasicoTeste, public ::testing::WithParamInterface<CasoFoco> {
protected:
    // The array must keep the numbering given in CasoFoco, which is also the tab order: i + 1 is
    // the next control. The index is not checked, so it must be from 0 to 6.
    QWidget* Controle(int i) {
        QWidget* t[] = {D->Texto1, D->Texto2, D->Combo, D->Grade, D->Memo, D->Botao, D->Texto3};
        return t[i];
    }
};

TEST_P(FocoTeste, MoveOuFica) {
    const CasoFoco& c = GetParam();
    Foca(Controle(c.Origem));
    QTest::keyClick(QApplication::focusWidget(), c.Tecla);
    EXPECT_EQ(QApplication::focusWidget(), Controle(c.Destino));
    EXPECT_FALSE(D.isNull());
}

// The chain is circular: Enter on 6 goes to 0, and up arrow on 0 goes to 6. Grid (3) and memo (4)
// keep both keys, so origin and destination are equal there.
INSTANTIATE_TEST_SUITE_P(Casos, FocoTeste,
                         ::testing::Values(CasoFoco{"EnterNoTextoAvanca", 0, Qt::Key_Return, 1},
                                           CasoFoco{"EnterDoTecladoNumericoAvanca", 1, Qt::Key_Enter, 2},
                                           CasoFoco{"EnterNoComboFechadoAvanca", 2, Qt::Key_Return, 3},
                                           CasoFoco{"EnterNaGradeFica", 3, Qt::Key_Return, 3},
                                           CasoFoco{"EnterNoMemoFica", 4, Qt::Key_Return, 4},
                                           CasoFoco{"EnterNoUltimoVoltaAoPrimeiro", 6, Qt::Key_Return, 0},
                                           CasoFoco{"SetaAcimaNoTextoVolta", 1, Qt::Key_Up, 0},
                                           CasoFoco{"SetaAcimaNoPrimeiroVaiAoUltimo", 0, Qt::Key_Up, 6},
                                           CasoFoco{"SetaAcimaNoBotaoVolta", 5, Qt::Key_Up, 4},
                                           CasoFoco{"SetaAcimaNaGradeFica", 3, Qt::Key_Up, 3},
                                           CasoFoco{"SetaAcimaNoMemoFica", 4, Qt::Key_Up, 4}),
                         [](const auto& info) { return std::string(info.param.Nome); });

// The focus leaves Texto2 without the key being delivered to it; had the text received the press,
// the spy would hold Key_Up.
TEST_F(FormBasicoTeste, SetaAcimaNaoChegaAoTexto) {
    Espiao espiao;
    D->Texto2->installEventFilter(&espiao);
    Foca(D->Texto2);
    QTest::keyClick(D->Texto2, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), D->Texto1);
    EXPECT_FALSE(espiao.Teclas.contains(Qt::Key_Up));
    EXPECT_EQ(D->UltimaTecla, 0);
}

// Unlike the up arrow, Enter moves the focus and is still delivered to the text. The click count
// matters because a push button inside a QDialog is autoDefault, and QDialog normally clicks such
// a button on Enter.
TEST_F(FormBasicoTeste, EnterNoTextoChegaAoTextoENaoClicaOBotao) {
    Espiao espiao;
    D->Texto1->installEventFilter(&espiao);
    Foca(D->Texto1);
    QTest::keyClick(D->Texto1, Qt::Key_Return);
    EXPECT_TRUE(espiao.Teclas.contains(Qt::Key_Return));
    EXPECT_EQ(D->Cliques, 0);
    EXPECT_FALSE(D.isNull());
}

// Num botao, de qualquer tipo, Enter anda sem apertar; Espaco aperta e fica.
struct CasoBotao {
    const char* Nome;
    bool AutoDefault;
    bool Padrao;
    Qt::Key Tecla;
    int Cliques;
    bool Anda; // foco foi ao Texto3
};

void PrintTo(const CasoBotao& c, std::ostream* os) {
    *os << c.Nome;
}

class BotaoTeste : public FormBasicoTeste, public ::testing::WithParamInterface<CasoBotao> {};

TEST_P(BotaoTeste, EnterAndaEspacoAperta) {
    const CasoBotao& c = GetParam();
    D->Botao->setAutoDefault(c.AutoDefault);
    D->Botao->setDefault(c.Padrao);
    Foca(D->Botao);
    QTest::keyClick(D->Botao, c.Tecla);
    EXPECT_EQ(D->Cliques, c.Cliques);
    // The cast gives both branches a common type, since QLineEdit* and QPushButton* do not convert
    // to each other. Texto3 is the control right after the button.
    EXPECT_EQ(QApplication::focusWidget(), c.Anda ? static_cast<QWidget*>(D->Texto3) : D->Botao);
    EXPECT_FALSE(D.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, BotaoTeste,
    ::testing::Values(CasoBotao{"EnterAutoDefault", true, false, Qt::Key_Return, 0, true},
                      CasoBotao{"EnterPadrao", false, true, Qt::Key_Return, 0, true},
                      CasoBotao{"EnterSimples", false, false, Qt::Key_Return, 0, true},
                      CasoBotao{"EnterNumerico", true, false, Qt::Key_Enter, 0, true},
                      CasoBotao{"EspacoAutoDefault", true, false, Qt::Key_Space, 1, false},
                      CasoBotao{"EspacoSimples", false, false, Qt::Key_Space, 1, false}),
    [](const auto& info) { return std::string(info.param.Nome); });

// Starts on row 2 so that the arrow has room to move: 2 becomes 1. FocoTeste checks only that the
// focus stays in the grid, not that the grid uses the key.
TEST_F(FormBasicoTeste, SetaAcimaNaGradeMudaALinha) {
    D->Grade->setCurrentCell(2, 0);
    Foca(D->Grade);
    QTest::keyClick(D->Grade, Qt::Key_Up);
    EXPECT_EQ(D->Grade->currentRow(), 1);
    EXPECT_EQ(QApplication::focusWidget(), D->Grade);
}

TEST_F(FormBasicoTeste, EnterNoEditorDaCelulaNaoSaiDaGrade) {
    D->Grade->setCurrentCell(0, 0);
    Foca(D->Grade);
    // Typing on a cell opens its editor, which takes the focus. The editor is a descendant of the
    // grid, and the following keys go to it rather than to the grid.
    QTest::keyClick(D->Grade, Qt::Key_5);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, D->Grade);
    ASSERT_TRUE(D->Grade->isAncestorOf(editor));
    QTest::keyClick(editor, Qt::Key_Up);
    QTest::keyClick(editor, Qt::Key_Return);
    QWidget* foco = QApplication::focusWidget();
    // Both outcomes are accepted: the editor closed and the focus back on the grid, or an editor
    // still open inside it.
    EXPECT_TRUE(foco == D->Grade || D->Grade->isAncestorOf(foco));
}

TEST_F(FormBasicoTeste, EscComListaAbertaSoFechaALista) {
    Foca(D->Combo);
    D->Combo->showPopup();
    ASSERT_TRUE(D->Combo->view()->isVisible());
    QWidget* lista = QApplication::activePopupWidget();
    ASSERT_NE(lista, nullptr);
    // An open list is a popup window of its own. Keys go to its focused child, or to the popup
    // itself when it has none.
    QWidget* alvo = lista->focusWidget() ? lista->focusWidget() : lista;
    // Enter e seta acima tambem ficam com a lista.
    QTest::keyClick(alvo, Qt::Key_Up);
    EXPECT_EQ(D->UltimaTecla, 0);
    QTest::keyClick(alvo, Qt::Key_Escape);
    EXPECT_FALSE(D->Combo->view()->isVisible());
    // Without this call the next check would prove little, because a window already closed would
    // still exist until its deferred deletion ran.
    Libera();
    ASSERT_FALSE(D.isNull());
    EXPECT_TRUE(D->isVisible());
    EXPECT_EQ(D->Fechamentos, 0);
    // O segundo Esc fecha a janela.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Libera();
    EXPECT_TRUE(D.isNull());
}

// Esc fecha a partir de qualquer controle sem lista aberta, grade inclusive.
class EscTeste : public FocoTeste {};

TEST_P(EscTeste, Fecha) {
    Foca(Controle(GetParam().Origem));
    // The -1 separates "finished was never emitted" from a count of 0. The lambda copies the
    // counter while the window still exists, so 1 shows that FormClose had already run once when
    // the signal came.
    int fechamentos = -1;
    QObject::connect(D.data(), &QDialog::finished, [&] { fechamentos = D->Fechamentos; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(fechamentos, 1);
    Libera();
    EXPECT_TRUE(D.isNull());
}

INSTANTIATE_TEST_SUITE_P(Casos, EscTeste,
                         ::testing::Values(CasoFoco{"Texto", 0, Qt::Key_Escape, 0},
                                           CasoFoco{"ComboFechado", 2, Qt::Key_Escape, 0},
                                           CasoFoco{"Grade", 3, Qt::Key_Escape, 0},
                                           CasoFoco{"Memo", 4, Qt::Key_Escape, 0}),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(FormBasicoTeste, EscNaoFechaQuandoODerivadoNaoDeixa) {
    D->Fechavel = false;
    Foca(D->Texto1);
    QTest::keyClick(D->Texto1, Qt::Key_Escape);
    Libera();
    ASSERT_FALSE(D.isNull());
    EXPECT_TRUE(D->isVisible());
    EXPECT_EQ(D->Fechamentos, 0);
}

// Codigo guardado em UltimaTecla enquanto a tecla esta apertada.
struct CasoTecla {
    const char* Nome;
    Qt::Key Tecla;
    Qt::KeyboardModifiers Mod;
    // Expected value of UltimaTecla, in Windows virtual-key codes rather than Qt::Key values.
    // Function keys are 111 + n, so F5 gives 116; the digit 7 gives 55 on the main row and 103 on
    // the numeric keypad.
    int Codigo;
};

void PrintTo(const CasoTecla& c, std::ostream* os) {
    *os << c.Nome;
}

class UltimaTeclaTeste : public FormBasicoTeste, public ::testing::WithParamInterface<CasoTecla> {};

TEST_P(UltimaTeclaTeste, GuardaAteSoltar) {
    const CasoTecla& c = GetParam();
    // Keeps the window open in the Esc case, which still has to read the code and send the
    // release.
    D->Fechavel = false;
    D->Texto1->setText("abc");
    Foca(D->Texto1);
    QTest::keyPress(D->Texto1, c.Tecla, c.Mod);
    EXPECT_EQ(D->UltimaTecla, c.Codigo);
    EXPECT_EQ(D->UltimaTeclaEnter(), c.Codigo == 13);
    EXPECT_EQ(D->UltimaTeclaEsc(), c.Codigo == 27);
    // The release goes to the control focused now, not to Texto1: in the Enter case the press has
    // already moved the focus on.
    QTest::keyRelease(QApplication::focusWidget(), c.Tecla, c.Mod);
    EXPECT_EQ(D->UltimaTecla, 0);
    EXPECT_FALSE(D.isNull());
}

INSTANTIATE_TEST_SUITE_P(Casos, UltimaTeclaTeste,
                         ::testing::Values(CasoTecla{"F5", Qt::Key_F5, Qt::NoModifier, 116},
                                           CasoTecla{"F1", Qt::Key_F1, Qt::NoModifier, 112},
                                           CasoTecla{"F12", Qt::Key_F12, Qt::NoModifier, 123},
                                           CasoTecla{"Enter", Qt::Key_Return, Qt::NoModifier, 13},
                                           CasoTecla{"Esc", Qt::Key_Escape, Qt::NoModifier, 27},
                                           CasoTecla{"Letra", Qt::Key_A, Qt::NoModifier, 65},
                                           CasoTecla{"Digito", Qt::Key_7, Qt::NoModifier, 55},
                                           CasoTecla{"DigitoNumerico", Qt::Key_7, Qt::KeypadModifier, 103},
                                           CasoTecla{"SetaAbaixo", Qt::Key_Down, Qt::NoModifier, 40},
                                           CasoTecla{"Espaco", Qt::Key_Space, Qt::NoModifier, 32}),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(FormBasicoTeste, F5NaoMudaNadaNoControle) {
    D->Texto1->setText("12");
    Foca(D->Texto1);
    // Only the press is sent, because the release would set UltimaTecla back to 0 before it could
    // be read.
    QTest::keyPress(D->Texto1, Qt::Key_F5);
    EXPECT_EQ(D->UltimaTecla, 116);
    EXPECT_EQ(D->Texto1->text(), QString("12"));
    EXPECT_EQ(QApplication::focusWidget(), D->Texto1);
}

TEST_F(FormBasicoTeste, ReativarZeraUltimaTecla) {
    Foca(D->Texto1);
    QTest::keyPress(D->Texto1, Qt::Key_F5);
    ASSERT_EQ(D->UltimaTecla, 116);
    // A second window takes the activation away, so that D can really be activated again. No
    // release is ever sent for F5, so the 0 at the end comes from the window change alone.
    QWidget outra;
    outra.show();
    outra.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&outra));
    D->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(D));
    EXPECT_EQ(D->UltimaTecla, 0);
}

TEST_F(FormBasicoTeste, GanchoQueZeraATeclaAEngole) {
    Espiao espiao;
    D->Texto1->installEventFilter(&espiao);
    Foca(D->Texto1);
    QTest::keyClick(D->Texto1, Qt::Key_F2);
    QTest::keyClick(D->Texto1, Qt::Key_F3);
    EXPECT_FALSE(espiao.Teclas.contains(Qt::Key_F2));
    EXPECT_TRUE(espiao.Teclas.contains(Qt::Key_F3));
}

TEST_F(FormBasicoTeste, FecharLiberaAJanelaERodaFormCloseUmaVez) {
    int fechamentos = -1;
    QObject::connect(D.data(), &QDialog::finished, [&] { fechamentos = D->Fechamentos; });
    D->close();
    EXPECT_EQ(fechamentos, 1);
    Libera();
    EXPECT_TRUE(D.isNull());
}

TEST_F(FormBasicoTeste, ModalTerminaComCancelarEApagaAJanela) {
    // SetUp has already shown the window without modality, and Qt applies a change of modality
    // only to a hidden window.
    D->hide();
    int resultado = -1;
    // Queued before exec() blocks, so it runs inside the modal loop. Without it nothing would
    // press Esc and exec() would not return.
    QTimer::singleShot(0, D.data(), [this] {
        D->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(D));
        D->Texto1->setFocus();
        QTest::keyClick(D->Texto1, Qt::Key_Escape);
    });
    // The result is taken from the return value because the dialog no longer exists afterwards:
    // QDialog::exec() itself deletes a window marked to be deleted on close, so D is null here
    // without Libera.
    resultado = D->exec();
    EXPECT_EQ(resultado, QDialog::Rejected);
    EXPECT_TRUE(D.isNull());
}
