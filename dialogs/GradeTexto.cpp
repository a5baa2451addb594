/*
 * Presents a QTableWidget as a text grid whose row 0 is the header and whose data rows start at 1;
 * Qt counts data rows from 0, so the shift by one is made here and callers stay in grid rows. A
 * key pressed on the grid goes to AoTeclar first and reaches Qt's own handling only if the hook
 * leaves the code nonzero. Enter inside a cell editor takes another path, through the delegate's
 * event filter to EnterNoEditor, and ends in the same hook.
 */
#include "dialogs/GradeTexto.h"
#include "dialogs/Teclas.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "dialogs/FormBasico.h"

#include <QHeaderView>
#include <QKeyEvent>

TGradeTexto::TGradeTexto(QWidget* pai) : QTableWidget(pai) {
    setItemDelegate(new TDelegadoGrade(this));
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    setShowGrid(true);
    setWordWrap(false);
    // Tab sai da grade, como na grade original sem tabulacao entre celulas.
    setTabKeyNavigation(false);
    setRowCount(1);
}

// Columns without a width are hidden but keep their items, so Cells and SetCells still work on
// them. Five widths with a total of seven show columns 0 to 4 and hide 5 and 6.
void TGradeTexto::DefineColunas(const QList<int>& larguras, int totalColunas) {
    setColumnCount(totalColunas);
    for (int c = 0; c < totalColunas; ++c) {
        if (c < larguras.size()) {
            setColumnHidden(c, false);
            setColumnWidth(c, larguras[c]);
        } else {
            setColumnHidden(c, true);
        }
    }
}

// Creates the missing item on demand, so writers never meet a null; the table owns it. The row
// must already exist.
QTableWidgetItem* TGradeTexto::Item(int col, int row) {
    QTableWidgetItem* i = item(row - 1, col);
    if (!i) {
        i = new QTableWidgetItem;
        setItem(row - 1, col, i);
    }
    return i;
}

// A header or cell that was never written reads as empty text, and reading creates no item.
QString TGradeTexto::Cells(int col, int row) const {
    if (row == 0) {
        const QTableWidgetItem* h = horizontalHeaderItem(col);
        return h ? h->text() : QString();
    }
    const QTableWidgetItem* i = item(row - 1, col);
    return i ? i->text() : QString();
}

void TGradeTexto::SetCells(int col, int row, const QString& texto) {
    if (row == 0) {
        setHorizontalHeaderItem(col, new QTableWidgetItem(texto));
        return;
    }
    // Writing past the end grows the table: with one data row, writing to row 5 leaves five.
    if (row - 1 >= rowCount())
        setRowCount(row);
    Item(col, row)->setText(texto);
}

void TGradeTexto::SetRowCount(int linhas) {
    // The argument counts the header, so 4 gives three data rows, while 2 or less gives one.
    setRowCount(qMax(1, linhas - 1));
}

void TGradeTexto::LimpaDados() {
    clearContents();
}

int TGradeTexto::Col() const {
    return currentColumn();
}

int TGradeTexto::Row() const {
    // With no current cell Qt answers -1, which becomes 0, the header row.
    return currentRow() + 1;
}

void TGradeTexto::SetCol(int col) {
    setCurrentCell(qMax(0, currentRow()), col);
}

void TGradeTexto::SetRow(int row) {
    setCurrentCell(row - 1, qMax(0, currentColumn()));
}

bool TGradeTexto::Editavel(const QModelIndex& indice) const {
    if (!indice.isValid() || editTriggers() == NoEditTriggers)
        return false;
    return !AoPedirEdicao || AoPedirEdicao(indice.column(), indice.row() + 1);
}

bool TGradeTexto::edit(const QModelIndex& indice, EditTrigger gatilho, QEvent* evento) {
    // Celula que nao edita sai do modo de edicao na hora, com o texto intacto.
    if (indice.isValid() && AoPedirEdicao && !AoPedirEdicao(indice.column(), indice.row() + 1))
        return false;
    return QTableWidget::edit(indice, gatilho, evento);
}

void TGradeTexto::keyPressEvent(QKeyEvent* evento) {
    std::uint16_t tecla = TFrmBasico::CodigoVirtual(evento->key(), evento->modifiers());
    if (AoTeclar && tecla != 0) {
        try {
            AoTeclar(tecla, evento->modifiers());
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
        // Only a code zeroed by the hook stops here; after an exception the key still goes on
        // unless it was zeroed before the throw.
        if (tecla == 0) {
            evento->accept();
            return;
        }
    }
    // Digitar numa celula que nao edita nao sai procurando linha pelo texto.
    const QString texto = evento->text();
    if (!texto.isEmpty() && texto.at(0).isPrint() && !Editavel(currentIndex()) &&
        !(evento->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        evento->accept();
        return;
    }
    QTableWidget::keyPressEvent(evento);
}

void TGradeTexto::mouseDoubleClickEvent(QMouseEvent* evento) {
    QTableWidget::mouseDoubleClickEvent(evento);
    if (AoDuploClique) {
        try {
            AoDuploClique();
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
    }
}

void TGradeTexto::EnterNoEditor(QWidget* editor, Qt::KeyboardModifiers shift) {
    // Grava o texto e fecha o editor antes: o tratamento le e reescreve a celula.
    QAbstractItemDelegate* d = itemDelegate();
    // The order matters: commitData needs the editor still open, and NoHint keeps the closing from
    // opening a neighbouring cell.
    emit d->commitData(editor);
    emit d->closeEditor(editor, QAbstractItemDelegate::NoHint);
    std::uint16_t tecla = Tecla::Enter;
    if (AoTeclar) {
        try {
            AoTeclar(tecla, shift);
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
    }
}

TDelegadoGrade::TDelegadoGrade(TGradeTexto* grade) : QStyledItemDelegate(grade), Grade(grade) {}

bool TDelegadoGrade::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(evento);
        auto* editor = qobject_cast<QWidget*>(objeto);
        if (editor && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
            Grade->EnterNoEditor(editor, k->modifiers());
            // Stops the base filter from committing and closing the same editor a second time.
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(objeto, evento);
}

bool RecusaTeclaPadraoDoDialogo(QKeyEvent* evento) {
    switch (evento->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Ignoring the event lets it go on to the parent widget.
        evento->ignore();
        return true;
    default:
        return false;
    }
}
