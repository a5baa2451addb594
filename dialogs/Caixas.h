#pragma once
// As caixas que uma operacao devolveu, do lado de quem mostra.
#include "operacoes/Canal.h"

#include <QList>
#include <QString>

// Na ordem, e o erro da operacao por ultimo; com o fim pedido ninguem as ve
// e o texto vai ao log de erros pelo canal.
void MostraCaixas(TCanalPedidos& canal, const QList<TCaixaOperacao>& caixas, const QString& erro,
                  bool ninguemVe);
