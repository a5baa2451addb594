#include "common/Sinais.h"

#include <QDeadlineTimer>
#include <atomic>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
int Fd = -1;
std::atomic<bool> Pedido{false};

sigset_t Conjunto() {
    sigset_t s;
    sigemptyset(&s);
    for (int n : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&s, n);
    return s;
}

// Sinal esperando no descritor, sem consumir.
bool Pendente(int esperaMs) {
    if (Fd < 0)
        return false;
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, esperaMs) > 0 && (p.revents & POLLIN);
}
} // namespace

namespace Sinais {

void Instala() {
    if (Fd >= 0)
        return;
    // Bloqueados em todas as threads (as criadas depois herdam) e lidos por um
    // descritor: o tratador que o cliente do Firebird instala nunca recebe o
    // sinal, e o motor embarcado nao comeca o proprio fim no meio do nosso.
    const sigset_t s = Conjunto();
    ::pthread_sigmask(SIG_BLOCK, &s, nullptr);
    Fd = ::signalfd(-1, &s, SFD_CLOEXEC | SFD_NONBLOCK);
}

void Reafirma() {
    // Com os sinais bloqueados e lidos pelo descritor, nada a refazer.
}

int Descritor() {
    return Fd;
}

bool FimPedido() {
    if (!Pedido && Pendente(0))
        Pedido = true;
    return Pedido;
}

void Consome() {
    signalfd_siginfo info;
    while (Fd >= 0 && ::read(Fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        Pedido = true;
}

void Dorme(int milissegundos) {
    // Espera no proprio descritor: o sinal acorda na hora, sem ser consumido.
    QDeadlineTimer prazo(milissegundos);
    while (!FimPedido()) {
        const qint64 resta = prazo.remainingTime();
        if (resta <= 0)
            return;
        if (Fd < 0)
            ::usleep(static_cast<useconds_t>(std::min<qint64>(resta, 100) * 1000));
        else
            Pendente(static_cast<int>(resta));
    }
}

} // namespace Sinais
