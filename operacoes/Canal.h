#pragma once
// Por onde a janela pede ao motor: pedidos, respostas e eventos em valores
// simples (operacoes/Pedidos.h). Hoje entre threads do mesmo processo
// (TCanalLocal, capture/Hospedeiro.h).
#include "operacoes/Pedidos.h"

#include <QObject>
#include <functional>

class TCanalPedidos {
public:
    virtual ~TCanalPedidos() = default;
    // Um pedido por vez, na ordem. Os eventos do meio e a volta chegam na
    // thread de quem pediu, so se o contexto ainda existe.
    virtual void Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
                      std::function<void(const TResposta&)> volta) = 0;
    // Os eventos da captura que nao vem de um pedido (log, status, situacao,
    // partida), na thread do contexto, enquanto ele existir.
    virtual void Assina(QObject* contexto, std::function<void(const TEvento&)> aoEvento) = 0;
    // Pedidos fora cujo contexto ainda existe: os botoes da janela esperam.
    virtual int PedidosFora() const = 0;
    // A partida ja iniciou o driver: sem ele, os botoes dizem que nao iniciou.
    virtual bool ConcentradorIniciado() const = 0;
    // Fim pedido (sinal, "Sair", fechamento): um passe que volta interrompido
    // nao mostra caixas.
    virtual bool FimFoiPedido() const = 0;
};
