#include "common/Servico.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Servico {

namespace {
// O endereco vem do ambiente; '@' no comeco e um soquete abstrato.
bool Endereco(sockaddr_un& a, socklen_t& tamanho) {
    const char* caminho = std::getenv("NOTIFY_SOCKET");
    if (!caminho || !*caminho)
        return false;
    const size_t n = std::strlen(caminho);
    if ((caminho[0] != '/' && caminho[0] != '@') || n >= sizeof a.sun_path)
        return false;
    a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, caminho, n);
    if (a.sun_path[0] == '@')
        a.sun_path[0] = '\0';
    tamanho = socklen_t(offsetof(sockaddr_un, sun_path) + n);
    return true;
}
} // namespace

bool Gerenciado() {
    const char* caminho = std::getenv("NOTIFY_SOCKET");
    return caminho && *caminho;
}

bool Notifica(const QByteArray& linhas) {
    sockaddr_un a;
    socklen_t tamanho = 0;
    if (!Endereco(a, tamanho))
        return false;
    // Um soquete por aviso: sem estado compartilhado entre as threads que avisam.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t n;
    do {
        n = ::sendto(fd, linhas.constData(), size_t(linhas.size()), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&a), tamanho);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == linhas.size();
}

qint64 PrazoVigiaUs() {
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec || !*usec)
        return 0;
    // O prazo e de um processo so: o filho que herdou o ambiente nao avisa por ele.
    if (const char* pid = std::getenv("WATCHDOG_PID"); pid && *pid) {
        if (std::strtoll(pid, nullptr, 10) != ::getpid())
            return 0;
    }
    char* fim = nullptr;
    const long long v = std::strtoll(usec, &fim, 10);
    return (fim && *fim == '\0' && v > 0) ? qint64(v) : 0;
}

} // namespace Servico
