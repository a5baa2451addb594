/*
 * Gives derived dialogs a shared handling of keys, loading and closing. An event filter on the
 * application catches a key before the focused control, TrataTecla turns it into a virtual code,
 * and FormKeyDown passes that code by reference to a hook, which may change what the control
 * receives. IniciaCarga and FimDaCarga bracket a read, while IniciaPasse and FimDoPasse bracket a
 * write during which Esc and the close button are refused. Closing goes through FechaUmaVez, so
 * FormClose runs once per dialog.
 */
#include "dialogs/FormBasico.h"
#include "dialogs/Teclas.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "dialogs/GradeTexto.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QTableView>
#include <QTextEdit>

namespace {

// The table is searched from the top in both directions, so the first row wins when a code
// repeats: 9 goes back to Key_Tab, not Key_Backtab, and Tecla::Enter to Key_Return.
struct ParTecla {
    int Qt;
    std::uint16_t Vk;
};

// Teclas sem letra ou digito: codigo do Qt e codigo virtual equivalente.
constexpr ParTecla TabelaTeclas[] = {
    {Qt::Key_Backspace, 8},
    {Qt::Key_Tab, 9},
    {Qt::Key_Backtab, 9},
    {Qt::Key_Clear, Tecla::Limpa},
    {Qt::Key_Return, Tecla::Enter},
    {Qt::Key_Enter, Tecla::Enter},
    {Qt::Key_Shift, 16},
    {Qt::Key_Control, 17},
    {Qt::Key_Alt, 18},
    {Qt::Key_Pause, 19},
    {Qt::Key_CapsLock, 20},
    {Qt::Key_Escape, Tecla::Esc},
    {Qt::Key_Space, 32},
    {Qt::Key_PageUp, 33},
    {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},
    {Qt::Key_Home, 36},
    {Qt::Key_Left, 37},
    {Qt::Key_Up, Tecla::SetaAcima},
    {Qt::Key_Right, 39},
    {Qt::Key_Down, 40},
    {Qt::Key_Print, 44},
    {Qt::Key_Insert, 45},
    {Qt::Key_Delete, 46},
    {Qt::Key_Meta, 91},
    {Qt::Key_Menu, 93},
    {Qt::Key_NumLock, 144},
    {Qt::Key_ScrollLock, 145},
    {Qt::Key_Semicolon, 186},
    {Qt::Key_Equal, 187},
    {Qt::Key_Comma, 188},
    {Qt::Key_Minus, 189},
    {Qt::Key_Period, 190},
    {Qt::Key_Slash, 191},
    {Qt::Key_QuoteLeft, 192},
    {Qt::Key_BracketLeft, 219},
    {Qt::Key_Backslash, 220},
    {Qt::Key_BracketRight, 221},
    {Qt::Key_Apostrophe, 222},
};

// Desfaz a marca de reenvio em qualquer saida.
struct Reenvio {
    bool& Marca;
    explicit Reenvio(bool& m) : Marca(m) { Marca = true; }
    ~Reenvio() { Marca = false; }
};

} // namespace

TFrmBasico::TFrmBasico(TCanalPedidos& canal, QWidget* pai) : QDialog(pai), Canal(canal) {
    setObjectName(QStringLiteral("FrmBasico"));
    setWindowTitle(QStringLiteral("Formulário Básico"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(474, 287);
    QFont fonte = QApplication::font();
    fonte.setPointSize(8);
    setFont(fonte);
    // Fechar libera a janela.
    setAttribute(Qt::WA_DeleteOnClose);
    // A janela ve as teclas antes do controle focado.
    qApp->installEventFilter(this);
}

TFrmBasico::~TFrmBasico() {
    // The members are about to go, so the application must stop calling eventFilter on this
    // object.
    qApp->removeEventFilter(this);
}

// ------------------------------------------------------------------ ganchos

bool TFrmBasico::TeclaF1(std::uint16_t&) {
    // FormKeyDown ignores the bool a hook returns. A hook affects the control only by writing to
    // the code it got by reference: another code replaces the key, zero swallows it.
    return true;
}
bool TFrmBasico::TeclaF2(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF3(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF4(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF5(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF6(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF7(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF8(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF9(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF10(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF11(std::uint16_t&) {
    return true;
}
bool TFrmBasico::TeclaF12(std::uint16_t&) {
    return true;
}

bool TFrmBasico::TeclaEsc(std::uint16_t& tecla) {
    // Durante um passe que grava o Esc nao fecha: o passe termina primeiro.
    if (Passando)
        return true;
    // Com a lista aberta o Esc so fecha a lista.
    if (ListaAberta(ControleAtivo()))
        return true;
    // PodeFecharComEsc is asked last, once a running pass and an open list are ruled out, so an
    // override only has to judge its own window.
    if (PodeFecharComEsc(tecla))
        close();
    return true;
}

bool TFrmBasico::TeclaEnter(std::uint16_t&) {
    if (GuardaTeclas(ControleAtivo()))
        return true;
    // The code stays unchanged, so the control that had the focus still receives this Enter after
    // the focus has moved on. Buttons are the exception, made in TrataTecla.
    focusNextPrevChild(true);
    return true;
}

bool TFrmBasico::TeclaSetaAcima(std::uint16_t& tecla) {
    if (GuardaTeclas(ControleAtivo()))
        return true;
    // Clear: o controle nao reage a seta.
    tecla = Tecla::Limpa;
    focusNextPrevChild(false);
    return true;
}

bool TFrmBasico::PodeFecharComEsc(std::uint16_t&) {
    return true;
}
bool TFrmBasico::UltimaTeclaEnter() {
    // Answers for the press in progress: FormKeyDown stores the code before it calls the hook, so
    // a handler fired by the focus change can ask which key caused it.
    return UltimaTecla == Tecla::Enter;
}
bool TFrmBasico::UltimaTeclaEsc() {
    return UltimaTecla == Tecla::Esc;
}

// ------------------------------------------------------------------ eventos

void TFrmBasico::FormCreate() {}

void TFrmBasico::FormActivate() {
    // The release of the last key may have gone to another window, so a code left from before is
    // dropped on each activation.
    UltimaTecla = 0;
}

void TFrmBasico::FormClose() {
    // A acao "liberar" ja vem do WA_DeleteOnClose ligado na criacao; mexer
    // nele aqui, dentro do exec(), apagaria a janela duas vezes.
}

void TFrmBasico::FormKeyDown(QObject*, std::uint16_t& tecla, Qt::KeyboardModifiers) {
    UltimaTecla = tecla;
    switch (tecla) {
    case Tecla::Enter:
        TeclaEnter(tecla);
        return;
    case Tecla::Esc:
        TeclaEsc(tecla);
        return;
    case Tecla::SetaAcima:
        TeclaSetaAcima(tecla);
        return;
    default:
        break;
    }
    using Gancho = bool (TFrmBasico::*)(std::uint16_t&);
    // The order must follow the codes, since the index is the distance from Tecla::F1: Tecla::F3
    // gives 2, the TeclaF3 entry. F13 to F24 also get codes but have no hook.
    static constexpr Gancho Funcoes[12] = {
        &TFrmBasico::TeclaF1, &TFrmBasico::TeclaF2,  &TFrmBasico::TeclaF3,  &TFrmBasico::TeclaF4,
        &TFrmBasico::TeclaF5, &TFrmBasico::TeclaF6,  &TFrmBasico::TeclaF7,  &TFrmBasico::TeclaF8,
        &TFrmBasico::TeclaF9, &TFrmBasico::TeclaF10, &TFrmBasico::TeclaF11, &TFrmBasico::TeclaF12};
    if (tecla >= Tecla::F1 && tecla <= Tecla::F12)
        (this->*Funcoes[tecla - Tecla::F1])(tecla);
}

void TFrmBasico::FormKeyUp(QObject*, std::uint16_t&, Qt::KeyboardModifiers) {
    UltimaTecla = 0;
}

// ------------------------------------------------------------------ controles

bool TFrmBasico::DaJanela(const QWidget* w) const {
    // Sobe ate a janela; a lista de um combo e uma janela "popup" filha dele.
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (p == this)
            return true;
        // A dialog opened from this one has it as an ancestor too, but the climb stops at that
        // dialog, so its keys stay its own.
        if (p->isWindow() && p->windowType() != Qt::Popup)
            return false;
    }
    return false;
}

QWidget* TFrmBasico::ControleDono(QWidget* w) {
    // O mais externo dos controles compostos (grade, combo, spin) vence.
    QWidget* dono = w;
    // The climb does not stop at the first match: the line edit of a spin box placed in a table
    // resolves to the table, and GuardaTeclas then lets the table keep its keys.
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (p->isWindow() && p->windowType() != Qt::Popup)
            break;
        if (qobject_cast<QAbstractItemView*>(p) || qobject_cast<QComboBox*>(p) ||
            qobject_cast<QAbstractSpinBox*>(p))
            dono = p;
    }
    return dono;
}

QWidget* TFrmBasico::ControleAtivo() const {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup && DaJanela(popup))
        return ControleDono(popup->focusWidget() ? popup->focusWidget() : popup);
    QWidget* f = QApplication::focusWidget();
    // When the application focus is outside this window, the window's own remembered focus is
    // used. The result can still be null, which the callers accept.
    if (!f || !DaJanela(f))
        f = focusWidget();
    return f ? ControleDono(f) : nullptr;
}

bool TFrmBasico::ListaAberta(QWidget* controle) {
    auto* combo = qobject_cast<QComboBox*>(controle);
    return combo && combo->view() && combo->view()->isVisible();
}

bool TFrmBasico::GuardaTeclas(QWidget* controle) {
    // With no control to protect, Enter and the up arrow are free to move the focus.
    if (!controle)
        return false;
    if (qobject_cast<QTableView*>(controle))
        return true;
    if (qobject_cast<QTextEdit*>(controle) || qobject_cast<QPlainTextEdit*>(controle))
        return true;
    return ListaAberta(controle);
}

// ------------------------------------------------------------------ teclas

std::uint16_t TFrmBasico::CodigoVirtual(int teclaQt, Qt::KeyboardModifiers mod) {
    if (teclaQt >= Qt::Key_F1 && teclaQt <= Qt::Key_F24)
        return static_cast<std::uint16_t>(Tecla::F1 + (teclaQt - Qt::Key_F1));
    // Keypad digits have their own range: 5 on the keypad gives 101, while 5 on the top row gives
    // 53. Keypad keys not matched here, such as Enter, fall through to the table below.
    if (mod & Qt::KeypadModifier) {
        if (teclaQt >= Qt::Key_0 && teclaQt <= Qt::Key_9)
            return static_cast<std::uint16_t>(96 + (teclaQt - Qt::Key_0));
        switch (teclaQt) {
        case Qt::Key_Asterisk:
            return 106;
        case Qt::Key_Plus:
            return 107;
        case Qt::Key_Minus:
            return 109;
        // The keypad decimal key yields a point or a comma depending on the layout, and both
        // become the same code.
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return 110;
        case Qt::Key_Slash:
            return 111;
        default:
            break;
        }
    }
    // For digits and capital letters the Qt code and the virtual code are the same number.
    if ((teclaQt >= Qt::Key_0 && teclaQt <= Qt::Key_9) || (teclaQt >= Qt::Key_A && teclaQt <= Qt::Key_Z))
        return static_cast<std::uint16_t>(teclaQt);
    for (const ParTecla& p : TabelaTeclas)
        if (p.Qt == teclaQt)
            return p.Vk;
    // Zero means no equivalent. No hook runs for it, and the control gets the key untouched.
    return 0;
}

// Not an exact inverse of CodigoVirtual: 101 comes back as plain Key_5, and the keypad operators
// 106 to 111 have no row and give 0, which TrataTecla treats as no key.
int TFrmBasico::TeclaQt(std::uint16_t codigo) {
    if (codigo >= Tecla::F1 && codigo <= Tecla::F24)
        return Qt::Key_F1 + (codigo - Tecla::F1);
    if ((codigo >= '0' && codigo <= '9') || (codigo >= 'A' && codigo <= 'Z'))
        return codigo;
    if (codigo >= 96 && codigo <= 105)
        return Qt::Key_0 + (codigo - 96);
    for (const ParTecla& p : TabelaTeclas)
        if (p.Vk == codigo)
            return p.Qt;
    return 0;
}

bool TFrmBasico::eventFilter(QObject* alvo, QEvent* evento) {
    const QEvent::Type tipo = evento->type();
    // The event that TrataTecla resends also passes through this filter. Without the Reenviando
    // test it would be translated and handled again.
    if ((tipo != QEvent::KeyPress && tipo != QEvent::KeyRelease) || Reenviando)
        return false;
    // Qt also sends the key to the window's QWindow object, which is not a QWidget and is skipped
    // here.
    auto* w = qobject_cast<QWidget*>(alvo);
    if (!w || !DaJanela(w))
        return false;
    // So o primeiro destinatario conta: a tecla que sobe ao pai nao roda de novo.
    QWidget* foco = nullptr;
    if (QWidget* popup = QApplication::activePopupWidget(); popup && DaJanela(popup))
        foco = popup->focusWidget() ? popup->focusWidget() : popup;
    if (!foco) {
        foco = QApplication::focusWidget();
        if (!foco || !DaJanela(foco))
            foco = focusWidget() ? focusWidget() : this;
    }
    // Soltar zera UltimaTecla de qualquer controle: repetir nao faz mal.
    if (w != foco && tipo == QEvent::KeyPress)
        return false;
    try {
        return TrataTecla(alvo, static_cast<QKeyEvent*>(evento));
    } catch (const std::exception& e) {
        // Exceptions must not cross Qt's event delivery. The key counts as handled, so the control
        // does not act on it after the failure.
        Mensagem::RelatorioErro(TextoDoErro(e));
        return true;
    }
}

bool TFrmBasico::TrataTecla(QObject* alvo, QKeyEvent* evento) {
    std::uint16_t tecla = CodigoVirtual(evento->key(), evento->modifiers());
    const std::uint16_t original = tecla;
    if (evento->type() == QEvent::KeyRelease) {
        FormKeyUp(alvo, tecla, evento->modifiers());
        return false;
    }
    // Enter num botao anda como nos outros controles e nao o aperta (o
    // QPushButton autoDefault apertaria): botao se aperta com Espaco ou clique.
    const bool enterNoBotao = tecla == Tecla::Enter && qobject_cast<QAbstractButton*>(ControleAtivo());
    // The button test above has to come before this call: the Enter hook moves the focus, and
    // ControleAtivo would then name the next control.
    FormKeyDown(alvo, tecla, evento->modifiers());
    if (enterNoBotao)
        return true;
    if (tecla == original)
        return false;
    // O gancho trocou a tecla: o controle recebe a nova (ou nenhuma).
    const int nova = TeclaQt(tecla);
    if (tecla == 0 || nova == 0)
        return true;
    // The up arrow, for example, arrives here as Tecla::Limpa and leaves as Key_Clear. The new
    // event carries no text, so a letter code set by a hook would not type that letter into a text
    // field.
    QKeyEvent troca(QEvent::KeyPress, nova, evento->modifiers());
    Reenvio r(Reenviando);
    QCoreApplication::sendEvent(alvo, &troca);
    return true;
}

void TFrmBasico::keyPressEvent(QKeyEvent* evento) {
    // Enter e Esc sao da janela basica: nada de botao padrao nem de reject automatico.
    if (!RecusaTeclaPadraoDoDialogo(evento))
        QDialog::keyPressEvent(evento);
}

bool TFrmBasico::event(QEvent* evento) {
    if (evento->type() == QEvent::WindowActivate) {
        try {
            FormActivate();
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
    }
    return QDialog::event(evento);
}

void TFrmBasico::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Only the first showing moves the window, so a later one keeps the user's position. With a
    // 1920 x 1040 work area at the origin, the centre (959, 519) minus the window's (236, 143)
    // puts the corner at (723, 376).
    if (!Centralizada) {
        Centralizada = true;
        // Centrada na area de trabalho.
        if (QScreen* tela = screen())
            move(tela->availableGeometry().center() - rect().center());
    }
}

void TFrmBasico::FechaUmaVez() {
    if (Fechou)
        return;
    // Set before the call, so a FormClose that itself leads to closing does not run again.
    Fechou = true;
    try {
        FormClose();
    } catch (const std::exception& e) {
        Mensagem::RelatorioErro(TextoDoErro(e));
    }
}

void TFrmBasico::done(int resultado) {
    FechaUmaVez();
    QDialog::done(resultado);
}

void TFrmBasico::LigaAmpulheta(bool liga) {
    // Calls do not nest: after two calls with true, a single false restores the cursor.
    if (liga == Ampulheta)
        return;
    Ampulheta = liga;
    if (liga)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void TFrmBasico::IniciaCarga() {
    EmCarga = true;
    LigaAmpulheta(true);
}

bool TFrmBasico::VenceuOPrazo(const TResposta& resposta) {
    if (!resposta.Valor.value(QStringLiteral("prazo")).toBool())
        return false;
    // The box waits for the next turn of the event loop, so the caller can close its window first.
    // It hangs on qApp and so still appears if that window is gone.
    QTimer::singleShot(0, qApp, [] { Mensagem::Informa(Pedidos::TextoBancoNaoResponde()); });
    return true;
}

bool TFrmBasico::FimDaCarga(const TResposta& resposta) {
    const QString& erro = resposta.Erro;
    // Read before it is cleared: an answer with no load in progress, such as a second one, only
    // restores the cursor and returns false. True tells the caller to fill the window.
    const bool esperava = EmCarga;
    EmCarga = false;
    LigaAmpulheta(false);
    if (!esperava)
        return false;
    if (erro.isEmpty())
        return true;
    // The window closes before any box opens. A missed deadline has its own message, so the error
    // text is reported only for other failures.
    close();
    if (VenceuOPrazo(resposta))
        return false;
    Mensagem::RelatorioErro(erro);
    return false;
}

void TFrmBasico::IniciaPasse() {
    Passando = true;
    LigaAmpulheta(true);
    Desligados.clear();
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // Only buttons enabled now are remembered, so one the window had already disabled stays
        // disabled after FimDoPasse. Passes must not overlap: a second start would clear the list
        // and find nothing enabled to record.
        if (b->isEnabled()) {
            b->setEnabled(false);
            Desligados.append(b);
        }
    }
}

void TFrmBasico::FimDoPasse() {
    Passando = false;
    LigaAmpulheta(false);
    for (QWidget* w : std::as_const(Desligados))
        w->setEnabled(true);
    Desligados.clear();
}

void TFrmBasico::closeEvent(QCloseEvent* evento) {
    // O botao de fechar espera o passe que grava.
    if (Passando) {
        evento->ignore();
        return;
    }
    QDialog::closeEvent(evento);
    // QDialog's close handling normally goes through reject() and done(), which has already called
    // FechaUmaVez. This call covers a close accepted without done(), and the Fechou mark makes the
    // repeat harmless.
    if (evento->isAccepted())
        FechaUmaVez();
}
