#pragma once
// Apoio dos testes do gateway: banco novo por caso com uma tabela de tipos.
#include "common/Banco.h"

#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <ostream>

// Texto legivel de um valor (tipo e conteudo) para as mensagens dos testes.
QString Descreve(const QVariant& v);
void PrintTo(const QVariant& v, std::ostream* os);
void PrintTo(const QString& s, std::ostream* os);

// Tabela com uma coluna de cada tipo que o banco do posto usa (dialeto 1).
extern const char* const SqlTabelaTipos;

// Conexao embarcada ao arquivo, com as credenciais dos testes.
void ConectaArquivo(TConexao& cn, const QString& banco, const QString& usuario = QStringLiteral("SYSDBA"),
                    const QString& senha = QStringLiteral("masterkey"));

// Valor de um SELECT de uma linha e uma coluna pela propria conexao.
QVariant ValorPor(TConexao& cn, const QString& select);

// Confere tipo e conteudo de um valor lido.
::testing::AssertionResult MesmoValor(const QVariant& obtido, const QVariant& esperado);

class BancoFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // Banco de demonstracao com a tabela TIPOS, conectado em Cn (embarcado).
    QTemporaryDir Pasta;
    QString Arquivo;
    TConexao Cn;
};
