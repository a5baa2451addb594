/*
 * Turns the messages of the local socket into JSON lines and back, and cuts the incoming byte
 * stream into lines. On the way out, the builders put their fields in an object and Linha
 * serializes it. On the way in, TLeitorLinhas gathers bytes through Acrescenta, Proxima is called
 * until it has no value, and Le turns each line into a TMensagem or an error text. The key names
 * are the contract between both halves, so a key changed in a builder must change in Le too.
 */
#include "operacoes/Protocolo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace Protocolo {

QString CaminhoSoquete() {
    // A variable that is unset and one set to nothing both give the default path.
    const QString definido = qEnvironmentVariable("FRENTIX_SOQUETE");
    return definido.isEmpty() ? QStringLiteral("/run/frentix/captura.sock") : definido;
}

namespace {

QByteArray Linha(const QJsonObject& o) {
    // Compact form has no line breaks and JSON escapes those inside strings, so the '\n' appended
    // below is the sole one and can mark the end of the message.
    QByteArray l = QJsonDocument(o).toJson(QJsonDocument::Compact);
    l.append('\n');
    return l;
}

QJsonObject Objeto(const QVariantMap& m) {
    return QJsonObject::fromVariantMap(m);
}

// Um id e um inteiro de 0 a 2^53: o maior que um double do JSON guarda sem perda.
std::optional<quint64> LeId(const QJsonValue& v, QString* erro) {
    // A missing id is not a failure here: erro stays untouched, and that is how Le tells it from a
    // bad id, which also returns no value.
    if (v.isUndefined())
        return std::nullopt;
    // Anything but a number becomes -1 and fails. The range is tested before the cast because
    // converting an out-of-range double to quint64 is undefined. The round trip catches fractions:
    // 1.5 casts to 1, which differs from 1.5.
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d < 0 || d > 9007199254740992.0 ||
        d != static_cast<double>(static_cast<quint64>(d))) {
        *erro = QStringLiteral("O campo id deve ser um número inteiro não negativo.");
        return std::nullopt;
    }
    return static_cast<quint64>(d);
}

// A missing field counts as an empty map, so senders may omit it; a field that is present with
// another type, null included, is refused.
bool LeObjeto(const QJsonObject& o, const QString& campo, QVariantMap* destino, QString* erro) {
    const QJsonValue v = o.value(campo);
    if (v.isUndefined()) {
        destino->clear();
        return true;
    }
    if (!v.isObject()) {
        *erro = QStringLiteral("O campo %1 deve ser um objeto.").arg(campo);
        return false;
    }
    *destino = v.toObject().toVariantMap();
    return true;
}

// Stricter than LeObjeto: missing, non-text and empty all fail, and destino is then left as it
// was.
bool LeTexto(const QJsonObject& o, const QString& campo, QString* destino, QString* erro) {
    const QJsonValue v = o.value(campo);
    if (!v.isString() || v.toString().isEmpty()) {
        *erro = QStringLiteral("O campo %1 deve ser um texto não vazio.").arg(campo);
        return false;
    }
    *destino = v.toString();
    return true;
}

} // namespace

QByteArray Ola() {
    return Linha({{QStringLiteral("ola"), QStringLiteral("frentix")}, {QStringLiteral("versao"), Versao}});
}

QByteArray Pedido(quint64 id, const TPedido& pedido) {
    // The id travels as a double, exact for integers up to 2^53, so callers must keep ids within
    // that limit.
    return Linha({{QStringLiteral("id"), static_cast<double>(id)},
                  {QStringLiteral("pedido"), pedido.Tipo},
                  {QStringLiteral("argumentos"), Objeto(pedido.Argumentos)}});
}

QByteArray Resposta(quint64 id, const TResposta& resposta) {
    QJsonObject o{{QStringLiteral("id"), static_cast<double>(id)},
                  {QStringLiteral("resposta"), Objeto(resposta.Valor)}};
    // The key goes in just when there is an error, while "resposta" is there even with an empty
    // value, since Le recognizes a reply by it.
    if (!resposta.Erro.isEmpty())
        o.insert(QStringLiteral("erro"), resposta.Erro);
    return Linha(o);
}

QByteArray Evento(std::optional<quint64> id, const TEvento& evento) {
    QJsonObject o{{QStringLiteral("evento"), evento.Tipo}, {QStringLiteral("dados"), Objeto(evento.Dados)}};
    if (id)
        o.insert(QStringLiteral("id"), static_cast<double>(*id));
    return Linha(o);
}

// The text must not be empty, or Le on the other side refuses the line through LeTexto.
QByteArray Erro(const QString& texto, bool fecha) {
    return Linha({{QStringLiteral("erro"), texto}, {QStringLiteral("fecha"), fecha}});
}

QString ConfereVersao(int versaoPedida) {
    // Versions must match exactly: an older one is refused just like a newer one.
    if (versaoPedida == Versao)
        return QString();
    return QStringLiteral("Versão %1 do protocolo não suportada: este serviço fala a versão %2.")
        .arg(versaoPedida)
        .arg(Versao);
}

std::optional<TMensagem> Le(const QByteArray& linha, QString* erro) {
    // Must start empty, because the check after LeId takes any text in it as a failure.
    erro->clear();
    QJsonParseError falha{};
    const QJsonDocument doc = QJsonDocument::fromJson(linha, &falha);
    if (falha.error != QJsonParseError::NoError) {
        *erro =
            QStringLiteral("Mensagem malformada: %1 (byte %2).").arg(falha.errorString()).arg(falha.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *erro = QStringLiteral("Mensagem malformada: cada linha deve ser um objeto JSON.");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    TMensagem m;
    // The greeting is settled before the id is read, so an id in it is ignored.
    if (o.contains(QStringLiteral("ola"))) {
        if (o.value(QStringLiteral("ola")).toString() != QLatin1String("frentix") ||
            !o.value(QStringLiteral("versao")).isDouble()) {
            *erro = QStringLiteral("Ola malformado: esperado {\"ola\":\"frentix\",\"versao\":N}.");
            return std::nullopt;
        }
        m.Forma = TMensagem::Tipo::Ola;
        // A number that is not whole, such as 1.5, gives 0 here, which ConfereVersao then refuses
        // because Versao is 1.
        m.VersaoPedida = o.value(QStringLiteral("versao")).toInt();
        return m;
    }
    // Checked for all the remaining forms: a malformed id rejects even an event or an error, where
    // the id is optional.
    m.Id = LeId(o.value(QStringLiteral("id")), erro);
    if (!erro->isEmpty())
        return std::nullopt;
    if (o.contains(QStringLiteral("pedido"))) {
        m.Forma = TMensagem::Tipo::Pedido;
        if (!m.Id) {
            *erro = QStringLiteral("Pedido sem id.");
            return std::nullopt;
        }
        if (!LeTexto(o, QStringLiteral("pedido"), &m.Pedido.Tipo, erro) ||
            !LeObjeto(o, QStringLiteral("argumentos"), &m.Pedido.Argumentos, erro))
            return std::nullopt;
        return m;
    }
    // Has to be tested before "erro": a failed reply carries both keys and would otherwise be
    // taken for a connection error.
    if (o.contains(QStringLiteral("resposta"))) {
        m.Forma = TMensagem::Tipo::Resposta;
        if (!m.Id) {
            *erro = QStringLiteral("Resposta sem id.");
            return std::nullopt;
        }
        if (!LeObjeto(o, QStringLiteral("resposta"), &m.Resposta.Valor, erro))
            return std::nullopt;
        m.Resposta.Erro = o.value(QStringLiteral("erro")).toString();
        return m;
    }
    if (o.contains(QStringLiteral("evento"))) {
        m.Forma = TMensagem::Tipo::Evento;
        if (!LeTexto(o, QStringLiteral("evento"), &m.Evento.Tipo, erro) ||
            !LeObjeto(o, QStringLiteral("dados"), &m.Evento.Dados, erro))
            return std::nullopt;
        return m;
    }
    if (o.contains(QStringLiteral("erro"))) {
        m.Forma = TMensagem::Tipo::Erro;
        if (!LeTexto(o, QStringLiteral("erro"), &m.Erro, erro))
            return std::nullopt;
        // A missing or non-boolean "fecha" reads as false.
        m.Fecha = o.value(QStringLiteral("fecha")).toBool();
        return m;
    }
    *erro = QStringLiteral("Mensagem desconhecida: esperado ola, pedido, resposta, evento ou erro.");
    return std::nullopt;
}

void TLeitorLinhas::Acrescenta(const QByteArray& bytes) {
    if (Excedeu)
        return;
    // O que ja foi entregue sai antes de crescer: o buffer fica do tamanho da linha em curso.
    if (Inicio > 0) {
        Buffer.remove(0, Inicio);
        Inicio = 0;
    }
    Buffer.append(bytes);
    // The buffer now starts at the line in progress, so fim is also the length of that line,
    // without its '\n'.
    const qsizetype fim = Buffer.indexOf('\n');
    // A line of exactly 1048576 bytes passes and one of 1048577 does not. Just the first line is
    // measured here; Proxima measures those that follow in the same block.
    if ((fim < 0 && Buffer.size() > TamanhoMaximo) || fim > TamanhoMaximo) {
        // Nothing sets this back to false: from here on both methods return at once, and the
        // connection needs a new reader.
        Excedeu = true;
        Buffer.clear();
    }
}

std::optional<QByteArray> TLeitorLinhas::Proxima() {
    if (Excedeu)
        return std::nullopt;
    const qsizetype fim = Buffer.indexOf('\n', Inicio);
    if (fim < 0) {
        // Catches an oversized unfinished tail that came behind complete lines, which Acrescenta
        // did not measure.
        if (Buffer.size() - Inicio > TamanhoMaximo) {
            Excedeu = true;
            Buffer.clear();
            Inicio = 0;
        }
        return std::nullopt;
    }
    if (fim - Inicio > TamanhoMaximo) {
        Excedeu = true;
        Buffer.clear();
        Inicio = 0;
        return std::nullopt;
    }
    QByteArray linha = Buffer.mid(Inicio, fim - Inicio);
    // Advancing the index avoids moving the buffer for each line. With "a\nbc\n", the first call
    // returns "a" and sets Inicio to 2; the second finds fim at 4, returns "bc" and sets it to 5.
    Inicio = fim + 1;
    if (linha.endsWith('\r'))
        linha.chop(1);
    return linha;
}

} // namespace Protocolo
