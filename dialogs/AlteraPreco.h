#pragma once
// Alteracao dos precos dos bicos ligados ao concentrador: grava em
// Bombas.PrecoVenda e manda ao concentrador (AlteraPrecoBico).
#include "dialogs/FormBasico.h"

#include <cstdint>

class QFrame;
class QPushButton;
class QStatusBar;
class TGradeTexto;

class TFAlteraPreco : public TFrmBasico {
    Q_OBJECT
public:
    explicit TFAlteraPreco(TCanalPedidos& canal, QWidget* pai = nullptr);
    ~TFAlteraPreco() override;

    QFrame* Panel1 = nullptr;
    TGradeTexto* GridBombas = nullptr;
    QPushButton* BtOk = nullptr;
    QPushButton* BtCancelar = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    void FormCreate() override;
    void FormClose() override;
    // false: a celula nao entra em edicao (colunas 0 e 1).
    bool GridBombasGetEditText(int col, int row);
    void GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers shift);
    void BtCancelarClick();
    void BtOkClick();
    void CarregaBicos();
    bool ValidaCelula(int col, int row);
    // Reescreve o preco da linha com tres casas; o texto da recusa, ou vazio.
    QString MotivoPrecoInvalido(int row);
    void RecusaPreco(const QString& motivo);

    // Codigo do concentrador na forma do comando de preco: hexadecimal
    // maiusculo de pelo menos dois digitos (4 -> 04, 10 -> 0A).
    static QByteArray CodigoHexadecimal(const QString& codigoDecimal);
};

// Dialogo aberto, ou nulo quando nenhum esta aberto.
extern TFAlteraPreco* FAlteraPreco;
