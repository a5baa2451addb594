#include "common/Regional.h"

#include <QLocale>

namespace {
QChar Separador = QLatin1Char('.');
}

namespace Regional {

void Fixa() {
    // Lido uma vez: o programa nao acompanha mudancas feitas com ele rodando.
    const QString ponto = QLocale::system().decimalPoint();
    Separador = ponto.isEmpty() ? QLatin1Char('.') : ponto.at(0);
}

QChar SeparadorDecimal() {
    return Separador;
}

void DefineSeparadorDecimal(QChar separador) {
    Separador = separador;
}

QChar SeparadorData() {
    return QLatin1Char('/');
}

} // namespace Regional
