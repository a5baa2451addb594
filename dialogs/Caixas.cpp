/*
 * Walks the boxes in list order and opens a message for each, or, when ninguemVe is set, sends
 * each text over the channel as a CaixaNaoVista request.
 */
#include "dialogs/Caixas.h"
#include "common/Mensagem.h"

namespace {
void NaoVista(TCanalPedidos& canal, const QString& texto) {
    // Neither an owner nor callbacks are given, so nothing here learns the outcome.
    canal.Pede(nullptr, {Pedidos::CaixaNaoVista, {{QStringLiteral("texto"), texto}}}, nullptr, nullptr);
}
} // namespace

void MostraCaixas(TCanalPedidos& canal, const QList<TCaixaOperacao>& caixas, const QString& erro,
                  bool ninguemVe) {
    if (ninguemVe) {
        for (const TCaixaOperacao& c : caixas)
            NaoVista(canal, c.Texto);
        if (!erro.isEmpty())
            NaoVista(canal, erro);
        return;
    }
    for (const TCaixaOperacao& c : caixas) {
        if (c.Forma == TCaixaOperacao::Tipo::Relatorio)
            Mensagem::RelatorioErro(c.Texto);
        else
            Mensagem::Informa(c.Texto, c.Titulo);
    }
    if (!erro.isEmpty())
        Mensagem::RelatorioErro(erro);
}
