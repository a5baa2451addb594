#pragma once
// Bloqueio e desbloqueio dos bicos no concentrador. Janela simples (nao
// deriva da janela basica): criada pela janela principal, aberta por
// AbreTela e liberada por quem a criou.
#include "operacoes/Pedidos.h"
#include "operacoes/Valores.h"

#include <QDialog>
#include <cstdint>
#include <functional>

class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QWidget;
class TCanalPedidos;
class TGradeTexto;

class TFBloqDesbBico : public QDialog {
    Q_OBJECT
public:
    TFBloqDesbBico(TCanalPedidos& canal, QWidget* dono);
    ~TFBloqDesbBico() override;

    TGradeTexto* GridBombas = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

    // Conexao, bicos, marcas do concentrador e exibicao modal; true ao fechar.
    // A janela aparece ja, modal, com a ampulheta: os bicos e as marcas vem
    // depois, de fora da thread da janela.
    bool AbreTela();
    // Cada uma le fora da janela e preenche na volta; fim recebe o erro (vazio:
    // deu certo). Sem fim, o erro da volta vai ao relatorio geral.
    void CarregaBicos(std::function<void(const QString& erro)> fim = {});
    void MarcaBloqueados(std::function<void(const QString& erro)> fim = {});
    // A volta de uma carga pelo prazo do banco: a janela fecha (a caixa vem depois).
    bool VenceuOPrazo(const TResposta& resposta);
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

    TCanalPedidos& Canal;

    // Tamanho de fora, moldura incluida.
    static constexpr int LarguraExterna = 424;
    static constexpr int AlturaExterna = 276;

protected:
    void closeEvent(QCloseEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    void showEvent(QShowEvent* evento) override;
    bool event(QEvent* evento) override;

private:
    void AjustaTamanhoExterno();
    void FimDoPasse(const TResultadoPasse& r, const QString& erro);
    bool EmPasse = false;
    bool TamanhoAjustado = false;
    bool Ativada = false;
};
