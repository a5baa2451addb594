// Conversao de valores do gateway do banco: parametros para a mensagem de
// entrada do Firebird, colunas da saida para QVariant (dialeto 1, numeros
// escalados, datas, texto pedido em UTF8 e transliterado de/para WIN1252 pelo
// servidor) e leituras de TCampo/TParametro.
#include "common/BancoInterno.h"
#include "common/Regional.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <cstring>
#include <limits>

namespace BancoInterno {

// ---------------------------------------------------------------------------
// Conversao dos valores dos parametros

namespace {

// Every conversion here first reduces a QVariant to one of these kinds, so writing parameters and
// reading them back as text, integer, number or date branch on the same small set instead of on Qt
// type ids. A new kind must be handled in CargaNatural and TextoDoValor, whose switches list them
// all.
enum class Especie { Texto, Inteiro, Real, Data, DataHora, Hora, Logico, Bytes, Outro };

Especie EspecieDe(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QChar:
        return Especie::Texto;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
        return Especie::Inteiro;
    case QMetaType::Double:
    case QMetaType::Float:
        return Especie::Real;
    case QMetaType::QDate:
        return Especie::Data;
    case QMetaType::QDateTime:
        return Especie::DataHora;
    case QMetaType::QTime:
        return Especie::Hora;
    case QMetaType::Bool:
        return Especie::Logico;
    case QMetaType::QByteArray:
        return Especie::Bytes;
    default:
        // Other types count as text when Qt can turn them into a string. QByteArray could be too,
        // so it has its own case above and keeps its raw bytes.
        return v.canConvert<QString>() ? Especie::Texto : Especie::Outro;
    }
}

// Valor ja no formato da mensagem de entrada: tipo para o metadado e bytes
// exatos do campo (VARCHAR com o prefixo de tamanho).
struct Carga {
    unsigned Tipo = SQL_NULL;
    int SubTipo = 0;
    unsigned Comprimento = 0;
    unsigned CharSet = 0;
    int Escala = 0;
    // A Carga starts as NULL; CargaFixa and CargaTexto clear this flag once they have bytes. While
    // it is set, MontaEntrada ignores Bytes and writes only the null indicator.
    bool Nulo = true;
    QByteArray Bytes;
};

// T must be exactly the type the Firebird message uses for this tipo, because its memory is copied
// as is and its size becomes the field length. That is why callers spell the type out, as in
// CargaFixa<ISC_INT64>, rather than let it be deduced.
template <typename T> Carga CargaFixa(unsigned tipo, const T& valor) {
    Carga c;
    c.Tipo = tipo;
    c.Comprimento = sizeof(T);
    c.Nulo = false;
    c.Bytes = QByteArray(reinterpret_cast<const char*>(&valor), sizeof(T));
    return c;
}

// minimo is the declared length in bytes, or 0 when the value does not follow the column. With
// minimo 40, three bytes of text still give a length of 40, which keeps the metadata equal between
// runs, while 45 bytes give 45. An empty text with minimo 0 gets 1, so the field never has zero
// length.
Carga CargaTexto(const QByteArray& bytes, unsigned charSet, unsigned minimo, const QString& nome) {
    if (unsigned(bytes.size()) > MaxVarchar)
        throw EBanco(
            QStringLiteral("Texto longo demais para o parâmetro %1 (%2 bytes)").arg(nome).arg(bytes.size()));
    Carga c;
    c.Tipo = SQL_VARYING;
    c.CharSet = charSet;
    // Tamanho real quando maior que o declarado: o servidor acusa o truncamento.
    c.Comprimento = qMax<unsigned>(qMax<unsigned>(minimo, unsigned(bytes.size())), 1);
    c.Nulo = false;
    // The length prefix has 16 bits, so MaxVarchar must not go above 65535. The prefix counts the
    // real bytes, not Comprimento.
    const quint16 n = quint16(bytes.size());
    c.Bytes = QByteArray(reinterpret_cast<const char*>(&n), 2) + bytes;
    return c;
}

// Latin-1 maps each character up to U+00FF to the byte of the same value, which is how
// DecodificaTexto reads OCTETS back. The two must stay a pair.
QByteArray Codifica(const QString& texto, unsigned charSet) {
    return charSet == CharSetOctets ? texto.toLatin1() : texto.toUtf8();
}

ISC_DATE CodificaData(const QDate& d) {
    return Util()->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
}

// Firebird counts fractions in ten-thousandths of a second, so 250 ms is passed as 2500. LeCampo
// divides by 10 on the way back.
ISC_TIME CodificaHora(const QTime& h) {
    return Util()->encodeTime(unsigned(h.hour()), unsigned(h.minute()), unsigned(h.second()),
                              unsigned(h.msec()) * 10);
}

// An invalid QTime returns -1 for its parts, which would become huge unsigned numbers, so it is
// replaced by midnight.
ISC_TIMESTAMP CodificaDataHora(const QDate& d, const QTime& h) {
    ISC_TIMESTAMP ts;
    ts.timestamp_date = CodificaData(d);
    ts.timestamp_time = CodificaHora(h.isValid() ? h : QTime(0, 0));
    return ts;
}

// Two-digit years split at 50: 49 gives 2049 and 50 gives 1950. The digit count is passed
// separately so that '0049' stays year 49.
int AnoCompleto(int ano, int digitos) {
    if (digitos > 2)
        return ano;
    return ano < 50 ? 2000 + ano : 1900 + ano;
}

// Le "dd/mm/yyyy" ou "dd.mm.yyyy" (dia primeiro) com hora opcional, ou so
// "hh:nn[:ss]". Devolve false quando o texto nao tem essa forma.
bool LeDataHoraDoTexto(const QString& texto, QDate* data, QTime* hora) {
    // Both patterns are compiled once and kept for later calls. '05.03.24 7:08:09,5' gives
    // 05/03/2024 07:08:09.500.
    static const QRegularExpression reData(QStringLiteral(
        "^\\s*(\\d{1,2})[./](\\d{1,2})[./"
        "](\\d{2}|\\d{4})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[.,](\\d{1,3}))?)?)?\\s*$"));
    static const QRegularExpression reHora(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[.,](\\d{1,3}))?)?\\s*$"));
    auto m = reData.match(texto);
    if (m.hasMatch()) {
        QDate d(AnoCompleto(m.captured(3).toInt(), int(m.captured(3).size())), m.captured(2).toInt(),
                m.captured(1).toInt());
        // The pattern only checks the digit count, so 31/02/2024 gets this far and is refused
        // here. Converte then sends the original text to the server, while AsDateTime throws.
        if (!d.isValid())
            return false;
        QTime h(0, 0);
        if (m.capturedLength(4) > 0) {
            // The fraction is padded on the right because it is a decimal part: '5' becomes '500'
            // ms, not 5. When seconds or fraction are absent the captures are empty and give 0.
            h = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                      m.captured(7).leftJustified(3, '0').toInt());
            if (!h.isValid())
                return false;
        }
        *data = d;
        *hora = h;
        return true;
    }
    m = reHora.match(texto);
    if (m.hasMatch()) {
        // For a time alone, data is returned as a null QDate. Callers test data.isValid() to tell
        // this from a full date, so it must not be filled with a default day.
        QTime h(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                m.captured(4).leftJustified(3, '0').toInt());
        if (!h.isValid())
            return false;
        *data = QDate();
        *hora = h;
        return true;
    }
    return false;
}

// Numero em texto: o separador regional vira ponto para o servidor converter.
QString NumeroParaServidor(const QString& texto) {
    // With ',' as the separator, '1,5' goes out as '1.5'. Nothing is validated here; a text that
    // is not a number is left for the server to refuse.
    QString t = texto.trimmed();
    const QChar sep = Regional::SeparadorDecimal();
    if (sep != '.')
        t.replace(sep, '.');
    return t;
}

// Used when the target type has no special treatment. The value is described by its own type, and
// a logical goes as the integer 0 or 1. Only a kind without any message format throws.
Carga CargaNatural(const QVariant& v, const QString& nome) {
    switch (EspecieDe(v)) {
    case Especie::Texto:
        return CargaTexto(v.toString().toUtf8(), CharSetUtf8, 0, nome);
    case Especie::Inteiro:
    case Especie::Logico:
        return CargaFixa<ISC_INT64>(SQL_INT64, v.toLongLong());
    case Especie::Real:
        return CargaFixa<double>(SQL_DOUBLE, v.toDouble());
    case Especie::Data:
        return CargaFixa<ISC_DATE>(SQL_TYPE_DATE, CodificaData(v.toDate()));
    case Especie::DataHora: {
        const QDateTime dh = v.toDateTime();
        return CargaFixa<ISC_TIMESTAMP>(SQL_TIMESTAMP, CodificaDataHora(dh.date(), dh.time()));
    }
    case Especie::Hora:
        return CargaFixa<ISC_TIME>(SQL_TYPE_TIME, CodificaHora(v.toTime()));
    case Especie::Bytes:
        return CargaTexto(v.toByteArray(), CharSetOctets, 0, nome);
    case Especie::Outro:
        break;
    }
    throw EFrentix(QStringLiteral("Tipo de valor não suportado no parâmetro %1: %2")
                       .arg(nome, QString::fromLatin1(v.typeName())));
}

// The contents go to the server right away and only the blob id travels in the message, so tra
// must be the same transaction that later runs the command. Empty data skips the loop and yields
// an empty blob, not NULL.
Carga CargaBlob(Estado& st, IAttachment* att, ITransaction* tra, const QByteArray& dados, int subTipo,
                unsigned charSet) {
    ISC_QUAD id{};
    Ref<IBlob> blob(att->createBlob(&st, tra, &id, 0, nullptr));
    // 70000 bytes go out as segments of 32768, 32768 and 4464. The split keeps each one below the
    // 16-bit limit on segment length.
    for (qsizetype pos = 0; pos < dados.size(); pos += 32768) {
        const qsizetype n = qMin<qsizetype>(32768, dados.size() - pos);
        blob->putSegment(&st, unsigned(n), dados.constData() + pos);
    }
    blob->close(&st);
    // A successful close already releases the interface, so the Ref must give up its pointer or it
    // would be released twice. If an earlier call throws, the Ref still owns the blob and cleans
    // it up.
    blob.Solta();
    Carga c = CargaFixa<ISC_QUAD>(SQL_BLOB, id);
    c.SubTipo = subTipo;
    c.CharSet = charSet;
    return c;
}

// What the prepared command declares for one parameter, copied from the original metadata. Tipo
// comes without its low bit, the nullable flag, so it can be compared directly with the SQL_
// constants.
struct Destino {
    unsigned Tipo;
    int SubTipo;
    unsigned Comprimento;
    unsigned CharSet;
    int Escala;
};

// Converte o valor para o tipo que o comando pede. O que nao for convertido
// aqui segue no tipo do proprio valor e o servidor converte (ou recusa com
// a mensagem dele).
Carga Converte(Estado& st, IAttachment* att, ITransaction* tra, const Destino& d, const QVariant& valor,
               const QString& nome) {
    // A NULL keeps the full declared description, since it has no type of its own to offer. An
    // empty but non-null string does not enter here and is sent as an empty text.
    if (!valor.isValid() || valor.isNull()) {
        Carga c;
        c.Tipo = d.Tipo;
        c.SubTipo = d.SubTipo;
        c.Comprimento = d.Comprimento;
        c.CharSet = d.CharSet;
        c.Escala = d.Escala;
        return c;
    }
    QVariant v = valor;
    Especie e = EspecieDe(v);
    switch (d.Tipo) {
    case SQL_TEXT:
    case SQL_VARYING:
        // Fixed CHAR targets are sent as VARCHAR too, so the value carries its real length and
        // needs no padding with spaces.
        if (e == Especie::Bytes)
            return CargaTexto(v.toByteArray(), d.CharSet, d.Comprimento, nome);
        // Non-text values take their display form: 1.5 goes into a text column as '1,5' where the
        // decimal separator is a comma, and a logical as 'True' or 'False'.
        return CargaTexto(Codifica(TParametro{nome, v}.AsString(), d.CharSet), d.CharSet, d.Comprimento,
                          nome);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // Numeric text stays text so the server parses it straight into the column type. Turning
        // it into a double first could lose digits of a large or scaled number.
        if (e == Especie::Texto)
            return CargaTexto(NumeroParaServidor(v.toString()).toUtf8(), CharSetUtf8, 0, nome);
        break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: {
        // Recognised text is replaced by a real date or time and the kind is changed with it, so
        // the tests below treat it like a value that arrived as a date. Other forms are passed on
        // trimmed for the server to interpret.
        if (e == Especie::Texto) {
            QDate data;
            QTime hora;
            if (!LeDataHoraDoTexto(v.toString(), &data, &hora))
                return CargaTexto(v.toString().trimmed().toUtf8(), CharSetUtf8, 0, nome);
            if (data.isValid()) {
                v = QDateTime(data, hora);
                e = Especie::DataHora;
            } else {
                v = hora;
                e = Especie::Hora;
            }
        }
        // Only pairs that need a change are handled: a date gains midnight for a TIMESTAMP, and a
        // date with time loses the part the column lacks. A date with time for a TIMESTAMP, or a
        // time alone, falls through to CargaNatural, which already produces the right format or
        // leaves the conversion to the server.
        if (e == Especie::Data) {
            if (d.Tipo == SQL_TIMESTAMP)
                return CargaFixa<ISC_TIMESTAMP>(SQL_TIMESTAMP, CodificaDataHora(v.toDate(), QTime(0, 0)));
            if (d.Tipo == SQL_TYPE_DATE)
                return CargaFixa<ISC_DATE>(SQL_TYPE_DATE, CodificaData(v.toDate()));
        } else if (e == Especie::DataHora) {
            const QDateTime dh = v.toDateTime();
            if (d.Tipo == SQL_TYPE_DATE)
                return CargaFixa<ISC_DATE>(SQL_TYPE_DATE, CodificaData(dh.date()));
            if (d.Tipo == SQL_TYPE_TIME)
                return CargaFixa<ISC_TIME>(SQL_TYPE_TIME, CodificaHora(dh.time()));
        }
        break;
    }
    case SQL_BLOB:
        if (e == Especie::Bytes)
            return CargaBlob(st, att, tra, v.toByteArray(), d.SubTipo, d.CharSet);
        return CargaBlob(st, att, tra, Codifica(TParametro{nome, v}.AsString(), d.CharSet), d.SubTipo,
                         d.CharSet);
    case SQL_BOOLEAN:
        // Any nonzero integer counts as true. Text is not interpreted here and goes to the server
        // as it is.
        if (e == Especie::Logico || e == Especie::Inteiro)
            return CargaFixa<FB_BOOLEAN>(SQL_BOOLEAN, FB_BOOLEAN(v.toLongLong() != 0 ? FB_TRUE : FB_FALSE));
        break;
    default:
        break;
    }
    return CargaNatural(v, nome);
}

} // namespace

// Works in three steps: convert each value, settle metadata that describes the converted values,
// then copy them into a buffer laid out by that metadata. guardada may be null; otherwise it keeps
// the last metadata for the next run of the same command.
void MontaEntrada(Estado& st, IAttachment* att, ITransaction* tra, IMessageMetadata* metaOriginal,
                  const QList<TParametro>& valores, Entrada* ent, EntradaGuardada* guardada) {
    const unsigned n = metaOriginal->getCount(&st);
    // valores has one entry per '?', not per name, so 'a = :x or b = :x' needs two. The check must
    // come before the loop, which indexes valores by the server's count.
    if (n != unsigned(valores.size()))
        throw EFrentix(QStringLiteral("O comando pede %1 parâmetro(s), mas %2 foram nomeados")
                           .arg(n)
                           .arg(valores.size()));
    // Without parameters ent->Meta stays empty, which Comando::Roda takes as the sign to pass no
    // input buffer.
    if (n == 0)
        return;
    std::vector<Carga> cargas;
    cargas.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        Destino d{metaOriginal->getType(&st, i) & ~1u, metaOriginal->getSubType(&st, i),
                  metaOriginal->getLength(&st, i), metaOriginal->getCharSet(&st, i),
                  metaOriginal->getScale(&st, i)};
        // Blob parameters are already written to the server during this loop, before the command
        // itself runs.
        cargas.push_back(Converte(st, att, tra, d, valores[int(i)].Valor, valores[int(i)].Nome));
    }
    std::vector<TipoDaCarga> tipos;
    tipos.reserve(n);
    for (const Carga& c : cargas)
        tipos.push_back({c.Tipo, c.SubTipo, c.Comprimento, c.CharSet, c.Escala});
    // Building metadata is skipped when every type, length, character set and scale matches the
    // last run. Text in a text column usually keeps the declared length and matches, but '12' and
    // then '123' for a numeric column have lengths 2 and 3 and force a rebuild.
    if (guardada && guardada->Meta && guardada->Tipos == tipos) {
        // A Ref takes over a pointer without counting it, so the reference is added first. Without
        // it the saved metadata and ent would both release the same single reference.
        guardada->Meta->addRef();
        ent->Meta = Ref<IMessageMetadata>(guardada->Meta.get());
    } else {
        Ref<IMetadataBuilder> b(metaOriginal->getBuilder(&st));
        for (unsigned i = 0; i < n; ++i) {
            const TipoDaCarga& t = tipos[i];
            b->setType(&st, i, t.Tipo);
            b->setSubType(&st, i, t.SubTipo);
            b->setLength(&st, i, t.Comprimento);
            b->setCharSet(&st, i, t.CharSet);
            b->setScale(&st, i, t.Escala);
        }
        ent->Meta = Ref<IMessageMetadata>(b->getMetadata(&st));
        if (guardada) {
            ent->Meta->addRef();
            guardada->Meta = Ref<IMessageMetadata>(ent->Meta.get());
            guardada->Tipos = std::move(tipos);
        }
    }
    // Size and offsets must come from ent->Meta, not from metaOriginal: changing a type or length
    // moves the fields that follow.
    ent->Buffer = QByteArray(int(ent->Meta->getMessageLength(&st)), '\0');
    char* buf = ent->Buffer.data();
    for (unsigned i = 0; i < n; ++i) {
        const Carga& c = cargas[i];
        // The indicator is a two-byte value at its own offset, with -1 for NULL and 0 for a
        // present value. For NULL the data area keeps the zeros of the fill.
        const short nulo = c.Nulo ? -1 : 0;
        std::memcpy(buf + ent->Meta->getNullOffset(&st, i), &nulo, sizeof nulo);
        if (!c.Nulo)
            std::memcpy(buf + ent->Meta->getOffset(&st, i), c.Bytes.constData(), size_t(c.Bytes.size()));
    }
}

// ---------------------------------------------------------------------------
// Leitura das linhas

namespace {

QString DecodificaTexto(const char* p, int n, unsigned charSet) {
    if (charSet == CharSetOctets)
        return QString::fromLatin1(p, n);
    if (charSet == CharSetNone) {
        // Sem conjunto declarado: UTF-8 quando valido, senao byte a byte.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode returns a deferred result, and only the assignment to a QString runs it. With
        // auto here, hasError below would be asked before any byte was read.
        QString s = dec.decode(QByteArrayView(p, n));
        return dec.hasError() ? QString::fromLatin1(p, n) : s;
    }
    return QString::fromUtf8(p, n);
}

// Gives the widest character of the set, since the server reports CHAR lengths in bytes. Sets not
// listed are counted as one byte per character.
int BytesPorCaractere(unsigned charSet) {
    switch (charSet) {
    case CharSetUtf8:
        return 4;
    case CharSetUnicodeFss:
        return 3;
    default:
        return 1;
    }
}

// Reads the whole blob into memory inside the transaction that produced the id. Subtype 1 is text
// and is decoded by the column's character set; other subtypes come back as a QByteArray.
QVariant LeBlob(Estado& st, IAttachment* att, ITransaction* tra, ISC_QUAD id, const Coluna& c) {
    Ref<IBlob> blob(att->openBlob(&st, tra, &id, 0, nullptr));
    QByteArray dados;
    std::vector<char> seg(32768);
    for (;;) {
        unsigned lidos = 0;
        const int r = blob->getSegment(&st, unsigned(seg.size()), seg.data(), &lidos);
        // RESULT_SEGMENT means the buffer filled before the segment ended, so its bytes are valid
        // and the rest comes in the next call. Treating it as the end would cut the blob short.
        if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT)
            break;
        dados.append(seg.data(), lidos);
    }
    blob->close(&st);
    blob.Solta();
    if (c.SubTipo == 1)
        return DecodificaTexto(dados.constData(), int(dados.size()), c.CharSet);
    return dados;
}

// Scales are normally negative: 12345 with scale -2 gives 12345 / 100 = 123.45. Dividing by an
// exact power of ten avoids the extra rounding of multiplying by 0.01, which a double cannot hold
// exactly.
double Escalado(ISC_INT64 v, int escala) {
    return escala < 0 ? double(v) / std::pow(10.0, -escala) : double(v) * std::pow(10.0, escala);
}

} // namespace

QVariant LeCampo(Estado& st, IAttachment* att, ITransaction* tra, const Coluna& c, const char* buf) {
    short nulo = 0;
    std::memcpy(&nulo, buf + c.NullOffset, sizeof nulo);
    // The data area means nothing when the indicator is set, so this test comes before any read.
    // The invalid QVariant is what TCampo sees as NULL.
    if (nulo)
        return QVariant();
    const char* p = buf + c.Offset;
    // Copies the bytes instead of casting the pointer, so no alignment of the buffer is assumed.
    // The size comes from the variable, which must therefore have the exact wire type.
    auto le = [p](auto& v) { std::memcpy(&v, p, sizeof v); };
    switch (c.Tipo) {
    case SQL_TEXT: {
        QString s = DecodificaTexto(p, int(c.Comprimento), c.CharSet);
        // CHAR vem completado ate o tamanho em bytes; fica no tamanho em caracteres.
        const int caracteres = int(c.Comprimento) / BytesPorCaractere(c.CharSet);
        // A CHAR(10) in UTF8 arrives as 40 bytes, so 'abc' comes with 37 spaces and is cut back to
        // 10 characters. The 7 spaces that belong to the CHAR stay, and callers who compare must
        // allow for them.
        while (s.size() > caracteres && s.endsWith(' '))
            s.chop(1);
        return s;
    }
    case SQL_VARYING: {
        quint16 n = 0;
        le(n);
        return DecodificaTexto(p + 2, n, c.CharSet);
    }
    case SQL_SHORT: {
        qint16 v;
        le(v);
        // Unscaled integers of all three widths become qlonglong, so they stay exact and readers
        // see a single integer type. A nonzero scale makes the value a double. The LONG and INT64
        // cases follow the same rule.
        return c.Escala ? QVariant(Escalado(v, c.Escala)) : QVariant(qlonglong(v));
    }
    case SQL_LONG: {
        qint32 v;
        le(v);
        return c.Escala ? QVariant(Escalado(v, c.Escala)) : QVariant(qlonglong(v));
    }
    case SQL_INT64: {
        ISC_INT64 v;
        le(v);
        return c.Escala ? QVariant(Escalado(v, c.Escala)) : QVariant(qlonglong(v));
    }
    case SQL_FLOAT: {
        float v;
        le(v);
        return double(v);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v;
        le(v);
        return v;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        le(ts);
        unsigned a, m, d, h, n, s, f;
        Util()->decodeDate(ts.timestamp_date, &a, &m, &d);
        Util()->decodeTime(ts.timestamp_time, &h, &n, &s, &f);
        return QDateTime(QDate(int(a), int(m), int(d)), QTime(int(h), int(n), int(s), int(f / 10)));
    }
    case SQL_TYPE_DATE: {
        ISC_DATE v;
        le(v);
        unsigned a, m, d;
        Util()->decodeDate(v, &a, &m, &d);
        return QDate(int(a), int(m), int(d));
    }
    case SQL_TYPE_TIME: {
        ISC_TIME v;
        le(v);
        unsigned h, n, s, f;
        Util()->decodeTime(v, &h, &n, &s, &f);
        return QTime(int(h), int(n), int(s), int(f / 10));
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        le(id);
        return LeBlob(st, att, tra, id, c);
    }
    case SQL_BOOLEAN: {
        FB_BOOLEAN v;
        le(v);
        return bool(v);
    }
    default:
        throw EFrentix(QStringLiteral("Tipo de coluna não suportado: %1").arg(c.Tipo));
    }
}

} // namespace BancoInterno

using namespace BancoInterno;

// ---------------------------------------------------------------------------
// Formatos de texto dos valores

namespace {

// Fifteen significant digits hide binary noise, so 0.1 + 0.2 shows as 0.3. The exponent loses its
// plus sign and leading zeros: '1e+20' becomes '1E20' and '1.5e-07' becomes '1.5E-7', before the
// point is changed to the regional separator.
QString FormataReal(double v) {
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    QString s = QString::number(v, 'g', 15);
    const int e = s.indexOf('e');
    if (e >= 0)
        s = s.left(e) + "E" + QString::number(s.mid(e + 1).toInt());
    const QChar sep = Regional::SeparadorDecimal();
    if (sep != '.')
        s.replace('.', sep);
    return s;
}

// arg replaces both occurrences of %1, so '/' gives dd/MM/yyyy.
QString FormatoData() {
    const QChar sep = Regional::SeparadorData();
    return QStringLiteral("dd%1MM%1yyyy").arg(sep);
}

// The one text form shared by fields and parameters. NULL gives an empty string, so callers who
// must tell it from an empty text have to test for NULL first.
QString TextoDoValor(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QString();
    switch (EspecieDe(v)) {
    case Especie::Inteiro:
        return QString::number(v.toLongLong());
    case Especie::Real:
        return FormataReal(v.toDouble());
    case Especie::Data:
        return v.toDate().toString(FormatoData());
    case Especie::DataHora: {
        const QDateTime dh = v.toDateTime();
        QString s = dh.date().toString(FormatoData());
        // A time of exactly midnight is left out, so a TIMESTAMP holding only a date reads like a
        // plain date. Milliseconds are not shown.
        if (dh.time().isValid() && dh.time().msecsSinceStartOfDay() != 0)
            s += " " + dh.time().toString(QStringLiteral("hh:mm:ss"));
        return s;
    }
    case Especie::Hora:
        return v.toTime().toString(QStringLiteral("hh:mm:ss"));
    case Especie::Logico:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Especie::Bytes:
        return QString::fromUtf8(v.toByteArray());
    case Especie::Texto:
    case Especie::Outro:
        break;
    }
    return v.toString();
}

// Datas como numero: dias desde 30/12/1899 com a hora na fracao.
const QDate DataBase(1899, 12, 30);

double DataComoNumero(const QDateTime& dh) {
    return double(DataBase.daysTo(dh.date())) + double(dh.time().msecsSinceStartOfDay()) / 86400000.0;
}

// Inverse of DataComoNumero: 1.5 is 31/12/1899 12:00. floor keeps the fraction positive before the
// base date as well, so -0.25 is day -1 plus 0.75, or 29/12/1899 18:00. Rounding to the
// millisecond absorbs the error of the double.
QDateTime NumeroComoData(double v) {
    const double dias = std::floor(v);
    const qint64 ms = qRound64((v - dias) * 86400000.0);
    return QDateTime(DataBase.addDays(qint64(dias)), QTime(0, 0)).addMSecs(ms);
}

} // namespace

// ===========================================================================
// TCampo e TParametro

QString TCampo::AsString() const {
    return TextoDoValor(Valor);
}

// NULL reads as 0, while a value that cannot be represented throws instead of being cut. Fractions
// are accepted from numeric values but not from text, so the string '1,5' fails.
int TCampo::AsInteger() const {
    if (IsNull())
        return 0;
    switch (EspecieDe(Valor)) {
    case Especie::Inteiro:
    case Especie::Logico: {
        const qlonglong v = Valor.toLongLong();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw EConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(v));
        return int(v);
    }
    case Especie::Real: {
        const double v = Valor.toDouble();
        // The range is tested before rounding, so 2147483647.4 is accepted and 2147483647.5 is
        // not. Written as a negated condition so that NaN, for which every comparison is false, is
        // refused too.
        if (!(v >= std::numeric_limits<int>::min() - 0.5 && v < std::numeric_limits<int>::max() + 0.5))
            throw EConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(FormataReal(v)));
        return qRound(v);
    }
    case Especie::Texto: {
        bool ok = false;
        const QString t = Valor.toString().trimmed();
        const int v = t.toInt(&ok);
        if (!ok)
            throw EConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(Valor.toString()));
        return v;
    }
    default:
        throw EConversao(QStringLiteral("O campo '%1' não pode ser lido como inteiro").arg(Nome));
    }
}

double TCampo::AsFloat() const {
    if (IsNull())
        return 0;
    switch (EspecieDe(Valor)) {
    case Especie::Inteiro:
    case Especie::Logico:
    case Especie::Real:
        return Valor.toDouble();
    case Especie::Data:
    case Especie::DataHora:
        // Dates become a day count through AsDateTime, so 01/01/2024 18:00 reads as 45292.75.
        return DataComoNumero(AsDateTime());
    case Especie::Texto: {
        QString t = Valor.toString().trimmed();
        const QChar sep = Regional::SeparadorDecimal();
        // Where the separator is not a point, a text with a point is refused rather than guessed
        // at: with ',' the text '1.234' could mean a thousand or a fraction. '1,5' becomes '1.5'
        // and is parsed with C rules.
        bool ok = !(sep != '.' && t.contains('.'));
        double v = 0;
        if (ok) {
            t.replace(sep, '.');
            v = QLocale::c().toDouble(t, &ok);
        }
        if (!ok)
            throw EConversao(
                QStringLiteral("'%1' não é um valor de ponto flutuante válido").arg(Valor.toString()));
        return v;
    }
    default:
        throw EConversao(QStringLiteral("O campo '%1' não pode ser lido como número").arg(Nome));
    }
}

// NULL gives an invalid QDateTime. Values with no date part are placed on 30/12/1899, day zero of
// the numeric form, so a time read here and turned into a number is just its fraction of a day.
QDateTime TCampo::AsDateTime() const {
    if (IsNull())
        return QDateTime();
    switch (EspecieDe(Valor)) {
    case Especie::DataHora:
        return Valor.toDateTime();
    case Especie::Data:
        return QDateTime(Valor.toDate(), QTime(0, 0));
    case Especie::Hora:
        return QDateTime(DataBase, Valor.toTime());
    case Especie::Inteiro:
    case Especie::Real:
        return NumeroComoData(Valor.toDouble());
    case Especie::Texto: {
        QDate d;
        QTime h;
        if (LeDataHoraDoTexto(Valor.toString(), &d, &h))
            return QDateTime(d.isValid() ? d : DataBase, h);
        throw EConversao(QStringLiteral("'%1' não é uma data válida").arg(Valor.toString()));
    }
    default:
        throw EConversao(QStringLiteral("O campo '%1' não pode ser lido como data").arg(Nome));
    }
}

// Follows the rules of AsDateTime: NULL gives an invalid date, a time alone gives the base date,
// and unreadable text throws.
QDate TCampo::AsDate() const {
    return AsDateTime().date();
}

// Converte also calls this to fill text and blob columns, so a change of format in TextoDoValor
// changes what is stored, not only what is displayed.
QString TParametro::AsString() const {
    return TextoDoValor(Valor);
}
