#pragma once
// Leitor de INI com as regras do Windows: secoes e chaves sem diferenca de
// caixa, valores aparados, chave ausente da o padrao.
#include <QString>
#include <QStringList>
#include <QList>
#include <QPair>

class TIniFile {
public:
    // Arquivo que existe e nao pode ser lido: erro (leitura inteira para a
    // memoria) ou so os padroes (as funcoes de INI do Windows).
    enum class SeIlegivel { Levanta, Padroes };

    TIniFile() = default;
    // Le o arquivo inteiro; bytes em UTF-8 valido ou, senao, Windows-1252.
    explicit TIniFile(const QString& caminho, SeIlegivel seIlegivel = SeIlegivel::Levanta);
    static TIniFile DoTexto(const QString& conteudo);

    // Valor aparado; entre aspas (duplas ou simples) sai sem elas.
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

// O arquivo da pasta com o nome em qualquer caixa (o exato primeiro); sem
// nenhum, o caminho com o nome pedido.
QString ArquivoEmQualquerCaixa(const QString& pasta, const QString& nome);
