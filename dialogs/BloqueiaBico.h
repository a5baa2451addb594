#pragma once
// Bloqueio e desbloqueio dos bicos no concentrador. Janela simples (nao
// deriva da janela basica): criada pela janela principal, aberta por
// AbreTela e liberada por quem a criou.
#include "common/Banco.h"

#include <QDialog>
#include <cstdint>

class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QWidget;
class TComunicador;
class TGradeTexto;

class TFBloqDesbBico : public QDialog {
    Q_OBJECT
public:
    TFBloqDesbBico(TComunicador& menu, QWidget* dono);
    ~TFBloqDesbBico() override;

    TGradeTexto* GridBombas = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    TConsulta Bombas;

    // Conexao, bicos, marcas do concentrador e exibicao modal; true ao fechar.
    bool AbreTela();
    void CarregaBicos();
    void MarcaBloqueados();
    void MarcaDesmarca();
    void GridBombasDblClick();
    void GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers shift);
    bool GridBombasGetEditText(int col, int row);
    // Pinta uma celula de dados; false deixa a pintura padrao.
    bool GridBombasDrawCell(QPainter* pintor, int col, int row, const QStyleOptionViewItem& opcao);
    void BitBtn1Click();

    // Posicao do texto de status (de 1) do codigo decimal; 0 quando nao tem.
    static int PosicaoDoCodigo(int codigo);

    // Marca de bloqueio guardada na coluna oculta 4.
    bool Marcado(int row) const;

    TComunicador& MenuPrin;

    // Tamanho de fora, moldura incluida.
    static constexpr int LarguraExterna = 424;
    static constexpr int AlturaExterna = 276;

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    void showEvent(QShowEvent* evento) override;
    bool event(QEvent* evento) override;

private:
    void AjustaTamanhoExterno();
    bool TamanhoAjustado = false;
    bool Ativada = false;
};
