// Continuidade do encerrante por bico na gravacao: sem diferenca, com
// diferenca, encerrante que volta, primeira venda, tolerancia do
// KalvaneECF.INI, meia-noite e a volta do numero 9999 (com nova partida, a
// venda anterior vem do banco), e a venda gravada igual em todos os casos.
#include "tests/captura/ApoioCaptura.h"

#include <QFile>

using namespace ApoioCaptura;

namespace {

class Continuidade : public Captura {
protected:
    // Nova partida no mesmo posto: a venda anterior so pode vir do banco.
    TMotorTeste& Reinicia() {
        Nucleo.reset();
        return Liga();
    }
    QStringList ErrosCom(const QString& trecho) {
        QStringList r;
        for (const QString& l : LogErros())
            if (l.contains(trecho))
                r << l;
        return r;
    }
    QStringList Diferencas() { return ErrosCom("Diferença de encerrante"); }
    QStringList Voltas() { return ErrosCom("Encerrante voltou"); }
    void Opcoes(const QString& linhas) {
        QFile f(Posto->Caminho("KalvaneECF.INI"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[POSTO]\r\nUSA_FID=N\r\n" + linhas + "\r\n").toLatin1());
    }
    // Venda no bico 01 (canal 04) com o numero, os litros e o encerrante final.
    static Abast Venda(int numero, double litros, double final, const char* hora = "14:05:33",
                       const char* data = "09/12/2024", const QByteArray& canal = "04") {
        Abast a;
        a.Numero = numero;
        a.Litros = litros;
        a.Valor = litros * 5.499;
        a.Encerrante = final;
        a.Hora = hora;
        a.Data = data;
        a.Canal = canal;
        return a;
    }
};

// ------------------------------------------------------ casos em tabela

struct CasoContinuidade {
    const char* Nome;
    double LitrosAntes, FinalAntes; // venda anterior no bico 01 (litros 0: nenhuma)
    double Litros, Final;           // esta venda
    const char* Ini;                // linha extra no KalvaneECF.INI
    int Diferencas, Voltas;
    const char* Trecho; // parte da linha esperada
};

void PrintTo(const CasoContinuidade& c, std::ostream* os) {
    *os << c.Nome;
}

class Tabela : public Continuidade, public ::testing::WithParamInterface<CasoContinuidade> {};

TEST_P(Tabela, LinhasDoLogDeErrosEDaTela) {
    const CasoContinuidade& c = GetParam();
    Opcoes(QString::fromLatin1(c.Ini));
    TMotorTeste& n = Liga();
    if (c.LitrosAntes > 0)
        n.ProcessaAbastecimento(Registro(Venda(10, c.LitrosAntes, c.FinalAntes, "14:00:00")));
    n.ProcessaAbastecimento(Registro(Venda(11, c.Litros, c.Final)));

    EXPECT_EQ(Diferencas().size(), c.Diferencas) << LogErros().join('\n').toStdString();
    EXPECT_EQ(Voltas().size(), c.Voltas) << LogErros().join('\n').toStdString();
    const QStringList linhas = Diferencas() + Voltas();
    if (*c.Trecho) {
        ASSERT_EQ(linhas.size(), 1);
        EXPECT_TRUE(linhas[0].contains(QString::fromUtf8(c.Trecho))) << linhas[0].toStdString();
        // A mesma linha na tela, sem contar como abastecimento nem ir ao arquivo do dia.
        ASSERT_EQ(n.Log()->Avisos().size(), 1);
        EXPECT_TRUE(n.Log()->Avisos()[0].contains(QString::fromUtf8(c.Trecho)));
        EXPECT_TRUE(n.Log()->Avisos()[0].startsWith(" 09/12/2024   14:05:33   ATENÇÃO: "));
        EXPECT_EQ(n.Captura.Estado.LacunasNaoVistas(), QStringList{"01"});
    } else {
        EXPECT_TRUE(n.Log()->Avisos().isEmpty());
        EXPECT_TRUE(n.Captura.Estado.LacunasNaoVistas().isEmpty());
    }
    // A conferencia nunca muda a venda: gravada, no log do dia, contada.
    const int vendas = c.LitrosAntes > 0 ? 2 : 1;
    EXPECT_EQ(Abastecimentos(), vendas);
    EXPECT_EQ(LogDoDia().size(), vendas);
    EXPECT_EQ(n.Log()->VisualizaLog().size(), vendas);
    EXPECT_DOUBLE_EQ(Banco()
                         .Abre("Select EncerranteFinal From MvAbast Where Id = 11")
                         .FieldByName("EncerranteFinal")
                         .AsFloat(),
                     c.Final);
}

INSTANTIATE_TEST_SUITE_P(
    Continuidade, Tabela,
    ::testing::Values(
        CasoContinuidade{"SemDiferenca", 10, 10010, 5, 10015, "", 0, 0, ""},
        CasoContinuidade{
            "Diferenca", 10, 10010, 5, 10022.5, "", 1, 0,
            "Diferença de encerrante no bico 01: 7.500 litros sem venda. Final da venda anterior: "
            "10010.000; inicial desta venda: 10017.500. ID: 11 Data: 09/12/2024 Hora: 14:05:33"},
        CasoContinuidade{
            "Voltou", 10, 10010, 5, 10012, "", 0, 1,
            "Encerrante voltou no bico 01: inicial desta venda 10007.000 abaixo do final da venda "
            "anterior 10010.000 (3.000 litros a menos)."},
        CasoContinuidade{"PrimeiraVendaDoBico", 0, 0, 5, 99999, "", 0, 0, ""},
        CasoContinuidade{"DentroDaToleranciaPadrao", 10, 10010, 5, 10015.01, "", 0, 0, ""},
        CasoContinuidade{"AcimaDaToleranciaPadrao", 10, 10010, 5, 10015.02, "", 1, 0,
                         "0.020 litros sem venda"},
        CasoContinuidade{"ToleranciaDoIniComVirgula", 10, 10010, 5, 10015.5, "TOLERANCIA_ENCERRANTE=0,5", 0,
                         0, ""},
        CasoContinuidade{"ToleranciaDoIniUltrapassada", 10, 10010, 5, 10015.6, "TOLERANCIA_ENCERRANTE=0.5", 1,
                         0, "0.600 litros sem venda"},
        CasoContinuidade{"ToleranciaIlegivelFicaOPadrao", 10, 10010, 5, 10015.5, "TOLERANCIA_ENCERRANTE=x", 1,
                         0, "0.500 litros sem venda"},
        CasoContinuidade{"EncerranteZeroNaoCompara", 10, 10010, 5, 0, "", 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.Nome); });

// ------------------------------------------------------ por bico

TEST_F(Continuidade, CadaBicoComASuaVendaAnterior) {
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Venda(1, 10, 10010, "14:00:00")));
    // Outro bico no meio, com encerrante bem diferente: nao conta para o 01.
    n.ProcessaAbastecimento(Registro(Venda(2, 10, 15010, "14:01:00", "09/12/2024", "05")));
    n.ProcessaAbastecimento(Registro(Venda(3, 10, 10020, "14:02:00")));
    n.ProcessaAbastecimento(Registro(Venda(4, 10, 15025, "14:03:00", "09/12/2024", "05")));
    ASSERT_EQ(Diferencas().size(), 1) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(
        Diferencas()[0].contains("no bico 05: 5.000 litros sem venda. Final da venda anterior: 15010.000"));
    EXPECT_EQ(Voltas().size(), 0);
}

// ------------------------------------------------------ meia-noite

// A venda anterior de verdade e a das 00:00:10; pela hora sozinha seria a das
// 23:59:50 (de ontem), que daria 15 litros em vez de 5.
TEST_F(Continuidade, MeiaNoiteComNovaPartida) {
    Relogio::Fixa(QDateTime(QDate(2024, 12, 10), QTime(0, 0, 40)));
    Liga().ProcessaAbastecimento(Registro(Venda(50, 10, 100, "23:59:50", "09/12/2024")));
    Reinicia().ProcessaAbastecimento(Registro(Venda(51, 10, 110, "00:00:10", "10/12/2024")));
    EXPECT_TRUE(Diferencas().isEmpty()) << LogErros().join('\n').toStdString();
    Reinicia().ProcessaAbastecimento(Registro(Venda(52, 10, 125, "00:00:30", "10/12/2024")));
    ASSERT_EQ(Diferencas().size(), 1) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(Diferencas()[0].contains(
        "no bico 01: 5.000 litros sem venda. Final da venda anterior: 110.000; inicial desta venda: 115.000"))
        << Diferencas()[0].toStdString();
    EXPECT_EQ(Voltas().size(), 0);
}

TEST_F(Continuidade, MeiaNoiteNoMesmoProcesso) {
    Relogio::Fixa(QDateTime(QDate(2024, 12, 10), QTime(0, 0, 40)));
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Venda(50, 10, 100, "23:59:50", "09/12/2024")));
    n.ProcessaAbastecimento(Registro(Venda(51, 10, 118, "00:00:10", "10/12/2024")));
    ASSERT_EQ(Diferencas().size(), 1);
    EXPECT_TRUE(Diferencas()[0].contains("8.000 litros sem venda. Final da venda anterior: 100.000"));
}

// ------------------------------------------------------ volta do 9999

// Depois do 9999 a sequencia avanca e o numero volta a 0. Pelo numero, a
// "anterior" do numero 1 seria a 9999 (encerrante 100); a de verdade e a 0.
TEST_F(Continuidade, VoltaDo9999ComNovaPartida) {
    Prepara({"Update ParaPosto Set SequenciaAbast = 5"});
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Venda(9999, 10, 100, "10:00:00")));
    n.ProcessaAbastecimento(Registro(Venda(0, 10, 110, "10:05:00")));
    EXPECT_EQ(Banco().Inteiro("Select Sequencia From MvAbast Where Id = 0"), 6);
    EXPECT_TRUE(Diferencas().isEmpty()) << LogErros().join('\n').toStdString();
    Reinicia().ProcessaAbastecimento(Registro(Venda(1, 10, 125, "10:10:00")));
    ASSERT_EQ(Diferencas().size(), 1) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(Diferencas()[0].contains("5.000 litros sem venda. Final da venda anterior: 110.000"))
        << Diferencas()[0].toStdString();
}

TEST_F(Continuidade, VoltaDo9999NoMesmoProcesso) {
    Prepara({"Update ParaPosto Set SequenciaAbast = 5"});
    TMotorTeste& n = Liga();
    n.ProcessaAbastecimento(Registro(Venda(9999, 10, 100, "10:00:00")));
    n.ProcessaAbastecimento(Registro(Venda(0, 10, 104, "10:05:00")));
    ASSERT_EQ(Voltas().size(), 1) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(Voltas()[0].contains("inicial desta venda 94.000 abaixo do final da venda anterior 100.000"));
}

// Venda de outro sistema sem encerrante (zero ou nulo) nao e a anterior.
TEST_F(Continuidade, LinhaSemEncerranteNoBancoNaoConta) {
    Prepara({"Insert Into MvAbast (Data, Hora, CodBico, Litragem, Id, Sequencia, EncerranteFinal) "
             "Values ('2024-12-09', '13:00:00', '01', 10, 700, 1, 10010)",
             "Insert Into MvAbast (Data, Hora, CodBico, Litragem, Id, Sequencia, EncerranteFinal) "
             "Values ('2024-12-09', '13:30:00', '01', 10, 701, 1, 0)",
             "Insert Into MvAbast (Data, Hora, CodBico, Litragem, Id, Sequencia, EncerranteFinal) "
             "Values ('2024-12-09', '13:40:00', '01', 10, 702, 1, Null)"});
    Liga().ProcessaAbastecimento(Registro(Venda(11, 5, 10018)));
    ASSERT_EQ(Diferencas().size(), 1) << LogErros().join('\n').toStdString();
    EXPECT_TRUE(Diferencas()[0].contains("3.000 litros sem venda. Final da venda anterior: 10010.000"));
}

// Venda antiga (fora da faixa recente) ainda e achada.
TEST_F(Continuidade, VendaAnteriorAntigaAindaConta) {
    Prepara({"Insert Into MvAbast (Data, Hora, CodBico, Litragem, Id, Sequencia, EncerranteFinal) "
             "Values ('2023-01-15', '08:00:00', '01', 10, 700, 1, 10010)"});
    Liga().ProcessaAbastecimento(Registro(Venda(11, 5, 10017)));
    ASSERT_EQ(Diferencas().size(), 1);
    EXPECT_TRUE(Diferencas()[0].contains("2.000 litros sem venda"));
}

// ------------------------------------------------------ nao vista

TEST_F(Continuidade, DiferencaDeixaProblemaAteOperadorVer) {
    TMotorTeste& n = Liga();
    n.Captura.Estado.Leitura(); // a leitura anda
    n.ProcessaAbastecimento(Registro(Venda(1, 10, 10010, "14:00:00")));
    EXPECT_EQ(n.Captura.Estado.Situacao(), SituacaoCaptura::Normal);
    n.ProcessaAbastecimento(Registro(Venda(2, 10, 10030)));
    EXPECT_EQ(n.Captura.Estado.Situacao(), SituacaoCaptura::Problema);
    EXPECT_EQ(n.Captura.Estado.TextoSituacao(), "Problema: diferença de encerrante não vista (bico 01)");
    n.Captura.Estado.LacunasVistas();
    EXPECT_EQ(n.Captura.Estado.Situacao(), SituacaoCaptura::Normal);
}

} // namespace
