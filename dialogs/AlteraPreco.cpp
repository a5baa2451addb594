/*
 * Shows the nozzle prices in a grid, lets the operator edit them and sends the new ones as a
 * single request through Canal. Loading and saving are both asynchronous: CarregaBicos and
 * BtOkClick return at once, and their callbacks fill the grid or show the outcome. Enter and the
 * OK button share MotivoPrecoInvalido, which checks a price and also rewrites its cell rounded.
 * FAlteraPreco points to the open dialog, and both closing and destruction clear it.
 */
#include "dialogs/AlteraPreco.h"
#include "operacoes/Valores.h"
#include "operacoes/Pedidos.h"
#include "dialogs/Caixas.h"
#include "app/Menu.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Rotinas.h"
#include "dialogs/GradeTexto.h"
#include "dialogs/Teclas.h"

#include <QFrame>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

// Null when no dialog is open; SpAlteraPrecoClick creates one only in that case.
TFAlteraPreco* FAlteraPreco = nullptr;

TFAlteraPreco::TFAlteraPreco(TCanalPedidos& canal, QWidget* pai) : TFrmBasico(canal, pai) {
    setObjectName(QStringLiteral("FAlteraPreco"));
    setWindowTitle(QStringLiteral("Alterar Preços das Bombas"));
    setFixedSize(429, 249);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(0, 0, 429, 203);
    auto* l = new QVBoxLayout(Panel1);
    l->setContentsMargins(1, 1, 1, 1);
    GridBombas = new TGradeTexto(Panel1);
    GridBombas->setObjectName(QStringLiteral("GridBombas"));
    GridBombas->setFrameShape(QFrame::NoFrame);
    // Three widths for four columns: the last holds CodConcentrador, stored by CarregaBicos and
    // read back by BtOkClick to identify the nozzle in the request.
    GridBombas->DefineColunas({65, 253, 89}, 4);
    GridBombas->setSelectionMode(QAbstractItemView::ExtendedSelection);
    GridBombas->setSelectionBehavior(QAbstractItemView::SelectItems);
    GridBombas->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                                QAbstractItemView::EditKeyPressed);
    // Row 0 is the heading, so two rows mean one line of data.
    GridBombas->SetRowCount(2);
    l->addWidget(GridBombas);

    const QStyle* st = style();
    BtOk = new QPushButton(st->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("&OK"), this);
    BtOk->setObjectName(QStringLiteral("BtOk"));
    BtOk->setGeometry(277, 207, 75, 25);
    BtCancelar =
        new QPushButton(st->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("&Cancelar"), this);
    BtCancelar->setObjectName(QStringLiteral("BtCancelar"));
    BtCancelar->setGeometry(353, 207, 75, 25);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, 233, 429, 16);
    setTabOrder(GridBombas, BtOk);
    setTabOrder(BtOk, BtCancelar);

    GridBombas->AoPedirEdicao = [this](int col, int row) { return GridBombasGetEditText(col, row); };
    GridBombas->AoTeclar = [this](std::uint16_t& tecla, Qt::KeyboardModifiers shift) {
        GridBombasKeyDown(tecla, shift);
    };
    connect(BtOk, &QPushButton::clicked, this, [this] {
        // Conversion and validation helpers can throw, and an exception must not escape from a
        // slot into Qt's event loop.
        try {
            BtOkClick();
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
    });
    connect(BtCancelar, &QPushButton::clicked, this, [this] { BtCancelarClick(); });

    // Comes after the widgets and handlers exist, because it reaches CarregaBicos, which writes to
    // GridBombas straight away.
    FormCreate();
    GridBombas->setFocus();
}

TFAlteraPreco::~TFAlteraPreco() {
    // The check keeps a dialog destroyed late from erasing the reference to a newer one.
    if (FAlteraPreco == this)
        FAlteraPreco = nullptr;
}

void TFAlteraPreco::FormCreate() {
    TFrmBasico::FormCreate();
    CarregaBicos();
}

// Clears the reference at closing, without waiting for the destructor, so the next click builds a
// new dialog with freshly loaded prices.
void TFAlteraPreco::FormClose() {
    TFrmBasico::FormClose();
    if (FAlteraPreco == this)
        FAlteraPreco = nullptr;
}

// Code and description are read-only; the price column accepts editing.
bool TFAlteraPreco::GridBombasGetEditText(int col, int) {
    return col != 0 && col != 1;
}

// Empties the grid first, then asks for the prices; until the answer arrives there is one blank
// line, which BtOkClick would refuse as a blank price.
void TFAlteraPreco::CarregaBicos() {
    GridBombas->SetCells(0, 0, QStringLiteral("Bico"));
    GridBombas->SetCells(1, 0, QStringLiteral("Descrição"));
    GridBombas->SetCells(2, 0, QStringLiteral("Preço"));
    GridBombas->LimpaDados();
    GridBombas->SetRowCount(2);
    IniciaCarga();
    // A volta so vem se a janela ainda existe.
    Canal.Pede(this, {Pedidos::CarregaPrecos, {}}, nullptr, [this](const TResposta& r) {
        // Ends the loading state begun by IniciaCarga, and must run before r.Valor is used: on
        // false the grid stays blank.
        if (!FimDaCarga(r))
            return;
        int linha = 1;
        for (const TBicoPreco& b : Pedidos::BicosPreco(r.Valor)) {
            GridBombas->SetCells(0, linha, b.CodBico);
            GridBombas->SetCells(1, linha, b.Descricao);
            GridBombas->SetCells(2, linha, b.Preco);
            GridBombas->SetCells(3, linha, b.CodConcentrador);
            ++linha;
        }
        // linha ends one past the last nozzle, which is also the row count with the heading: three
        // nozzles leave it at 4. With an empty list it stays 1 and the blank line remains.
        if (linha > 1)
            GridBombas->SetRowCount(linha);
        GridBombas->setCurrentCell(0, 0);
    });
}

// Returns an empty text when the price is good, otherwise the reason. It is not a pure check: a
// price that converts is replaced in the grid by its three-decimal form, so "5,1" becomes "5,100".
QString TFAlteraPreco::MotivoPrecoInvalido(int row) {
    if (Apara(GridBombas->Cells(2, row)).isEmpty())
        return QStringLiteral("O preço não pode ficar em branco!");
    double valor = 0;
    // Tested before formatting because FormataMascaraTexto throws on text that is not a number.
    if (!TentaTextoParaFloat(GridBombas->Cells(2, row), valor))
        return QStringLiteral("Valor Inválido!");
    // Reescrever com tres casas e que arredonda o preco, sobre o texto
    // digitado: 1,0005 vira 1,001 (o double 1,0005 fica abaixo do meio).
    GridBombas->SetCells(2, row, FormataMascaraTexto(QStringLiteral("0.000"), GridBombas->Cells(2, row)));
    // Zero is judged on the rounded text, not on what was typed: 0,0004 becomes 0,000 and is
    // refused. The negated comparison also refuses a NaN.
    double arredondado = 0;
    if (!TentaTextoParaFloat(GridBombas->Cells(2, row), arredondado) || !(arredondado > 0))
        return QStringLiteral("O preço tem que ser maior que zero!");
    return QString();
}

void TFAlteraPreco::RecusaPreco(const QString& motivo) {
    Mensagem::Informa(motivo);
    GridBombas->SetCol(2);
    GridBombas->setFocus();
}

// False means the price was refused and the user told, so the caller must leave the focus where
// RecusaPreco put it.
bool TFAlteraPreco::ValidaCelula(int col, int row) {
    if (col == 0) {
        GridBombas->SetCol(1);
        return true;
    }
    if (col != 2)
        return true;
    const QString motivo = MotivoPrecoInvalido(row);
    if (motivo.isEmpty())
        return true;
    RecusaPreco(motivo);
    return false;
}

// Enter validates the current cell and then moves on; on the last row's price it goes to the OK
// button.
void TFAlteraPreco::GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers) {
    if (tecla != Tecla::Enter)
        return;
    if (!ValidaCelula(GridBombas->Col(), GridBombas->Row()))
        return;
    // Read again because ValidaCelula may have moved it: from column 0 it goes to 1 there and to 2
    // here, so a single Enter lands on the price.
    const int col = GridBombas->Col();
    if (col == 0 || col == 1)
        GridBombas->SetCol(col + 1);
    else if (col == 2 && GridBombas->Row() == GridBombas->RowCount() - 1)
        BtOk->setFocus();
    else if (col == 2)
        GridBombas->setCurrentCell(GridBombas->Row(), 2);
}

void TFAlteraPreco::BtCancelarClick() {
    close();
}

QByteArray TFAlteraPreco::CodigoHexadecimal(const QString& codigoDecimal) {
    // The leading :: picks the global function; without it the method would call itself.
    return ::CodigoHexadecimal(codigoDecimal);
}

void TFAlteraPreco::BtOkClick() {
    // A second click while a request is still out is ignored, so the same prices are not sent
    // twice.
    if (EmPasse())
        return;
    // Todas as linhas sao conferidas antes de qualquer preco ir a bomba: uma
    // recusada no meio deixaria as de cima na bomba e fora do banco.
    QList<TLinhaPreco> linhas;
    // Starts at 1 to skip the heading.
    for (int row = 1; row < GridBombas->RowCount(); ++row) {
        const QString recusa = MotivoPrecoInvalido(row);
        if (!recusa.isEmpty()) {
            RecusaPreco(recusa);
            return;
        }
        // The cell was just rewritten by MotivoPrecoInvalido, so the number sent is the rounded
        // price shown in the grid, and the conversion has already succeeded once.
        linhas.append({GridBombas->Cells(0, row), GridBombas->Cells(3, row),
                       TextoParaFloat(GridBombas->Cells(2, row))});
    }
    // Placed after the loop so that a refused row returns without leaving a pass open; the
    // callback closes it with FimDoPasse before anything else.
    IniciaPasse();
    Canal.Pede(this, {Pedidos::AlteraPrecos, {{QStringLiteral("linhas"), Pedidos::ParaValor(linhas)}}},
               nullptr, [this](const TResposta& resposta) {
                   FimDoPasse();
                   // Caixas so agora, com a leitura andando de novo.
                   const TResultadoPasse r = Pedidos::ResultadoPasse(resposta.Valor);
                   // An error in the answer is handed over here together with the boxes, as the
                   // callback runs outside the try around BtOkClick.
                   MostraCaixas(Canal, r.Caixas, resposta.Erro, r.Interrompido || Canal.FimFoiPedido());
               });
}

void TMenuPrin::SpAlteraPrecoClick() {
    // With requests still pending the click does nothing, and no dialog is created.
    if (Ligacao().PedidosFora() > 0)
        return;
    // Sem concentrador nenhum preco chegaria a bomba: o clique diz por que.
    if (!Ligacao().ConcentradorIniciado())
        Levanta(QStringLiteral("Concentrador não iniciado."));
    // Dono e a aplicacao; fechar libera o dialogo e esvazia a referencia.
    if (!FAlteraPreco)
        FAlteraPreco = new TFAlteraPreco(Ligacao());
    FAlteraPreco->exec();
}
