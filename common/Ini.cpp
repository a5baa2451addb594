/*
 * Turns INI text into a list of sections, each holding its key and value pairs in file order, and
 * answers lookups by scanning that list without regard to case. The constructor decodes a file's
 * bytes and DoTexto takes text already decoded; both end in Interpreta, so the same parsing rules
 * hold for either. Values are stored trimmed but with their quotes: LeTexto removes them on the
 * way out, LeSecao hands them back as written.
 */
#include "common/Ini.h"
#include "common/Erro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// Windows-1252 sem depender do conversor do sistema: 0x80..0x9F nao sao os
// controles do Latin-1 (0x80 e o euro).
QString DeWindows1252(const QByteArray& bytes) {
    static const char16_t Faixa80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString r;
    r.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would miss the range test
        // below, so the comparison is made on the unsigned value.
        const auto b = static_cast<unsigned char>(c);
        r.append(b >= 0x80 && b <= 0x9F ? QChar(Faixa80[b - 0x80]) : QChar(b));
    }
    return r;
}

// Aspas em volta do valor saem, como no GetPrivateProfileString.
QString SemAspas(const QString& valor) {
    // The size test keeps a lone quote from counting as both ends of a pair. One matching pair is
    // removed, so quotes nested inside it stay.
    if (valor.size() >= 2 && (valor.front() == QLatin1Char('"') || valor.front() == QLatin1Char('\'')) &&
        valor.back() == valor.front())
        return valor.mid(1, valor.size() - 2);
    return valor;
}
} // namespace

TIniFile::TIniFile(const QString& caminho, SeIlegivel seIlegivel) {
    QFile f(caminho);
    if (!f.exists())
        return; // como no Windows: arquivo ausente so da os padroes
    if (!f.open(QIODevice::ReadOnly)) {
        if (seIlegivel == SeIlegivel::Padroes)
            return;
        throw EFrentix(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(caminho, f.errorString()));
    }
    // Arquivos de configuracao vem do Windows (1252); um editado aqui em
    // UTF-8 tambem vale.
    const QByteArray bytes = f.readAll();
    // fromUtf8 puts the replacement character where the bytes are not valid UTF-8, and that is the
    // signal to decode again as 1252. Plain ASCII reads the same both ways.
    QString texto = QString::fromUtf8(bytes);
    if (texto.contains(QChar::ReplacementCharacter))
        texto = DeWindows1252(bytes);
    Interpreta(texto);
}

QString ArquivoEmQualquerCaixa(const QString& pasta, const QString& nome) {
    const QDir dir(pasta);
    if (QFileInfo::exists(dir.filePath(nome)))
        return dir.filePath(nome);
    // Hidden and system files are listed too, so a file with those attributes is still found. With
    // several spellings present, the first in the listing wins.
    for (const QString& achado : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (achado.compare(nome, Qt::CaseInsensitive) == 0)
            return dir.filePath(achado);
    return dir.filePath(nome);
}

TIniFile TIniFile::DoTexto(const QString& conteudo) {
    TIniFile ini;
    ini.Interpreta(conteudo);
    return ini;
}

void TIniFile::Interpreta(const QString& conteudo) {
    Secao* atual = nullptr;
    // CRLF comes first in the alternation, so a Windows line end splits once rather than leaving
    // an empty line between its two characters.
    const QStringList linhas = conteudo.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString& bruta : linhas) {
        const QString linha = bruta.trimmed();
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';')))
            continue;
        // Text after the bracket is ignored: "[A] x" opens section A. Without a closing bracket
        // the line is treated as a possible key.
        if (linha.startsWith(QLatin1Char('[')) && linha.contains(QLatin1Char(']'))) {
            const QString nome = linha.mid(1, linha.indexOf(QLatin1Char(']')) - 1).trimmed();
            atual = nullptr;
            // A header that repeats an earlier name, in any case, reopens that section, so names
            // in Secoes stay unique.
            for (Secao& s : Secoes)
                if (s.Nome.compare(nome, Qt::CaseInsensitive) == 0)
                    atual = &s;
            if (!atual) {
                Secoes.append(Secao{nome, {}});
                // append may move the sections in memory, so the pointer is taken again after it.
                atual = &Secoes.last();
            }
            continue;
        }
        // Keys before the first header belong to no section and are dropped.
        if (!atual)
            continue;
        const int igual = linha.indexOf(QLatin1Char('='));
        if (igual < 0)
            continue;
        // The first equals sign splits: "A=b=c" gives key A and value "b=c". Repeated keys are all
        // kept; LeTexto answers with the first.
        atual->Valores.append({linha.left(igual).trimmed(), linha.mid(igual + 1).trimmed()});
    }
}

QString TIniFile::LeTexto(const QString& secao, const QString& chave, const QString& padrao) const {
    for (const Secao& s : Secoes) {
        if (s.Nome.compare(secao, Qt::CaseInsensitive) != 0)
            continue;
        // A key present with an empty value returns that empty text, not the default.
        for (const auto& v : s.Valores)
            if (v.first.compare(chave, Qt::CaseInsensitive) == 0)
                return SemAspas(v.second);
    }
    return padrao;
}

bool TIniFile::TemSecao(const QString& secao) const {
    for (const Secao& s : Secoes)
        if (s.Nome.compare(secao, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList TIniFile::LeSecao(const QString& secao) const {
    QStringList r;
    for (const Secao& s : Secoes)
        if (s.Nome.compare(secao, Qt::CaseInsensitive) == 0)
            for (const auto& v : s.Valores)
                r << v.first + QLatin1Char('=') + v.second;
    return r;
}
