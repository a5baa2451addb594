#include "dialogs/TirarEncerrantes.h"
#include "app/Comunicador.h"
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

QPointer<TFTirarEncerrantes> FTirarEncerrantes;

const QColor TFTirarEncerrantes::CorMarcada(164, 255, 209);
const QColor TFTirarEncerrantes::CorTextoMarcado(0, 0, 255);

namespace {

const QString Mascara = QStringLiteral("0.000");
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
        TDelegadoGrade::paint(pintor, opcao, indice);
        Dialogo->GridBombasDrawCell(pintor, indice.column(), indice.row() + 1, opcao.rect, opcao);
    }

private:
    TFTirarEncerrantes* Dialogo;
};

// O timer de leitura fica parado durante a gravacao e volta em qualquer saida.
class SeguraTimer {
public:
    explicit SeguraTimer(TComunicador& nucleo) : Nucleo(nucleo) { Nucleo.SeguraLeitura(); }
    ~SeguraTimer() { Nucleo.LiberaLeitura(); }
    SeguraTimer(const SeguraTimer&) = delete;
    SeguraTimer& operator=(const SeguraTimer&) = delete;

private:
    TComunicador& Nucleo;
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

TFTirarEncerrantes::TFTirarEncerrantes(TComunicador& menu, QWidget* pai) : TFrmBasico(menu, pai) {
    setObjectName(QStringLiteral("FTirarEncerrantes"));
    MontaTela();
    Bombas.DefineSQL(QStringLiteral(
        "Select CodBico, Descricao, CodConcentrador, EncerranteIni From Bombas Order By CodBico"));
    RegistraConjunto(Bombas);
    RegistraConjunto(MvTurno);
    RegistraConjunto(MvEncerrantes);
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
    TFrmBasico::FormCreate();
    CarregaBicos();
}

void TFTirarEncerrantes::FormClose() {
    TFrmBasico::FormClose();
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
    GridBombas->SetRowCount(2);
    BicosCarregados = 0;

    Bombas.Fecha();
    Bombas.Abre();
    int r = 1;
    for (Bombas.Primeiro(); !Bombas.Eof(); Bombas.Proximo()) {
        GridBombas->SetCells(ColBico, r, Bombas.FieldByName(QStringLiteral("CodBico")).AsString());
        GridBombas->SetCells(ColDescricao, r, Bombas.FieldByName(QStringLiteral("Descricao")).AsString());
        // Vazio conta como zero.
        GridBombas->SetCells(
            ColInicial, r,
            FormataValor(Mascara, Bombas.FieldByName(QStringLiteral("EncerranteIni")).AsFloat()));
        GridBombas->SetCells(ColFinal, r, GridBombas->Cells(ColInicial, r));
        GridBombas->SetCells(ColSaida, r,
                             FormataValor(Mascara, TextoParaFloat(GridBombas->Cells(ColFinal, r)) -
                                                       TextoParaFloat(GridBombas->Cells(ColInicial, r))));
        GridBombas->SetCells(ColConcentrador, r,
                             Bombas.FieldByName(QStringLiteral("CodConcentrador")).AsString());
        GridBombas->SetCells(ColMarca, r, QString());
        ++r;
    }
    if (r > 1)
        GridBombas->SetRowCount(r);
    BicosCarregados = r - 1;
    GridBombas->setCurrentCell(0, 0);
}

void TFTirarEncerrantes::AlternaMarca(int linha) {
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
    return coluna > ColConcentrador;
}

void TFTirarEncerrantes::GridBombasDblClick() {
    AlternaMarca(GridBombas->Row());
}

void TFTirarEncerrantes::BtMarcarClick() {
    if (BtMarcar->text() == MarcarTodos) {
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
    if (GridBombas->Cells(ColMarca, linha) != QLatin1String("*"))
        return;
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
    HabilitaBotoes(false);
    // Botoes de volta em qualquer saida, inclusive depois de falha no driver.
    struct Religa {
        TFTirarEncerrantes* D;
        ~Religa() { D->HabilitaBotoes(true); }
    } religa{this};

    int rascunho = 0; // o driver nao escreve aqui
    // A linha em branco de um posto sem bicos nao tem o que ler.
    for (int r = 1; r <= BicosCarregados && r < GridBombas->RowCount(); ++r) {
        if (!Marcada(r))
            continue;
        const QString codigo = GridBombas->Cells(ColConcentrador, r);
        try {
            if (!MenuPrin.Concentrador)
                Levanta(QStringLiteral("Concentrador não iniciado."));
            MenuPrin.Concentrador->LerEncerrante(std::intptr_t{'L'}, codigo.toLatin1(), rascunho);
        } catch (...) {
            Informa(QStringLiteral("Erro ao consultar o encerrante do Bico: ") + codigo);
            return;
        }
        const TotalizerRecord lido = MenuPrin.Concentrador->UltimoEncerrante;
        const int tamanho = qMin<int>(lido.Bico.Tamanho, sizeof(lido.Bico.Caracteres));
        const QString bico = QString::fromLatin1(lido.Bico.Caracteres, tamanho);
        if (lido.Encerrante > 0 && bico == codigo)
            GridBombas->SetCells(ColFinal, r, FormataValor(Mascara, lido.Encerrante));
        else
            GridBombas->SetCells(ColFinal, r, FormataMascara(Mascara, 0));
        GridBombas->SetCells(ColSaida, r,
                             FormataValor(Mascara, TextoParaFloat(GridBombas->Cells(ColFinal, r)) -
                                                       TextoParaFloat(GridBombas->Cells(ColInicial, r))));
        DefineRodape(QStringLiteral("Aguarde, Pesquisando Encerrante do Bico: ") +
                     GridBombas->Cells(ColBico, r));
        QCoreApplication::processEvents();
    }
    // Leitura contra a ultima venda gravada de cada bico: log de erros e rodape.
    QList<QPair<QString, double>> leituras;
    for (int r = 1; r <= BicosCarregados && r < GridBombas->RowCount(); ++r) {
        double lido = 0;
        if (Marcada(r) && TentaTextoParaFloat(GridBombas->Cells(ColFinal, r), lido))
            leituras.append({GridBombas->Cells(ColBico, r), lido});
    }
    const QString diferencas = MenuPrin.ConfereLeituras(leituras);
    DefineRodape(QStringLiteral("Ok, encerrantes lidos com sucesso...") +
                 (diferencas.isEmpty() ? QString() : QStringLiteral(" ") + diferencas));
    QCoreApplication::processEvents();
    HabilitaBotoes(true);
    BtMarcarClick();
}

// ------------------------------------------------------------------ gravacao

void TFTirarEncerrantes::GravaLinha(int r) {
    const QString codBico = GridBombas->Cells(ColBico, r);
    MvEncerrantes.Fecha();
    MvEncerrantes.DefineSQL(
        QStringLiteral("Select * From MvEncerrantes") + QStringLiteral(" Where CodEmpresa = :PCodEmpresa") +
        QStringLiteral(" And CodTurno     = :PCodTurno") + QStringLiteral(" And CodBico      = :PCodBico"));
    MvEncerrantes.ParamByName(QStringLiteral("PCodEmpresa")) = QStringLiteral("00");
    MvEncerrantes.ParamByName(QStringLiteral("PCodTurno")) = ControleTurno;
    MvEncerrantes.ParamByName(QStringLiteral("PCodBico")) = codBico;
    MvEncerrantes.Abre();

    TConsulta grava(&MenuPrin.CnKalvane);
    if (MvEncerrantes.Vazia())
        grava.DefineSQL(QStringLiteral(
            "Insert Into MvEncerrantes (CodEmpresa, CodTurno, CodBico, EncerranteIni, EncerranteFim, Saida, "
            "DataLeitura, HoraLeitura) Values (:PCodEmpresa, :PCodTurno, :PCodBico, :PEncerranteIni, "
            ":PEncerranteFim, :PSaida, :PDataLeitura, :PHoraLeitura)"));
    else
        grava.DefineSQL(QStringLiteral(
            "Update MvEncerrantes Set EncerranteIni = :PEncerranteIni, EncerranteFim = :PEncerranteFim, "
            "Saida = :PSaida, DataLeitura = :PDataLeitura, HoraLeitura = :PHoraLeitura "
            "Where CodEmpresa = :PCodEmpresa And CodTurno = :PCodTurno And CodBico = :PCodBico"));
    const QDateTime agora = Relogio::Agora();
    grava.ParamByName(QStringLiteral("PCodEmpresa")) = QStringLiteral("00");
    grava.ParamByName(QStringLiteral("PCodTurno")) = ControleTurno;
    grava.ParamByName(QStringLiteral("PCodBico")) = codBico;
    // Os textos da grade usam o separador regional.
    grava.ParamByName(QStringLiteral("PEncerranteIni")) = TextoParaFloat(GridBombas->Cells(ColInicial, r));
    grava.ParamByName(QStringLiteral("PEncerranteFim")) = TextoParaFloat(GridBombas->Cells(ColFinal, r));
    grava.ParamByName(QStringLiteral("PSaida")) = TextoParaFloat(GridBombas->Cells(ColSaida, r));
    grava.ParamByName(QStringLiteral("PDataLeitura")) = agora;
    grava.ParamByName(QStringLiteral("PHoraLeitura")) = HoraParaTexto(agora.time());
    grava.ExecSQL();
}

void TFTirarEncerrantes::BtOkClick() {
    // Um segundo clique durante a gravacao (mensagens processadas) nao grava de novo.
    if (Gravando)
        return;
    Gravando = true;
    struct Fim {
        bool& G;
        ~Fim() { G = false; }
    } fim{Gravando};
    try {
        GravaEncerrantes();
    } catch (const std::exception& e) {
        Mensagem::RelatorioErro(TextoDoErro(e));
    }
}

void TFTirarEncerrantes::GravaEncerrantes() {
    TConexao& cn = MenuPrin.CnKalvane;
    const QDateTime agora = Relogio::Agora();
    if (!LocalizaTurnoAberto(MvTurno, DataParaTexto(agora.date()), HoraParaTexto(agora.time()))) {
        Informa(QStringLiteral("Não há turno aberto. Os encerrantes não serão gravados!"));
        return;
    }
    ConsultaTurnosAbertos(MvTurno);
    MvTurno.Primeiro();
    ControleTurno = MvTurno.FieldByName(QStringLiteral("Controle")).AsString();

    bool confirmou = true;
    QString erroConfirmacao;
    {
        // Nenhum ciclo de leitura confirma parte das leituras no meio do
        // passe; as caixas vem depois, com a leitura andando de novo.
        SeguraTimer segura(MenuPrin);
        IniciaTransacao(cn);
        try {
            for (int r = 1; r <= BicosCarregados && r < GridBombas->RowCount(); ++r) {
                GravaLinha(r);
                DefineRodape(QStringLiteral("Aguarde, gravando Encerrante do Bico: ") +
                             GridBombas->Cells(ColBico, r));
                QCoreApplication::processEvents();
            }
        } catch (...) {
            try {
                DesfazTransacao(cn);
            } catch (...) {
                // o erro da linha e o que o operador precisa ver
            }
            throw;
        }

        try {
            ConfirmaTransacao(cn);
        } catch (const std::exception& e) {
            try {
                DesfazTransacao(cn);
            } catch (...) {
            }
            confirmou = false;
            erroConfirmacao = TextoDoErro(e);
        }
    }
    if (!confirmou) {
        Informa(QStringLiteral("Erro ao gravar as informações no banco ") + erroConfirmacao);
        close();
        return;
    }
    Informa(QStringLiteral("Encerrantes gravados com sucesso!"));
    close();
}

void TFTirarEncerrantes::BtCancelarClick() {
    close();
}

// ------------------------------------------------------------------ janela principal

void TMenuPrin::SpEncerrantesClick() {
    if (!FTirarEncerrantes)
        FTirarEncerrantes = new TFTirarEncerrantes(Nucleo, nullptr);
    FTirarEncerrantes->exec();
}
