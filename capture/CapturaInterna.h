#pragma once
// Pecas que os arquivos da captura dividem (o registro, os rejeitados e a
// gravacao da venda); nao sao de mais ninguem.
#include "capture/Captura.h"

#include <QString>

namespace CapturaInterna {
// "$" + texto lido como hexadecimal (o codigo do canal no registro): vazio ou
// digito fora de 0-9/A-F/a-f e erro de conversao.
int HexadecimalParaInteiro(const QString& texto);
// Todos os valores da venda, para achar e lancar a venda a mao.
QString Valores(const TLeitura& r);
// A caixa do caminho de erro da leitura.
QString CaixaDeLeitura(const QString& mensagem);
} // namespace CapturaInterna
