#pragma once
// Dialogo de leitura dos encerrantes: marca bicos, le os totalizadores no
// concentrador e grava uma leitura por bico em MvEncerrantes sob o turno aberto.
#include "dialogs/FormBasico.h"
#include "dialogs/GradeTexto.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStyleOptionViewItem>

class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QStatusBar;

class TFTirarEncerrantes : public TFrmBasico {
    Q_OBJECT
public:
    explicit TFTirarEncerrantes(TCanalPedidos& canal, QWidget* pai = nullptr);
    ~TFTirarEncerrantes() override;

    // Colunas da grade (5 e 6 ficam escondidas).
    enum Coluna {
        ColBico = 0,
        ColDescricao,
        ColInicial,
        ColFinal,
        ColSaida,
        ColConcentrador,
        ColMarca,
        NumColunas
    };

    QFrame* Panel1 = nullptr;
    TGradeTexto* GridBombas = nullptr;
    QPushButton* BtMarcar = nullptr;
    QPushButton* BtEncerrantes = nullptr;
    QPushButton* BtOk = nullptr;
    QPushButton* BtCancelar = nullptr;
    QStatusBar* StRodape = nullptr;

    // Marca nao vazia: a linha entra na leitura.
    bool Marcada(int linha) const;
    QString TextoRodape() const;

    void FormCreate() override;
    void FormClose() override;
    void CarregaBicos();
    void GridBombasKeyDown(std::uint16_t& tecla, Qt::KeyboardModifiers shift);
    void GridBombasDblClick();
    // Nenhuma celula visivel pode ser editada.
    bool GridBombasGetEditText(int coluna, int linha);
    void BtMarcarClick();
    // Pinta a celula de uma linha marcada depois da pintura normal da grade.
    void GridBombasDrawCell(QPainter* pintor, int coluna, int linha, const QRect& retangulo,
                            const QStyleOptionViewItem& opcao);
    void BtEncerrantesClick();
    void BtOkClick();
    void BtCancelarClick();

    static const QColor CorMarcada;
    static const QColor CorTextoMarcado;

private:
    void MontaTela();
    void AlternaMarca(int linha);
    void DefineRodape(const QString& texto);
    void HabilitaBotoes(bool habilita);
    void ConfereLeituras();
    QLabel* PainelRodape = nullptr;
    int BicosCarregados = 0;
    bool Lendo = false;
};

// Referencia de instancia unica; esvaziada quando o dialogo fecha.
extern QPointer<TFTirarEncerrantes> FTirarEncerrantes;
