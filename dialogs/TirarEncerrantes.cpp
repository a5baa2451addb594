/*
 * Shows the nozzles with their initial, final and output totals, reads the totals of the marked
 * rows from the concentrator and saves the result. All outside data comes through Canal as
 * requests whose answers arrive later, so each step starts in a click and finishes in a callback.
 * The grid is the working store: callbacks write texts into it, and the later steps parse those
 * texts back into numbers. Reading chains two requests, LeEncerrantes and then ConfereLeituras,
 * under the Lendo flag, while saving runs under the base window's pass; either one blocks the
 * start of the other.
 */
#include "dialogs/TirarEncerrantes.h"
#include "operacoes/Valores.h"
#include "operacoes/Pedidos.h"
#include "dialogs/Caixas.h"
#include "app/Menu.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

// The single open instance. A QPointer turns null by itself when the window is destroyed, so it
// never dangles after the delete on close.
QPointer<TFTirarEncerrantes> FTirarEncerrantes;

const QColor TFTirarEncerrantes::CorMarcada(164, 255, 209);
const QColor TFTirarEncerrantes::CorTextoMarcado(0, 0, 255);

namespace {

const QString Mascara = QStringLiteral("0.000");
// These two captions are also the state of the button: BtMarcarClick compares the text shown with
// them to choose between marking and clearing. A caption set anywhere else to a third text would
// make the click change no mark.
const QString MarcarTodos = QStringLiteral("Marcar Todos");
const QString DesmarcarTodos = QStringLiteral("Desmarcar Todos");
const QString Titulo = QStringLiteral("Informação");

void Informa(const QString& texto) {
    Mensagem::Mostra(texto, IconeMsg::Informacao, BotoesMsg::Ok, Titulo);
}

// Excecao nunca sai de um tratador: vai para o relatorio geral de erros.
template <typename F> void Protegido(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Mensagem::RelatorioErro(TextoDoErro(e));
    } catch (...) {
        Mensagem::RelatorioErro(QStringLiteral("Erro desconhecido."));
    }
}

// Pintura normal da grade e, por cima, a das linhas marcadas.
class DelegadoEncerrantes : public TDelegadoGrade {
public:
    DelegadoEncerrantes(TGradeTexto* grade, TFTirarEncerrantes* dialogo)
        : TDelegadoGrade(grade), Dialogo(dialogo) {}
    void paint(QPainter* pintor, const QStyleOptionViewItem& opcao,
               const QModelIndex& indice) const override {
        // The normal painting comes first because the marked look is an opaque fill over it. The
        // view counts rows from 0 and the grid from 1, hence the +1.
        TDelegadoGrade::paint(pintor, opcao, indice);
        Dialogo->GridBombasDrawCell(pintor, indice.column(), indice.row() + 1, opcao.rect, opcao);
    }

private:
    TFTirarEncerrantes* Dialogo;
};

QPushButton* Botao(QWidget* pai, const QString& nome, const QString& texto, QStyle::StandardPixmap glifo,
                   const QRect& geometria) {
    auto* b = new QPushButton(QApplication::style()->standardIcon(glifo), texto, pai);
    b->setObjectName(nome);
    b->setGeometry(geometria);
    b->setCursor(Qt::PointingHandCursor);
    // Enter anda pelos controles (janela basica): nada de botao padrao.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

TFTirarEncerrantes::TFTirarEncerrantes(TCanalPedidos& canal, QWidget* pai) : TFrmBasico(canal, pai) {
    setObjectName(QStringLiteral("FTirarEncerrantes"));
    // The controls must exist before FormCreate, which fills the grid at once. The virtual call
    // made here reaches this class's FormCreate, not one of a further derived class, because only
    // the parts up to this one are built.
    MontaTela();
    FormCreate();
}

TFTirarEncerrantes::~TFTirarEncerrantes() = default;

void TFTirarEncerrantes::MontaTela() {
    setWindowTitle(QStringLiteral("Tirar Encerrantes"));
    setFixedSize(565, 412);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 565, 366);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    auto* disposicao = new QVBoxLayout(Panel1);
    disposicao->setContentsMargins(0, 0, 0, 0);

    GridBombas = new TGradeTexto(Panel1);
    GridBombas->setObjectName(QStringLiteral("GridBombas"));
    disposicao->addWidget(GridBombas);
    GridBombas->setFrameShape(QFrame::NoFrame);
    // Colunas 5 (codigo no concentrador) e 6 (marca) nunca aparecem.
    GridBombas->DefineColunas({65, 225, 86, 83, 82}, NumColunas);
    // Replaces the delegate installed by the grid's constructor. The new one must still derive
    // from TDelegadoGrade, or Enter in a cell editor would no longer reach the grid's key hook.
    GridBombas->setItemDelegate(new DelegadoEncerrantes(GridBombas, this));
    GridBombas->horizontalHeader()->setFixedHeight(19);
    GridBombas->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    GridBombas->setSelectionBehavior(QAbstractItemView::SelectItems);
    GridBombas->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // A grade aceita edicao, mas cada pedido de edicao e recusado.
    GridBombas->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    GridBombas->AoPedirEdicao = [this](int coluna, int linha) {
        return GridBombasGetEditText(coluna, linha);
    };
    GridBombas->AoTeclar = [this](std::uint16_t& tecla, Qt::KeyboardModifiers shift) {
        GridBombasKeyDown(tecla, shift);
    };
    GridBombas->AoDuploClique = [this] { GridBombasDblClick(); };

    BtMarcar = Botao(this, QStringLiteral("BtMarcar"), MarcarTodos, QStyle::SP_DialogApplyButton,
                     QRect(4, 370, 135, 25));
    BtEncerrantes = Botao(this, QStringLiteral("BtEncerrantes"),
                          QStringLiteral("Tirar Encerrantes das Bombas Selecionadas"),
                          QStyle::SP_FileDialogDetailedView, QRect(144, 370, 263, 25));
    QPalette azul = BtEncerrantes->palette();
    azul.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    BtEncerrantes->setPalette(azul);
    BtOk = Botao(this, QStringLiteral("BtOk"), QStringLiteral("&OK"), QStyle::SP_DialogOkButton,
                 QRect(411, 370, 75, 25));
    BtCancelar = Botao(this, QStringLiteral("BtCancelar"), QStringLiteral("&Cancelar"),
                       QStyle::SP_DialogCancelButton, QRect(487, 370, 75, 25));
    connect(BtMarcar, &QPushButton::clicked, this, [this] { Protegido([this] { BtMarcarClick(); }); });
    connect(BtEncerrantes, &QPushButton::clicked, this,
            [this] { Protegido([this] { BtEncerrantesClick(); }); });
    connect(BtOk, &QPushButton::clicked, this, [this] { Protegido([this] { BtOkClick(); }); });
    connect(BtCancelar, &QPushButton::clicked, this, [this] { Protegido([this] { BtCancelarClick(); }); });

    StRodape = new QStatusBar(this);
    StRodape->setObjectName(QStringLiteral("StRodape"));
    StRodape->setSizeGripEnabled(false);
    StRodape->setGeometry(0, 412 - 16, 565, 16);
    PainelRodape = new QLabel(StRodape);
    PainelRodape->setObjectName(QStringLiteral("PainelRodape"));
    StRodape->addWidget(PainelRodape, 1);

    // The tab order is not the order on screen: it goes from the grid to OK, Cancel, the reading
    // button and the marking button. Enter and the up arrow walk this same chain, so changing it
    // changes the keyboard path of the operator.
    setTabOrder(GridBombas, BtOk);
    setTabOrder(BtOk, BtCancelar);
    setTabOrder(BtCancelar, BtEncerrantes);
    setTabOrder(BtEncerrantes, BtMarcar);
    GridBombas->setFocus();
}

// ------------------------------------------------------------------ grade

bool TFTirarEncerrantes::Marcada(int linha) const {
    return !GridBombas->Cells(ColMarca, linha).isEmpty();
}

QString TFTirarEncerrantes::TextoRodape() const {
    return PainelRodape->text();
}

void TFTirarEncerrantes::DefineRodape(const QString& texto) {
    PainelRodape->setText(texto);
}

// ------------------------------------------------------------------ eventos

void TFTirarEncerrantes::FormCreate() {
    // The base step runs first; the load then starts and its answer fills the grid later, so the
    // window can appear with one blank row.
    TFrmBasico::FormCreate();
    CarregaBicos();
}

void TFTirarEncerrantes::FormClose() {
    TFrmBasico::FormClose();
    // Clears the reference only if it still points to this window, so the closing of one instance
    // cannot drop another.
    if (FTirarEncerrantes == this)
        FTirarEncerrantes = nullptr;
}

void TFTirarEncerrantes::CarregaBicos() {
    const QString cabecalhos[] = {QStringLiteral("Bico"), QStringLiteral("Descrição"),
                                  QStringLiteral("Inicial"), QStringLiteral("Final"),
                                  QStringLiteral("Saida")};
    for (int c = 0; c < 5; ++c)
        GridBombas->SetCells(c, 0, cabecalhos[c]);
    GridBombas->LimpaDados();
    // Header plus one blank row, the smallest grid there is. BicosCarregados at 0 tells that this
    // row is not a nozzle, and the reading and saving loops rely on it.
    GridBombas->SetRowCount(2);
    BicosCarregados = 0;
    IniciaCarga();
    // A volta so vem se a janela ainda existe.
    Canal.Pede(this, {Pedidos::CarregaEncerrantes, {}}, nullptr, [this](const TResposta& resposta) {
        // False means the base window has already dealt with the failure, so the grid stays blank
        // and BicosCarregados stays 0.
        if (!FimDaCarga(resposta))
            return;
        int r = 1;
        for (const TBicoEncerrante& l : Pedidos::BicosEncerrante(resposta.Valor)) {
            GridBombas->SetCells(ColBico, r, l.CodBico);
            GridBombas->SetCells(ColDescricao, r, l.Descricao);
            // Vazio conta como zero.
            GridBombas->SetCells(ColInicial, r, FormataValor(Mascara, l.Inicial));
            // Until a reading arrives the final total equals the initial one, so the output starts
            // at zero. It is computed from the texts in the grid, the same way as after a reading.
            GridBombas->SetCells(ColFinal, r, GridBombas->Cells(ColInicial, r));
            GridBombas->SetCells(ColSaida, r,
                                 FormataValor(Mascara, TextoParaFloat(GridBombas->Cells(ColFinal, r)) -
                                                           TextoParaFloat(GridBombas->Cells(ColInicial, r))));
            GridBombas->SetCells(ColConcentrador, r, l.CodConcentrador);
            GridBombas->SetCells(ColMarca, r, QString());
            ++r;
        }
        // At this point r is one past the last row filled, which is the count with the header.
        // Three nozzles leave r at 4: SetRowCount(4) keeps three data rows and BicosCarregados
        // becomes 3. An empty list leaves r at 1 and the blank row in place.
        if (r > 1)
            GridBombas->SetRowCount(r);
        BicosCarregados = r - 1;
        GridBombas->setCurrentCell(0, 0);
    });
}

void TFTirarEncerrantes::AlternaMarca(int linha) {
    // The mark is text in a hidden column: empty means unmarked and the asterisk marked. Changing
    // it alters no visible cell's text, yet every cell of the row is painted by it, so the whole
    // viewport is repainted.
    GridBombas->SetCells(ColMarca, linha,
                         GridBombas->Cells(ColMarca, linha).isEmpty() ? QStringLiteral("*") : QString());
    GridBombas->viewport()->repaint();
}

void TFTirarEncerrantes::GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers) {
    // A tecla segue para a grade.
    if (tecla == 32)
        AlternaMarca(GridBombas->Row());
}

bool TFTirarEncerrantes::GridBombasGetEditText(int coluna, int) {
    // True only for columns after the concentrator code, and those are hidden. Columns 0 to 4, the
    // ones the operator can reach, always answer false.
    return coluna > ColConcentrador;
}

void TFTirarEncerrantes::GridBombasDblClick() {
    AlternaMarca(GridBombas->Row());
}

void TFTirarEncerrantes::BtMarcarClick() {
    if (BtMarcar->text() == MarcarTodos) {
        // RowCount includes the header, so the last data row is RowCount minus 1. The blank row of
        // an empty load is marked as well, but the other loops stop at BicosCarregados.
        for (int r = 1; r < GridBombas->RowCount(); ++r)
            GridBombas->SetCells(ColMarca, r, QStringLiteral("*"));
        BtMarcar->setText(DesmarcarTodos);
    } else if (BtMarcar->text() == DesmarcarTodos) {
        for (int r = 1; r < GridBombas->RowCount(); ++r)
            GridBombas->SetCells(ColMarca, r, QString());
        BtMarcar->setText(MarcarTodos);
    }
    GridBombas->viewport()->repaint();
}

void TFTirarEncerrantes::GridBombasDrawCell(QPainter* pintor, int coluna, int linha, const QRect& retangulo,
                                            const QStyleOptionViewItem&) {
    // Only the exact asterisk gets the marked look; other rows keep the normal painting.
    if (GridBombas->Cells(ColMarca, linha) != QLatin1String("*"))
        return;
    // The fill hides the text already drawn, so it is written again in the marked colour. The clip
    // keeps a long text inside its cell, and save and restore keep pen, font and clip from leaking
    // into the cells painted next.
    pintor->save();
    pintor->fillRect(retangulo, CorMarcada);
    pintor->setPen(CorTextoMarcado);
    pintor->setFont(GridBombas->font());
    pintor->setClipRect(retangulo);
    pintor->drawText(retangulo.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     GridBombas->Cells(coluna, linha));
    pintor->restore();
}

void TFTirarEncerrantes::HabilitaBotoes(bool habilita) {
    BtEncerrantes->setEnabled(habilita);
    BtMarcar->setEnabled(habilita);
    BtOk->setEnabled(habilita);
    BtCancelar->setEnabled(habilita);
}

// ------------------------------------------------------------------ leitura

void TFTirarEncerrantes::BtEncerrantesClick() {
    if (EmPasse() || Lendo)
        return;
    // As linhas marcadas saem da grade agora; as leituras vao fora da janela
    // e cada uma volta para a grade assim que chega.
    QList<int> linhas;
    // Parallel to linhas: the same index gives the grid row and the code asked for. With rows 2
    // and 5 marked, index 1 means row 5. Both lists are copied into the callback, so marks changed
    // during the reading do not shift the answers.
    QStringList codigos;
    for (int r = 1; r <= BicosCarregados && r < GridBombas->RowCount(); ++r)
        if (Marcada(r)) {
            linhas.append(r);
            codigos.append(GridBombas->Cells(ColConcentrador, r));
        }
    Lendo = true;
    HabilitaBotoes(false);
    // Cada leitura volta para a grade assim que chega (evento do pedido).
    const auto lido = [this, linhas, codigos](const TEvento& e) {
        const int i = e.Dados.value(QStringLiteral("indice")).toInt();
        // An index outside the list sent, negative ones included, has no row to receive it.
        if (i < 0 || i >= linhas.size())
            return;
        const int r = linhas[i];
        const double encerrante = e.Dados.value(QStringLiteral("encerrante")).toDouble();
        // The total is accepted only if it is positive and carries the code asked for at that
        // index; otherwise the final total shows zero. With an initial total of 1000, a reading of
        // 1250.5 gives an output of 250.5.
        if (encerrante > 0 && e.Dados.value(QStringLiteral("bico")).toString() == codigos[i])
            GridBombas->SetCells(ColFinal, r, FormataValor(Mascara, encerrante));
        else
            GridBombas->SetCells(ColFinal, r, FormataMascara(Mascara, 0));
        GridBombas->SetCells(ColSaida, r,
                             FormataValor(Mascara, TextoParaFloat(GridBombas->Cells(ColFinal, r)) -
                                                       TextoParaFloat(GridBombas->Cells(ColInicial, r))));
        DefineRodape(QStringLiteral("Aguarde, Pesquisando Encerrante do Bico: ") +
                     GridBombas->Cells(ColBico, r));
    };
    Canal.Pede(this, {Pedidos::LeEncerrantes, {{QStringLiteral("codigos"), codigos}}}, lido,
               [this](const TResposta& resposta) {
                   // The program is ending: no message is shown, the second request is not sent
                   // and the buttons stay disabled.
                   if (Canal.FimFoiPedido()) {
                       Lendo = false;
                       return;
                   }
                   const QString falhou = resposta.Valor.value(QStringLiteral("falhou")).toString();
                   // Either sign of failure ends the reading and gives the buttons back. A named
                   // nozzle takes precedence over the general error text, so only one message
                   // appears. Rows read before the failure keep their values in the grid.
                   if (!falhou.isEmpty() || !resposta.Erro.isEmpty()) {
                       Lendo = false;
                       HabilitaBotoes(true);
                       if (!falhou.isEmpty())
                           Informa(QStringLiteral("Erro ao consultar o encerrante do Bico: ") + falhou);
                       else
                           Mensagem::RelatorioErro(resposta.Erro);
                       return;
                   }
                   // Lendo stays true and the buttons stay disabled across this second request, so
                   // no save can slip in between the reading and its check.
                   ConfereLeituras();
               });
}

void TFTirarEncerrantes::ConfereLeituras() {
    // Leitura contra a ultima venda gravada de cada bico: log de erros e rodape.
    QVariantList leituras;
    for (int r = 1; r <= BicosCarregados && r < GridBombas->RowCount(); ++r) {
        double lido = 0;
        // A final total whose text does not convert to a number is left out of the check instead
        // of stopping it. Unmarked rows were not read, so they are left out too.
        if (Marcada(r) && TentaTextoParaFloat(GridBombas->Cells(ColFinal, r), lido))
            leituras << QVariantMap{{QStringLiteral("bico"), GridBombas->Cells(ColBico, r)},
                                    {QStringLiteral("lido"), lido}};
    }
    Canal.Pede(this, {Pedidos::ConfereLeituras, {{QStringLiteral("leituras"), leituras}}}, nullptr,
               [this](const TResposta& resposta) {
                   // The flag and the buttons are restored before the error test, so a failed
                   // check also leaves the window usable. The totals read remain in the grid.
                   Lendo = false;
                   HabilitaBotoes(true);
                   if (!resposta.Erro.isEmpty()) {
                       if (!Canal.FimFoiPedido())
                           Mensagem::RelatorioErro(resposta.Erro);
                       return;
                   }
                   const QString diferencas = resposta.Valor.value(QStringLiteral("diferencas")).toString();
                   DefineRodape(QStringLiteral("Ok, encerrantes lidos com sucesso...") +
                                (diferencas.isEmpty() ? QString() : QStringLiteral(" ") + diferencas));
                   BtMarcarClick();
               });
}

// ------------------------------------------------------------------ gravacao

void TFTirarEncerrantes::BtOkClick() {
    // Um segundo clique durante a gravacao nao grava de novo.
    if (EmPasse() || Lendo)
        return;
    // Os textos da grade usam o separador regional: os numeros saem daqui.
    QList<TLinhaEncerrante> linhas;
    // Takes every loaded row, marked or not. A nozzle that was not read goes with its final total
    // equal to the initial one and an output of zero.
    for (int r = 1; r <= BicosCarregados && r < GridBombas->RowCount(); ++r)
        linhas.append({GridBombas->Cells(ColBico, r), TextoParaFloat(GridBombas->Cells(ColInicial, r)),
                       TextoParaFloat(GridBombas->Cells(ColFinal, r)),
                       TextoParaFloat(GridBombas->Cells(ColSaida, r))});
    // Must come before the request: from here EmPasse is true, and another click on OK or on the
    // reading button returns at its first test.
    IniciaPasse();
    Canal.Pede(
        this, {Pedidos::GravaEncerrantes, {{QStringLiteral("linhas"), Pedidos::ParaValor(linhas)}}},
        [this](const TEvento& e) {
            DefineRodape(QStringLiteral("Aguarde, gravando Encerrante do Bico: ") +
                         e.Dados.value(QStringLiteral("bico")).toString());
        },
        [this](const TResposta& resposta) {
            // The pass has to end before close() below, because the window does not close while it
            // is on. It ends on errors too, so the operator gets the buttons back.
            FimDoPasse();
            const TResultadoEncerrantes r = Pedidos::ResultadoEncerrantes(resposta.Valor);
            MostraCaixas(Canal, r.Caixas, resposta.Erro, r.Interrompido || Canal.FimFoiPedido());
            // The window closes only when the result asks for it; otherwise it stays open with the
            // grid as it was.
            if (r.Fecha && !Canal.FimFoiPedido())
                close();
        });
}

void TFTirarEncerrantes::BtCancelarClick() {
    close();
}

// ------------------------------------------------------------------ janela principal

void TMenuPrin::SpEncerrantesClick() {
    // With a request still out the click is dropped, not queued, and the operator has to click
    // again.
    if (Ligacao().PedidosFora() > 0)
        return;
    // The reference is null on the first use and after each closing, so a new window is built and
    // loads the nozzles again. There is no parent; the window frees itself when closed, and exec()
    // holds this call until then.
    if (!FTirarEncerrantes)
        FTirarEncerrantes = new TFTirarEncerrantes(Ligacao(), nullptr);
    FTirarEncerrantes->exec();
}
