#pragma once
// O canal dentro do processo. So este cabecalho chega a quem mostra: o motor
// (capture/Hospedeiro.h), o banco e o concentrador ficam do outro lado.
#include "operacoes/Canal.h"

#include <memory>

class THospedeiro;

// O canal dentro do processo: o motor mora aqui, quem mostra so pede e assina.
class TCanalLocal : public TCanalPedidos {
public:
    TCanalLocal();
    ~TCanalLocal() override;
    void Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
              std::function<void(const TResposta&)> volta) override;
    void Assina(QObject* contexto, std::function<void(const TEvento&)> aoEvento) override;
    int PedidosFora() const override;
    bool ConcentradorIniciado() const override;
    bool FimFoiPedido() const override;

    // A vida do motor neste processo: partida, fim pedido, fim da captura e
    // do processo.
    ResultadoPartida Inicia();
    void PedeFim();
    void Encerra();
    void IniciaPrazoDoFim(int status);
    [[noreturn]] void FimDoProcesso(int status);
    // Os testes olham o motor por aqui; quem mostra, nunca.
    THospedeiro& Hospedeiro();

private:
    std::unique_ptr<THospedeiro> Casa;
};
