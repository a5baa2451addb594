#include "dialogs/AlteraPreco.h"
#include "app/Comunicador.h"
#include "app/Menu.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Rotinas.h"
#include "dialogs/GradeTexto.h"

#include <QFrame>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

TFAlteraPreco* FAlteraPreco = nullptr;

namespace {

const QString SqlBombas =
    QStringLiteral("Select CodBico, Descricao, CodConcentrador, PrecoVenda From Bombas where "
                   "Coalesce(bombas.codconcentrador, '') <> '' Order By CodBico");

// Segura a leitura do concentrador durante o passe do OK: um abastecimento
// gravado no meio confirmaria ou cortaria a transacao do passe.
struct LeituraSegura {
    TComunicador& Nucleo;
    explicit LeituraSegura(TComunicador& n) : Nucleo(n) { Nucleo.SeguraLeitura(); }
    ~LeituraSegura() { Nucleo.LiberaLeitura(); }
};

} // namespace

TFAlteraPreco::TFAlteraPreco(TComunicador& menu, QWidget* pai) : TFrmBasico(menu, pai) {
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
    GridBombas->DefineColunas({65, 253, 89}, 4);
    GridBombas->setSelectionMode(QAbstractItemView::ExtendedSelection);
    GridBombas->setSelectionBehavior(QAbstractItemView::SelectItems);
    GridBombas->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                                QAbstractItemView::EditKeyPressed);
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
        try {
            BtOkClick();
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
    });
    connect(BtCancelar, &QPushButton::clicked, this, [this] { BtCancelarClick(); });

    RegistraConjunto(Bombas);
    Bombas.DefineSQL(SqlBombas);
    FormCreate();
    GridBombas->setFocus();
}

TFAlteraPreco::~TFAlteraPreco() {
    if (FAlteraPreco == this)
        FAlteraPreco = nullptr;
}

void TFAlteraPreco::FormCreate() {
    TFrmBasico::FormCreate();
    CarregaBicos();
}

void TFAlteraPreco::FormClose() {
    TFrmBasico::FormClose();
    if (FAlteraPreco == this)
        FAlteraPreco = nullptr;
}

bool TFAlteraPreco::GridBombasGetEditText(int col, int) {
    return col != 0 && col != 1;
}

void TFAlteraPreco::CarregaBicos() {
    GridBombas->SetCells(0, 0, QStringLiteral("Bico"));
    GridBombas->SetCells(1, 0, QStringLiteral("Descrição"));
    GridBombas->SetCells(2, 0, QStringLiteral("Preço"));
    GridBombas->LimpaDados();
    GridBombas->SetRowCount(2);
    Bombas.Fecha();
    Bombas.Abre();
    int linha = 1;
    for (Bombas.Primeiro(); !Bombas.Eof(); Bombas.Proximo()) {
        GridBombas->SetCells(0, linha, Bombas.FieldByName(QStringLiteral("CodBico")).AsString());
        GridBombas->SetCells(1, linha, Bombas.FieldByName(QStringLiteral("Descricao")).AsString());
        GridBombas->SetCells(2, linha,
                             FormataMascara(QStringLiteral("0.000"),
                                            Bombas.FieldByName(QStringLiteral("PrecoVenda")).AsFloat()));
        GridBombas->SetCells(3, linha, Bombas.FieldByName(QStringLiteral("CodConcentrador")).AsString());
        ++linha;
    }
    if (linha > 1)
        GridBombas->SetRowCount(linha);
    GridBombas->setCurrentCell(0, 0);
}

bool TFAlteraPreco::ValidaCelula(int col, int row) {
    if (col == 0) {
        GridBombas->SetCol(1);
        return true;
    }
    if (col != 2)
        return true;
    const auto recusa = [this](const QString& mensagem) {
        Mensagem::Informa(mensagem);
        GridBombas->SetCol(2);
        GridBombas->setFocus();
        return false;
    };
    if (Apara(GridBombas->Cells(2, row)).isEmpty())
        return recusa(QStringLiteral("O preço não pode ficar em branco!"));
    double valor = 0;
    if (!TentaTextoParaFloat(GridBombas->Cells(2, row), valor))
        return recusa(QStringLiteral("Valor Inválido!"));
    // Reescrever com tres casas e que arredonda o preco, sobre o texto
    // digitado: 1,0005 vira 1,001 (o double 1,0005 fica abaixo do meio).
    GridBombas->SetCells(2, row, FormataMascaraTexto(QStringLiteral("0.000"), GridBombas->Cells(2, row)));
    double arredondado = 0;
    if (!TentaTextoParaFloat(GridBombas->Cells(2, row), arredondado) || !(arredondado > 0))
        return recusa(QStringLiteral("O preço tem que ser maior que zero!"));
    return true;
}

void TFAlteraPreco::GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers) {
    if (tecla != 13)
        return;
    if (!ValidaCelula(GridBombas->Col(), GridBombas->Row()))
        return;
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
    const int valor = TextoParaInteiro(codigoDecimal);
    return QByteArray::number(static_cast<quint32>(valor), 16).toUpper().rightJustified(2, '0');
}

void TFAlteraPreco::BtOkClick() {
    TComunicador& m = MenuPrin;
    LeituraSegura segura(m);
    IniciaTransacao(m.CnKalvane);
    for (int row = 1; row < GridBombas->RowCount(); ++row) {
        if (!ValidaCelula(2, row)) {
            DesfazTransacao(m.CnKalvane);
            return;
        }
        try {
            TConsulta grava(&m.CnKalvane);
            grava.DefineSQL(
                QStringLiteral("Update Bombas Set PrecoVenda = :PPrecoVenda Where CodBico = :PCodBico"));
            grava.ParamByName(QStringLiteral("PPrecoVenda")) = TextoParaFloat(GridBombas->Cells(2, row));
            grava.ParamByName(QStringLiteral("PCodBico")) = GridBombas->Cells(0, row);
            grava.ExecSQL();
        } catch (...) {
            // Erro do banco: o passe para nesta linha, sem deixar transacao aberta.
            try {
                DesfazTransacao(m.CnKalvane);
            } catch (...) {
            }
            throw;
        }
        try {
            const double preco = TextoParaFloat(GridBombas->Cells(2, row));
            const QByteArray codigo = CodigoHexadecimal(GridBombas->Cells(3, row));
            if (!m.Concentrador)
                Levanta(QStringLiteral("Concentrador não iniciado."));
            m.Concentrador->AlteraPrecoBico(codigo, preco, 3);
        } catch (const std::exception&) {
            Mensagem::Informa(QStringLiteral("Erro ao atualizar o preco na Bomba: ") +
                              GridBombas->Cells(3, row));
        }
    }
    ConfirmaTransacao(m.CnKalvane);
}

void TMenuPrin::SpAlteraPrecoClick() {
    // Dono e a aplicacao; fechar libera o dialogo e esvazia a referencia.
    if (!FAlteraPreco)
        FAlteraPreco = new TFAlteraPreco(Nucleo);
    FAlteraPreco->exec();
}
