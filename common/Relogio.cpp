#include "common/Relogio.h"
#include "common/Sinais.h"

namespace {
bool Teste = false;
QDateTime Fixo;
std::function<void(int)> AcaoDormir;
} // namespace

namespace Relogio {

QDateTime Agora() {
    return Teste ? Fixo : QDateTime::currentDateTime();
}

QDate Hoje() {
    return Agora().date();
}

void Dorme(int milissegundos) {
    if (!Teste) {
        // Um sinal de fim acorda a espera (a de 7 s da conexao, por exemplo).
        Sinais::Dorme(milissegundos);
        return;
    }
    Fixo = Fixo.addMSecs(milissegundos);
    if (AcaoDormir)
        AcaoDormir(milissegundos);
}

void Fixa(const QDateTime& momento) {
    Teste = true;
    Fixo = momento;
}

void Avanca(qint64 milissegundos) {
    Fixo = Fixo.addMSecs(milissegundos);
}

void AoDormir(std::function<void(int)> acao) {
    AcaoDormir = std::move(acao);
}

void Real() {
    Teste = false;
    AcaoDormir = nullptr;
}

bool EhDeTeste() {
    return Teste;
}

} // namespace Relogio
