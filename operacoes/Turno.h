#pragma once
// Busca do turno aberto em MVTURNO. Sem widgets: as caixas passam pela
// costura de mensagens.
#include "common/Banco.h"

#include <QString>

// Monta e abre a consulta de turnos; argumento vazio deixa o filtro de fora.
// Verdadeiro quando veio pelo menos uma linha (fica na primeira).
bool ConsultaMvTurno(TConsulta& dados, const QString& codEmpresa, const QString& dtMovimento,
                     const QString& codTurno, const QString& codVendedor, const QString& status,
                     const QString& dtFechamento, const QString& hrFechamento, const QString& controle,
                     const QString& ordem);

// Verdadeiro quando um turno aberto cobre a data e a hora; a consulta fica na
// linha dele (o controle sai de la).
// Com aviso, o texto da caixa fica nele em vez de ser mostrado (busca fora da janela).
bool LocalizaTurnoAberto(TConsulta& dados, const QString& data, const QString& hora,
                         QString* aviso = nullptr);

// Os turnos abertos na ordem de empresa, data e abertura (como a busca e a
// gravacao dos encerrantes pedem).
bool ConsultaTurnosAbertos(TConsulta& dados);
