/*
 * Publishes the capture state as a small JSON file and turns that file back into a status line, an
 * exit code and a JSON object. The writing side builds the content, skips the disk when nothing
 * changed recently, and otherwise replaces the file through a temporary one, or rewrites it in
 * place if that fails. The last path, content and time written are kept in statics shared by the
 * whole process. The reading side judges first whether the file is usable, then its age, and only
 * then the situation it states.
 */
#include "capture/Saude.h"
#include "capture/EstadoCaptura.h"
#include "common/Pastas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// LeSaude compares the file against these exact words, so a change here needs the same change
// there. A value outside the enum is written as Parada.
QString Palavra(SituacaoCaptura s) {
    switch (s) {
    case SituacaoCaptura::Normal:
        return QStringLiteral("Normal");
    case SituacaoCaptura::Problema:
        return QStringLiteral("Problema");
    case SituacaoCaptura::Parada:
        break;
    }
    return QStringLiteral("Parada");
}

const char* NomeCodigo(CodigoSaude c) {
    switch (c) {
    case CodigoSaude::Ok:
        return "OK";
    case CodigoSaude::Aviso:
        return "WARNING";
    case CodigoSaude::Critico:
        return "CRITICAL";
    case CodigoSaude::Desconhecido:
        break;
    }
    return "UNKNOWN";
}

// Builds the line and the JSON from the same code and text, so they cannot disagree. The object
// comes by value: the keys added here do not reach the caller's copy. The two-argument arg
// replaces both marks in one pass, so a percent mark inside texto is left alone.
TLeituraSaude Monta(CodigoSaude codigo, const QString& texto, QJsonObject json) {
    TLeituraSaude l;
    l.Codigo = codigo;
    l.Linha = QStringLiteral("FRENTIX %1 - %2").arg(QLatin1String(NomeCodigo(codigo)), texto);
    json.insert(QStringLiteral("codigo"), static_cast<int>(codigo));
    json.insert(QStringLiteral("estado"), QLatin1String(NomeCodigo(codigo)));
    json.insert(QStringLiteral("texto"), l.Linha);
    l.Json = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return l;
}

} // namespace

QString CaminhoSaude() {
    return QDir(PastaExecutavel()).filePath(QLatin1String(NomeArquivoSaude));
}

bool GravaSaude(const TEstadoCaptura& estado, int pendentes, const QDateTime& agora) {
    return GravaSaude(CaminhoSaude(), estado, pendentes, agora);
}

namespace {
// Na pasta do programa (sticky) o arquivo de outro usuario do grupo nao pode
// ser trocado nem apagado, so regravado: o servico depois da janela, ou o
// contrario. Uma escrita so, completada com espacos ate o tamanho antigo, para
// quem le nunca ver o comeco de um com o fim do outro.
bool RegravaNoLugar(const QString& caminho, QByteArray dados) {
    // Without O_CREAT or O_TRUNC: it works only on an existing file, and the old content stays
    // whole until the write.
    const int fd = ::open(QFile::encodeName(caminho).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // If the old file has 300 bytes and the new data 280, 20 spaces are added. JSON allows blanks
    // at the end, so the reader still parses it.
    if (ok && dados.size() < st.st_size)
        dados.append(QByteArray(qsizetype(st.st_size - dados.size()), ' '));
    // A partial write counts as failure.
    ok = ok && ::pwrite(fd, dados.constData(), size_t(dados.size()), 0) == dados.size();
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
} // namespace

// True means the file is current, either written now or recent enough to leave alone. False means
// both ways of writing failed; the statics then keep their old values, so a failure is never
// remembered as a write.
bool GravaSaude(const QString& caminho, const TEstadoCaptura& estado, int pendentes, const QDateTime& agora) {
    QJsonObject o;
    o.insert(QStringLiteral("situacao"), Palavra(estado.Situacao()));
    o.insert(QStringLiteral("motivo"), estado.Motivos().join(QStringLiteral("; ")));
    o.insert(QStringLiteral("ultima_venda"), estado.UltimaVenda());
    o.insert(QStringLiteral("vendas_hoje"), estado.ContagemHoje());
    // Lets LeSaude drop the sales count when the file is from another day.
    o.insert(QStringLiteral("dia"), agora.date().toString(Qt::ISODate));
    o.insert(QStringLiteral("pendentes"), pendentes);
    o.insert(QStringLiteral("pid"), static_cast<qint64>(QCoreApplication::applicationPid()));
    // Duracao dos ticks do ultimo minuto inteiro (ms), para quem acompanha o posto por semanas.
    const TEstadoCaptura::TicksDoMinuto ticks = estado.Ticks();
    // With no ticks measured, the four tick keys are left out rather than written as zero.
    if (ticks.Ticks > 0) {
        o.insert(QStringLiteral("ticks_ultimo_minuto"), ticks.Ticks);
        // Rounds to three decimals: 1.23456 becomes 1235 after the multiplication and 1.235 after
        // the division.
        o.insert(QStringLiteral("tick_p50_ms"), std::round(ticks.P50Ms * 1000) / 1000);
        o.insert(QStringLiteral("tick_p99_ms"), std::round(ticks.P99Ms * 1000) / 1000);
        o.insert(QStringLiteral("tick_max_ms"), std::round(ticks.MaxMs * 1000) / 1000);
    }
    // Cada troca vai ao disco (fsync): sem mudanca, basta regravar de tempos
    // em tempos, bem antes de o monitoramento achar o arquivo velho.
    static QString UltimoCaminho;
    static QJsonObject UltimoConteudo;
    static QDateTime UltimaGravacao;
    // The same content written at 10:00:00 is skipped at 10:00:04 and written again at 10:00:05.
    // If the clock was set back, the last write lies in the future and the file is written at
    // once.
    if (caminho == UltimoCaminho && o == UltimoConteudo && UltimaGravacao.isValid() &&
        UltimaGravacao <= agora && UltimaGravacao.secsTo(agora) < IntervaloSaudeSegundos)
        return true;
    // Copied before the timestamp goes in. With gravado_em inside, two contents from different
    // seconds would never compare equal and the skip above would not work.
    const QJsonObject conteudo = o;
    // Com o fuso: quem le compara com o proprio relogio.
    o.insert(QStringLiteral("gravado_em"),
             agora.toOffsetFromUtc(agora.offsetFromUtc()).toString(Qt::ISODate));
    const QByteArray dados = QJsonDocument(o).toJson(QJsonDocument::Indented);
    QSaveFile arquivo(caminho);
    // Nunca o arquivo pela metade: sem o temporario, so a regravacao completada.
    arquivo.setDirectWriteFallback(false);
    bool gravou = arquivo.open(QIODevice::WriteOnly);
    if (gravou) {
        arquivo.write(dados);
        // commit replaces the target only if the earlier writes succeeded, so the result of write
        // need not be checked separately.
        gravou = arquivo.commit();
    }
    if (!gravou && !RegravaNoLugar(caminho, dados))
        return false;
    UltimoCaminho = caminho;
    UltimoConteudo = conteudo;
    UltimaGravacao = agora;
    return true;
}

// Reports every outcome through the returned code: a missing, unreadable or malformed file gives
// Desconhecido, with only the path added to the usual JSON keys.
TLeituraSaude LeSaude(const QString& caminho, const QDateTime& agora) {
    QJsonObject base;
    base.insert(QStringLiteral("arquivo"), caminho);
    QFile arquivo(caminho);
    if (!arquivo.exists())
        return Monta(CodigoSaude::Desconhecido,
                     QStringLiteral("sem o arquivo de situação %1: o Frentix nunca rodou aqui").arg(caminho),
                     base);
    if (!arquivo.open(QIODevice::ReadOnly))
        return Monta(
            CodigoSaude::Desconhecido,
            QStringLiteral("arquivo de situação %1 ilegível: %2").arg(caminho, arquivo.errorString()), base);
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(arquivo.readAll(), &erro);
    // After a failed parse this is an empty object, so the reads below give empty values and the
    // check that follows rejects them.
    const QJsonObject o = doc.object();
    const QDateTime gravado =
        QDateTime::fromString(o.value(QStringLiteral("gravado_em")).toString(), Qt::ISODate);
    const QString situacao = o.value(QStringLiteral("situacao")).toString();
    if (erro.error != QJsonParseError::NoError || !gravado.isValid() || situacao.isEmpty())
        return Monta(CodigoSaude::Desconhecido,
                     QStringLiteral("arquivo de situação %1 ilegível").arg(caminho), base);

    // Starts from the file's own object, so keys not handled here, such as pid and the tick times,
    // reach the output too.
    QJsonObject json = o;
    json.insert(QStringLiteral("arquivo"), caminho);
    const QString motivo = o.value(QStringLiteral("motivo")).toString();
    const int pendentes = o.value(QStringLiteral("pendentes")).toInt();
    // A contagem e do dia em que foi gravada.
    const int vendas = o.value(QStringLiteral("dia")).toString() == agora.date().toString(Qt::ISODate)
                           ? o.value(QStringLiteral("vendas_hoje")).toInt()
                           : 0;
    json.insert(QStringLiteral("vendas_hoje"), vendas);
    const qint64 idade = gravado.secsTo(agora);
    json.insert(QStringLiteral("idade_s"), idade);

    const QString ultima = o.value(QStringLiteral("ultima_venda")).toString();
    QString textoUltima = QStringLiteral("nenhuma venda");
    if (!ultima.isEmpty())
        textoUltima = QStringLiteral("última venda ") +
                      (ultima.startsWith(agora.date().toString(QStringLiteral("dd/MM/yyyy"))) ? ultima.mid(11)
                                                                                              : ultima);
    const QString vendasTexto =
        QStringLiteral(", %1, %2 hoje | vendas=%2 pendentes=%3").arg(textoUltima).arg(vendas).arg(pendentes);

    // Comes before the situation because a stopped program leaves its last word, perhaps Normal,
    // in the file. An age of 60 seconds still passes; 61 is critical.
    if (idade > LimiteSaudeSegundos)
        return Monta(CodigoSaude::Critico,
                     QStringLiteral("o Frentix não está rodando (situação de %1, há %2 s)")
                             .arg(gravado.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                             .arg(idade) +
                         vendasTexto,
                     json);
    if (situacao == QLatin1String("Normal"))
        return Monta(CodigoSaude::Ok, QStringLiteral("captura normal") + vendasTexto, json);
    if (situacao == QLatin1String("Problema"))
        return Monta(CodigoSaude::Aviso, QStringLiteral("problema: ") + motivo + vendasTexto, json);
    if (situacao == QLatin1String("Parada"))
        return Monta(CodigoSaude::Critico, QStringLiteral("captura parada: ") + motivo + vendasTexto, json);
    // Reached when the file holds a word that Palavra does not write. It is shown as found,
    // without the sales figures.
    return Monta(CodigoSaude::Desconhecido,
                 QStringLiteral("situação desconhecida no arquivo: %1").arg(situacao), json);
}
