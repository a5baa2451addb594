#include "common/Sinais.h"

#include <QDeadlineTimer>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int Par[2] = {-1, -1};
volatile std::sig_atomic_t Pedido = 0;

void AoSinal(int) {
    Pedido = 1;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(Par[0], &c, 1);
}
} // namespace

namespace Sinais {

void Instala() {
    if (Par[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Par) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = AoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

void Reafirma() {
    if (Par[0] >= 0)
        Instala();
}

int Descritor() {
    return Par[1];
}

bool FimPedido() {
    return Pedido != 0;
}

void Dorme(int milissegundos) {
    // Espera no proprio par: o sinal acorda na hora, sem consumir o byte.
    QDeadlineTimer prazo(milissegundos);
    while (!Pedido) {
        const qint64 resta = prazo.remainingTime();
        if (resta <= 0)
            return;
        pollfd p{Par[1], POLLIN, 0};
        ::poll(Par[1] >= 0 ? &p : nullptr, Par[1] >= 0 ? 1 : 0, static_cast<int>(resta));
    }
}

} // namespace Sinais
