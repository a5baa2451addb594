// Registro do concentrador: os bytes como a biblioteca os escreve, lidos
// campo a campo, e a conferencia do que nao pode ser uma venda.
#include "capture/CapturaInterna.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Texto com byte de comprimento; um comprimento maior que o campo nao passa dele.
template <std::size_t N> QString TextoDe(const TextoCurto<N>& texto) {
    const std::size_t n = std::min<std::size_t>(texto.Tamanho, N);
    return DeWindows1252(QByteArray(texto.Caracteres, static_cast<int>(n)));
}

// Shared by both record layouts, so it reads just the fields they have in common. The caller fills
// Fid and UsaLeiauteFid afterwards. Nothing is judged here: Valido and the numbers are copied even
// when they make no sense, and ProblemaDoRegistro does the checking.
template <typename R> TLeitura Le(const R& registro) {
    TLeitura l;
    l.Valido = registro.Valido != 0;
    // Money and price per litre come as integers in ten-thousandths: 123400 becomes 12.34. Litres
    // and the totalizer are taken without scaling.
    l.Valor = static_cast<double>(registro.Dinheiro) / 10000.0;
    l.Litros = registro.Litros;
    l.Preco = static_cast<double>(registro.PrecoLitro) / 10000.0;
    l.Canal = TextoDe(registro.Canal);
    l.Data = TextoDe(registro.DataAbast);
    l.Hora = TextoDe(registro.HoraAbast);
    l.Numero = registro.NumeroAbast;
    l.Encerrante = registro.EncerranteAbast;
    return l;
}

} // namespace

namespace CapturaInterna {

// "$" + texto lido como hexadecimal (o codigo do canal no registro):
// vazio ou digito fora de 0-9/A-F/a-f e erro de conversao.
int HexadecimalParaInteiro(const QString& texto) {
    const QString completo = QStringLiteral("$") + texto;
    bool ok = !texto.isEmpty();
    int valor = 0;
    for (const QChar c : texto) {
        // isDigit also accepts digits of other scripts, whose code minus '0' would be a wrong
        // value; the 128 limit keeps ASCII ones only. -1 marks a character that is not
        // hexadecimal.
        const int d = c.isDigit() && c.unicode() < 128                   ? c.unicode() - '0'
                      : (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ? c.unicode() - 'a' + 10
                      : (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ? c.unicode() - 'A' + 10
                                                                         : -1;
        // Tested before multiplying, so the int never overflows: 0x7FFFFFF * 16 + 15 is exactly
        // 0x7FFFFFFF. The value is what counts, not the length, so leading zeros are harmless.
        if (d < 0 || valor > 0x7FFFFFF) { // muitos digitos: fora do inteiro
            ok = false;
            break;
        }
        // "1A" gives 1, then 1 * 16 + 10 = 26.
        valor = valor * 16 + d;
    }
    if (!ok)
        throw EConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(completo));
    return valor;
}

// Todos os valores da venda, para achar e lancar a venda a mao.
QString Valores(const TLeitura& r) {
    QString t = QStringLiteral(" Canal: ") + r.Canal + QStringLiteral(" Data: ") + r.Data +
                QStringLiteral(" Hora: ") + r.Hora + QStringLiteral(" ID: ") + QString::number(r.Numero) +
                QStringLiteral(" Litros: ") + FloatParaTexto(r.Litros) + QStringLiteral(" Dinheiro: ") +
                FloatParaTexto(r.Valor) + QStringLiteral(" Preço: ") + FloatParaTexto(r.Preco) +
                QStringLiteral(" Encerrante: ") + FloatParaTexto(r.Encerrante);
    if (r.UsaLeiauteFid)
        t += QStringLiteral(" CodFid: ") + r.Fid;
    return t;
}

QString CaixaDeLeitura(const QString& mensagem) {
    return QStringLiteral("Ocorreu um erro ao realizar a leitura do abastecimento:\n") + mensagem +
           QStringLiteral("\n") +
           QStringLiteral("Feche o sistema de conexão com o concentrador e o reinicie novamente!");
}

} // namespace CapturaInterna

using CapturaInterna::HexadecimalParaInteiro;

// The layout follows the fid flag alone; nothing in the bytes is used to recognise it, so the flag
// must match what the library wrote.
TLeitura DecodificaRegistro(const QByteArray& bytes, bool fid) {
    TLeitura l;
    if (fid) {
        FuelingRecordFid r{};
        // Copies no more than the struct holds and no more than arrived. After a short buffer the
        // remaining fields keep their initial values from the braces above; extra bytes are
        // ignored.
        std::memcpy(&r, bytes.constData(),
                    std::min<std::size_t>(sizeof r, static_cast<std::size_t>(bytes.size())));
        l = Le(r);
        l.Fid = TextoDe(r.CodigoFid);
    } else {
        FuelingRecord r{};
        std::memcpy(&r, bytes.constData(),
                    std::min<std::size_t>(sizeof r, static_cast<std::size_t>(bytes.size())));
        l = Le(r);
    }
    l.UsaLeiauteFid = fid;
    return l;
}

// Returns the first problem found, in the order numbers, date, time, or an empty text when the
// record passes. The channel, the sale number and Valido are not examined.
QString ProblemaDoRegistro(const TLeitura& r, const QDate& vendaMaisNova) {
    const struct {
        const char* Nome;
        double Valor;
        double Limite;
    } numeros[] = {{"litros", r.Litros, LimitesRegistro::Litros},
                   {"valor", r.Valor, LimitesRegistro::Valor},
                   {"preço", r.Preco, LimitesRegistro::Preco},
                   {"encerrante", r.Encerrante, LimitesRegistro::Encerrante}};
    for (const auto& n : numeros) {
        const QString nome = QString::fromUtf8(n.Nome);
        // Must come before the comparisons: NaN is neither below zero nor above the limit, so it
        // would pass both. Zero and a value equal to the limit are accepted.
        if (!std::isfinite(n.Valor))
            return QStringLiteral("%1 não é um número").arg(nome);
        if (n.Valor < 0)
            return QStringLiteral("%1 negativo (%2)").arg(nome, FloatParaTexto(n.Valor));
        if (n.Valor > n.Limite)
            return QStringLiteral("%1 acima do limite de %2 (%3)")
                .arg(nome, FloatParaTexto(n.Limite), FloatParaTexto(n.Valor));
    }
    static const QRegularExpression formatoData(QStringLiteral("^(\\d{2})/(\\d{2})/(\\d{4})$"));
    const QRegularExpressionMatch d = formatoData.match(r.Data);
    // The text is day/month/year and QDate takes year, month, day. Text in another form becomes a
    // null date, refused below together with impossible days such as 31/02/2024.
    const QDate data =
        d.hasMatch() ? QDate(d.captured(3).toInt(), d.captured(2).toInt(), d.captured(1).toInt()) : QDate();
    const QDate hoje = Relogio::Hoje();
    // The later of today and the newest sale, so a computer clock that fell back does not refuse
    // good records: with the clock in 2020 and a newest sale in 2024, years up to 2025 pass
    // instead of 2021.
    const QDate referencia = vendaMaisNova.isValid() && vendaMaisNova > hoje ? vendaMaisNova : hoje;
    if (!data.isValid() || data.year() < LimitesRegistro::AnoMinimo || data.year() > referencia.year() + 1)
        return QStringLiteral("data impossível '%1'").arg(r.Data);
    static const QRegularExpression formatoHora(QStringLiteral("^(\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch h = formatoHora.match(r.Hora);
    // The pattern alone would let 24:00:00 through; QTime refuses it.
    if (!h.hasMatch() ||
        !QTime(h.captured(1).toInt(), h.captured(2).toInt(), h.captured(3).toInt()).isValid())
        return QStringLiteral("hora impossível '%1'").arg(r.Hora);
    return QString();
}
