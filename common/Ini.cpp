#include "common/Ini.h"
#include "common/Erro.h"

#include <QFile>
#include <QRegularExpression>

TIniFile::TIniFile(const QString& caminho) {
    QFile f(caminho);
    if (!f.exists())
        return; // como no Windows: arquivo ausente so da os padroes
    if (!f.open(QIODevice::ReadOnly))
        throw EFrentix(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(caminho, f.errorString()));
    // Arquivos de configuracao vem do Windows: Latin-1/1252.
    const QByteArray bytes = f.readAll();
    QString texto = QString::fromUtf8(bytes);
    if (texto.contains(QChar::ReplacementCharacter))
        texto = QString::fromLatin1(bytes);
    Interpreta(texto);
}

TIniFile TIniFile::DoTexto(const QString& conteudo) {
    TIniFile ini;
    ini.Interpreta(conteudo);
    return ini;
}

void TIniFile::Interpreta(const QString& conteudo) {
    Secao* atual = nullptr;
    const QStringList linhas = conteudo.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString& bruta : linhas) {
        const QString linha = bruta.trimmed();
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';')))
            continue;
        if (linha.startsWith(QLatin1Char('[')) && linha.contains(QLatin1Char(']'))) {
            const QString nome = linha.mid(1, linha.indexOf(QLatin1Char(']')) - 1).trimmed();
            atual = nullptr;
            for (Secao& s : Secoes)
                if (s.Nome.compare(nome, Qt::CaseInsensitive) == 0)
                    atual = &s;
            if (!atual) {
                Secoes.append(Secao{nome, {}});
                atual = &Secoes.last();
            }
            continue;
        }
        if (!atual)
            continue;
        const int igual = linha.indexOf(QLatin1Char('='));
        if (igual < 0)
            continue;
        atual->Valores.append({linha.left(igual).trimmed(), linha.mid(igual + 1).trimmed()});
    }
}

QString TIniFile::LeTexto(const QString& secao, const QString& chave, const QString& padrao) const {
    for (const Secao& s : Secoes) {
        if (s.Nome.compare(secao, Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& v : s.Valores)
            if (v.first.compare(chave, Qt::CaseInsensitive) == 0)
                return v.second;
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
