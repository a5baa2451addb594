#pragma once
// Rotinas comuns de texto e numero. Nao guardam estado.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

QString CompletaZeros(const QString& texto, int largura);
QString CompletaTexto(const QString& texto, const QString& preenchimento, int comprimento, bool aEsquerda);
bool ContemTexto(const QString& sub, const QString& texto);
QString SubstituiTexto(const QString& texto, const QString& antigo, const QString& novo);
QString Espacos(int quantidade);
double Arredonda(int decimais, double valor);
QString TextoDireita(const QString& texto, int largura);
QString FormataValor(const QString& mascara, double valor);

// Formata com mascara ("0.000", "######0.000", "########0.00"...): meio para
// longe do zero sobre a forma decimal de 18 digitos, separador regional.
QString FormataMascara(const QString& mascara, double valor);
// A mesma mascara sobre um texto numerico (o que TextoParaFloat aceita),
// arredondando nos digitos do texto e nao no double; levanta EConversao.
QString FormataMascaraTexto(const QString& mascara, const QString& texto);
// Forma geral: ate 15 digitos significativos, sem zeros a direita.
QString FloatParaTexto(double valor);
// StrToFloat: separador regional; levanta EConversao "'x' is not a valid floating point value".
double TextoParaFloat(const QString& texto);
bool TentaTextoParaFloat(const QString& texto, double& valor);
// StrToInt decimal; levanta EConversao "'x' não é um valor inteiro válido".
int TextoParaInteiro(const QString& texto);
// Remove brancos e caracteres de controle das pontas (o que um campo digitado ou lido traz a mais).
QString Apara(const QString& texto);

// Data curta dd/mm/yyyy e hora hh:nn:ss.
QString DataParaTexto(const QDate& data);
QString HoraParaTexto(const QTime& hora);
// Leitura com a data curta; levanta EConversao "'x' is not a valid date".
QDate TextoParaData(const QString& texto);
// Levanta EConversao "'x' is not a valid time".
QTime TextoParaHora(const QString& texto);
