/*
 * Converts between text and numbers, dates and times, and pads or trims text to fixed widths. Mask
 * formatting works on decimal digits: a double or a numeric text first becomes a Decimal, and
 * FormataDecimal then rounds and lays out its digits. Reading and writing numbers both use the
 * separator held by Regional, so Arredonda can read back what it has just formatted. The
 * converters that return a value throw EConversao on bad text, while TentaTextoParaFloat returns
 * false.
 */
#include "common/Rotinas.h"
#include "common/Erro.h"
#include "common/Regional.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdio>

// Cuts every character up to code 32 at both ends, so tabs, line ends and control characters go
// along with spaces.
QString Apara(const QString& texto) {
    int ini = 0;
    int fim = texto.size();
    while (ini < fim && texto.at(ini).unicode() <= 32)
        ++ini;
    while (fim > ini && texto.at(fim - 1).unicode() <= 32)
        --fim;
    return texto.mid(ini, fim - ini);
}

QString Espacos(int quantidade) {
    return quantidade > 0 ? QString(quantidade, QLatin1Char(' ')) : QString();
}

// Keeps the end of the text and pads on the left: at width 3, "12345" gives "345" and "7" gives
// two spaces and "7". A width below 1 returns the text whole.
QString TextoDireita(const QString& texto, int largura) {
    const QString parte = largura >= 1 ? texto.right(largura) : texto;
    return Espacos(largura - static_cast<int>(parte.size())) + parte;
}

// Too long a text loses characters on the left: at width 3, "7" gives "007" and "12345" gives
// "345".
QString CompletaZeros(const QString& texto, int largura) {
    QString r = Apara(texto);
    if (largura <= 0)
        return r;
    if (r.size() > largura)
        r = TextoDireita(r, largura);
    while (r.size() < largura)
        r.prepend(QLatin1Char('0'));
    return r;
}

// The fill is repeated once per missing character, so the result has exactly the asked length when
// the fill is a single character. A text already long enough is returned uncut.
QString CompletaTexto(const QString& texto, const QString& preenchimento, int comprimento, bool aEsquerda) {
    const int n = comprimento - static_cast<int>(texto.size());
    if (n <= 0)
        return texto;
    const QString extra = preenchimento.repeated(n);
    return aEsquerda ? extra + texto : texto + extra;
}

bool ContemTexto(const QString& sub, const QString& texto) {
    if (texto.isEmpty())
        return false;
    return texto.contains(sub);
}

QString SubstituiTexto(const QString& texto, const QString& antigo, const QString& novo) {
    if (antigo == novo || !ContemTexto(antigo, texto))
        return texto;
    // Um "novo" que contem o "antigo" faria a troca repetida nunca acabar:
    // nesse caso troca cada ocorrencia uma vez so.
    if (antigo.isEmpty())
        return texto;
    if (novo.contains(antigo)) {
        QString r = texto;
        return r.replace(antigo, novo);
    }
    QString r = texto;
    // A replacement can form the old text again with its neighbours, so the search repeats until
    // none is left: turning two spaces into one shrinks a run of four to a single space.
    while (r.contains(antigo)) {
        const int pos = r.lastIndexOf(antigo);
        r.replace(pos, antigo.size(), novo);
    }
    return r;
}

namespace {

// Forma decimal de |valor| com 18 algarismos significativos: digitos e a
// posicao da virgula (quantos digitos ficam na parte inteira).
struct Decimal {
    QByteArray Digitos; // sem zeros a esquerda significativos
    int Expoente = 0;   // valor = 0.Digitos x 10^Expoente
    bool Zero = true;
};

// 12.5 prints as 1.25000000000000000e+01, giving digits that start with 125 and Expoente 2, that
// is 0.125 x 10^2. Zero, infinity and NaN all come back with Zero set.
Decimal ParaDecimal(double valor) {
    Decimal d;
    if (valor == 0 || !std::isfinite(valor))
        return d;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17e", std::fabs(valor));
    const QByteArray s(buf);
    const int e = s.indexOf('e');
    QByteArray mant = s.left(e);
    mant.remove(1, 1); // tira o ponto
    d.Digitos = mant;
    // The printed form has one digit before the point and Decimal has none, hence the extra 1.
    d.Expoente = s.mid(e + 1).toInt() + 1;
    d.Zero = false;
    return d;
}

// Forma decimal de um texto numerico ja validado (separador regional,
// expoente opcional), sem passar por double: os digitos sao os digitados.
bool TextoParaDecimal(const QString& texto, Decimal& d, bool& negativo) {
    double conferido = 0;
    // Once the text has passed this test its shape is known, and the slicing below relies on that.
    if (!TentaTextoParaFloat(texto, conferido))
        return false;
    QString t = Apara(texto);
    negativo = t.startsWith(QLatin1Char('-'));
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    int expoente10 = 0;
    const int e = static_cast<int>(t.indexOf(QRegularExpression(QStringLiteral("[eE]"))));
    if (e >= 0) {
        expoente10 = t.mid(e + 1).toInt();
        t.truncate(e);
    }
    const int sep = static_cast<int>(t.indexOf(Regional::SeparadorDecimal()));
    const QString inteira = sep < 0 ? t : t.left(sep);
    const QString fracao = sep < 0 ? QString() : t.mid(sep + 1);
    QByteArray digitos = (inteira + fracao).toLatin1();
    int expoente = static_cast<int>(inteira.size()) + expoente10;
    // Each leading zero dropped moves the point: "0.05" starts as digits 005 with exponent 1 and
    // ends as 5 with exponent -1.
    while (!digitos.isEmpty() && digitos.at(0) == '0') {
        digitos.remove(0, 1);
        --expoente;
    }
    d = Decimal();
    // All zeros is still a valid number; d keeps Zero set.
    if (digitos.isEmpty())
        return true;
    d.Digitos = digitos;
    d.Expoente = expoente;
    d.Zero = false;
    return true;
}

QString FormataDecimal(const QString& mascara, const Decimal& d, bool negativo);

} // namespace

QString FormataMascara(const QString& mascara, double valor) {
    // The sign travels apart because ParaDecimal keeps the absolute value.
    return FormataDecimal(mascara, ParaDecimal(valor), valor < 0);
}

// Rounds the digits as typed. With two decimals the text "1.005" gives 1.01, while the double
// 1.005, stored slightly below that, gives 1.00 through FormataMascara.
QString FormataMascaraTexto(const QString& mascara, const QString& texto) {
    Decimal d;
    bool negativo = false;
    if (!TextoParaDecimal(texto, d, negativo))
        throw EConversao(QStringLiteral("'%1' não é um valor de ponto flutuante válido").arg(texto));
    return FormataDecimal(mascara, d, negativo);
}

namespace {
QString FormataDecimal(const QString& mascara, const Decimal& d, bool negativo) {
    const int ponto = mascara.indexOf(QLatin1Char('.'));
    const QString inteira = ponto < 0 ? mascara : mascara.left(ponto);
    int decimais = 0;
    // After the point, 0 and # both count as a decimal place that is always written. Before it,
    // the zeros set the minimum of integer digits and # has no effect.
    if (ponto >= 0)
        for (int i = ponto + 1; i < mascara.size(); ++i)
            if (mascara.at(i) == QLatin1Char('0') || mascara.at(i) == QLatin1Char('#'))
                ++decimais;
    int minimoInteiros = static_cast<int>(inteira.count(QLatin1Char('0')));

    // Digitos ate a ultima casa escrita: parte inteira (Expoente) + decimais.
    QByteArray digitos;
    int expoente = d.Expoente;
    if (!d.Zero) {
        const int manter = d.Expoente + decimais;
        // The value is below a tenth of the last written place, so it cannot round up: 0.0009 with
        // two decimals has manter -1.
        if (manter < 0) {
            digitos.clear();
        } else {
            digitos = d.Digitos.left(manter);
            while (digitos.size() < manter)
                digitos.append('0');
            // Meio para longe do zero no primeiro digito descartado.
            if (manter < d.Digitos.size() && d.Digitos.at(manter) >= '5') {
                int i = static_cast<int>(digitos.size()) - 1;
                // Carries the 1 leftwards through any run of nines.
                for (; i >= 0; --i) {
                    if (digitos[i] == '9') {
                        digitos[i] = '0';
                    } else {
                        digitos[i] = static_cast<char>(digitos[i] + 1);
                        break;
                    }
                }
                // The carry ran past the first digit: 9.996 with two decimals turns 999 into 000,
                // then 1000 with exponent 2, which reads 10.00. It also covers manter 0, where
                // 0.005 typed as text becomes 0.01.
                if (i < 0) {
                    digitos.prepend('1');
                    ++expoente;
                }
            }
        }
    }
    // Monta parte inteira e decimal.
    QString parteInteira;
    QString parteDecimal;
    if (digitos.isEmpty()) {
        parteDecimal = QString(decimais, QLatin1Char('0'));
    } else {
        if (expoente > 0) {
            parteInteira = QString::fromLatin1(digitos.left(expoente));
            parteDecimal = QString::fromLatin1(digitos.mid(expoente));
        } else {
            // A negative exponent is the number of zeros between the point and the first digit.
            parteDecimal = QString(-expoente, QLatin1Char('0')) + QString::fromLatin1(digitos);
        }
        parteDecimal = parteDecimal.left(decimais);
        while (parteDecimal.size() < decimais)
            parteDecimal.append(QLatin1Char('0'));
    }
    // Zeros a esquerda nao significativos saem; o minimo da mascara volta.
    while (parteInteira.size() > 1 && parteInteira.startsWith(QLatin1Char('0')))
        parteInteira.remove(0, 1);
    if (parteInteira == QLatin1String("0"))
        parteInteira.clear();
    // With 0.5, the mask "0.00" writes a leading zero and "#.00" starts at the separator.
    while (parteInteira.size() < minimoInteiros)
        parteInteira.prepend(QLatin1Char('0'));

    // A negative value that rounds to zero loses its sign: -0.001 with two decimals gives 0.00.
    const bool tudoZero = !parteInteira.contains(QRegularExpression(QStringLiteral("[1-9]"))) &&
                          !parteDecimal.contains(QRegularExpression(QStringLiteral("[1-9]")));
    QString r = parteInteira;
    if (decimais > 0)
        r += Regional::SeparadorDecimal() + parteDecimal;
    if (negativo && !tudoZero)
        r.prepend(QLatin1Char('-'));
    return r;
}
} // namespace

// Right-aligns to the length of the mask: "##0.00" with 1.5 gives two spaces and 1.50. A longer
// result is not cut.
QString FormataValor(const QString& mascara, double valor) {
    return CompletaTexto(FormataMascara(mascara, valor), QStringLiteral(" "),
                         static_cast<int>(mascara.size()), true);
}

bool TentaTextoParaFloat(const QString& texto, double& valor) {
    const QString t = Apara(texto);
    if (t.isEmpty())
        return false;
    const QChar sep = Regional::SeparadorDecimal();
    // So o separador regional vale como virgula decimal.
    static const QRegularExpression forma(QStringLiteral("^[+-]?(\\d+(S\\d*)?|S\\d+)([eE][+-]?\\d+)?$"));
    // S marks the separator's place in the pattern, which is rebuilt on each call because the
    // separator can change. It is escaped since a bare point would match any character.
    QString padrao = forma.pattern();
    padrao.replace(QLatin1Char('S'), QRegularExpression::escape(QString(sep)));
    if (!QRegularExpression(padrao).match(t).hasMatch())
        return false;
    QString c = t;
    c.replace(sep, QLatin1Char('.'));
    bool ok = false;
    valor = c.toDouble(&ok);
    return ok;
}

double TextoParaFloat(const QString& texto) {
    double v = 0;
    if (!TentaTextoParaFloat(texto, v))
        throw EConversao(QStringLiteral("'%1' não é um valor de ponto flutuante válido").arg(texto));
    return v;
}

int TextoParaInteiro(const QString& texto) {
    const QString t = Apara(texto);
    static const QRegularExpression forma(QStringLiteral("^[+-]?\\d+$"));
    bool ok = false;
    int v = 0;
    if (forma.match(t).hasMatch())
        v = t.toInt(&ok);
    // Catches both text of the wrong shape and digits that overflow an int.
    if (!ok)
        throw EConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(texto));
    return v;
}

// Rounds through text, halves away from zero: 0.125 to two decimals gives 0.13 and -0.125 gives
// -0.13. With decimais at 0 or below, it rounds to a whole number.
double Arredonda(int decimais, double valor) {
    QString mascara = QStringLiteral("########0.");
    if (decimais > 0)
        mascara += QString(decimais, QLatin1Char('0'));
    return TextoParaFloat(FormataMascara(mascara, valor));
}

QString FloatParaTexto(double valor) {
    // Fifteen significant digits hide the binary tail, so 0.1 + 0.2 shows as 0.3. Very large or
    // small values come out with an exponent, which TentaTextoParaFloat accepts.
    QString r = QString::number(valor, 'g', 15);
    r.replace(QLatin1Char('.'), Regional::SeparadorDecimal());
    return r;
}

QString DataParaTexto(const QDate& data) {
    return data.toString(QStringLiteral("dd/MM/yyyy"));
}

QString HoraParaTexto(const QTime& hora) {
    return hora.toString(QStringLiteral("hh:mm:ss"));
}

QDate TextoParaData(const QString& texto) {
    static const QRegularExpression forma(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{2}|\\d{4})$"));
    const auto m = forma.match(Apara(texto));
    QDate d;
    if (m.hasMatch()) {
        int ano = m.captured(3).toInt();
        // Two-digit years split at 50: 49 becomes 2049 and 50 becomes 1950.
        if (m.captured(3).size() == 2)
            ano += ano < 50 ? 2000 : 1900;
        d = QDate(ano, m.captured(2).toInt(), m.captured(1).toInt());
    }
    // Covers both text that did not match, which leaves d null, and impossible dates such as
    // 31/02.
    if (!d.isValid())
        throw EConversao(QStringLiteral("'%1' não é uma data válida").arg(texto));
    return d;
}

QTime TextoParaHora(const QString& texto) {
    static const QRegularExpression forma(QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?$"));
    const auto m = forma.match(Apara(texto));
    QTime t;
    // Seconds may be missing and then count as 0. An hour such as 25:00 matches the pattern but
    // yields an invalid time, so it throws below.
    if (m.hasMatch())
        t = QTime(m.captured(1).toInt(), m.captured(2).toInt(),
                  m.captured(3).isEmpty() ? 0 : m.captured(3).toInt());
    if (!t.isValid())
        throw EConversao(QStringLiteral("'%1' não é um horário válido").arg(texto));
    return t;
}
