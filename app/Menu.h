#pragma once
// Janela principal: so mostra o que a captura conta pelo canal e pede por ele.
#include "app/CaixasCaptura.h"
#include "capture/CanalLocal.h"
#include "capture/EstadoCaptura.h"

#include <QMainWindow>
#include <QIcon>
#include <QPointer>
#include <QTimer>

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTextEdit;
class QToolButton;
class QWidget;

class TMenuPrin : public QMainWindow {
    Q_OBJECT
public:
    // Sem servico, a captura roda neste processo (Canal). Com um, a janela e so
    // cliente dele: o "Sair" fecha a janela e a captura segue.
    explicit TMenuPrin(TCanalPedidos* servico = nullptr);
    ~TMenuPrin() override;

    // O canal ate a captura neste processo; o motor mora do outro lado dele.
    TCanalLocal Canal;
    // O canal que a janela usa: o do servico, quando ligada a ele, ou o Canal.
    TCanalPedidos& Ligacao() { return Servico ? *Servico : static_cast<TCanalPedidos&>(Canal); }
    bool Anexada() const { return Servico != nullptr; }
    // O servico respondeu (true) ou parou: a bandeja e a barra dizem.
    void ServicoMudou(bool ligado);
    QString Versao;

    // Sequencia de partida: devolve EmAndamento na hora (ou Falhou, sem
    // configuracao de banco), e o resultado chega depois no evento "partida".
    ResultadoPartida FormCreate();
    // Mostra a janela a partir da bandeja (Abrir, duplo clique, erro de abastecimento).
    void Abrir1Click();
    void Sair1Click();
    void CoolTrayIcon1DblClick() { Abrir1Click(); }

    // Botoes do operador (corpo junto de cada dialogo).
    void SpEncerrantesClick();
    void SpAlteraPrecoClick();
    void SpeedButton1Click();
    void SpeedButton2Click();

    // Componentes visiveis, com os nomes que os testes e os dialogos usam.
    QWidget* Panel1 = nullptr;
    QToolButton* SpEncerrantes = nullptr;
    QToolButton* SpAlteraPreco = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QTextEdit* CabecalhoLog = nullptr;
    QTextEdit* VisualizaLog = nullptr;
    QLabel* StatusPainel0 = nullptr;
    QLabel* StatusPainel1 = nullptr;
    // Situacao da captura (a mesma do icone da bandeja), a direita da barra.
    QLabel* StatusPainel2 = nullptr;
    QSystemTrayIcon* CoolTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Abrir1 = nullptr;
    QAction* Sair1 = nullptr;

    // Dica de projeto do icone da bandeja (vazia antes da primeira exibicao).
    QString DicaBandeja() const { return Dica; }
    // Dica inteira do icone: a de projeto e, embaixo, a situacao da captura.
    QString DicaCompleta() const;
    // Icone de cada situacao (desenhado, sem arquivos de imagem).
    static QIcon IconeSituacao(SituacaoCaptura situacao);
    SituacaoCaptura SituacaoMostrada() const { return Mostrada; }
    // Leva a situacao do nucleo ao icone, a dica e a barra de status.
    void AtualizaSituacao();
    bool TemBandeja() const { return BandejaDisponivel; }
    bool Fechando() const { return FechouUmaVez; }
    // Status do processo quando o fechamento termina (partida que falhou: 1).
    int StatusDoFim = 0;
    // Fim depois do acerto do relogio: o lancador sobe o programa de novo na
    // hora, sem contar como queda (o posto nao fica sem captura).
    static constexpr int StatusRecomeco = 10;
    // O programa: fechar a janela termina o processo (testes na mesma janela nao).
    bool TerminaProcessoAoFechar = false;

signals:
    // Fim da partida, depois da caixa dela (se houve).
    void PartidaConcluida(ResultadoPartida resultado);

protected:
    void showEvent(QShowEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;
    void changeEvent(QEvent* evento) override;

private:
    void FormShow();
    void RecebeEvento(const TEvento& e);
    void FimDaPartida(ResultadoPartida r);
    void FormClose();
    void MontaTela();
    // Excecao nunca sai de um tratador de evento: vai para o relatorio geral.
    template <typename F> void Protegido(F&& f);
    bool BandejaDisponivel = false;
    bool FechouUmaVez = false;
    QString Dica;
    QString DicaSituacao;
    SituacaoCaptura Mostrada = SituacaoCaptura::Parada;
    bool IconePosto = false;
    QTimer Situacao;
    // A ultima situacao que o canal contou.
    SituacaoCaptura SituacaoVista = SituacaoCaptura::Parada;
    QString DicaVista;
    TCanalPedidos* Servico = nullptr;
    bool ServicoLigado = true;
    // As caixas da captura antes dos outros eventos: a da partida vem antes do fim.
    TCaixasDaCaptura Caixas{Ligacao(), this, Anexada()};
    // As diferencas do log vistas: o aviso vai ao motor.
    void LacunasVistas();
};
