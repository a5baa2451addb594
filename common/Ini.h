#pragma once
// Leitor de INI com as regras do Windows: secoes e chaves sem diferenca de
// caixa, valores aparados, chave ausente da o padrao.
#include <QString>
#include <QStringList>
#include <QList>
#include <QPair>

class TIniFile {
public:
    TIniFile() = default;
    // Le o arquivo inteiro; levanta EFrentix se existir e nao puder ser lido.
    explicit TIniFile(const QString& caminho);
    static TIniFile DoTexto(const QString& conteudo);

    QString LeTexto(const QString& secao, const QString& chave, const QString& padrao = QString()) const;
    bool TemSecao(const QString& secao) const;
    // Linhas NOME=VALOR da secao, na ordem do arquivo.
    QStringList LeSecao(const QString& secao) const;

private:
    void Interpreta(const QString& conteudo);
    struct Secao {
        QString Nome;
        QList<QPair<QString, QString>> Valores;
    };
    QList<Secao> Secoes;
};
