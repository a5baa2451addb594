/*
 * Answers with the folder last set or, while empty, the application's directory.
 */
#include "common/Pastas.h"

#include <QCoreApplication>

namespace {
QString Pasta;
}

QString PastaExecutavel() {
    return Pasta.isEmpty() ? QCoreApplication::applicationDirPath() : Pasta;
}

void DefinePastaExecutavel(const QString& pasta) {
    Pasta = pasta;
}
