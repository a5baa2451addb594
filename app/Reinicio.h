#pragma once
// O lancador (pacotes/frentix) sobe o programa de novo depois de uma queda e
// conta a causa pelo ambiente: FRENTIX_REINICIO ("sinal 9" ou "status 3") e
// FRENTIX_QUEDAS_HORA (quedas na ultima hora, esta inclusa). A linha do log de
// erros sai daqui, no formato das outras linhas dele.
#include <QString>

// "" quando a causa nao e um reinicio do lancador.
QString TextoReinicio(const QString& causa, const QString& quedasNaHora);

// Grava a linha no LogErroConcentrador (falha de arquivo nao impede a partida)
// e tira as variaveis do ambiente, para nada que o programa rode as herdar.
void RegistraReinicio();
