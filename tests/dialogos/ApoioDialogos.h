#pragma once
// Apoio dos testes dos dialogos: posto completo (banco real, simulador real),
// digitacao com eventos de teclado reais e leitura das caixas de mensagem.
#include "capture/Hospedeiro.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Regional.h"
#include "tests/suporte/LeitorBanco.h"
#include "tests/suporte/PostoTeste.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

// Textos legiveis nas falhas do GoogleTest.
inline void PrintTo(const QString& texto, std::ostream* os) {
    *os << '"' << texto.toStdString() << '"';
}

namespace ApoioDialogos {

// Digita o texto tecla a tecla no controle que tem o foco (o primeiro
// caractere pode abrir o editor da celula, que recebe os seguintes).
inline void Digita(const QString& texto) {
    for (QChar c : texto)
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
}

inline void Tecla(Qt::Key tecla, Qt::KeyboardModifiers mod = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), tecla, mod);
}

// Um valor lido por uma conexao do teste (ve o que ja foi confirmado).
inline QString Valor(const PostoTeste& posto, const QString& select) {
    LeitorBanco l(posto.Banco);
    TConsulta& q = l.Abre(select);
    return q.Eof() ? QStringLiteral("<nenhum>") : q.FieldByName(q.NomesDosCampos().value(0)).AsString();
}

inline void Executa(const PostoTeste& posto, const QString& sql) {
    LeitorBanco(posto.Banco).Executa(sql);
}

inline QStringList Textos() {
    QStringList r;
    for (const PedidoMsg& p : Mensagem::Historico())
        r << p.Texto;
    return r;
}

// Valor do estado do simulador ("bico 004" preco, "chamadas" RefAltPreco...).
inline QString Sim(const PostoTeste& posto, const QString& secao, const QString& chave) {
    return posto.Sim({QStringLiteral("valor"), secao, chave}).trimmed();
}

} // namespace ApoioDialogos
