#pragma once
// Relogio do sistema atras de uma costura: os testes fixam a hora e fazem a
// espera de 7 segundos passar sem esperar de verdade.
#include <QDateTime>
#include <functional>

namespace Relogio {
QDateTime Agora();
QDate Hoje();
// Dorme o tempo pedido (um sinal de fim acorda); no relogio de teste so avanca a hora.
void Dorme(int milissegundos);

// --- costura de teste ---
void Fixa(const QDateTime& momento);
void Avanca(qint64 milissegundos);
// Chamado a cada Dorme do relogio de teste, depois de avancar a hora.
void AoDormir(std::function<void(int)> acao);
void Real();
bool EhDeTeste();
} // namespace Relogio
