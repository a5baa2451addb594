#pragma once
// Apoio dos testes do concentrador simulado: cenario e estado numa pasta
// temporaria (nunca o estado da demonstracao) e a ferramenta duravantec-sim
// rodando em outro processo.
#include "tests/suporte/BancoTeste.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <stdexcept>

// Cenario pequeno dos testes: demonstracao desligada, porta 1. O bico 003 nao
// tem posicao de status (so serve a leitura de encerrante).
inline QByteArray CenarioTeste(const QByteArray& concentradorExtra = QByteArray(),
                               const QByteArray& secoesExtras = QByteArray()) {
    return "[concentrador]\n"
           "porta=1\n"
           "demo=N\n"
           "proximo_numero=1\n" +
           concentradorExtra +
           "\n[bico 003]\npreco=4.5\nencerrante=12345.678\n"
           "[bico 004]\npreco=5.799\nencerrante=10000\n"
           "[bico 005]\npreco=5.799\nencerrante=15000\n"
           "[bico 068]\npreco=5.999\nencerrante=20000\n" +
           secoesExtras;
}

class TSimuladorTeste {
public:
    explicit TSimuladorTeste(const QByteArray& cenario = CenarioTeste()) {
        if (!Pasta.isValid())
            throw std::runtime_error("pasta temporaria nao criada");
        QFile arquivo(Cenario());
        if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(cenario) != cenario.size())
            throw std::runtime_error("cenario nao gravado");
        arquivo.close();
        // A biblioteca carregada neste processo e a ferramenta leem estas variaveis.
        qputenv("DURAVANTEC_CENARIO", QFile::encodeName(Cenario()));
        qputenv("DURAVANTEC_ESTADO", QFile::encodeName(Estado()));
    }

    QString Cenario() const { return Pasta.filePath(QStringLiteral("cenario.ini")); }
    QString Estado() const { return Pasta.filePath(QStringLiteral("estado.ini")); }

    static QString Biblioteca() { return BancoTeste::Bin(QStringLiteral("libduravantec.so")); }
    static QString Ferramenta() { return BancoTeste::Bin(QStringLiteral("duravantec-sim")); }

    // Roda a ferramenta; levanta quando o codigo de saida nao e o esperado.
    QString Roda(const QStringList& argumentos, int saidaEsperada = 0) const {
        QProcess p;
        p.start(Ferramenta(), argumentos);
        if (!p.waitForStarted(30000) || !p.waitForFinished(60000))
            throw std::runtime_error("duravantec-sim nao terminou");
        const QString saida = QString::fromUtf8(p.readAllStandardOutput());
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != saidaEsperada)
            throw std::runtime_error(QStringLiteral("duravantec-sim %1 saiu com %2: %3 %4")
                                         .arg(argumentos.join(' '))
                                         .arg(p.exitCode())
                                         .arg(saida, QString::fromUtf8(p.readAllStandardError()))
                                         .toStdString());
        return saida;
    }

    // Um valor do arquivo de estado, lido por outro processo.
    QString Valor(const QString& secao, const QString& chave) const {
        return Roda({QStringLiteral("valor"), secao, chave}).trimmed();
    }

    QTemporaryDir Pasta;
};
