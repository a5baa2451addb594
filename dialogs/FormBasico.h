#pragma once
// Janela basica dos dialogos do operador dirigidos pelo teclado.
//
// Uso por um dialogo derivado:
//   - o construtor recebe o nucleo da janela principal, por onde o dialogo
//     pede ao motor (banco e concentrador ficam la);
//   - o construtor do derivado monta os controles e, por ultimo, chama
//     FormCreate(), que pede a carga da grade;
//   - fechar (Esc, close(), reject(), botao de fechar) libera a janela
//     (WA_DeleteOnClose; exec() a apaga ao voltar). FormClose() roda uma vez
//     por fechamento: o derivado sobrescreve, chama o da base e limpa a sua
//     referencia de instancia unica.
//
// Teclado (antes do controle focado, como a "pre-visualizacao" de teclas):
//   - FormKeyDown guarda o codigo virtual em UltimaTecla e chama o gancho:
//     13 TeclaEnter, 27 TeclaEsc, 38 TeclaSetaAcima, 112..123 TeclaF1..F12;
//   - o gancho pode trocar o codigo: 0 engole a tecla, outro codigo chega ao
//     controle no lugar da original;
//   - Enter e seta acima andam pela ordem de tabulacao, exceto nos controles
//     que guardam as proprias teclas (grades e seus editores, textos de varias
//     linhas, combos com a lista aberta);
//   - Enter num botao com foco que se aperta com Enter (autoDefault, o padrao
//     num QDialog) aperta o botao e nao passa pela janela; num botao com
//     autoDefault desligado o Enter anda como nos outros controles;
//   - Esc fecha, exceto com a lista de um combo aberta (a tecla fecha a lista).
//   - FormKeyUp zera UltimaTecla; ativar a janela tambem.
#include "operacoes/Pedidos.h"
#include "operacoes/Valores.h"

#include <QDialog>
#include <QList>

#include <cstdint>
#include <functional>

class TCanalPedidos;
class QKeyEvent;
class QTimer;

class TFrmBasico : public QDialog {
    Q_OBJECT
public:
    explicit TFrmBasico(TCanalPedidos& canal, QWidget* pai = nullptr);
    ~TFrmBasico() override;

    // Codigo virtual (codigos do Windows: Enter 13, Esc 27, F1 112...) da
    // ultima tecla apertada; 0 depois de soltar qualquer tecla.
    std::uint16_t UltimaTecla = 0;

    virtual bool TeclaF1(std::uint16_t& tecla);
    virtual bool TeclaF2(std::uint16_t& tecla);
    virtual bool TeclaF3(std::uint16_t& tecla);
    virtual bool TeclaF4(std::uint16_t& tecla);
    virtual bool TeclaF5(std::uint16_t& tecla);
    virtual bool TeclaF6(std::uint16_t& tecla);
    virtual bool TeclaF7(std::uint16_t& tecla);
    virtual bool TeclaF8(std::uint16_t& tecla);
    virtual bool TeclaF9(std::uint16_t& tecla);
    virtual bool TeclaF10(std::uint16_t& tecla);
    virtual bool TeclaF11(std::uint16_t& tecla);
    virtual bool TeclaF12(std::uint16_t& tecla);
    virtual bool TeclaEsc(std::uint16_t& tecla);
    virtual bool TeclaEnter(std::uint16_t& tecla);
    virtual bool TeclaSetaAcima(std::uint16_t& tecla);
    virtual bool PodeFecharComEsc(std::uint16_t& tecla);
    virtual bool UltimaTeclaEnter();
    virtual bool UltimaTeclaEsc();

    // Eventos da janela.
    virtual void FormCreate();
    virtual void FormActivate();
    virtual void FormClose();
    void FormKeyDown(QObject* sender, std::uint16_t& tecla, Qt::KeyboardModifiers shift);
    void FormKeyUp(QObject* sender, std::uint16_t& tecla, Qt::KeyboardModifiers shift);

    // Controle que tem o foco visto como o operador o ve: o editor de uma
    // celula conta como a grade, a lista aberta de um combo como o combo.
    QWidget* ControleAtivo() const;
    static QWidget* ControleDono(QWidget* w);
    static bool GuardaTeclas(QWidget* controle);
    static bool ListaAberta(QWidget* controle);

    // Codigo virtual de uma tecla do Qt (0 quando nao ha equivalente) e o inverso.
    static std::uint16_t CodigoVirtual(int teclaQt, Qt::KeyboardModifiers mod = Qt::NoModifier);
    static int TeclaQt(std::uint16_t codigo);

    TCanalPedidos& Canal;

    // Dados que vem de fora da janela: ampulheta e grade vazia ate a volta.
    void IniciaCarga();
    // Na volta da carga. false: a janela nao segue (erro mostrado, ou o motor
    // respondeu que o banco nao respondeu no prazo: a janela avisa e fecha).
    bool FimDaCarga(const TResposta& resposta);
    bool Carregando() const { return EmCarga; }
    // Passe que grava: os botoes, o Esc e o botao de fechar nada fazem ate a volta.
    void IniciaPasse();
    void FimDoPasse();
    bool EmPasse() const { return Passando; }
    // A carga voltou do prazo do banco sem os dados: a caixa vem pelo laco
    // principal, com a janela ja fechada.
    static bool VenceuOPrazo(const TResposta& resposta);

public slots:
    void done(int resultado) override;

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override;
    bool event(QEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;
    void showEvent(QShowEvent* evento) override;

private:
    bool DaJanela(const QWidget* w) const;
    bool TrataTecla(QObject* alvo, QKeyEvent* evento);
    void FechaUmaVez();
    void LigaAmpulheta(bool liga);
    QList<QWidget*> Desligados;
    bool EmCarga = false;
    bool Passando = false;
    bool Ampulheta = false;
    bool Reenviando = false;
    bool Fechou = false;
    bool Centralizada = false;
};
