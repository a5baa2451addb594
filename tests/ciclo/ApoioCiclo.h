#pragma once
// Apoio dos testes do ciclo de leitura: posto de teste com o banco de
// demonstracao, partida real do nucleo (caminho.ini, driver, timer) e uma
// segunda conexao do mesmo processo para conferir o banco.
#include "tests/suporte/MotorTeste.h"
#include "capture/Log.h"
#include "common/Banco.h"
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Mensagem.h"
#include "common/Regional.h"
#include "common/Relogio.h"
#include "tests/suporte/PostoTeste.h"

#include "tests/suporte/LeitorBanco.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace ApoioCiclo {

// Conexao avulsa ao banco do posto; aqui NULL aparece como "<nulo>".
class Leitor : public LeitorBanco {
public:
    using LeitorBanco::LeitorBanco;
    QString Texto(const QString& sql) { return TextoOuNulo(sql); }
};

// Espera rodando o laco de eventos ate a condicao valer ou o prazo acabar.
inline bool Espera(const std::function<bool()>& condicao, int prazoMs) {
    QDeadlineTimer prazo(prazoMs);
    while (!condicao()) {
        if (prazo.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Linha do log de erros: "dd/mm/yy hh:nn:ss " + mensagem.
inline QString MensagemDaLinhaDeErro(const QString& linha) {
    static const QRegularExpression prefixo(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    const auto m = prefixo.match(linha);
    return m.hasMatch() ? linha.mid(m.capturedLength()) : QStringLiteral("<sem data e hora> ") + linha;
}

const QString TextoAnimacao = QStringLiteral(" Procurando Abastecimentos");

class Ciclo : public ::testing::Test {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        Regional::DefineSeparadorDecimal(QLatin1Char('.'));
        Posto = std::make_unique<PostoTeste>();
        Posto->EscreveCaminhoIni();
    }
    void TearDown() override {
        Leit.reset();
        Nucleo.reset();
        Posto.reset();
        Mensagem::DefineExibidor({});
    }
    // Comandos no banco antes da partida (ParaPosto e lido nela).
    void Prepara(const QStringList& comandos) {
        Leitor l(Posto->Banco);
        for (const QString& c : comandos)
            l.Executa(c);
    }
    // Partida real do nucleo: caminho.ini, ParaPosto, driver, porta e timer.
    TMotorTeste& Liga(bool usaFid = false) {
        Posto->EscreveOpcoes(usaFid ? "S" : "N");
        Nucleo = std::make_unique<TMotorTeste>();
        if (!Nucleo->Inicializa())
            ADD_FAILURE() << "partida falhou: " << Nucleo->ErroPartida.toStdString();
        return *Nucleo;
    }
    // Um tick como o slot do timer o roda: erro que escapa vai ao relatorio geral.
    void Tick() {
        try {
            Nucleo->LeConcentradorTimer();
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
    }
    Leitor& Banco() {
        if (!Leit)
            Leit = std::make_unique<Leitor>(Posto->Banco);
        return *Leit;
    }
    int Abastecimentos() { return Banco().Inteiro("Select Count(*) From MvAbast"); }
    QString StatusDe(const QString& codigo) {
        return Banco().Texto(
            QString("Select StatusBico From Bombas Where CodConcentrador = '%1'").arg(codigo));
    }
    QStringList LogErros() const { return Posto->LinhasDoArquivo("LogErroConcentrador"); }
    QStringList LogDoDia() const {
        return Posto->LinhasDoArquivo(TLogOperacao::NomeArquivoDoDia(Relogio::Hoje()));
    }
    // Quantas vezes a biblioteca simulada recebeu a chamada (estado gravado por ela).
    int Chamadas(const QString& entrada) const {
        return TIniFile(Posto->Caminho("duravantec-estado.ini")).LeTexto("chamadas", entrada, "0").toInt();
    }
    int NaFila() const { return Posto->EstadoSimulador("fila").toInt(); }
    void Abastece(const QString& bico, const QString& litros, const QString& fid = QString()) {
        QStringList a{"abastece", bico, litros};
        if (!fid.isEmpty())
            a << "--fid" << fid;
        Posto->Sim(a);
    }

    std::unique_ptr<PostoTeste> Posto;
    std::unique_ptr<TMotorTeste> Nucleo;
    std::unique_ptr<Leitor> Leit;
};

} // namespace ApoioCiclo
