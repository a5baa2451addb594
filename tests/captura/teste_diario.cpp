// Diario da captura: queda em cada passo e nova partida, pendente contra
// rejeitado, identidade da venda, registros ruins e diario sem escrita.
#include "tests/captura/ApoioCaptura.h"
#include "common/Erro.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <unistd.h>

using namespace ApoioCaptura;

namespace {

// Uma queda do processo no meio do caminho: nao e std::exception, nada do
// programa a trata.
struct Queda {};

class Diario : public Captura {
protected:
    // Nova partida no mesmo posto: outro nucleo, mesmo banco, mesma pasta.
    TComunicador& Reinicia(bool usaFid = false) {
        Nucleo.reset();
        TComunicador& n = Liga(usaFid);
        n.Captura.RetomaDiario();
        return n;
    }
    QStringList LinhasDoDiario() {
        return Posto->LinhasDoArquivo(TDiario::NomeArquivo()).join("\n").split('\n', Qt::SkipEmptyParts);
    }
    QStringList Rejeitados() { return Posto->LinhasDoArquivo(TCaptura::NomeArquivoRejeitados()); }
    int ErrosCom(const QString& trecho) {
        int n = 0;
        for (const QString& l : LogErros())
            n += l.contains(trecho) ? 1 : 0;
        return n;
    }
};

// --------------------------------------------------------------- quedas

struct CasoQueda {
    const char* Nome;
    const char* Passo;
    int LinhasDoLogDoDia; // a linha do dia so sai depois do fim da entrada
};

void PrintTo(const CasoQueda& c, std::ostream* os) {
    *os << c.Nome;
}

class QuedaEmCadaPasso : public Diario, public ::testing::WithParamInterface<CasoQueda> {};

TEST_P(QuedaEmCadaPasso, NovaPartidaDeixaUmaLinha) {
    const CasoQueda& c = GetParam();
    TComunicador& n = Liga();
    n.Captura.Passo = [&](const char* passo) {
        if (QString::fromLatin1(passo) == QLatin1String(c.Passo))
            throw Queda{};
    };
    Abast a;
    EXPECT_THROW(n.ProcessaAbastecimento(Registro(a)), Queda);

    TComunicador& depois = Reinicia();
    EXPECT_FALSE(depois.Captura.TemPendente());
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(Banco().Inteiro("Select Count(*) From MvAbast Where Id = 234 And EncerranteFinal = 10012.345"),
              1);
    EXPECT_EQ(LogDoDia().size(), c.LinhasDoLogDoDia);
    // Nada a refazer numa terceira partida.
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Casos, QuedaEmCadaPasso,
                         ::testing::Values(CasoQueda{"DepoisDoDiario", "diario", 1},
                                           CasoQueda{"AntesDoCommit", "antes do commit", 1},
                                           // Gravada sem a marca no diario: a identidade segura a
                                           // duplicidade; a linha do dia dessa venda se perde com a queda.
                                           CasoQueda{"DepoisDoCommit", "depois do commit", 0},
                                           CasoQueda{"DepoisDoFim", "depois do fim", 0}),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(Diario, RefeitaDepoisDoCommitDeixaUmaLinhaDeErro) {
    TComunicador& n = Liga();
    n.Captura.Passo = [](const char* passo) {
        if (QString::fromLatin1(passo) == QLatin1String("depois do commit"))
            throw Queda{};
    };
    EXPECT_THROW(n.ProcessaAbastecimento(Registro(Abast{})), Queda);
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(ErrosCom("entrada(s) sem fim"), 1);
    EXPECT_EQ(ErrosCom("Abastecimento já gravado, entregue de novo"), 1);
}

TEST_F(Diario, FormatoDasLinhas) {
    TComunicador& n = Liga();
    Abast a;
    n.ProcessaAbastecimento(Registro(a));
    a.Numero = 235;
    a.Litros = 0.001; // zero a duas casas: descartado
    n.ProcessaAbastecimento(Registro(a));
    const QStringList linhas = LinhasDoDiario();
    ASSERT_EQ(linhas.size(), 4);
    const QStringList entrada = linhas[0].split(';');
    ASSERT_GE(entrada.size(), 6);
    EXPECT_EQ(entrada[0], "1");
    EXPECT_EQ(entrada[1], "ENTRADA");
    EXPECT_EQ(entrada[2], "09/12/2024 14:05:33");
    EXPECT_EQ(entrada[3], "P");
    const FuelingRecord r = Registro(Abast{});
    EXPECT_EQ(entrada[4], QByteArray(reinterpret_cast<const char*>(&r), sizeof r).toHex());
    EXPECT_TRUE(entrada[5].contains("canal=04 data=09/12/2024 hora=14:05:33 numero=234 litros=12.345"));
    EXPECT_TRUE(linhas[1].startsWith("1;GRAVADO;09/12/2024 14:05:33;sequencia=1 hora=14:05:33 bico=01"));
    EXPECT_TRUE(linhas[2].startsWith("2;ENTRADA;"));
    EXPECT_EQ(linhas[3], "2;DESCARTADO;09/12/2024 14:05:33;litros zero");
}

TEST_F(Diario, CompactaQuandoNadaFicaAberto) {
    TComunicador& n = Liga();
    Abast a;
    a.Litros = 0.001; // descartados: so o diario cresce
    const QString caminho = Posto->Caminho(TDiario::NomeArquivo());
    qint64 maior = 0;
    bool encolheu = false;
    for (int i = 0; i < 5000 && !encolheu; ++i) {
        a.Numero = i % 10000;
        n.ProcessaAbastecimento(Registro(a));
        const qint64 tamanho = QFileInfo(caminho).size();
        encolheu = tamanho < maior;
        maior = std::max(maior, tamanho);
    }
    EXPECT_TRUE(encolheu);
    EXPECT_LE(maior, TDiario::LimiteCompactacao + 1024);
    n.ProcessaAbastecimento(Registro(a));
    // Numeracao continua depois da compactacao.
    const QStringList linhas = LinhasDoDiario();
    ASSERT_FALSE(linhas.isEmpty());
    EXPECT_GT(linhas.first().section(';', 0, 0).toInt(), 1);
}

TEST_F(Diario, LinhaCortadaPorQuedaEIgnorada) {
    {
        QFile f(Posto->Caminho(TDiario::NomeArquivo()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1;ENTRADA;09/12/2024 14:05:33;P;00ab"); // sem fim de linha
    }
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 0);
    TComunicador& n = *Nucleo;
    n.ProcessaAbastecimento(Registro(Abast{}));
    EXPECT_EQ(Abastecimentos(), 1);
}

// ------------------------------------------------- pendente contra rejeitado

struct CasoErroBanco {
    const char* Nome;
    QStringList Prepara; // antes de ligar o nucleo
    bool Pendente;
    bool TravaNaRetaguarda; // outra conexao segura a linha do ParaPosto
};

void PrintTo(const CasoErroBanco& c, std::ostream* os) {
    *os << c.Nome;
}

class ErroDoBancoNaGravacao : public Diario, public ::testing::WithParamInterface<CasoErroBanco> {};

TEST_P(ErroDoBancoNaGravacao, PendenteEsperaRejeitadoTermina) {
    const CasoErroBanco& c = GetParam();
    Prepara(c.Prepara);
    DefineEsperaTrava(1);
    TComunicador& n = Liga();
    std::unique_ptr<LeitorBanco> retaguarda;
    if (c.TravaNaRetaguarda) {
        retaguarda = std::make_unique<LeitorBanco>(Posto->Banco);
        IniciaTransacao(retaguarda->Cn);
        retaguarda->Executa("Update ParaPosto Set SequenciaAbast = SequenciaAbast");
    }
    Abast a;
    a.Numero = 9999; // avanca a sequencia: passa pela linha travada
    n.ProcessaAbastecimento(Registro(a));
    EXPECT_FALSE(n.CnKalvane.EmTransacao());
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_EQ(n.Captura.TemPendente(), c.Pendente);
    EXPECT_EQ(Rejeitados().size(), c.Pendente ? 0 : 2); // cabecalho e a venda
    EXPECT_TRUE(LogDoDia().isEmpty());
    ASSERT_EQ(Mensagem::Historico().size(), 1); // uma caixa, com a falha
    EXPECT_EQ(ErrosCom(c.Pendente ? "Abastecimento pendente" : "Erro ao tentar gravar o abastecimento:"), 1);

    // A trava some: a pendente grava no proximo tick; a rejeitada nao volta.
    if (retaguarda)
        DesfazTransacao(retaguarda->Cn);
    PostoTeste& p = *Posto;
    p.EscreveCenario(QString());
    p.IniciaDriver(n);
    n.Captura.LeProximo(*n.Concentrador);
    n.Captura.LeProximo(*n.Concentrador);
    EXPECT_EQ(Abastecimentos(), c.Pendente ? 1 : 0);
    EXPECT_FALSE(n.Captura.TemPendente());
    EXPECT_EQ(LogDoDia().size(), c.Pendente ? 1 : 0);
    EXPECT_EQ(Mensagem::Historico().size(), 1); // a pendente nao abre caixa por tick
    DefineEsperaTrava(5);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ErroDoBancoNaGravacao,
    ::testing::Values(
        CasoErroBanco{
            "Restricao", {"ALTER TABLE MvAbast ADD CONSTRAINT CK_LITROS CHECK (Litragem < 5)"}, false, false},
        CasoErroBanco{"ExcecaoDeTrigger",
                      {"CREATE EXCEPTION E_VENDA 'venda recusada'",
                       "CREATE TRIGGER TR_VENDA FOR MVABAST BEFORE INSERT AS BEGIN EXCEPTION E_VENDA; END"},
                      false,
                      false},
        CasoErroBanco{"Conversao",
                      {"CREATE TRIGGER TR_CONV FOR MVABAST BEFORE INSERT AS DECLARE I INTEGER; BEGIN "
                       "I = CAST('x' || NEW.CodBico AS INTEGER); END"},
                      false,
                      false},
        CasoErroBanco{"TravaDaRetaguarda", {}, true, true}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(Diario, ConexaoDerrubadaFicaPendente) {
    TComunicador& n = Liga();
    // Derruba a conexao do nucleo por fora, como um servidor reiniciado.
    const int id = [&] {
        TConsulta q(&n.CnKalvane);
        q.DefineSQL("Select Current_Connection From rdb$database");
        q.Abre();
        return q.FieldByName("Current_Connection").AsInteger();
    }();
    Banco().Executa(QStringLiteral("Delete From mon$attachments Where mon$attachment_id = %1").arg(id));
    n.ProcessaAbastecimento(Registro(Abast{}));
    EXPECT_TRUE(n.Captura.TemPendente());
    EXPECT_EQ(ErrosCom("Abastecimento pendente"), 1);
    EXPECT_TRUE(Rejeitados().isEmpty());
    // De volta (a partida refeita reconecta): grava uma vez.
    Reinicia();
    EXPECT_EQ(Abastecimentos(), 1);
}

// ------------------------------------------------------------- identidade

struct CasoVariante {
    const char* Nome;
    bool Fid;
};

void PrintTo(const CasoVariante& c, std::ostream* os) {
    *os << c.Nome;
}

class Reentrega : public Diario, public ::testing::WithParamInterface<CasoVariante> {};

TEST_P(Reentrega, MesmaVendaDuasVezesUmaLinha) {
    TComunicador& n = Liga(GetParam().Fid);
    Abast a;
    a.Fid = "1234567890123456";
    for (int i = 0; i < 2; ++i) {
        if (GetParam().Fid)
            n.ProcessaAbastecimentoFid(RegistroFid(a));
        else
            n.ProcessaAbastecimento(Registro(a));
    }
    EXPECT_EQ(Abastecimentos(), 1);
    EXPECT_EQ(LogDoDia().size(), 1);
    EXPECT_EQ(ErrosCom("Abastecimento já gravado, entregue de novo pelo concentrador: Bico: 01"), 1);
    // Depois de uma nova partida tambem.
    TComunicador& depois = Reinicia(GetParam().Fid);
    if (GetParam().Fid)
        depois.ProcessaAbastecimentoFid(RegistroFid(a));
    else
        depois.ProcessaAbastecimento(Registro(a));
    EXPECT_EQ(Abastecimentos(), 1);
}

INSTANTIATE_TEST_SUITE_P(Casos, Reentrega,
                         ::testing::Values(CasoVariante{"Simples", false},
                                           CasoVariante{"Identificacao", true}),
                         [](const auto& info) { return std::string(info.param.Nome); });

TEST_P(Reentrega, NumeroRepetidoComOutraVendaAvancaASequencia) {
    TComunicador& n = Liga(GetParam().Fid);
    Abast a;
    a.Numero = 7;
    auto processa = [&](const Abast& x) {
        if (GetParam().Fid)
            n.ProcessaAbastecimentoFid(RegistroFid(x));
        else
            n.ProcessaAbastecimento(Registro(x));
    };
    processa(a);
    // A volta do 9999 passou sem ser gravada; o 7 que chega e outra venda.
    Abast outra;
    outra.Numero = 7;
    outra.Canal = "05";
    outra.Hora = "16:00:00";
    outra.Litros = 30;
    outra.Valor = 164.97;
    outra.Encerrante = 50030;
    processa(outra);
    EXPECT_EQ(Abastecimentos(), 2);
    EXPECT_EQ(Banco().Inteiro("Select Sequencia From MvAbast Where CodBico = '05'"), 2);
    EXPECT_EQ(Banco().Inteiro("Select SequenciaAbast From ParaPosto"), 2);
    EXPECT_EQ(
        ErrosCom("O número 7 já existe na sequência 1 com outro abastecimento: sequência avançada para 2"),
        1);
    ASSERT_EQ(LogDoDia().size(), 2);
    EXPECT_EQ(LogDoDia()[1].mid(75, 7), "002 007");
}

// ------------------------------------------------------------ registros ruins

struct CasoRuim {
    const char* Nome;
    Abast Registro;
    const char* Motivo;
};

void PrintTo(const CasoRuim& c, std::ostream* os) {
    *os << c.Nome;
}

Abast Com(std::function<void(Abast&)> muda) {
    Abast a;
    muda(a);
    return a;
}

class RegistroRuim : public Diario, public ::testing::WithParamInterface<CasoRuim> {};

TEST_P(RegistroRuim, RejeitadoComLinhaNoLogENoArquivoDeRejeitados) {
    const CasoRuim& c = GetParam();
    TComunicador& n = Liga();
    n.ProcessaAbastecimento(Registro(c.Registro));
    EXPECT_EQ(Abastecimentos(), 0);
    EXPECT_FALSE(n.Captura.TemPendente());
    ASSERT_EQ(LogErros().size(), 1);
    EXPECT_TRUE(
        LogErros()[0].contains(QStringLiteral("Abastecimento rejeitado: ") + QString::fromUtf8(c.Motivo)))
        << LogErros()[0].toStdString();
    const QStringList csv = Rejeitados();
    ASSERT_EQ(csv.size(), 2);
    EXPECT_TRUE(csv[0].startsWith("Registrado em;Motivo;Canal;Bico;Data;Hora;Numero;Litros"));
    EXPECT_TRUE(csv[1].contains(QString::fromUtf8(c.Motivo)));
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(
        Mensagem::Historico()[0].Texto.startsWith("Ocorreu um erro ao realizar a leitura do abastecimento:"));
    EXPECT_TRUE(LinhasDoDiario().last().contains(";REJEITADO;"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RegistroRuim,
    ::testing::Values(
        CasoRuim{"LitrosNaN", Com([](Abast& a) { a.Litros = std::nan(""); }), "litros não é um número"},
        CasoRuim{"EncerranteInfinito", Com([](Abast& a) { a.Encerrante = INFINITY; }),
                 "encerrante não é um número"},
        CasoRuim{"LitrosNegativos", Com([](Abast& a) { a.Litros = -5; }), "litros negativo"},
        CasoRuim{"ValorNegativo", Com([](Abast& a) { a.Valor = -1; }), "valor negativo"},
        CasoRuim{"PrecoNegativo", Com([](Abast& a) { a.Preco = -5.5; }), "preço negativo"},
        CasoRuim{"EncerranteNegativo", Com([](Abast& a) { a.Encerrante = -1; }), "encerrante negativo"},
        CasoRuim{"LitrosAbsurdos", Com([](Abast& a) { a.Litros = 1e308; }), "litros acima do limite"},
        CasoRuim{"ValorAbsurdo", Com([](Abast& a) { a.Valor = 5e6; }), "valor acima do limite"},
        CasoRuim{"AnoDeDoisDigitos", Com([](Abast& a) { a.Data = "1/1/49"; }), "data impossível '1/1/49'"},
        CasoRuim{"TrintaEUmDeFevereiro", Com([](Abast& a) { a.Data = "31/02/2024"; }), "data impossível"},
        CasoRuim{"AnoNoFuturo", Com([](Abast& a) { a.Data = "09/12/2049"; }), "data impossível"},
        CasoRuim{"HoraVinteECinco", Com([](Abast& a) { a.Hora = "25:00:00"; }), "hora impossível"},
        CasoRuim{"HoraSemZero", Com([](Abast& a) { a.Hora = "14:5:33"; }), "hora impossível"},
        CasoRuim{"CanalNaoHexa", Com([](Abast& a) { a.Canal = "G1"; }),
                 "'$G1' não é um valor inteiro válido"}),
    [](const auto& info) { return std::string(info.param.Nome); });

// ---------------------------------------------------------- diario sem escrita

TEST_F(Diario, PastaNoLugarDoDiarioNaoLeNadaEVoltaSozinho) {
    Relogio::Real(); // o simulador data as vendas pelo relogio do computador
    Posto->EscreveCenario(QString());
    TComunicador& n = Liga();
    Posto->IniciaDriver(n);
    Posto->Sim({"abastece", "004", "10"});
    Posto->Sim({"abastece", "068", "12"});
    ASSERT_TRUE(QDir(Posto->Pasta.path()).mkdir(TDiario::NomeArquivo()));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::DiarioIndisponivel);
    EXPECT_EQ(Posto->Sim({"valor", "chamadas", "LeAbastecimento"}).trimmed(), "0");
    EXPECT_EQ(Posto->EstadoSimulador("fila"), "2");
    EXPECT_EQ(Abastecimentos(), 0);
    QCoreApplication::processEvents(); // caixas pedidas pela captura chegam pela fila da janela
    EXPECT_EQ(Mensagem::Historico().size(), 1); // uma caixa, nao uma por tick
    EXPECT_EQ(ErrosCom("o diário de abastecimentos não pode ser gravado"), 1);

    ASSERT_TRUE(QDir(Posto->Pasta.path()).rmdir(TDiario::NomeArquivo()));
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(Abastecimentos(), 2);
    EXPECT_EQ(ErrosCom("captura retomada"), 1);
}

TEST_F(Diario, DiscoCheioNaoLeNadaEVoltaSozinho) {
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "sem /dev/full";
    Relogio::Real();
    Posto->EscreveCenario(QString());
    TComunicador& n = Liga();
    Posto->IniciaDriver(n);
    Posto->Sim({"abastece", "004", "10"});
    Posto->Sim({"abastece", "068", "12"});
    const QString diario = Posto->Caminho(TDiario::NomeArquivo());
    ASSERT_TRUE(QFile::link("/dev/full", diario));
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::DiarioIndisponivel);
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::DiarioIndisponivel);
    // Sem espaco reservado no disco nada sai do concentrador.
    EXPECT_EQ(Posto->Sim({"valor", "chamadas", "LeAbastecimento"}).trimmed(), "0");
    EXPECT_EQ(Posto->EstadoSimulador("fila"), "2");
    QCoreApplication::processEvents();
    EXPECT_EQ(Mensagem::Historico().size(), 1);

    ASSERT_TRUE(QFile::remove(diario));
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(n.Captura.LeProximo(*n.Concentrador), ResultadoCaptura::Gravado);
    EXPECT_EQ(Abastecimentos(), 2);
    EXPECT_EQ(Banco().Inteiro("Select Count(*) From MvAbast Where Litragem = 10"), 1);
}

TEST_F(Diario, FalhaDoLogDoDiaSoDepoisDoCommit) {
    TComunicador& n = Liga();
    ASSERT_TRUE(QDir(Posto->Pasta.path()).mkdir(TLogOperacao::NomeArquivoDoDia(QDate(2024, 12, 9))));
    bool gravadaQuandoACaixaAbriu = false;
    Mensagem::DefineExibidor([&](const PedidoMsg&) {
        gravadaQuandoACaixaAbriu = Abastecimentos() == 1;
        return RespostaMsg::Ok;
    });
    n.ProcessaAbastecimento(Registro(Abast{}));
    Mensagem::DefineExibidor(nullptr);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(Mensagem::Historico()[0].Texto.startsWith("O abastecimento foi gravado"));
    EXPECT_TRUE(gravadaQuandoACaixaAbriu);
    EXPECT_FALSE(n.CnKalvane.EmTransacao());
    EXPECT_EQ(ErrosCom("Erro ao gravar o log de operação"), 1);
}

} // namespace
