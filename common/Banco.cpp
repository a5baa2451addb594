// Gateway do banco sobre a interface OO do cliente Firebird 3 (libfbclient).
// A conexao pede lc_ctype UTF8 e o servidor translitera de/para WIN1252.
#include "common/Banco.h"
#include "common/Regional.h"
#include "common/Vigia.h"

#include <firebird/Interface.h>

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Firebird;

namespace {

int EsperaTrava = 5;

// Descritor unico de transacao do sistema: read committed, versoes de
// registro, espera em travas, mas so ate o limite: uma trava esquecida pela
// retaguarda nao congela a janela e a captura.
std::vector<unsigned char> Descritor(bool leitura, int espera = EsperaTrava) {
    std::vector<unsigned char> d{isc_tpb_version3,
                                 static_cast<unsigned char>(leitura ? isc_tpb_read : isc_tpb_write),
                                 isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
    if (espera > 0) {
        d.push_back(isc_tpb_lock_timeout);
        d.push_back(4);
        for (int i = 0; i < 4; ++i)
            d.push_back(static_cast<unsigned char>((espera >> (8 * i)) & 0xFF));
    }
    return d;
}

constexpr unsigned CharSetNone = 0;
constexpr unsigned CharSetOctets = 1;
constexpr unsigned CharSetUnicodeFss = 3;
constexpr unsigned CharSetUtf8 = 4;
constexpr unsigned MaxVarchar = 32765;

IMaster* Mestre() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

IUtil* Util() {
    return Mestre()->getUtilInterface();
}

// Status que levanta FbException; devolve o status ao cliente ao sair.
class Estado : public ThrowStatusWrapper {
public:
    Estado() : ThrowStatusWrapper(Mestre()->getStatus()) {}
    ~Estado() { status->dispose(); }
    Estado(const Estado&) = delete;
    Estado& operator=(const Estado&) = delete;
};

// Referencia a uma interface contada do cliente; libera se ainda for dona.
template <typename T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : P(p) {}
    ~Ref() { Limpa(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : P(o.P) { o.P = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Limpa();
            P = o.P;
            o.P = nullptr;
        }
        return *this;
    }
    T* get() const { return P; }
    T* operator->() const { return P; }
    explicit operator bool() const { return P != nullptr; }
    // free/close/commit bem-sucedidos ja liberaram a interface.
    void Solta() { P = nullptr; }

private:
    void Limpa() {
        if (P)
            P->release();
        P = nullptr;
    }
    T* P = nullptr;
};

QString TextoDoStatus(IStatus* s) {
    std::vector<char> buf(16384, '\0');
    Util()->formatStatus(buf.data(), unsigned(buf.size()) - 1, s);
    return QString::fromUtf8(buf.data(), int(qstrnlen(buf.data(), uint(buf.size())))).trimmed();
}

[[noreturn]] void LevantaBanco(const FbException& e) {
    IStatus* s = e.getStatus();
    const ISC_STATUS* v = s->getErrors();
    long gds = (v[0] == isc_arg_gds) ? long(v[1]) : 0;
    int sqlcode = int(isc_sqlcode(v));
    std::vector<long> codigos;
    for (const ISC_STATUS* p = v; *p != isc_arg_end;) {
        const ISC_STATUS tipo = *p++;
        if (tipo == isc_arg_gds)
            codigos.push_back(long(*p));
        if (tipo == isc_arg_cstring)
            ++p; // comprimento e ponteiro
        ++p;
    }
    throw EBanco(TextoDoStatus(s), sqlcode, gds, std::move(codigos));
}

// Executa f convertendo os erros do cliente Firebird em EBanco.
template <typename F> auto Protegido(F&& f) -> decltype(f()) {
    // Na thread da captura, uma chamada presa aparece para o vigia.
    const PassoVigiado passo(TipoPasso::Banco, "banco");
    try {
        return f();
    } catch (const FbException& e) {
        LevantaBanco(e);
    }
}

// Desfaz e libera uma transacao sem deixar escapar erro (limpeza).
void DesfazSemErro(ITransaction*& tra) {
    if (!tra)
        return;
    IStatus* s = Mestre()->getStatus();
    CheckStatusWrapper w(s);
    tra->rollback(&w);
    if (w.getState() & IStatus::STATE_ERRORS)
        tra->release();
    s->dispose();
    tra = nullptr;
}

// Transacao propria de um comando avulso: confirmada no fim, desfeita se
// algo falhar antes.
class TransacaoAvulsa {
public:
    TransacaoAvulsa() = default;
    ~TransacaoAvulsa() { DesfazSemErro(Tra); }
    TransacaoAvulsa(const TransacaoAvulsa&) = delete;
    TransacaoAvulsa& operator=(const TransacaoAvulsa&) = delete;
    void Inicia(Estado& st, IAttachment* att, bool leitura) {
        Leitura = leitura;
        const std::vector<unsigned char> d = Descritor(leitura);
        Tra = att->startTransaction(&st, unsigned(d.size()), d.data());
    }
    void Confirma(Estado& st) {
        if (Tra) {
            Tra->commit(&st);
            Tra = nullptr;
        }
    }
    ITransaction* Tra = nullptr;
    bool Leitura = false;
};

// ---------------------------------------------------------------------------
// Parametros nomeados

bool InicioDeNome(QChar c) {
    return c.isLetter() || c == '_';
}
bool ParteDeNome(QChar c) {
    return c.isLetterOrNumber() || c == '_' || c == '$';
}

// Troca cada :PNome por ? (fora de literais, identificadores entre aspas e
// comentarios) e devolve os nomes na ordem em que aparecem.
QString ConverteParametros(const QString& sql, QStringList* nomes) {
    QString saida;
    saida.reserve(sql.size());
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == '\'' || c == '"') {
            int j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) { // aspas dobradas
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = qMin(j + 1, n);
            saida += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            int j = sql.indexOf('\n', i);
            j = j < 0 ? n : j;
            saida += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            int j = sql.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            saida += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && InicioDeNome(sql[i + 1])) {
            int j = i + 1;
            while (j < n && ParteDeNome(sql[j]))
                ++j;
            nomes->append(sql.mid(i + 1, j - i - 1));
            saida += '?';
            i = j;
        } else {
            saida += c;
            ++i;
        }
    }
    return saida;
}

// ---------------------------------------------------------------------------
// Conversao dos valores dos parametros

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
    bool Nulo = true;
    QByteArray Bytes;
};

template <typename T> Carga CargaFixa(unsigned tipo, const T& valor) {
    Carga c;
    c.Tipo = tipo;
    c.Comprimento = sizeof(T);
    c.Nulo = false;
    c.Bytes = QByteArray(reinterpret_cast<const char*>(&valor), sizeof(T));
    return c;
}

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
    const quint16 n = quint16(bytes.size());
    c.Bytes = QByteArray(reinterpret_cast<const char*>(&n), 2) + bytes;
    return c;
}

QByteArray Codifica(const QString& texto, unsigned charSet) {
    return charSet == CharSetOctets ? texto.toLatin1() : texto.toUtf8();
}

ISC_DATE CodificaData(const QDate& d) {
    return Util()->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
}

ISC_TIME CodificaHora(const QTime& h) {
    return Util()->encodeTime(unsigned(h.hour()), unsigned(h.minute()), unsigned(h.second()),
                              unsigned(h.msec()) * 10);
}

ISC_TIMESTAMP CodificaDataHora(const QDate& d, const QTime& h) {
    ISC_TIMESTAMP ts;
    ts.timestamp_date = CodificaData(d);
    ts.timestamp_time = CodificaHora(h.isValid() ? h : QTime(0, 0));
    return ts;
}

int AnoCompleto(int ano, int digitos) {
    if (digitos > 2)
        return ano;
    return ano < 50 ? 2000 + ano : 1900 + ano;
}

// Le "dd/mm/yyyy" ou "dd.mm.yyyy" (dia primeiro) com hora opcional, ou so
// "hh:nn[:ss]". Devolve false quando o texto nao tem essa forma.
bool LeDataHoraDoTexto(const QString& texto, QDate* data, QTime* hora) {
    static const QRegularExpression reData(QStringLiteral(
        "^\\s*(\\d{1,2})[./](\\d{1,2})[./"
        "](\\d{2}|\\d{4})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[.,](\\d{1,3}))?)?)?\\s*$"));
    static const QRegularExpression reHora(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[.,](\\d{1,3}))?)?\\s*$"));
    auto m = reData.match(texto);
    if (m.hasMatch()) {
        QDate d(AnoCompleto(m.captured(3).toInt(), int(m.captured(3).size())), m.captured(2).toInt(),
                m.captured(1).toInt());
        if (!d.isValid())
            return false;
        QTime h(0, 0);
        if (m.capturedLength(4) > 0) {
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
    QString t = texto.trimmed();
    const QChar sep = Regional::SeparadorDecimal();
    if (sep != '.')
        t.replace(sep, '.');
    return t;
}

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

Carga CargaBlob(Estado& st, IAttachment* att, ITransaction* tra, const QByteArray& dados, int subTipo,
                unsigned charSet) {
    ISC_QUAD id{};
    Ref<IBlob> blob(att->createBlob(&st, tra, &id, 0, nullptr));
    for (qsizetype pos = 0; pos < dados.size(); pos += 32768) {
        const qsizetype n = qMin<qsizetype>(32768, dados.size() - pos);
        blob->putSegment(&st, unsigned(n), dados.constData() + pos);
    }
    blob->close(&st);
    blob.Solta();
    Carga c = CargaFixa<ISC_QUAD>(SQL_BLOB, id);
    c.SubTipo = subTipo;
    c.CharSet = charSet;
    return c;
}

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
        if (e == Especie::Bytes)
            return CargaTexto(v.toByteArray(), d.CharSet, d.Comprimento, nome);
        return CargaTexto(Codifica(TParametro{nome, v}.AsString(), d.CharSet), d.CharSet, d.Comprimento,
                          nome);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        if (e == Especie::Texto)
            return CargaTexto(NumeroParaServidor(v.toString()).toUtf8(), CharSetUtf8, 0, nome);
        break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: {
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
        if (e == Especie::Logico || e == Especie::Inteiro)
            return CargaFixa<FB_BOOLEAN>(SQL_BOOLEAN, FB_BOOLEAN(v.toLongLong() != 0 ? FB_TRUE : FB_FALSE));
        break;
    default:
        break;
    }
    return CargaNatural(v, nome);
}

// Mensagem de entrada montada: metadado (talvez alterado) e buffer.
struct Entrada {
    Ref<IMessageMetadata> Meta;
    QByteArray Buffer;
};

struct TipoDaCarga {
    unsigned Tipo;
    int SubTipo;
    unsigned Comprimento;
    unsigned CharSet;
    int Escala;
    bool operator==(const TipoDaCarga&) const = default;
};

// Metadado da ultima entrada de um comando guardado: vale de novo enquanto os
// valores chegam com os mesmos tipos.
struct EntradaGuardada {
    std::vector<TipoDaCarga> Tipos;
    Ref<IMessageMetadata> Meta;
};

void MontaEntrada(Estado& st, IAttachment* att, ITransaction* tra, IMessageMetadata* metaOriginal,
                  const QList<TParametro>& valores, Entrada* ent, EntradaGuardada* guardada) {
    const unsigned n = metaOriginal->getCount(&st);
    if (n != unsigned(valores.size()))
        throw EFrentix(QStringLiteral("O comando pede %1 parâmetro(s), mas %2 foram nomeados")
                           .arg(n)
                           .arg(valores.size()));
    if (n == 0)
        return;
    std::vector<Carga> cargas;
    cargas.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        Destino d{metaOriginal->getType(&st, i) & ~1u, metaOriginal->getSubType(&st, i),
                  metaOriginal->getLength(&st, i), metaOriginal->getCharSet(&st, i),
                  metaOriginal->getScale(&st, i)};
        cargas.push_back(Converte(st, att, tra, d, valores[int(i)].Valor, valores[int(i)].Nome));
    }
    std::vector<TipoDaCarga> tipos;
    tipos.reserve(n);
    for (const Carga& c : cargas)
        tipos.push_back({c.Tipo, c.SubTipo, c.Comprimento, c.CharSet, c.Escala});
    if (guardada && guardada->Meta && guardada->Tipos == tipos) {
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
    ent->Buffer = QByteArray(int(ent->Meta->getMessageLength(&st)), '\0');
    char* buf = ent->Buffer.data();
    for (unsigned i = 0; i < n; ++i) {
        const Carga& c = cargas[i];
        const short nulo = c.Nulo ? -1 : 0;
        std::memcpy(buf + ent->Meta->getNullOffset(&st, i), &nulo, sizeof nulo);
        if (!c.Nulo)
            std::memcpy(buf + ent->Meta->getOffset(&st, i), c.Bytes.constData(), size_t(c.Bytes.size()));
    }
}

// ---------------------------------------------------------------------------
// Leitura das linhas

struct Coluna {
    unsigned Tipo;
    int SubTipo;
    unsigned Comprimento;
    unsigned CharSet;
    int Escala;
    unsigned Offset;
    unsigned NullOffset;
};

QString DecodificaTexto(const char* p, int n, unsigned charSet) {
    if (charSet == CharSetOctets)
        return QString::fromLatin1(p, n);
    if (charSet == CharSetNone) {
        // Sem conjunto declarado: UTF-8 quando valido, senao byte a byte.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = dec.decode(QByteArrayView(p, n));
        return dec.hasError() ? QString::fromLatin1(p, n) : s;
    }
    return QString::fromUtf8(p, n);
}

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

QVariant LeBlob(Estado& st, IAttachment* att, ITransaction* tra, ISC_QUAD id, const Coluna& c) {
    Ref<IBlob> blob(att->openBlob(&st, tra, &id, 0, nullptr));
    QByteArray dados;
    std::vector<char> seg(32768);
    for (;;) {
        unsigned lidos = 0;
        const int r = blob->getSegment(&st, unsigned(seg.size()), seg.data(), &lidos);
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

double Escalado(ISC_INT64 v, int escala) {
    return escala < 0 ? double(v) / std::pow(10.0, -escala) : double(v) * std::pow(10.0, escala);
}

QVariant LeCampo(Estado& st, IAttachment* att, ITransaction* tra, const Coluna& c, const char* buf) {
    short nulo = 0;
    std::memcpy(&nulo, buf + c.NullOffset, sizeof nulo);
    if (nulo)
        return QVariant();
    const char* p = buf + c.Offset;
    auto le = [p](auto& v) { std::memcpy(&v, p, sizeof v); };
    switch (c.Tipo) {
    case SQL_TEXT: {
        QString s = DecodificaTexto(p, int(c.Comprimento), c.CharSet);
        // CHAR vem completado ate o tamanho em bytes; fica no tamanho em caracteres.
        const int caracteres = int(c.Comprimento) / BytesPorCaractere(c.CharSet);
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

struct Resultado {
    QStringList Colunas;
    QList<QList<QVariant>> Linhas;
};

bool EhSelect(unsigned tipo) {
    return tipo == isc_info_sql_stmt_select;
}

// Comando preparado (dialeto 1) com o que se le dele uma vez so. Pode rodar
// em transacoes diferentes: o preparo nao fica preso a transacao.
struct Comando {
    Comando() = default;
    ~Comando() { Libera(); }
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;

    Ref<IStatement> Cmd;
    Ref<IMessageMetadata> MetaEnt;
    Ref<IMessageMetadata> MetaSai;
    unsigned Tipo = 0;
    // Precisa de transacao de escrita fora de transacao: tudo que nao e select
    // e o select que tentou gravar (WITH LOCK, procedimento que grava).
    bool Escreve = false;
    unsigned TamSai = 0;
    std::vector<Coluna> Cols;
    QStringList Nomes;
    EntradaGuardada EntradaAnterior;
    // Conexao (Impl) e geracao dela em que foi preparado.
    const void* Dono = nullptr;
    quint64 Geracao = 0;

    void Prepara(Estado& st, IAttachment* att, ITransaction* tra, const QString& sql);
    int Roda(Estado& st, IAttachment* att, ITransaction* tra, const QList<TParametro>& valores,
             Resultado* res);
    void Libera();
};

void Comando::Prepara(Estado& st, IAttachment* att, ITransaction* tra, const QString& sql) {
    Libera();
    const QByteArray texto = sql.toUtf8();
    Ref<IStatement> cmd(att->prepare(&st, tra, unsigned(texto.size()), texto.constData(), 1,
                                     IStatement::PREPARE_PREFETCH_METADATA));
    Tipo = cmd->getType(&st);
    Escreve = !EhSelect(Tipo);
    MetaEnt = Ref<IMessageMetadata>(cmd->getInputMetadata(&st));
    MetaSai = Ref<IMessageMetadata>(cmd->getOutputMetadata(&st));
    IMessageMetadata* metaSai = MetaSai.get();
    const unsigned nSai = metaSai->getCount(&st);
    for (unsigned i = 0; i < nSai; ++i) {
        Cols.push_back({metaSai->getType(&st, i) & ~1u, metaSai->getSubType(&st, i),
                        metaSai->getLength(&st, i), metaSai->getCharSet(&st, i), metaSai->getScale(&st, i),
                        metaSai->getOffset(&st, i), metaSai->getNullOffset(&st, i)});
        QString nome = QString::fromUtf8(metaSai->getAlias(&st, i)).trimmed();
        if (nome.isEmpty())
            nome = QString::fromUtf8(metaSai->getField(&st, i)).trimmed();
        // Nome repetido ganha sufixo _1, _2..., como nos conjuntos de dados do projeto.
        QString unico = nome;
        for (int k = 1; Nomes.contains(unico, Qt::CaseInsensitive); ++k)
            unico = nome + "_" + QString::number(k);
        Nomes << unico;
    }
    TamSai = metaSai->getMessageLength(&st);
    Cmd = std::move(cmd);
}

// Executa o comando preparado. Com res, le todas as linhas para a memoria.
int Comando::Roda(Estado& st, IAttachment* att, ITransaction* tra, const QList<TParametro>& valores,
                  Resultado* res) {
    Entrada ent;
    MontaEntrada(st, att, tra, MetaEnt.get(), valores, &ent, &EntradaAnterior);
    void* bufEnt = ent.Meta ? ent.Buffer.data() : nullptr;
    const unsigned nSai = unsigned(Cols.size());
    QByteArray bufSai(int(TamSai), '\0');
    auto leLinha = [&]() {
        QList<QVariant> linha;
        linha.reserve(int(nSai));
        for (const Coluna& c : Cols)
            linha << LeCampo(st, att, tra, c, bufSai.constData());
        return linha;
    };
    QList<QList<QVariant>> linhas;
    if (Tipo == isc_info_sql_stmt_select || Tipo == isc_info_sql_stmt_select_for_upd) {
        Ref<IResultSet> cursor(Cmd->openCursor(&st, tra, ent.Meta.get(), bufEnt, MetaSai.get(), 0));
        while (cursor->fetchNext(&st, bufSai.data()) == IStatus::RESULT_OK) {
            if (res)
                linhas << leLinha();
        }
        cursor->close(&st);
        cursor.Solta();
    } else {
        Cmd->execute(&st, tra, ent.Meta.get(), bufEnt, nSai ? MetaSai.get() : nullptr,
                     nSai ? bufSai.data() : nullptr);
        if (res && nSai)
            linhas << leLinha();
    }
    const ISC_UINT64 afetadas = Cmd->getAffectedRecords(&st);
    if (res) {
        res->Colunas = Nomes;
        res->Linhas = std::move(linhas);
    }
    return afetadas > ISC_UINT64(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                  : int(afetadas);
}

// Solta o comando sem deixar escapar erro: a conexao pode ja estar perdida.
void Comando::Libera() {
    EntradaAnterior = EntradaGuardada();
    MetaEnt = Ref<IMessageMetadata>();
    MetaSai = Ref<IMessageMetadata>();
    Cols.clear();
    Nomes.clear();
    Tipo = 0;
    Escreve = false;
    TamSai = 0;
    Dono = nullptr;
    Geracao = 0;
    if (!Cmd)
        return;
    IStatement* cmd = Cmd.get();
    Cmd.Solta();
    IStatus* s = Mestre()->getStatus();
    CheckStatusWrapper w(s);
    cmd->free(&w);
    if (w.getState() & IStatus::STATE_ERRORS)
        cmd->release();
    s->dispose();
}

// Comando avulso sem guardar o preparo, na transacao da conexao ou numa
// propria de escrita que confirma sozinha.
int Executa(IAttachment* att, ITransaction* traConexao, const QString& sql, const QList<TParametro>& valores,
            Resultado* res) {
    Estado st;
    TransacaoAvulsa avulsa;
    if (!traConexao)
        avulsa.Inicia(st, att, false);
    ITransaction* tra = traConexao ? traConexao : avulsa.Tra;
    Comando c;
    c.Prepara(st, att, tra, sql);
    const int afetadas = c.Roda(st, att, tra, valores, res);
    c.Libera();
    avulsa.Confirma(st);
    return afetadas;
}

// ---------------------------------------------------------------------------
// Formatos de texto dos valores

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

QString FormatoData() {
    const QChar sep = Regional::SeparadorData();
    return QStringLiteral("dd%1MM%1yyyy").arg(sep);
}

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

QDateTime NumeroComoData(double v) {
    const double dias = std::floor(v);
    const qint64 ms = qRound64((v - dias) * 86400000.0);
    return QDateTime(DataBase.addDays(qint64(dias)), QTime(0, 0)).addMSecs(ms);
}

} // namespace

// ===========================================================================
// TConexao

struct TConexao::Impl {
    IAttachment* Att = nullptr;
    ITransaction* Tra = nullptr;
    // Sobe a cada Conecta/Desconecta: comando de outra geracao se prepara de novo.
    quint64 Geracao = 0;
    // Comandos preparados nesta conexao; soltos antes de desconectar, para
    // ninguem usar depois um comando de conexao ja fechada.
    std::vector<std::weak_ptr<Comando>> Preparados;

    void Registra(const std::shared_ptr<Comando>& c) {
        std::erase_if(Preparados, [](const std::weak_ptr<Comando>& w) { return w.expired(); });
        Preparados.push_back(c);
    }
    void SoltaPreparados() {
        for (const std::weak_ptr<Comando>& w : Preparados) {
            const std::shared_ptr<Comando> c = w.lock();
            if (c && c->Dono == this && c->Geracao == Geracao)
                c->Libera();
        }
        Preparados.clear();
    }
};

TConexao::TConexao(const QString& nome) : Nome(nome), D(std::make_unique<Impl>()) {
    Params = QStringList{QStringLiteral("DriverName=Interbase"),
                         QStringLiteral("Database=C:\\Toravex\\Quendra\\Kalvane.gdb"),
                         QStringLiteral("RoleName=RoleName"),
                         QStringLiteral("User_Name=sysdba"),
                         QStringLiteral("Password=quillfern"),
                         QStringLiteral("ServerCharSet="),
                         QStringLiteral("SQLDialect=1"),
                         QStringLiteral("ErrorResourceFile="),
                         QStringLiteral("LocaleCode=0000"),
                         QStringLiteral("BlobSize=-1"),
                         QStringLiteral("CommitRetain=False"),
                         QStringLiteral("WaitOnLocks=True"),
                         QStringLiteral("Interbase TransIsolation=ReadCommited"),
                         QStringLiteral("Trim Char=False")};
}

TConexao::~TConexao() {
    Desconecta();
}

static int IndiceDoParam(const QStringList& params, const QString& nome) {
    for (int i = 0; i < params.size(); ++i) {
        const int igual = params[i].indexOf('=');
        const QString chave = igual < 0 ? params[i] : params[i].left(igual);
        if (chave.trimmed().compare(nome.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TConexao::Param(const QString& nome) const {
    const int i = IndiceDoParam(Params, nome);
    if (i < 0)
        return QString();
    const int igual = Params[i].indexOf('=');
    return igual < 0 ? QString() : Params[i].mid(igual + 1);
}

void TConexao::DefineParam(const QString& nome, const QString& valor) {
    const int i = IndiceDoParam(Params, nome);
    const QString linha =
        (i < 0 ? nome
               : Params[i].left(Params[i].indexOf('=') < 0 ? Params[i].size() : Params[i].indexOf('='))) +
        "=" + valor;
    if (i < 0)
        Params << linha;
    else
        Params[i] = linha;
}

void TConexao::Conecta() {
    if (D->Att)
        return;
    Protegido([&] {
        Estado st;
        IXpbBuilder* dpb = Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        struct Descarta {
            IXpbBuilder* P;
            ~Descarta() { P->dispose(); }
        } descarta{dpb};
        bool ok = false;
        int dialeto = Param(QStringLiteral("SQLDialect")).trimmed().toInt(&ok);
        dpb->insertInt(&st, isc_dpb_sql_dialect, ok && dialeto > 0 ? dialeto : 1);
        const QByteArray usuario = Param(QStringLiteral("User_Name")).toUtf8();
        if (!usuario.isEmpty())
            dpb->insertString(&st, isc_dpb_user_name, usuario.constData());
        const QByteArray senha = Param(QStringLiteral("Password")).toUtf8();
        if (!senha.isEmpty())
            dpb->insertString(&st, isc_dpb_password, senha.constData());
        const QByteArray papel = Param(QStringLiteral("RoleName")).trimmed().toUtf8();
        if (!papel.isEmpty())
            dpb->insertString(&st, isc_dpb_sql_role_name, papel.constData());
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        // Servidor que nao responde: a tentativa desiste em 10 s, nunca em minutos.
        dpb->insertInt(&st, isc_dpb_connect_timeout, 10);
        const QByteArray banco = Param(QStringLiteral("Database")).toUtf8();
        Ref<IProvider> prov(Mestre()->getDispatcher());
        D->Att = prov->attachDatabase(&st, banco.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        ++D->Geracao;
    });
}

void TConexao::Desconecta() {
    D->SoltaPreparados();
    ++D->Geracao;
    DesfazSemErro(D->Tra);
    if (D->Att) {
        const PassoVigiado passo(TipoPasso::Banco, "banco");
        IStatus* s = Mestre()->getStatus();
        CheckStatusWrapper w(s);
        D->Att->detach(&w);
        if (w.getState() & IStatus::STATE_ERRORS)
            D->Att->release(); // conexao perdida: so solta a interface
        s->dispose();
        D->Att = nullptr;
    }
}

bool TConexao::Conectado() const {
    return D->Att != nullptr;
}

bool TConexao::EmTransacao() const {
    return D->Tra != nullptr;
}

static void ExigeConexao(const TConexao* cn) {
    if (!cn)
        throw EFrentix(QStringLiteral("Consulta sem conexão com o banco de dados."));
    if (!cn->Conectado())
        throw ESemConexao(QStringLiteral("A conexão %1 com o banco de dados não está aberta.").arg(cn->Nome));
}

void TConexao::IniciaTransacaoBruta(int esperaTrava) {
    ExigeConexao(this);
    if (D->Tra)
        throw EFrentix(QStringLiteral("Já existe uma transação ativa na conexão %1.").arg(Nome));
    Protegido([&] {
        Estado st;
        const std::vector<unsigned char> d = Descritor(false, esperaTrava < 0 ? EsperaTrava : esperaTrava);
        D->Tra = D->Att->startTransaction(&st, unsigned(d.size()), d.data());
    });
}

void TConexao::ConfirmaBruta() {
    if (!D->Tra)
        throw EFrentix(QStringLiteral("Nenhuma transação ativa na conexão %1.").arg(Nome));
    // Se o commit falhar a transacao continua ativa: quem chamou desfaz.
    Protegido([&] {
        Estado st;
        D->Tra->commit(&st);
        D->Tra = nullptr;
    });
}

void TConexao::DesfazBruta() {
    if (!D->Tra)
        throw EFrentix(QStringLiteral("Nenhuma transação ativa na conexão %1.").arg(Nome));
    Protegido([&] {
        Estado st;
        try {
            D->Tra->rollback(&st);
            D->Tra = nullptr;
        } catch (...) {
            // Sem como desfazer (conexao perdida): a transacao morre com ela.
            D->Tra->release();
            D->Tra = nullptr;
            throw;
        }
    });
}

void TConexao::ExecutaDireto(const QString& sql) {
    ExigeConexao(this);
    Protegido([&] { Executa(D->Att, D->Tra, sql, {}, nullptr); });
}

// ===========================================================================
// Rotinas de transacao

namespace {
// Codigos que dizem "tente de novo mais tarde".
constexpr long CodigosTransitorios[] = {
    isc_bad_db_handle, isc_bad_trans_handle,   isc_deadlock,     isc_io_error,      isc_lock_conflict,
    isc_unavailable,   isc_update_conflict,    isc_shutinprog,   isc_lock_timeout,  isc_shutdown,
    isc_conn_lost,     isc_network_error,      isc_net_read_err, isc_net_write_err, isc_io_read_err,
    isc_io_write_err,  isc_lost_db_connection, isc_cancelled,    isc_att_shutdown};
constexpr long CodigosDeConexao[] = {isc_bad_db_handle,      isc_shutdown,     isc_conn_lost,
                                     isc_network_error,      isc_net_read_err, isc_net_write_err,
                                     isc_lost_db_connection, isc_att_shutdown, isc_unavailable};
} // namespace

void DefineEsperaTrava(int segundos) {
    EsperaTrava = segundos;
}
int EsperaTravaAtual() {
    return EsperaTrava;
}

bool EBanco::EhTransitorio() const {
    for (long c : Codigos)
        for (long t : CodigosTransitorios)
            if (c == t)
                return true;
    return false;
}

bool EBanco::EhPerdaDeConexao() const {
    for (long c : Codigos)
        for (long t : CodigosDeConexao)
            if (c == t)
                return true;
    return false;
}

bool ErroTransitorio(const std::exception& e) {
    if (dynamic_cast<const ESemConexao*>(&e))
        return true;
    if (auto b = dynamic_cast<const EBanco*>(&e))
        return b->EhTransitorio();
    return false;
}

void IniciaTransacao(TConexao& conexao, int esperaTrava) {
    if (!conexao.EmTransacao())
        conexao.IniciaTransacaoBruta(esperaTrava);
}

void ConfirmaTransacao(TConexao& conexao) {
    if (conexao.EmTransacao())
        conexao.ConfirmaBruta();
}

void DesfazTransacao(TConexao& conexao) {
    if (conexao.EmTransacao())
        conexao.DesfazBruta();
}

// ===========================================================================
// TCampo e TParametro

QString TCampo::AsString() const {
    return TextoDoValor(Valor);
}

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
        return DataComoNumero(AsDateTime());
    case Especie::Texto: {
        QString t = Valor.toString().trimmed();
        const QChar sep = Regional::SeparadorDecimal();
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

QDate TCampo::AsDate() const {
    return AsDateTime().date();
}

QString TParametro::AsString() const {
    return TextoDoValor(Valor);
}

// ===========================================================================
// TConsulta

// Preparo guardado de uma consulta: o comando e o texto ja convertido.
struct TConsulta::Preparado : Comando {
    QString Texto; // texto com :PNome de onde saiu o Sql
    QString Sql;   // com ? no lugar dos nomes
    QStringList NomesParam;
    const void* Registrado = nullptr;
    quint64 GeracaoRegistro = 0;

    // Prepara de novo so quando o texto, a conexao ou a geracao dela mudaram.
    static int Executa(const std::shared_ptr<Preparado>& p, TConexao::Impl* d, const QString& texto,
                       const QList<TParametro>& params, Resultado* res);
};

TConsulta::TConsulta(TConexao* conexao) : Cn(conexao), Prep(std::make_shared<Preparado>()) {}

TConsulta::~TConsulta() = default;

void TConsulta::DefineConexao(TConexao* conexao) {
    Fecha();
    Prep->Libera();
    Cn = conexao;
}

void TConsulta::DefineSQL(const QString& sql) {
    Fecha();
    if (sql != Texto)
        Prep->Libera();
    Texto = sql;
    QStringList nomes;
    ConverteParametros(sql, &nomes);
    // Valores ja atribuidos a nomes que continuam no texto sao mantidos.
    QList<TParametro> antigos = std::move(Params);
    Params.clear();
    for (const QString& nome : nomes) {
        bool existe = false;
        for (const TParametro& p : std::as_const(Params))
            existe = existe || p.Nome.compare(nome, Qt::CaseInsensitive) == 0;
        if (existe)
            continue;
        TParametro p;
        p.Nome = nome;
        for (const TParametro& a : std::as_const(antigos))
            if (a.Nome.compare(nome, Qt::CaseInsensitive) == 0)
                p.Valor = a.Valor;
        Params << p;
    }
}

TParametro& TConsulta::ParamByName(const QString& nome) {
    for (TParametro& p : Params)
        if (p.Nome.compare(nome, Qt::CaseInsensitive) == 0)
            return p;
    throw EFrentix(QStringLiteral("Parâmetro '%1' não encontrado.").arg(nome));
}

// Valores na ordem das ocorrencias no texto (nomes repetidos repetem o valor).
static QList<TParametro> ValoresNaOrdem(const QStringList& nomes, const QList<TParametro>& params) {
    QList<TParametro> valores;
    for (const QString& nome : nomes) {
        const TParametro* achado = nullptr;
        for (const TParametro& p : std::as_const(params))
            if (p.Nome.compare(nome, Qt::CaseInsensitive) == 0)
                achado = &p;
        if (!achado)
            throw EFrentix(QStringLiteral("Parâmetro '%1' não encontrado.").arg(nome));
        valores << *achado;
    }
    return valores;
}

int TConsulta::Preparado::Executa(const std::shared_ptr<Preparado>& p, TConexao::Impl* d,
                                  const QString& texto, const QList<TParametro>& params, Resultado* res) {
    if (p->Texto != texto || p->Sql.isEmpty()) {
        p->Libera();
        p->NomesParam.clear();
        p->Sql = ConverteParametros(texto, &p->NomesParam);
        p->Texto = texto;
    }
    const QList<TParametro> valores = ValoresNaOrdem(p->NomesParam, params);
    return Protegido([&] {
        Estado st;
        if (p->Cmd && (p->Dono != d || p->Geracao != d->Geracao))
            p->Libera();
        for (int tentativa = 0;; ++tentativa) {
            TransacaoAvulsa avulsa;
            ITransaction* tra = d->Tra;
            try {
                // Fora de transacao: select numa somente leitura; antes do
                // primeiro preparo o tipo nao e conhecido e o preparo so le.
                if (!tra) {
                    avulsa.Inicia(st, d->Att, !p->Cmd || !p->Escreve);
                    tra = avulsa.Tra;
                }
                if (!p->Cmd) {
                    p->Prepara(st, d->Att, tra, p->Sql);
                    p->Dono = d;
                    p->Geracao = d->Geracao;
                    if (p->Registrado != d || p->GeracaoRegistro != d->Geracao) {
                        d->Registra(p);
                        p->Registrado = d;
                        p->GeracaoRegistro = d->Geracao;
                    }
                    if (avulsa.Tra && p->Escreve) {
                        avulsa.Confirma(st);
                        avulsa.Inicia(st, d->Att, false);
                        tra = avulsa.Tra;
                    }
                }
                const int afetadas = p->Roda(st, d->Att, tra, valores, res);
                avulsa.Confirma(st);
                return afetadas;
            } catch (const FbException& e) {
                // Select que grava: a somente leitura e desfeita e ele roda de
                // novo numa de escrita, daqui em diante sempre.
                const ISC_STATUS* v = e.getStatus()->getErrors();
                if (tentativa == 0 && avulsa.Tra && avulsa.Leitura && p->Cmd && v[0] == isc_arg_gds &&
                    v[1] == isc_read_only_trans) {
                    p->Escreve = true;
                    continue;
                }
                // Depois de outro erro do servidor o preparo nao e reaproveitado.
                p->Libera();
                throw;
            }
        }
    });
}

void TConsulta::Abre() {
    Fecha();
    ExigeConexao(Cn);
    Resultado res;
    Preparado::Executa(Prep, Cn->Interno(), Texto, Params, &res);
    Colunas = res.Colunas;
    Linhas = std::move(res.Linhas);
    Atual = 0;
    Aberta = true;
}

void TConsulta::Reabre() {
    ExigeConexao(Cn);
    Resultado res;
    Preparado::Executa(Prep, Cn->Interno(), Texto, Params, &res);
    Colunas = res.Colunas;
    Linhas = std::move(res.Linhas);
    Atual = 0;
    Aberta = true;
}

int TConsulta::ExecSQL() {
    ExigeConexao(Cn);
    return Preparado::Executa(Prep, Cn->Interno(), Texto, Params, nullptr);
}

void TConsulta::Fecha() {
    Colunas.clear();
    Linhas.clear();
    Atual = 0;
    Aberta = false;
}

bool TConsulta::TemCampo(const QString& nome) const {
    return Colunas.contains(nome.trimmed(), Qt::CaseInsensitive);
}

TCampo TConsulta::FieldByName(const QString& nome) const {
    const QString procurado = nome.trimmed();
    for (int i = 0; i < Colunas.size(); ++i) {
        if (Colunas[i].compare(procurado, Qt::CaseInsensitive) == 0) {
            // Sem linha corrente (vazia ou no fim) o campo vale NULL.
            if (Atual < Linhas.size())
                return TCampo(Colunas[i], Linhas[Atual].value(i));
            return TCampo(Colunas[i], QVariant());
        }
    }
    throw EFrentix(QStringLiteral("Campo '%1' não encontrado.").arg(nome));
}

void EncerraClienteBanco(unsigned prazoMs) {
    // Conexoes que sobraram sao fechadas pelo proprio cliente; o motor
    // embarcado grava e fecha os arquivos aqui, nao nos destrutores da saida.
    IStatus* s = Mestre()->getStatus();
    CheckStatusWrapper w(s);
    IProvider* prov = Mestre()->getDispatcher();
    prov->shutdown(&w, prazoMs, fb_shutrsn_app_stopped);
    prov->release();
    s->dispose();
}
