// O executavel frentix de verdade, num posto numa pasta temporaria com banco
// embarcado: abastecimentos tirados no simulador chegam ao MvAbast e ao log
// do dia; queda no meio nao grava nada duas vezes; variante FID; registro
// malformado segura a captura ate a caixa de erro fechar; SIGTERM.
// O banco embarcado fica preso ao processo que o abriu: o MvAbast so e lido
// depois que o programa terminou. O programa para com SIGTERM (fecha a janela
// como o "Sair"); a queda de energia e um SIGKILL.
#include "tests/ponta/PostoExecutavel.h"
#include "common/Banco.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QFile>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>

namespace {

struct Linha {
    QString Data, Hora, CodBico, Combustivel, CodProd, CodGrade, CodFid, Emitido;
    double Litragem = 0, Valor = 0, PrecoUnit = 0, Desconto = -1, Encerrante = 0;
    int Id = -1, Sequencia = -1;
    bool FidNulo = false;
};

// Le o MvAbast inteiro em ordem de Id, por uma conexao que fecha ao sair.
QList<Linha> LeMvAbast(const PostoExecutavel& posto) {
    TConexao cn;
    cn.DefineParam("Database", posto.CaminhoBanco);
    cn.DefineParam("User_Name", posto.Usuario);
    cn.DefineParam("Password", posto.Senha);
    cn.Conecta();
    TConsulta q(&cn);
    q.DefineSQL("Select * From MvAbast Order By Id");
    q.Abre();
    QList<Linha> r;
    for (q.Primeiro(); !q.Eof(); q.Proximo()) {
        Linha l;
        l.Data = q.FieldByName("Data").AsDate().toString("dd/MM/yyyy");
        l.Hora = q.FieldByName("Hora").AsString();
        l.CodBico = q.FieldByName("CodBico").AsString();
        l.Combustivel = q.FieldByName("Combustivel").AsString();
        l.CodProd = q.FieldByName("CodProd").AsString();
        l.CodGrade = q.FieldByName("CodGrade").AsString();
        l.FidNulo = q.FieldByName("CodFid").IsNull();
        l.CodFid = q.FieldByName("CodFid").AsString();
        l.Emitido = q.FieldByName("Emitido").AsString();
        l.Litragem = q.FieldByName("Litragem").AsFloat();
        l.Valor = q.FieldByName("Valor").AsFloat();
        l.PrecoUnit = q.FieldByName("PrecoUnit").AsFloat();
        l.Desconto = q.FieldByName("Desconto").AsFloat();
        l.Encerrante = q.FieldByName("EncerranteFinal").AsFloat();
        l.Id = q.FieldByName("Id").AsInteger();
        l.Sequencia = q.FieldByName("Sequencia").AsInteger();
        r << l;
    }
    return r;
}

// Linha do log montada coluna a coluna, a partir da linha gravada no banco.
QString LinhaDeLogEsperada(const Linha& l, const QString& canal) {
    return " " + l.Data + "   " + l.Hora + "   " + l.CodBico + "   " +
           QString::asprintf("%11.3f", l.Litragem) + "     " + QString::asprintf("%11.3f", l.PrecoUnit) +
           "     " + QString::asprintf("%11.2f", l.Valor) + "  " + QString::asprintf("%03d", l.Sequencia) +
           " " + QString::asprintf("%03d", l.Id % 1000) + "    " + canal;
}

bool EsperaAte(const std::function<bool()>& condicao, int prazoMs) {
    QDeadlineTimer prazo(prazoMs);
    while (!condicao()) {
        if (prazo.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

struct Venda {
    const char* Bico; // codigo do concentrador
    const char* Litros;
    const char* CodBico;
    const char* CodProd;
    const char* Combustivel;
    const char* Grade;
    double Preco;
    double EncerranteInicial;
};

const Venda Vendas[] = {
    {"004", "10.5", "01", "001", "GASOLINA COMUM", "01A", 5.799, 10000},
    {"069", "20.25", "06", "002", "GASOLINA ADITIVADA", "02", 5.999, 25000},
    {"197", "7", "08", "004", "OLEO DIESEL S10", "04", 6.149, 45000},
};

TEST(Ponta, AbastecimentosChegamAoBancoEAoLogDoDia) {
    PostoExecutavel posto;
    for (const Venda& v : Vendas)
        posto.Sim({"abastece", v.Bico, v.Litros});
    posto.Inicia();
    ASSERT_TRUE(EsperaAte([&] { return posto.LinhasDoLog().size() >= 3; }, 60000))
        << posto.SaidaDoPrograma().toStdString();
    ASSERT_TRUE(posto.EsperaFimDeTick(3, 30000));
    ASSERT_TRUE(posto.Termina(20000)) << "o SIGTERM nao terminou o programa";
    // Fim limpo: o fechamento da janela liberou a porta serial.
    EXPECT_EQ(posto.Estado("concentrador", "porta_aberta"), "N");

    const QList<Linha> banco = LeMvAbast(posto);
    const QStringList log = posto.LinhasDoLog();
    ASSERT_EQ(banco.size(), 3);
    ASSERT_EQ(log.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const Venda& v = Vendas[i];
        const Linha& l = banco[i];
        SCOPED_TRACE(v.Bico);
        const double litros = QString(v.Litros).toDouble();
        EXPECT_EQ(l.Id, i + 1);
        EXPECT_EQ(l.Sequencia, 1);
        EXPECT_EQ(l.CodBico, v.CodBico);
        EXPECT_EQ(l.CodProd, v.CodProd);
        EXPECT_EQ(l.Combustivel, v.Combustivel);
        EXPECT_EQ(l.CodGrade, v.Grade);
        EXPECT_TRUE(l.FidNulo);
        EXPECT_EQ(l.Emitido, "N");
        EXPECT_EQ(l.Desconto, 0.0);
        EXPECT_DOUBLE_EQ(l.Litragem, litros);
        EXPECT_DOUBLE_EQ(l.PrecoUnit, v.Preco);
        // O concentrador manda o valor em inteiro x 10000.
        EXPECT_DOUBLE_EQ(l.Valor, std::llround(litros * v.Preco * 10000.0) / 10000.0);
        EXPECT_DOUBLE_EQ(l.Encerrante, v.EncerranteInicial + litros);
        EXPECT_EQ(log[i], LinhaDeLogEsperada(l, v.Bico));
    }
    EXPECT_TRUE(posto.LogErros().isEmpty()) << posto.LogErros().join('\n').toStdString();
}

// Queda no meio (SIGKILL com abastecimentos ainda na fila), o concentrador
// entrega de novo um ja gravado, o programa volta: nada gravado duas vezes.
TEST(Ponta, QuedaNoMeioNaoGravaNadaDuasVezes) {
    PostoExecutavel posto;
    const char* bicos[] = {"004", "005", "068", "069", "132", "133"};
    // Dois antes de partir (o tick que grava esvazia a fila), quatro depois da queda.
    for (int i = 0; i < 2; ++i)
        posto.Sim({"abastece", bicos[i], "10"});
    posto.Inicia();
    ASSERT_TRUE(posto.EsperaFimDeTick(2, 60000)) << posto.SaidaDoPrograma().toStdString();
    posto.Mata();
    for (int i = 2; i < 6; ++i)
        posto.Sim({"abastece", bicos[i], "10"});
    const int antes = posto.LinhasDoLog().size();
    ASSERT_GE(antes, 2);
    ASSERT_GE(posto.NaFila(), 1) << "a queda devia pegar abastecimentos na fila";
    ASSERT_EQ(posto.NaFila(), 6 - antes);

    // O primeiro abastecimento volta do concentrador com o mesmo numero.
    posto.Sim({"cru", "--canal", "04", "--litros", "10", "--preco", "5.799", "--numero", "1", "--encerrante",
               "10010"});
    posto.Inicia();
    ASSERT_TRUE(EsperaAte([&] { return posto.NaFila() == 0; }, 60000));
    ASSERT_TRUE(posto.EsperaFimDeTick(6 - antes + 1, 30000));
    ASSERT_TRUE(posto.Termina(20000));

    const QList<Linha> banco = LeMvAbast(posto);
    QList<int> ids;
    for (const Linha& l : banco)
        ids << l.Id;
    EXPECT_EQ(ids, QList<int>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(posto.LinhasDoLog().size(), 6);
    // A volta do primeiro e uma reentrega: nao grava de novo e deixa uma linha.
    const QStringList erros = posto.LogErros();
    ASSERT_EQ(erros.size(), 1) << erros.join('\n').toStdString();
    EXPECT_TRUE(erros[0].contains("Abastecimento já gravado, entregue de novo pelo concentrador"))
        << erros[0].toStdString();
}

TEST(Ponta, VarianteFidGravaOCodigo) {
    PostoExecutavel posto;
    posto.EscreveOpcoes("S");
    posto.Sim({"abastece", "004", "10", "--fid", "4455667788990011"});
    posto.Sim({"abastece", "068", "5"});
    posto.Sim({"abastece", "133", "8", "--fid", "A1B2C3D4E5F60718"});
    posto.Inicia();
    ASSERT_TRUE(posto.EsperaFimDeTick(3, 60000)) << posto.SaidaDoPrograma().toStdString();
    ASSERT_TRUE(posto.Termina(20000));
    EXPECT_EQ(posto.Chamadas("LeAbastecimento"), 0);
    EXPECT_GE(posto.Chamadas("LeAbastecimentoFid"), 3);

    const QList<Linha> banco = LeMvAbast(posto);
    ASSERT_EQ(banco.size(), 3);
    EXPECT_EQ(banco[0].CodFid, "4455667788990011");
    EXPECT_TRUE(banco[1].FidNulo) << "sem codigo (so zeros) grava NULL";
    EXPECT_EQ(banco[2].CodFid, "A1B2C3D4E5F60718");
    EXPECT_EQ(posto.LinhasDoLog().size(), 3);
}

// Registro com canal G1: rejeitado. A caixa de erro abre depois do tick,
// com a leitura religada; ninguem a fecha (plataforma offscreen) e mesmo
// assim o abastecimento seguinte e gravado. O ruim fica no log de erros e no
// arquivo de rejeitadas, e nao volta depois de reiniciar.
TEST(Ponta, RegistroMalformadoNaoSeguraACaptura) {
    PostoExecutavel posto;
    posto.Sim({"abastece", "004", "10"});
    posto.Sim({"cru", "--canal", "G1", "--litros", "10"});
    posto.Sim({"abastece", "005", "5"});
    posto.Inicia();
    ASSERT_TRUE(EsperaAte([&] { return posto.NaFila() == 0 && posto.LinhasDoLog().size() == 2; }, 60000))
        << "na fila: " << posto.NaFila() << "\n"
        << posto.LogErros().join('\n').toStdString();
    // A caixa continua aberta e os ticks seguem.
    const int leituras = posto.Chamadas("LeAbastecimento");
    ASSERT_TRUE(EsperaAte([&] { return posto.Chamadas("LeAbastecimento") > leituras + 1; }, 30000));
    EXPECT_TRUE(posto.Rodando());
    ASSERT_TRUE(posto.Termina(20000));

    posto.Inicia();
    ASSERT_TRUE(posto.EsperaFimDeTick(1, 30000));
    ASSERT_TRUE(posto.Termina(20000));
    const QList<Linha> banco = LeMvAbast(posto);
    ASSERT_EQ(banco.size(), 2);
    EXPECT_EQ(banco[0].Id, 1);
    EXPECT_EQ(banco[1].Id, 3);
    EXPECT_EQ(banco[1].CodBico, "05");
    EXPECT_EQ(posto.LinhasDoLog().size(), 2);
    const QStringList erros = posto.LogErros();
    ASSERT_EQ(erros.size(), 1) << erros.join('\n').toStdString();
    EXPECT_TRUE(erros[0].contains("Abastecimento rejeitado: '$G1' não é um valor inteiro válido"));
    QFile rejeitadas(posto.Caminho("AbastecimentosRejeitados.csv"));
    ASSERT_TRUE(rejeitadas.open(QIODevice::ReadOnly));
    EXPECT_EQ(rejeitadas.readAll().count('\n'), 2);
}

// Uma pasta no lugar do arquivo de rejeitados: a venda de um bico sem
// cadastro fica aberta no diario e nada novo sai do concentrador, com uma
// linha no log de erros; sem a pasta, ela entra no csv uma vez e a venda
// seguinte e gravada. Depois de uma queda e nova partida nada se repete.
TEST(Ponta, RejeitadosSemEscritaSeguramALeituraAteVoltar) {
    PostoExecutavel posto;
    const QString csv = posto.Caminho("AbastecimentosRejeitados.csv");
    ASSERT_TRUE(QDir().mkdir(csv));
    posto.Sim({"cru", "--canal", "3F", "--litros", "10", "--numero", "1"}); // 063: nenhum bico
    posto.Sim({"abastece", "004", "10"});
    posto.Inicia();
    const auto errosCom = [&](const QString& trecho) {
        int n = 0;
        for (const QString& l : posto.LogErros())
            n += l.contains(trecho) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(EsperaAte([&] { return errosCom("não pode ser gravado") == 1; }, 60000))
        << posto.LogErros().join('\n').toStdString();
    // Ticks inteiros passam (o espelho le o status) sem nova leitura.
    const int status = posto.Chamadas("LeStatus");
    ASSERT_TRUE(EsperaAte([&] { return posto.Chamadas("LeStatus") >= status + 3; }, 30000));
    EXPECT_EQ(posto.Chamadas("LeAbastecimento"), 1);
    EXPECT_EQ(posto.NaFila(), 1);
    EXPECT_EQ(errosCom("não pode ser gravado"), 1);
    EXPECT_EQ(errosCom("O sistema não encontrou nenhum bico relacionado com o concentrador 063"), 1);

    ASSERT_TRUE(QDir().rmdir(csv));
    ASSERT_TRUE(EsperaAte([&] { return posto.LinhasDoLog().size() == 1; }, 60000));
    EXPECT_EQ(errosCom("gravável de novo"), 1);
    posto.Mata();
    posto.Inicia();
    ASSERT_TRUE(posto.EsperaFimDeTick(1, 30000));
    ASSERT_TRUE(posto.Termina(20000));

    EXPECT_EQ(LeMvAbast(posto).size(), 1);
    EXPECT_EQ(posto.LinhasDoLog().size(), 1);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhas = f.readAll().split('\n');
    ASSERT_EQ(linhas.size(), 3) << "cabecalho, a venda e o fim";
    EXPECT_TRUE(linhas[0].startsWith("Registrado em;Motivo;"));
    EXPECT_TRUE(linhas[1].contains(";bico n\xe3o encontrado;3F;;")) << linhas[1].toStdString();
    EXPECT_EQ(errosCom("não pode ser gravado"), 1);
}

// Bomba que despeja sem venda (simulador "avulso"): a venda seguinte do bico
// chega com o encerrante inicial acima do final da anterior, e o log de erros
// ganha a linha da diferenca; as vendas sao gravadas mesmo assim. Depois de
// reiniciar, a venda anterior vem do banco.
TEST(Ponta, DespejoSemVendaApareceNoLogDeErros) {
    PostoExecutavel posto;
    posto.Sim({"abastece", "004", "10"});
    posto.Sim({"avulso", "004", "4.25"});
    posto.Sim({"abastece", "004", "10"});
    posto.Sim({"abastece", "068", "5"});
    posto.Inicia();
    ASSERT_TRUE(posto.EsperaFimDeTick(3, 60000)) << posto.SaidaDoPrograma().toStdString();
    ASSERT_TRUE(posto.Termina(20000));
    QStringList erros = posto.LogErros();
    ASSERT_EQ(erros.size(), 1) << erros.join('\n').toStdString();
    static const QRegularExpression primeira(
        "^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Diferença de encerrante no bico 01: 4[.,]250 litros sem "
        "venda\\. Final da venda anterior: 10010[.,]000; inicial desta venda: 10014[.,]250\\. ID: 2 ");
    EXPECT_TRUE(primeira.match(erros[0]).hasMatch()) << erros[0].toStdString();

    posto.Sim({"avulso", "004", "1"});
    posto.Sim({"abastece", "004", "10"});
    posto.Inicia();
    ASSERT_TRUE(posto.EsperaFimDeTick(1, 60000)) << posto.SaidaDoPrograma().toStdString();
    ASSERT_TRUE(EsperaAte([&] { return posto.LinhasDoLog().size() == 4; }, 30000));
    ASSERT_TRUE(posto.Termina(20000));
    erros = posto.LogErros();
    ASSERT_EQ(erros.size(), 2) << erros.join('\n').toStdString();
    static const QRegularExpression segunda("Diferença de encerrante no bico 01: 1[.,]000 litros sem "
                                            "venda\\. Final da venda anterior: 10024[.,]250");
    EXPECT_TRUE(segunda.match(erros[1]).hasMatch()) << erros[1].toStdString();

    const QList<Linha> banco = LeMvAbast(posto);
    ASSERT_EQ(banco.size(), 4);
    EXPECT_DOUBLE_EQ(banco[1].Encerrante, 10024.25);
    EXPECT_DOUBLE_EQ(banco[3].Encerrante, 10035.25);
    EXPECT_EQ(posto.LinhasDoLog().size(), 4);
}

// SIGTERM (desligamento do computador, parada pelo gerenciador de servicos):
// o programa tem de terminar, e nenhum abastecimento pode sair do
// concentrador sem chegar ao banco. O cliente do Firebird trata esse sinal
// sozinho e derruba as conexoes do processo.
TEST(Ponta, SigtermEncerraSemPerderAbastecimento) {
    PostoExecutavel posto;
    posto.Inicia();
    ASSERT_TRUE(posto.EsperaFimDeTick(1, 30000)) << posto.SaidaDoPrograma().toStdString();
    const bool terminou = posto.Termina(10000);
    posto.Sim({"abastece", "004", "10"});
    // Um programa que ficou vivo tem alguns ticks para ler o abastecimento.
    if (!terminou)
        EsperaAte([&] { return posto.NaFila() == 0; }, 5000);
    QThread::msleep(1500);
    const bool vivo = posto.Rodando();
    const int naFila = posto.NaFila();
    posto.Mata();
    const int gravados = LeMvAbast(posto).size();
    EXPECT_FALSE(vivo) << "o programa continuou rodando depois do SIGTERM";
    EXPECT_EQ(naFila + gravados, 1) << "abastecimento tirado do concentrador e nao gravado (na fila: "
                                    << naFila << ", gravados: " << gravados << ")\nlog de erros:\n"
                                    << posto.LogErros().join('\n').toStdString();
}

} // namespace
