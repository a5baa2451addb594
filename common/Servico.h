#pragma once
// Conversa com o gerente de servicos (systemd) pelo protocolo de datagramas
// documentado: NOTIFY_SOCKET diz o soquete, WATCHDOG_USEC o prazo do vigia.
// Escrito aqui (uma linha de sendto) para o pacote nao depender da libsystemd;
// sem gerente nenhum, tudo vira nada.
#include <QByteArray>
#include <QtGlobal>

namespace Servico {
// Manda as linhas ("READY=1", "STATUS=...", "WATCHDOG=1", "STOPPING=1").
// false sem NOTIFY_SOCKET ou com o envio recusado. Vale em qualquer thread.
bool Notifica(const QByteArray& linhas);
// Ha um gerente ouvindo (NOTIFY_SOCKET definido).
bool Gerenciado();
// Prazo do vigia do gerente em microssegundos; 0 sem vigia ou quando o
// WATCHDOG_PID e de outro processo.
qint64 PrazoVigiaUs();
} // namespace Servico
