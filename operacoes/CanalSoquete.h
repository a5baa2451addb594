#pragma once
// O canal do lado de quem mostra, num soquete local: o servico da captura
// esta em outro processo (docs/protocolo.md). Liga sozinho, refaz a ligacao
// quando o servico cai ou reinicia, e diz quando ele esta parado.
#include "operacoes/Canal.h"
#include "operacoes/Protocolo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QLocalSocket;

class TCanalSoquete : public QObject, public TCanalPedidos {
    Q_OBJECT
public:
    explicit TCanalSoquete(const QString& caminho, QObject* pai = nullptr);
    ~TCanalSoquete() override;

    void Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
              std::function<void(const TResposta&)> volta) override;
    void Assina(QObject* contexto, std::function<void(const TEvento&)> aoEvento) override;
    int PedidosFora() const override;
    bool ConcentradorIniciado() const override { return Iniciado; }
    bool FimFoiPedido() const override { return Fim; }

    // Comeca a ligar (e a religar sozinho, a cada IntervaloMs, enquanto nao liga).
    void Liga();
    void PedeFim() { Fim = true; }
    bool Ligado() const { return Apresentado; }
    static constexpr int IntervaloMs = 1000;
    // O texto de quem mostra quando o servico nao responde.
    static QString TextoServicoParado() { return QStringLiteral("serviço de captura parado"); }

signals:
    // O servico respondeu (true) ou caiu (false).
    void LigacaoMudou(bool ligado);

private:
    struct TPendente {
        QPointer<QObject> Contexto;
        std::function<void(const TEvento&)> AoEvento;
        std::function<void(const TResposta&)> Volta;
    };
    struct TAssinante {
        QPointer<QObject> Contexto;
        std::function<void(const TEvento&)> AoEvento;
    };
    void Tenta();
    void Le();
    void Caiu();
    void Atende(const Protocolo::TMensagem& m);
    void Distribui(const TEvento& e);

    QString Caminho;
    QLocalSocket* Soquete = nullptr;
    Protocolo::TLeitorLinhas Leitor;
    QTimer Religa;
    bool Apresentado = false;
    bool Iniciado = false;
    bool Fim = false;
    quint64 ProximoId = 1;
    QHash<quint64, TPendente> Pendentes;
    QList<TAssinante> Assinantes;
};
