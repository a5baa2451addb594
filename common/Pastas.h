#pragma once
#include <QString>

// Pasta do executavel (logs e KalvaneECF.INI ficam nela). Testes trocam.
QString PastaExecutavel();
void DefinePastaExecutavel(const QString& pasta);
