#include "app/Menu.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "operacoes/CanalSoquete.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString CaptionProjeto = QStringLiteral("Comunicação com o Concentrador Duravantec 14.09e.");

// Icone da bandeja: uma bomba de combustivel desenhada (sem arquivos de imagem).
QIcon IconeBomba() {
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(0, 110, 200));
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(5, 3, 16, 26, 3, 3);
    g.setBrush(Qt::white);
    g.drawRect(8, 6, 10, 7);
    g.setPen(QPen(QColor(0, 110, 200), 2.5));
    g.setBrush(Qt::NoBrush);
    g.drawLine(21, 10, 26, 13);
    g.drawLine(26, 13, 26, 24);
    g.drawLine(26, 24, 23, 26);
    return QIcon(p);
}

// Linha no fim do log da tela com a cor dada (aviso nao tinge as seguintes).
void AcrescentaNaTela(QTextEdit* painel, const QString& linha, const QColor& cor) {
    QTextCursor c(painel->document());
    c.movePosition(QTextCursor::End);
    QTextCharFormat formato;
    formato.setForeground(cor);
    if (!painel->document()->isEmpty())
        c.insertBlock();
    c.insertText(linha, formato);
    painel->verticalScrollBar()->setValue(painel->verticalScrollBar()->maximum());
}

const QColor CorAviso(255, 255, 0);

QToolButton* BotaoRapido(QWidget* pai, const QString& texto, const QIcon& icone, int x, int largura) {
    auto* b = new QToolButton(pai);
    b->setText(texto);
    b->setIcon(icone);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true); // botao plano, como o speed button
    b->setGeometry(x, 1, largura, 22);
    b->setIconSize(QSize(16, 16));
    return b;
}

QFont FonteFixa(bool negrito) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(8);
    f.setBold(negrito);
    return f;
}

} // namespace

template <typename F> void TMenuPrin::Protegido(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Mensagem::RelatorioErro(TextoDoErro(e));
    }
}

TMenuPrin::TMenuPrin(TCanalPedidos* servico) : QMainWindow(nullptr), Servico(servico) {
    setObjectName(QStringLiteral("MenuPrin"));
    MontaTela();
    // O que a captura conta a janela chega em valores, pelo canal.
    Ligacao().Assina(this, [this](const TEvento& e) { RecebeEvento(e); });
    // Timer proprio (nao o da leitura): a parada da captura tambem aparece.
    Situacao.setInterval(1000);
    connect(&Situacao, &QTimer::timeout, this, [this] { AtualizaSituacao(); });
    Situacao.start();
    AtualizaSituacao();
}

QIcon TMenuPrin::IconeSituacao(SituacaoCaptura situacao) {
    QPixmap p(IconeBomba().pixmap(32, 32));
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF selo(15, 15, 16, 16);
    g.setPen(QPen(Qt::white, 1.5));
    switch (situacao) {
    case SituacaoCaptura::Normal: {
        g.setBrush(QColor(0, 160, 60));
        g.drawEllipse(selo);
        g.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF certo[] = {{19, 23}, {22, 26}, {27, 19}};
        g.drawPolyline(certo, 3);
        break;
    }
    case SituacaoCaptura::Problema: {
        g.setBrush(QColor(240, 160, 0));
        const QPointF triangulo[] = {{23, 14}, {31.5, 30}, {14.5, 30}};
        g.drawPolygon(triangulo, 3);
        g.setPen(QPen(Qt::black, 2.5, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(23, 19.5), QPointF(23, 24.5));
        g.drawPoint(QPointF(23, 27.5));
        break;
    }
    case SituacaoCaptura::Parada:
        g.setBrush(QColor(200, 30, 30));
        g.drawEllipse(selo);
        g.setPen(Qt::NoPen);
        g.setBrush(Qt::white);
        g.drawRect(QRectF(19, 19, 8, 8));
        break;
    }
    return QIcon(p);
}

QString TMenuPrin::DicaCompleta() const {
    return CoolTrayIcon1->toolTip();
}

void TMenuPrin::ServicoMudou(bool ligado) {
    ServicoLigado = ligado;
    // Religada, a situacao de agora vem logo depois do ola.
    if (!ligado)
        StatusPainel1->setText(TCanalSoquete::TextoServicoParado());
    AtualizaSituacao();
}

void TMenuPrin::AtualizaSituacao() {
    const bool parado = Anexada() && !ServicoLigado;
    const SituacaoCaptura agora = parado ? SituacaoCaptura::Parada : SituacaoVista;
    const QString dica = parado ? TCanalSoquete::TextoServicoParado() : DicaVista;
    if (!IconePosto || agora != Mostrada) {
        IconePosto = true;
        Mostrada = agora;
        CoolTrayIcon1->setIcon(IconeSituacao(agora));
        static const char* const cores[] = {"QLabel { color: white; background: rgb(0,140,50); }",
                                            "QLabel { color: black; background: rgb(240,160,0); }",
                                            "QLabel { color: white; background: rgb(200,30,30); }"};
        StatusPainel2->setStyleSheet(QString::fromLatin1(cores[static_cast<int>(agora)]));
    }
    StatusPainel2->setText(QStringLiteral(" ") + TEstadoCaptura::Palavra(agora) + QStringLiteral(" "));
    StatusPainel2->setToolTip(dica);
    if (dica != DicaSituacao) {
        DicaSituacao = dica;
        // A dica de projeto (o titulo da janela) fica na primeira linha.
        CoolTrayIcon1->setToolTip(Dica.isEmpty() ? dica : Dica + QLatin1Char('\n') + dica);
    }
}

TMenuPrin::~TMenuPrin() = default;

void TMenuPrin::MontaTela() {
    setWindowTitle(CaptionProjeto);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint);
    QFont fonte = QApplication::font();
    fonte.setPointSize(8);
    setFont(fonte);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(25);
    const QStyle* st = QApplication::style();
    SpEncerrantes = BotaoRapido(Panel1, QStringLiteral("&Tirar Encerrantes"),
                                st->standardIcon(QStyle::SP_FileDialogDetailedView), 0, 126);
    SpAlteraPreco = BotaoRapido(Panel1, QStringLiteral("&Alterar Preços"),
                                st->standardIcon(QStyle::SP_DialogApplyButton), 126, 126);
    SpeedButton2 = BotaoRapido(Panel1, QStringLiteral("Alterar &Data/Hora"),
                               st->standardIcon(QStyle::SP_BrowserReload), 252, 126);
    SpeedButton1 = BotaoRapido(Panel1, QStringLiteral("&Bloquear/Desbloquear Bico"),
                               st->standardIcon(QStyle::SP_BrowserStop), 378, 175);
    SpEncerrantes->setObjectName(QStringLiteral("SpEncerrantes"));
    SpAlteraPreco->setObjectName(QStringLiteral("SpAlteraPreco"));
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    connect(SpEncerrantes, &QToolButton::clicked, this,
            [this] { Protegido([this] { SpEncerrantesClick(); }); });
    connect(SpAlteraPreco, &QToolButton::clicked, this,
            [this] { Protegido([this] { SpAlteraPrecoClick(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this,
            [this] { Protegido([this] { SpeedButton2Click(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { Protegido([this] { SpeedButton1Click(); }); });
    layout->addWidget(Panel1);

    CabecalhoLog = new QTextEdit(central);
    CabecalhoLog->setObjectName(QStringLiteral("CabecalhoLog"));
    CabecalhoLog->setFixedHeight(52);
    CabecalhoLog->setReadOnly(true);
    CabecalhoLog->setEnabled(false);
    CabecalhoLog->setFont(FonteFixa(true));
    CabecalhoLog->setLineWrapMode(QTextEdit::NoWrap);
    CabecalhoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CabecalhoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CabecalhoLog->setStyleSheet(
        QStringLiteral("QTextEdit { background: black; color: blue; border: none; }"));
    CabecalhoLog->document()->setDocumentMargin(1);
    layout->addWidget(CabecalhoLog);

    VisualizaLog = new QTextEdit(central);
    VisualizaLog->setObjectName(QStringLiteral("VisualizaLog"));
    VisualizaLog->setReadOnly(true);
    // Meses sem reiniciar: so as ultimas linhas ficam na tela, sem historico de desfazer.
    VisualizaLog->setUndoRedoEnabled(false);
    VisualizaLog->document()->setMaximumBlockCount(TLogOperacao::LinhasNaTela);
    VisualizaLog->setFont(FonteFixa(false));
    VisualizaLog->setLineWrapMode(QTextEdit::NoWrap);
    VisualizaLog->setFrameShape(QFrame::NoFrame);
    VisualizaLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    VisualizaLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    VisualizaLog->setStyleSheet(QStringLiteral("QTextEdit { background: black; color: lime; }"));
    VisualizaLog->document()->setDocumentMargin(1);
    layout->addWidget(VisualizaLog, 1);
    setCentralWidget(central);

    auto* barra = new QStatusBar(this);
    barra->setObjectName(QStringLiteral("StatusBar1"));
    barra->setFixedHeight(19);
    barra->setSizeGripEnabled(false);
    StatusPainel0 = new QLabel(QStringLiteral(" Procurando Abastecimentos"), barra);
    StatusPainel0->setFixedWidth(250);
    StatusPainel0->setFrameShape(QFrame::Panel);
    StatusPainel0->setFrameShadow(QFrame::Sunken);
    StatusPainel1 = new QLabel(barra);
    StatusPainel1->setMinimumWidth(50);
    StatusPainel1->setFrameShape(QFrame::Panel);
    StatusPainel1->setFrameShadow(QFrame::Sunken);
    barra->addWidget(StatusPainel0);
    barra->addWidget(StatusPainel1, 1);
    StatusPainel2 = new QLabel(barra);
    StatusPainel2->setObjectName(QStringLiteral("StatusPainel2"));
    StatusPainel2->setFrameShape(QFrame::Panel);
    StatusPainel2->setFrameShadow(QFrame::Sunken);
    barra->addPermanentWidget(StatusPainel2);
    // A dica da situacao aparece tambem com a janela em segundo plano.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setStatusBar(barra);

    // Area cliente 751 x 447, borda fixa.
    setGeometry(201, 111, 751, 447);
    setFixedSize(751, 447);

    PopupMenu1 = new QMenu(this);
    Abrir1 = PopupMenu1->addAction(QStringLiteral("&Abrir"));
    Sair1 = PopupMenu1->addAction(QStringLiteral("&Sair"));
    connect(Abrir1, &QAction::triggered, this, [this] { Abrir1Click(); });
    connect(Sair1, &QAction::triggered, this, [this] { Sair1Click(); });

    BandejaDisponivel = QSystemTrayIcon::isSystemTrayAvailable();
    CoolTrayIcon1 = new QSystemTrayIcon(IconeBomba(), this);
    CoolTrayIcon1->setContextMenu(PopupMenu1);
    connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason motivo) {
                if (motivo == QSystemTrayIcon::DoubleClick)
                    CoolTrayIcon1DblClick();
            });
    CoolTrayIcon1->show();
    setWindowIcon(IconeBomba());
    setWindowState(Qt::WindowMinimized);
}

void TMenuPrin::RecebeEvento(const TEvento& e) {
    const QString texto = e.Dados.value(QStringLiteral("texto")).toString();
    const QString linhas = e.Dados.value(QStringLiteral("linhas")).toStringList().join(QLatin1Char('\n'));
    if (e.Tipo == Pedidos::EventoStatus) {
        (e.Dados.value(QStringLiteral("painel")).toInt() == 0 ? StatusPainel0 : StatusPainel1)
            ->setText(texto);
    } else if (e.Tipo == Pedidos::EventoSituacao) {
        SituacaoVista = static_cast<SituacaoCaptura>(e.Dados.value(QStringLiteral("codigo")).toInt());
        DicaVista = e.Dados.value(QStringLiteral("dica")).toString();
        AtualizaSituacao();
    } else if (e.Tipo == Pedidos::EventoCabecalho) {
        CabecalhoLog->setPlainText(linhas);
    } else if (e.Tipo == Pedidos::EventoLogCarregado) {
        VisualizaLog->setPlainText(linhas);
    } else if (e.Tipo == Pedidos::EventoLinha) {
        AcrescentaNaTela(VisualizaLog, texto, QColor(0, 255, 0));
    } else if (e.Tipo == Pedidos::EventoAviso) {
        AcrescentaNaTela(VisualizaLog, texto, CorAviso);
        // Janela na frente do operador: a diferenca ja foi vista.
        if (isVisible() && isActiveWindow())
            LacunasVistas();
        AtualizaSituacao();
    } else if (e.Tipo == Pedidos::EventoMostraJanela) {
        Abrir1Click();
    } else if (e.Tipo == Pedidos::EventoPartida) {
        // A partida do servico e dele: a caixa ja veio, e a janela fica.
        if (Anexada())
            return;
        const ResultadoPartida r =
            Pedidos::ResultadoDoTexto(e.Dados.value(QStringLiteral("resultado")).toString());
        FimDaPartida(r);
        emit PartidaConcluida(r);
    }
}

ResultadoPartida TMenuPrin::FormCreate() {
    if (Anexada()) {
        // A partida e a do servico, que ja correu ou corre sem a janela.
        QMetaObject::invokeMethod(
            this, [this] { emit PartidaConcluida(ResultadoPartida::Ok); }, Qt::QueuedConnection);
        return ResultadoPartida::EmAndamento;
    }
    // Um resultado na hora (sem configuracao de banco) tambem vem no evento.
    return Canal.Inicia();
}

void TMenuPrin::LacunasVistas() {
    Ligacao().Pede(nullptr, {Pedidos::LacunasVistas, {}}, nullptr, nullptr);
}

void TMenuPrin::FimDaPartida(ResultadoPartida r) {
    if (r == ResultadoPartida::Ok)
        return;
    // Partida que falhou termina com erro, para quem a lancou distinguir do "&Sair".
    StatusDoFim = r == ResultadoPartida::Falhou ? 1 : 0;
    // O fechamento postado roda o FormClose antes de o laco terminar:
    // uma porta serial ja aberta e liberada.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TMenuPrin::FormShow() {
    Dica = windowTitle();
    DicaSituacao.clear(); // a dica inteira e refeita com a nova primeira linha
    LacunasVistas();
    AtualizaSituacao();
    setWindowTitle(QStringLiteral("Kalvane for Windows - Comunicador Duravantec ") + Versao);
}

void TMenuPrin::showEvent(QShowEvent* evento) {
    QMainWindow::showEvent(evento);
    if (!evento->spontaneous())
        FormShow();
}

void TMenuPrin::changeEvent(QEvent* evento) {
    QMainWindow::changeEvent(evento);
    // O operador trouxe a janela para a frente: viu as diferencas do log.
    if (evento->type() == QEvent::ActivationChange && isActiveWindow()) {
        LacunasVistas();
        AtualizaSituacao();
    }
    // Minimizar leva a janela para a bandeja.
    if (evento->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        BandejaDisponivel && isVisible())
        QMetaObject::invokeMethod(
            this, [this] { hide(); }, Qt::QueuedConnection);
}

void TMenuPrin::Abrir1Click() {
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMenuPrin::Sair1Click() {
    close();
}

void TMenuPrin::FormClose() {
    if (!Anexada())
        Protegido([this] { Canal.Encerra(); });
}

void TMenuPrin::closeEvent(QCloseEvent* evento) {
    if (Anexada()) {
        // So a janela e a bandeja fecham: a captura e do servico.
        FechouUmaVez = true;
        evento->accept();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    // O prazo de 5 s comeca aqui, antes de esperar a captura parar.
    if (TerminaProcessoAoFechar)
        Canal.IniciaPrazoDoFim(StatusDoFim);
    // Antes do FormClose: um passe no meio para na proxima linha, e um pedido
    // que ainda nao chegou ao motor nao e mais feito.
    Canal.PedeFim();
    // Fechar nunca e recusado; o FormClose roda uma vez so.
    if (!FechouUmaVez) {
        FechouUmaVez = true;
        FormClose();
    }
    evento->accept();
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // Uma caixa ou dialogo aberto nao segura o fim do processo.
    if (TerminaProcessoAoFechar)
        QTimer::singleShot(1000, this, [this] { Canal.FimDoProcesso(StatusDoFim); });
}
