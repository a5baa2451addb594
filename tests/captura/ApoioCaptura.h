#pragma once
// Apoio dos testes de captura: posto de teste, nucleo ligado ao banco real,
// registros montados campo a campo e uma segunda conexao para conferir o banco.
#include "tests/suporte/MotorTeste.h"
#include "capture/Log.h"
#include "common/Banco.h"
#include "common/Mensagem.h"
#include "common/Regional.h"
#include "common/Relogio.h"
#include "tests/suporte/LeitorBanco.h"
#include "tests/suporte/PostoTeste.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace ApoioCaptura {

template <std::size_t N> void PoeTexto(TextoCurto<N>& campo, const QByteArray& texto) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(texto.size()), N);
    campo.Tamanho = static_cast<std::uint8_t>(n);
    std::memset(campo.Caracteres, 0, N);
    std::memcpy(campo.Caracteres, texto.constData(), n);
}

// Um abastecimento como o concentrador o entrega.
struct Abast {
    QByteArray Canal = "04";
    QByteArray Data = "09/12/2024";
    QByteArray Hora = "14:05:33";
    double Litros = 12.345;
    double Preco = 5.499;
    double Valor = 67.89;
    int Numero = 234;
    double Encerrante = 10012.345;
    QByteArray Fid = "0000000000000000";
    int Valido = 1;
};

template <typename R> void Preenche(R& r, const Abast& a) {
    std::memset(&r, 0xAB, sizeof r); // bytes nao lidos com lixo de proposito
    r.Valido = static_cast<std::uint8_t>(a.Valido);
    r.Dinheiro = std::llround(a.Valor * 10000.0);
    r.Litros = a.Litros;
    r.PrecoLitro = std::llround(a.Preco * 10000.0);
    PoeTexto(r.Canal, a.Canal);
    PoeTexto(r.DataAbast, a.Data);
    PoeTexto(r.HoraAbast, a.Hora);
    r.NumeroAbast = a.Numero;
    r.EncerranteAbast = a.Encerrante;
}

inline FuelingRecord Registro(const Abast& a) {
    FuelingRecord r;
    Preenche(r, a);
    return r;
}

inline FuelingRecordFid RegistroFid(const Abast& a) {
    FuelingRecordFid r;
    Preenche(r, a);
    PoeTexto(r.CodigoFid, a.Fid);
    return r;
}

using Leitor = LeitorBanco;

// Caso base: posto de demonstracao, relogio parado em 09/12/2024 14:05:33,
// ponto decimal, sem caixas pendentes.
class Captura : public ::testing::Test {
protected:
    void SetUp() override {
        Mensagem::Reinicia();
        Regional::DefineSeparadorDecimal(QLatin1Char('.'));
        Relogio::Fixa(QDateTime(QDate(2024, 12, 9), QTime(14, 5, 33)));
        Posto = std::make_unique<PostoTeste>();
    }
    void TearDown() override {
        Nucleo.reset();
        Leit.reset();
        Posto.reset();
        Relogio::Real();
    }
    // Mudancas no banco antes de ligar o nucleo (ParaPosto e lido na ligacao).
    void Prepara(const QStringList& comandos) {
        Leitor l(Posto->Banco);
        for (const QString& c : comandos)
            l.Executa(c);
    }
    TMotorTeste& Liga(bool usaFid = false) {
        Nucleo = std::make_unique<TMotorTeste>();
        Nucleo->Conecta(Posto->Banco);
        Nucleo->UsaFid = usaFid;
        return *Nucleo;
    }
    Leitor& Banco() {
        if (!Leit)
            Leit = std::make_unique<Leitor>(Posto->Banco);
        return *Leit;
    }
    int Abastecimentos() { return Banco().Inteiro("Select Count(*) From MvAbast"); }
    QStringList LogDoDia(const QDate& dia = QDate(2024, 12, 9)) {
        return Posto->LinhasDoArquivo(TLogOperacao::NomeArquivoDoDia(dia));
    }
    QStringList LogErros() { return Posto->LinhasDoArquivo("LogErroConcentrador"); }

    std::unique_ptr<PostoTeste> Posto;
    std::unique_ptr<TMotorTeste> Nucleo;
    std::unique_ptr<Leitor> Leit;
};

} // namespace ApoioCaptura
