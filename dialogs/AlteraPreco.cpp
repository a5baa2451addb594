#include "dialogs/AlteraPreco.h"
#include "dialogs/Consultas.h"
#include "app/Comunicador.h"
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

TFAlteraPreco* FAlteraPreco = nullptr;

namespace {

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
    Bombas.DefineSQL(SqlBombasDoConcentrador());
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
    auto linhas = std::make_shared<QList<QStringList>>();
    TComunicador* nucleo = &MenuPrin;
    IniciaCarga();
    // A consulta e do trabalho: a janela pode fechar antes da volta.
    MenuPrin.ForaDaJanela(
        this,
        [nucleo, linhas] {
            TConsulta q(&nucleo->CnKalvane);
            q.DefineSQL(SqlBombasDoConcentrador());
            q.Abre();
            for (q.Primeiro(); !q.Eof(); q.Proximo())
                linhas->append({q.FieldByName(QStringLiteral("CodBico")).AsString(),
                                q.FieldByName(QStringLiteral("Descricao")).AsString(),
                                FormataMascara(QStringLiteral("0.000"),
                                               q.FieldByName(QStringLiteral("PrecoVenda")).AsFloat()),
                                q.FieldByName(QStringLiteral("CodConcentrador")).AsString()});
        },
        [this, linhas](const QString& erro) {
            if (!FimDaCarga(erro))
                return;
            int linha = 1;
            for (const QStringList& l : *linhas) {
                for (int c = 0; c < 4; ++c)
                    GridBombas->SetCells(c, linha, l[c]);
                ++linha;
            }
            if (linha > 1)
                GridBombas->SetRowCount(linha);
            GridBombas->setCurrentCell(0, 0);
        });
}

QString TFAlteraPreco::MotivoPrecoInvalido(int row) {
    if (Apara(GridBombas->Cells(2, row)).isEmpty())
        return QStringLiteral("O preço não pode ficar em branco!");
    double valor = 0;
    if (!TentaTextoParaFloat(GridBombas->Cells(2, row), valor))
        return QStringLiteral("Valor Inválido!");
    // Reescrever com tres casas e que arredonda o preco, sobre o texto
    // digitado: 1,0005 vira 1,001 (o double 1,0005 fica abaixo do meio).
    GridBombas->SetCells(2, row, FormataMascaraTexto(QStringLiteral("0.000"), GridBombas->Cells(2, row)));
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

void TFAlteraPreco::GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers) {
    if (tecla != Tecla::Enter)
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

namespace {
struct LinhaPreco {
    QString CodBico;
    QString CodConcentrador; // decimal, como na grade
    double Preco;
};

// O que o passe deixa para a janela mostrar depois de soltar a leitura, na
// ordem das linhas.
struct ResultadoPasse {
    struct Caixa {
        QString Texto;
        bool Relatorio; // relatorio geral de erros (banco); senao informacao
    };
    QList<Caixa> Caixas;
    QString ErroDoBanco; // o passe inteiro falhou (commit): relatorio geral
    bool Interrompido = false;
};

QString TextoPasseCortado() {
    return QStringLiteral("A conexão com o banco de dados caiu no meio da alteração dos preços.");
}

// Bicos cujo preco foi a bomba mas nao ficou no banco: a retaguarda mostra
// outro preco e so o log de erros conta qual.
void RegistraDivergencia(const QList<LinhaPreco>& enviadas, const QString& erro) {
    if (enviadas.isEmpty())
        return;
    QStringList bicos;
    for (const LinhaPreco& l : enviadas)
        bicos << QStringLiteral("%1 = %2").arg(l.CodBico, FormataMascara(QStringLiteral("0.000"), l.Preco));
    TComunicador::RegistraErro(QStringLiteral("Preços enviados ao concentrador e não gravados em "
                                              "Bombas.PrecoVenda (a bomba cobra este preço): ") +
                               bicos.join(QStringLiteral(", ")) + QStringLiteral(". Erro: ") + erro);
}
} // namespace

void TFAlteraPreco::BtOkClick() {
    if (EmPasse())
        return;
    // Todas as linhas sao conferidas antes de qualquer preco ir a bomba: uma
    // recusada no meio deixaria as de cima na bomba e fora do banco.
    QList<LinhaPreco> linhas;
    for (int row = 1; row < GridBombas->RowCount(); ++row) {
        const QString recusa = MotivoPrecoInvalido(row);
        if (!recusa.isEmpty()) {
            RecusaPreco(recusa);
            return;
        }
        linhas.append({GridBombas->Cells(0, row), GridBombas->Cells(3, row),
                       TextoParaFloat(GridBombas->Cells(2, row))});
    }
    auto r = std::make_shared<ResultadoPasse>();
    TComunicador* nucleo = &MenuPrin;
    IniciaPasse();
    MenuPrin.ForaDaJanela(
        this,
        [nucleo, linhas, r] {
            TConexao& cn = nucleo->CnKalvane;
            // Um abastecimento gravado no meio confirmaria ou cortaria a
            // transacao do passe: a leitura espera o passe (e volta em qualquer saida).
            LeituraSegura segura(*nucleo);
            IniciaTransacao(cn);
            // Cada linha termina com o banco igual a bomba: gravada e enviada,
            // ou de volta ao savepoint.
            QList<LinhaPreco> enviadas;
            const auto volta = [&cn] {
                try {
                    cn.ExecutaDireto(QStringLiteral("ROLLBACK TO SAVEPOINT LINHA_PRECO"));
                    return true;
                } catch (...) {
                    return false;
                }
            };
            for (const LinhaPreco& l : linhas) {
                // Fim do programa pedido: as linhas que faltam nao vao ao
                // concentrador nem ao banco; as que foram ficam gravadas.
                if (nucleo->FimFoiPedido()) {
                    r->Interrompido = true;
                    break;
                }
                try {
                    cn.ExecutaDireto(QStringLiteral("SAVEPOINT LINHA_PRECO"));
                    TConsulta grava(&cn);
                    grava.DefineSQL(
                        QStringLiteral("Update Bombas Set PrecoVenda = :PPrecoVenda Where CodBico = :PCodBico"));
                    grava.ParamByName(QStringLiteral("PPrecoVenda")) = l.Preco;
                    grava.ParamByName(QStringLiteral("PCodBico")) = l.CodBico;
                    grava.ExecSQL();
                } catch (const std::exception& e) {
                    // So esta linha fica de fora; a bomba dela nao recebe nada.
                    r->Caixas.append({QStringLiteral("O preço do bico %1 não foi alterado: ").arg(l.CodBico) +
                                          TextoDoErro(e),
                                      true});
                    if (!volta()) {
                        // Conexao perdida: nenhuma outra linha chegaria ao banco.
                        r->ErroDoBanco = TextoPasseCortado();
                        break;
                    }
                    continue;
                }
                try {
                    nucleo->DriverDoTrabalho().AlteraPrecoBico(CodigoHexadecimal(l.CodConcentrador), l.Preco, 3);
                    enviadas.append(l);
                } catch (const std::exception&) {
                    // A bomba ficou com o preco antigo: o banco tambem.
                    const bool voltou = volta();
                    // Fim pedido: a chamada foi cortada, nao recusada; sem caixa.
                    r->Interrompido = nucleo->FimFoiPedido();
                    if (!r->Interrompido)
                        r->Caixas.append(
                            {QStringLiteral("Erro ao atualizar o preco na Bomba: ") + l.CodConcentrador, false});
                    if (!voltou)
                        r->ErroDoBanco = TextoPasseCortado();
                    if (r->Interrompido || !voltou)
                        break;
                }
            }
            if (r->ErroDoBanco.isEmpty()) {
                try {
                    ConfirmaTransacao(cn);
                } catch (const std::exception& e) {
                    r->ErroDoBanco = TextoDoErro(e);
                }
            }
            if (!r->ErroDoBanco.isEmpty()) {
                // Sem transacao aberta em nenhuma saida.
                try {
                    DesfazTransacao(cn);
                } catch (...) {
                }
                RegistraDivergencia(enviadas, r->ErroDoBanco);
            }
        },
        [this, r](const QString& erro) {
            FimDoPasse();
            // Caixas so agora, com a leitura andando de novo.
            if (r->Interrompido || MenuPrin.FimFoiPedido()) {
                for (const ResultadoPasse::Caixa& c : r->Caixas)
                    TComunicador::RegistraNaoVisto(c.Texto);
                if (!r->ErroDoBanco.isEmpty())
                    TComunicador::RegistraNaoVisto(r->ErroDoBanco);
                return;
            }
            for (const ResultadoPasse::Caixa& c : r->Caixas) {
                if (c.Relatorio)
                    Mensagem::RelatorioErro(c.Texto);
                else
                    Mensagem::Informa(c.Texto);
            }
            if (!r->ErroDoBanco.isEmpty())
                Mensagem::RelatorioErro(r->ErroDoBanco);
            else if (!erro.isEmpty())
                Mensagem::RelatorioErro(erro);
        });
}

void TMenuPrin::SpAlteraPrecoClick() {
    if (Nucleo.PedidosFora() > 0)
        return;
    // Sem concentrador nenhum preco chegaria a bomba: o clique diz por que.
    if (!Nucleo.Concentrador)
        Levanta(QStringLiteral("Concentrador não iniciado."));
    // Dono e a aplicacao; fechar libera o dialogo e esvazia a referencia.
    if (!FAlteraPreco)
        FAlteraPreco = new TFAlteraPreco(Nucleo);
    FAlteraPreco->exec();
}
