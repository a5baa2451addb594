#include "common/TravaPosto.h"
#include "common/Pastas.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString CaminhoTravaDoPosto() {
    return QDir(PastaExecutavel()).filePath(QStringLiteral("Frentix.trava"));
}

bool TomaTravaDoPosto(int& fd) {
    if (fd < 0) {
        const QByteArray caminho = QFile::encodeName(CaminhoTravaDoPosto());
        // Criado por um operador, aberto por outro do grupo: so leitura basta ao flock.
        fd = ::open(caminho.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
        if (fd < 0)
            fd = ::open(caminho.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return true; // pasta sem o arquivo e sem escrita: nada a travar, o programa segue
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    return true;
}
