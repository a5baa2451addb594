#pragma once
// Grade de textos no feitio da "string grid" dos dialogos: linha 0 e o
// cabecalho, as linhas de dados contam a partir de 1, colunas alem das
// visiveis guardam dados que nunca aparecem (codigo, marca).
//
// Ganchos:
//   - AoTeclar: tecla apertada na grade (codigo virtual); zerar a tecla
//     encerra o tratamento. Enter no editor de uma celula grava o texto,
//     fecha o editor e chega aqui como Enter da grade;
//   - AoPedirEdicao(col, row): false impede a edicao da celula;
//   - AoDuploClique: duplo clique em qualquer ponto da grade.
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cstdint>
#include <functional>

class TGradeTexto : public QTableWidget {
    Q_OBJECT
public:
    explicit TGradeTexto(QWidget* pai = nullptr);

    // Larguras das colunas visiveis; as demais ate totalColunas ficam ocultas.
    void DefineColunas(const QList<int>& larguras, int totalColunas);

    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString& texto);
    // Conta a linha de cabecalho, como na grade original (minimo 2).
    int RowCount() const { return rowCount() + 1; }
    void SetRowCount(int linhas);
    // Limpa o texto das linhas de dados.
    void LimpaDados();

    int Col() const;
    int Row() const;
    void SetCol(int col);
    void SetRow(int row);

    std::function<void(std::uint16_t& tecla, Qt::KeyboardModifiers shift)> AoTeclar;
    std::function<bool(int col, int row)> AoPedirEdicao;
    std::function<void()> AoDuploClique;

    // Usado pelo delegado: Enter no editor da celula.
    void EnterNoEditor(QWidget* editor, Qt::KeyboardModifiers shift);

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    void mouseDoubleClickEvent(QMouseEvent* evento) override;
    bool edit(const QModelIndex& indice, EditTrigger gatilho, QEvent* evento) override;

private:
    bool Editavel(const QModelIndex& indice) const;
    QTableWidgetItem* Item(int col, int row);
};

// Delegado das celulas: o Enter do editor vai para a grade ja com o texto gravado.
class TDelegadoGrade : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TDelegadoGrade(TGradeTexto* grade);

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

    TGradeTexto* Grade;
};

class QKeyEvent;
// Enter e Esc nao acionam o botao padrao nem o reject automatico do QDialog:
// quem decide e a janela. Devolve true quando a tecla foi recusada.
bool RecusaTeclaPadraoDoDialogo(QKeyEvent* evento);
