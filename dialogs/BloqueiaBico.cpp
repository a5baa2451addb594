#include "dialogs/BloqueiaBico.h"
#include "dialogs/FormBasico.h"
#include "operacoes/Valores.h"
#include "operacoes/Pedidos.h"
#include "dialogs/Caixas.h"
#include "app/Menu.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Rotinas.h"
#include "dialogs/FormBasico.h"
#include "dialogs/GradeTexto.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>
#include <memory>

namespace {

// Celulas pintadas pelo dialogo conforme a marca de bloqueio.
class TDelegadoBloqueio : public TDelegadoGrade {
public:
    TDelegadoBloqueio(TGradeTexto* grade, TFBloqDesbBico* dialogo)
        : TDelegadoGrade(grade), Dialogo(dialogo) {}
    void paint(QPainter* pintor, const QStyleOptionViewItem& opcao,
               const QModelIndex& indice) const override {
        bool pintou = false;
        try {
            pintou = Dialogo->GridBombasDrawCell(pintor, indice.column(), indice.row() + 1, opcao);
        } catch (...) {
            // Pintura nunca derruba a janela: fica a pintura padrao.
        }
        if (!pintou)
            TDelegadoGrade::paint(pintor, opcao, indice);
    }

private:
    TFBloqDesbBico* Dialogo;
};

} // namespace

int TFBloqDesbBico::PosicaoDoCodigo(int codigo) {
    // Os dois bits altos do byte nao contam: 004, 068, 132 e 196 dividem a
    // posicao 1. Sem posicao: abaixo de 4 na sua faixa de 64, ou fora do byte.
    if (codigo < 0 || codigo > 255)
        return 0;
    const int p = codigo % 64 - 3;
    return p >= 1 ? p : 0;
}

TFBloqDesbBico::TFBloqDesbBico(TCanalPedidos& canal, QWidget* dono) : QDialog(dono), Canal(canal) {
    setObjectName(QStringLiteral("FBloqDesbBico"));
    setWindowTitle(QStringLiteral("Bloqueia e Desbloqueia"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont fonte = QApplication::font();
    fonte.setPointSize(8);
    setFont(fonte);
    // Ate a moldura aparecer, a janela toda vale pelo lado de dentro.
    resize(LarguraExterna, AlturaExterna);

    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    GridBombas = new TGradeTexto(this);
    GridBombas->setObjectName(QStringLiteral("GridBombas"));
    GridBombas->setFrameShape(QFrame::NoFrame);
    GridBombas->setItemDelegate(new TDelegadoBloqueio(GridBombas, this));
    GridBombas->DefineColunas({65, 253, 89}, 5);
    GridBombas->setSelectionMode(QAbstractItemView::SingleSelection);
    GridBombas->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridBombas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridBombas->SetRowCount(2);
    l->addWidget(GridBombas, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogYesToAllButton),
                              QStringLiteral("&Bloquear / Desbloquear"), Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(132, 8, 160, 29);
    l->addWidget(Panel1);

    GridBombas->AoTeclar = [this](std::uint16_t& tecla, Qt::KeyboardModifiers shift) {
        GridBombasKeyDown(tecla, shift);
    };
    GridBombas->AoPedirEdicao = [this](int col, int row) { return GridBombasGetEditText(col, row); };
    GridBombas->AoDuploClique = [this] { GridBombasDblClick(); };
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        // O botao encerra a janela mesmo quando um comando falha.
        try {
            BitBtn1Click();
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
            if (isVisible())
                done(QDialog::Accepted);
        }
    });
}

TFBloqDesbBico::~TFBloqDesbBico() = default;

bool TFBloqDesbBico::AbreTela() {
    // Modal desde antes do primeiro pedido: nenhum botao da janela principal
    // abre outro dialogo enquanto este carrega.
    setWindowModality(Qt::ApplicationModal);
    const auto falha = [this](const QString& erro) {
        unsetCursor();
        if (isVisible())
            done(QDialog::Rejected);
        Mensagem::RelatorioErro(erro);
    };
    setCursor(Qt::WaitCursor);
    CarregaBicos([this, falha](const QString& erro) {
        if (!erro.isEmpty()) {
            falha(erro);
            return;
        }
        MarcaBloqueados([this, falha](const QString& erro2) {
            if (!erro2.isEmpty()) {
                falha(erro2);
                return;
            }
            unsetCursor();
        });
    });
    exec();
    return true;
}

bool TFBloqDesbBico::VenceuOPrazo(const TResposta& resposta) {
    // Banco parado: o motor respondeu pelo prazo; a janela fecha sem mandar nada.
    if (!TFrmBasico::VenceuOPrazo(resposta))
        return false;
    unsetCursor();
    if (isVisible())
        done(QDialog::Rejected);
    return true;
}

void TFBloqDesbBico::CarregaBicos(std::function<void(const QString&)> fim) {
    GridBombas->SetCells(0, 0, QStringLiteral("Bico"));
    GridBombas->SetCells(1, 0, QStringLiteral("Descrição"));
    GridBombas->SetCells(2, 0, QStringLiteral("Concentrador"));
    GridBombas->LimpaDados();
    GridBombas->SetRowCount(2);
    // A volta so vem se a janela ainda existe.
    Canal.Pede(this, {Pedidos::CarregaBicosBloqueio, {}}, nullptr, [this, fim](const TResposta& resposta) {
        if (VenceuOPrazo(resposta))
            return;
        const QString& erro = resposta.Erro;
        if (erro.isEmpty()) {
            int linha = 1;
            for (const TBicoBloqueio& b : Pedidos::BicosBloqueio(resposta.Valor)) {
                GridBombas->SetCells(0, linha, b.CodBico);
                GridBombas->SetCells(1, linha, b.Descricao);
                GridBombas->SetCells(2, linha, b.CodConcentrador);
                ++linha;
            }
            if (linha > 1)
                GridBombas->SetRowCount(linha);
            GridBombas->setCurrentCell(0, 0);
        }
        if (fim)
            fim(erro);
        else if (!erro.isEmpty())
            Mensagem::RelatorioErro(erro);
    });
}

void TFBloqDesbBico::MarcaBloqueados(std::function<void(const QString&)> fim) {
    Canal.Pede(this, {Pedidos::LeStatus, {}}, nullptr, [this, fim](const TResposta& resposta) {
        if (VenceuOPrazo(resposta))
            return;
        QString erro = resposta.Erro;
        const QByteArray lido = resposta.Valor.value(QStringLiteral("status")).toString().toLatin1();
        const QByteArray* status = &lido;
        if (erro.isEmpty()) {
            try {
                for (int p = 1; p <= status->size(); ++p) {
                    if (status->at(p - 1) != 'B')
                        continue;
                    for (int row = 1; row < GridBombas->RowCount(); ++row) {
                        // A linha vazia de uma grade sem bicos nao tem codigo para ler.
                        if (GridBombas->Cells(0, row).isEmpty())
                            continue;
                        if (PosicaoDoCodigo(TextoParaInteiro(GridBombas->Cells(2, row))) == p)
                            GridBombas->SetCells(4, row, QStringLiteral("*"));
                    }
                }
            } catch (const std::exception& e) {
                erro = TextoDoErro(e);
            }
            GridBombas->viewport()->update();
        }
        if (fim)
            fim(erro);
        else if (!erro.isEmpty())
            Mensagem::RelatorioErro(erro);
    });
}

bool TFBloqDesbBico::Marcado(int row) const {
    return GridBombas->Cells(4, row) == QLatin1String("*");
}

void TFBloqDesbBico::MarcaDesmarca() {
    const int row = GridBombas->Row();
    if (row < 1 || Apara(GridBombas->Cells(0, row)).isEmpty())
        return;
    GridBombas->SetCells(4, row, Marcado(row) ? QString() : QStringLiteral("*"));
    GridBombas->viewport()->update();
}

void TFBloqDesbBico::GridBombasDblClick() {
    MarcaDesmarca();
}

void TFBloqDesbBico::GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers) {
    if (tecla == 32 && !GridBombas->Cells(0, GridBombas->Row()).isEmpty())
        MarcaDesmarca();
    update();
    GridBombas->viewport()->update();
}

bool TFBloqDesbBico::GridBombasGetEditText(int col, int) {
    return col != 0 && col != 1;
}

bool TFBloqDesbBico::GridBombasDrawCell(QPainter* pintor, int col, int row,
                                        const QStyleOptionViewItem& opcao) {
    const bool selecionada = opcao.state & QStyle::State_Selected;
    const bool marca = Marcado(row);
    const QPalette::ColorGroup grupo =
        (opcao.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    QColor fundo;
    QColor texto;
    if (selecionada && marca) {
        fundo = Qt::yellow;
        texto = Qt::red;
    } else if (selecionada) {
        fundo = opcao.palette.color(grupo, QPalette::Highlight);
        texto = opcao.palette.color(grupo, QPalette::HighlightedText);
    } else if (!GridBombas->Cells(0, row).isEmpty() && marca) {
        fundo = Qt::red;
        texto = Qt::yellow;
    } else {
        return false;
    }
    pintor->save();
    pintor->setClipRect(opcao.rect);
    pintor->fillRect(opcao.rect, fundo);
    pintor->setPen(texto);
    pintor->setFont(opcao.font);
    pintor->drawText(opcao.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     GridBombas->Cells(col, row));
    pintor->restore();
    return true;
}

void TFBloqDesbBico::BitBtn1Click() {
    if (EmPasse)
        return;
    if (!Canal.ConcentradorIniciado())
        Levanta(QStringLiteral("Concentrador não iniciado."));
    // O que vai ao concentrador sai da grade agora; os comandos vao fora da janela.
    QList<TComandoBloqueio> comandos;
    for (int row = 1; row < GridBombas->RowCount(); ++row) {
        // A linha em branco de um posto sem bicos nao e bico nenhum.
        if (Apara(GridBombas->Cells(0, row)).isEmpty())
            continue;
        comandos.append({GridBombas->Cells(2, row).toLatin1(), Marcado(row)});
    }
    EmPasse = true;
    BitBtn1->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Canal.Pede(this, {Pedidos::AplicaBloqueios, {{QStringLiteral("comandos"), Pedidos::ParaValor(comandos)}}},
               nullptr, [this](const TResposta& resposta) {
                   FimDoPasse(Pedidos::ResultadoPasse(resposta.Valor), resposta.Erro);
               });
}

void TFBloqDesbBico::FimDoPasse(const TResultadoPasse& r, const QString& erro) {
    QApplication::restoreOverrideCursor();
    EmPasse = false;
    BitBtn1->setEnabled(true);
    const bool fim = r.Interrompido || Canal.FimFoiPedido();
    MostraCaixas(Canal, r.Caixas, erro, fim);
    if (fim)
        return;
    // O botao encerra a janela mesmo quando um comando falha.
    if (isVisible())
        done(QDialog::Accepted);
}

void TFBloqDesbBico::closeEvent(QCloseEvent* evento) {
    // Comandos no concentrador: a janela espera a volta deles.
    if (EmPasse) {
        evento->ignore();
        return;
    }
    QDialog::closeEvent(evento);
}

void TFBloqDesbBico::AjustaTamanhoExterno() {
    // 424 x 276 e a janela com a moldura; a moldura so e conhecida depois de
    // mostrar, e o gerenciador de janelas pode informa-la so na ativacao.
    if (TamanhoAjustado || !windowHandle())
        return;
    const QMargins m = windowHandle()->frameMargins();
    if (m.isNull() && !Ativada)
        return;
    TamanhoAjustado = true;
    resize(LarguraExterna - m.left() - m.right(), AlturaExterna - m.top() - m.bottom());
}

void TFBloqDesbBico::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    AjustaTamanhoExterno();
}

bool TFBloqDesbBico::event(QEvent* evento) {
    if (evento->type() == QEvent::WindowActivate) {
        Ativada = true;
        AjustaTamanhoExterno();
    }
    return QDialog::event(evento);
}

void TFBloqDesbBico::keyPressEvent(QKeyEvent* evento) {
    // Esc nao fecha e Enter nao aperta botao padrao nesta janela.
    if (!RecusaTeclaPadraoDoDialogo(evento))
        QDialog::keyPressEvent(evento);
}

void TMenuPrin::SpeedButton1Click() {
    if (Ligacao().PedidosFora() > 0)
        return;
    // Sem concentrador nao ha status nem comando: o clique diz por que.
    if (!Ligacao().ConcentradorIniciado())
        Levanta(QStringLiteral("Concentrador não iniciado."));
    // Criado para uma abertura so e liberado aqui, com erro ou sem.
    std::unique_ptr<TFBloqDesbBico> dialogo(new TFBloqDesbBico(Ligacao(), this));
    dialogo->AbreTela();
}
