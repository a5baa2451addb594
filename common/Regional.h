#pragma once
// Configuracao regional fixada uma vez na partida (separador decimal do
// sistema, data curta dd/mm/yyyy, hora hh:nn:ss). Testes trocam o separador.
#include <QChar>
#include <QString>

namespace Regional {
// Le o separador do locale do processo (LANG/LC_ALL) e fixa a data curta.
void Fixa();
QChar SeparadorDecimal();
void DefineSeparadorDecimal(QChar separador);
// Separador de datas da data curta; aqui sempre "/".
QChar SeparadorData();
} // namespace Regional
