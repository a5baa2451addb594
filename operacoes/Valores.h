#pragma once
// O que entra e sai das operacoes do operador, so valores: quem mostra monta
// e le sem ver banco nem concentrador.
#include <QByteArray>
#include <QList>
#include <QString>

// Uma caixa para a janela, na ordem: informacao ou relatorio geral de erros.
struct TCaixaOperacao {
    enum class Tipo { Informacao, Relatorio };
    Tipo Forma = Tipo::Informacao;
    QString Texto;
    QString Titulo; // vazio: o da aplicacao
    bool operator==(const TCaixaOperacao&) const = default;
};

struct TResultadoPasse {
    QList<TCaixaOperacao> Caixas;
    // Fim pedido no meio: as linhas que faltavam nao foram; ninguem ve as caixas.
    bool Interrompido = false;
};

struct TBicoPreco {
    QString CodBico;
    QString Descricao;
    QString Preco; // "0.000"
    QString CodConcentrador;
    bool operator==(const TBicoPreco&) const = default;
};

struct TLinhaPreco {
    QString CodBico;
    QString CodConcentrador; // decimal, como na grade
    double Preco = 0;
};

struct TBicoBloqueio {
    QString CodBico;
    QString Descricao;
    QString CodConcentrador;
    bool operator==(const TBicoBloqueio&) const = default;
};

struct TComandoBloqueio {
    QByteArray Codigo; // como na grade
    bool Bloqueia = false;
};

struct TBicoEncerrante {
    QString CodBico;
    QString Descricao;
    QString CodConcentrador;
    double Inicial = 0; // vazio conta como zero
};

struct TLinhaEncerrante {
    QString CodBico;
    double Inicial = 0;
    double Final = 0;
    double Saida = 0;
};
struct TResultadoEncerrantes : TResultadoPasse {
    // O turno sob o qual as linhas foram gravadas (vazio sem turno aberto).
    QString Controle;
    // Gravou, ou o commit falhou: a janela fecha depois das caixas.
    bool Fecha = false;
};

// Codigo decimal do bico no concentrador para o hexadecimal da biblioteca.
QByteArray CodigoHexadecimal(const QString& codigoDecimal);
