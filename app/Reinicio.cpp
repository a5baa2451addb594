/*
 * Turns the cause of a restart, left in the environment, into one line of the error log; building
 * the text is kept apart from reading the variables and writing.
 */
#include "app/Reinicio.h"
#include "capture/Log.h"

#include <QRegularExpression>
#include <cstring>

QString TextoReinicio(const QString& causa, const QString& quedasNaHora) {
    // One to three digits only, so the toInt below cannot fail.
    static const QRegularExpression formato(QStringLiteral("^(sinal|status) ([0-9]{1,3})$"));
    const QRegularExpressionMatch m = formato.match(causa.trimmed());
    if (!m.hasMatch())
        return QString();
    const int numero = m.captured(2).toInt();
    QString motivo;
    if (m.captured(1) == QLatin1String("sinal")) {
        // Null for a number without a known signal; 9 gives "KILL", shown as SIGKILL.
        const char* nome = ::sigabbrev_np(numero);
        motivo = nome ? QStringLiteral("pelo sinal %1 (SIG%2)").arg(numero).arg(QLatin1String(nome))
                      : QStringLiteral("pelo sinal %1").arg(numero);
    } else {
        motivo = QStringLiteral("com o status %1").arg(numero);
    }
    bool ok = false;
    // An absent, unreadable or non-positive count becomes 1, because this restart is itself one
    // fall.
    const int quedas = quedasNaHora.trimmed().toInt(&ok);
    return QStringLiteral(
               "Frentix reiniciado pelo lançador: o programa terminou %1; quedas na última hora: %2")
        .arg(motivo, ok && quedas > 0 ? QString::number(quedas) : QStringLiteral("1"));
}

void RegistraReinicio() {
    const QString texto =
        TextoReinicio(qEnvironmentVariable("FRENTIX_REINICIO"), qEnvironmentVariable("FRENTIX_QUEDAS_HORA"));
    qunsetenv("FRENTIX_REINICIO");
    qunsetenv("FRENTIX_QUEDAS_HORA");
    if (texto.isEmpty())
        return;
    GravaLogErroSemFalha(texto);
}
