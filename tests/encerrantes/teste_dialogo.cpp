// Dialogo Tirar Encerrantes com widgets reais, banco real e o concentrador
// simulado (libduravantec.so) carregado pelo driver do programa.
#include "app/Menu.h"
#include "common/Mensagem.h"
#include "common/Regional.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "dialogs/TirarEncerrantes.h"
#include "tests/suporte/LeitorBanco.h"
#include "tests/suporte/PostoTeste.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Col = TFTirarEncerrantes::Coluna;

const QString Sucesso = QStringLiteral("Encerrantes gravados com sucesso!");
const QString SemTurnoUsuario = QStringLiteral("Não há turno aberto para este usuário!");
const QString SemTurno = QStringLiteral("Não há turno aberto. Os encerrantes não serão gravados!");

// Pista dos testes: sem demonstracao; totalizadores escolhidos para cada caso
// (005 nao existe no concentrador, 069 responde zero, 068 abaixo do inicial).
const char* CenarioTeste = "[concentrador]\n"
                           "porta=1\n"
                           "demo=N\n"
                           "[bico 004]\npreco=5.799\nencerrante=10123.456\n"
                           "[bico 068]\npreco=5.999\nencerrante=19990.5\n"
                           "[bico 069]\npreco=5.999\nencerrante=0\n"
                           "[bico 132]\npreco=3.899\nencerrante=31000.75\n"
                           "[bico 133]\npreco=3.899\nencerrante=35250.25\n"
                           "[bico 196]\npreco=6.149\nencerrante=40001.1\n"
                           "[bico 197]\npreco=6.149\nencerrante=45678.9\n";

// Texto com o separador do teste (os valores esperados sao escritos com virgula).
QString T(const char* comVirgula) {
    QString s = QString::fromUtf8(comVirgula);
    s.replace(QLatin1Char(','), Regional::SeparadorDecimal());
    return s;
}

QStringList Coluna(TFTirarEncerrantes* d, int coluna) {
    QStringList r;
    for (int l = 1; l < d->GridBombas->RowCount(); ++l)
        r << d->GridBombas->Cells(coluna, l);
    return r;
}

struct Gravado {
    QString Empresa, Turno;
    double Ini = 0, Fim = 0, Saida = 0;
    QDateTime Data;
    QString Hora;
};

class Encerrantes : public ::testing::Test {
protected:
    void SetUp() override {
        Regional::DefineSeparadorDecimal(QLatin1Char(','));
        Mensagem::Reinicia();
        // As caixas tambem registram se a captura estava lendo com elas abertas.
        Mensagem::DefineExibidor([this](const PedidoMsg&) {
            TimerNasCaixas.push_back(CapturaLendo());
            return RespostaMsg::Ok;
        });
    }

    void TearDown() override {
        if (FTirarEncerrantes)
            delete FTirarEncerrantes.data();
        Mensagem::DefineExibidor(nullptr);
        Relogio::Real();
    }

    // Conecta e liga o concentrador como a partida faz (timer de leitura ligado).
    void Inicia(const char* cenario = CenarioTeste) {
        if (cenario) {
            QFile f(Posto.Caminho("cenario.ini"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(cenario);
            f.close();
            qputenv("DURAVANTEC_CENARIO", Posto.Caminho("cenario.ini").toLocal8Bit());
        }
        // A partida do programa: captura na thread dela, timer de leitura ligado.
        ASSERT_EQ(Posto.Liga(Nucleo), ResultadoPartida::Ok) << Nucleo->ErroPartida.toStdString();
    }

    // A captura anda: a biblioteca recebe outra leitura de venda (o tick e de
    // 1 s). Sem rodar a fila da janela: de dentro de uma caixa, o dialogo que
    // ela mostra ainda esta em uso.
    bool CapturaLendo() const {
        const int antes = Chamadas("LeAbastecimento");
        for (int i = 0; i < 100; ++i) {
            if (Chamadas("LeAbastecimento") > antes)
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    void Espera() { ASSERT_TRUE(PostoTeste::EsperaPedidos(Nucleo)); }
    // Os botoes que pedem ao motor: a volta (e as caixas dela) chega depois.
    void Clica(QPushButton* b) {
        QTest::mouseClick(b, Qt::LeftButton);
        Espera();
    }

    TFTirarEncerrantes* Abre() {
        FTirarEncerrantes = new TFTirarEncerrantes(Nucleo);
        Espera(); // a grade carregada
        FTirarEncerrantes->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FTirarEncerrantes.data()));
        FTirarEncerrantes->activateWindow();
        FTirarEncerrantes->GridBombas->setFocus();
        return FTirarEncerrantes.data();
    }

    // Pela conexao do teste: ve so o que o programa ja confirmou.
    void Executa(const QString& sql) { LeitorBanco(Posto.Banco).Executa(sql); }

    int Conta(const QString& sql) { return LeitorBanco(Posto.Banco).Inteiro(sql); }

    QMap<QString, Gravado> Gravados() {
        LeitorBanco l(Posto.Banco);
        TConsulta& q = l.Abre("Select * From MvEncerrantes");
        QMap<QString, Gravado> m;
        for (; !q.Eof(); q.Proximo()) {
            Gravado g;
            g.Empresa = q.FieldByName("CodEmpresa").AsString();
            g.Turno = q.FieldByName("CodTurno").AsString();
            g.Ini = q.FieldByName("EncerranteIni").AsFloat();
            g.Fim = q.FieldByName("EncerranteFim").AsFloat();
            g.Saida = q.FieldByName("Saida").AsFloat();
            g.Data = q.FieldByName("DataLeitura").AsDateTime();
            g.Hora = q.FieldByName("HoraLeitura").AsString();
            m.insert(q.FieldByName("CodBico").AsString(), g);
        }
        return m;
    }

    int Chamadas(const QString& entrada) const {
        return Posto.Sim({"valor", "chamadas", entrada}).trimmed().toInt();
    }

    static QStringList Textos() {
        QStringList r;
        for (const PedidoMsg& p : Mensagem::Historico())
            r << p.Texto;
        return r;
    }

    // Solta a janela fechada (WA_DeleteOnClose).
    static void ProcessaExclusoes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void LeTodos(TFTirarEncerrantes* d) {
        if (d->BtMarcar->text() == "Marcar Todos")
            QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
        Clica(d->BtEncerrantes);
    }

    PostoTeste Posto;
    TNucleoTeste Nucleo;
    std::vector<bool> TimerNasCaixas;
};

// ---------------------------------------------------------------- abertura

class ComSeparador : public Encerrantes, public ::testing::WithParamInterface<char> {
protected:
    void SetUp() override {
        Encerrantes::SetUp();
        Regional::DefineSeparadorDecimal(QLatin1Char(GetParam()));
    }
};

std::string NomeSeparador(const ::testing::TestParamInfo<char>& i) {
    return i.param == ',' ? "Virgula" : "Ponto";
}

TEST_P(ComSeparador, AberturaFinalIgualInicialSemMarcas) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    EXPECT_EQ(d->windowTitle(), "Tirar Encerrantes");
    EXPECT_EQ(d->size(), QSize(565, 412));
    TGradeTexto* g = d->GridBombas;
    EXPECT_EQ((QStringList{g->Cells(0, 0), g->Cells(1, 0), g->Cells(2, 0), g->Cells(3, 0), g->Cells(4, 0)}),
              (QStringList{"Bico", "Descrição", "Inicial", "Final", "Saida"}));
    ASSERT_EQ(g->RowCount(), 9);
    EXPECT_EQ(Coluna(d, Col::ColBico), (QStringList{"01", "02", "03", "04", "05", "06", "07", "08"}));
    EXPECT_EQ(Coluna(d, Col::ColConcentrador),
              (QStringList{"004", "068", "132", "196", "005", "069", "133", "197"}));
    EXPECT_EQ(g->Cells(Col::ColDescricao, 3), "BICO 03 ETANOL");
    const QStringList iniciais{T("10000,000"), T("20000,000"), T("30000,000"), T("40000,000"),
                               T("15000,000"), T("25000,000"), T("35000,000"), T("45000,000")};
    EXPECT_EQ(Coluna(d, Col::ColInicial), iniciais);
    EXPECT_EQ(Coluna(d, Col::ColFinal), iniciais);
    EXPECT_EQ(Coluna(d, Col::ColSaida), QStringList(8, T("0,000")));
    EXPECT_EQ(Coluna(d, Col::ColMarca), QStringList(8, QString()));
    EXPECT_EQ(d->BtMarcar->text(), "Marcar Todos");
    // Codigo no concentrador e marca ficam escondidos.
    EXPECT_TRUE(g->isColumnHidden(Col::ColConcentrador));
    EXPECT_TRUE(g->isColumnHidden(Col::ColMarca));
    EXPECT_EQ(g->columnWidth(1), 225);
    EXPECT_EQ(Chamadas("ConsultaEncerrante"), 0);
}

// Leitura de todos os bicos: resposta certa, abaixo do inicial, zero e bico
// que o concentrador nao conhece.
TEST_P(ComSeparador, LeituraDeTodosAPartirDeMarcarTodos) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
    EXPECT_EQ(d->BtMarcar->text(), "Desmarcar Todos");
    Clica(d->BtEncerrantes);

    EXPECT_EQ(Coluna(d, Col::ColFinal),
              (QStringList{T("10123,456"), T("19990,500"), T("31000,750"), T("40001,100"), T("0,000"),
                           T("0,000"), T("35250,250"), T("45678,900")}));
    EXPECT_EQ(Coluna(d, Col::ColSaida),
              (QStringList{T("123,456"), T("-9,500"), T("1000,750"), T("1,100"), T("-15000,000"),
                           T("-25000,000"), T("250,250"), T("678,900")}));
    EXPECT_EQ(Chamadas("ConsultaEncerrante"), 8);
    // o modo vai como o codigo do caractere "L" e o codigo como esta no banco
    EXPECT_EQ(Posto.Sim({"valor", "argumentos", "ConsultaEncerrante"}).trimmed(), "modo=L codigo=197");
    // a leitura termina pelo clique em "Desmarcar Todos"
    EXPECT_EQ(Coluna(d, Col::ColMarca), QStringList(8, QString()));
    EXPECT_EQ(d->BtMarcar->text(), "Marcar Todos");
    EXPECT_EQ(d->TextoRodape(), "Ok, encerrantes lidos com sucesso...");
    for (QPushButton* b : {d->BtEncerrantes, d->BtMarcar, d->BtOk, d->BtCancelar})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

// Leitura contra a ultima venda gravada de cada bico: diferenca e volta no log
// de erros e no rodape; bico sem venda, leitura zero e diferenca dentro da
// tolerancia ficam de fora; a grade nao muda.
TEST_F(Encerrantes, LeituraComparadaComAUltimaVendaGravada) {
    Relogio::Fixa(QDateTime(QDate(2024, 12, 9), QTime(14, 5, 33)));
    Inicia();
    const QString insere =
        "Insert Into MvAbast (Data, Hora, CodBico, Litragem, Id, Sequencia, EncerranteFinal) "
        "Values ('%1', '%2', '%3', 10, %4, 1, %5)";
    // 01: a ultima venda e a de hoje cedo, nao a de ontem a noite (nem a de numero maior).
    Executa(insere.arg("2024-12-08", "23:50:00", "01", "9000", "10110"));
    Executa(insere.arg("2024-12-09", "08:00:00", "01", "5", "10100"));
    Executa(insere.arg("2024-12-09", "09:00:00", "02", "6", "19995"));     // leitura 19990,5: voltou
    Executa(insere.arg("2024-12-09", "09:00:00", "03", "7", "31000.75"));  // igual
    Executa(insere.arg("2024-12-09", "09:00:00", "06", "8", "25000"));     // leitura zero
    Executa(insere.arg("2024-12-09", "09:00:00", "07", "9", "35250.245")); // dentro da tolerancia
    TFTirarEncerrantes* d = Abre();
    LeTodos(d);

    EXPECT_EQ(Coluna(d, Col::ColFinal),
              (QStringList{T("10123,456"), T("19990,500"), T("31000,750"), T("40001,100"), T("0,000"),
                           T("0,000"), T("35250,250"), T("45678,900")}));
    EXPECT_EQ(d->TextoRodape(),
              "Ok, encerrantes lidos com sucesso... Diferença de encerrante: bico 01 23,456 L "
              "sem venda, bico 02 voltou 4,500 L (veja o log de erros)");
    const QStringList erros = Posto.LinhasDoArquivo("LogErroConcentrador");
    ASSERT_EQ(erros.size(), 2) << erros.join('\n').toStdString();
    EXPECT_EQ(erros[0], "09/12/24 14:05:33 Leitura de encerrante do bico 01: 23,456 litros sem venda desde o "
                        "último abastecimento gravado. Final do último abastecimento: 10100,000; leitura: "
                        "10123,456.");
    EXPECT_EQ(erros[1], "09/12/24 14:05:33 Leitura de encerrante do bico 02 abaixo do último abastecimento "
                        "gravado: leitura 19990,500, final do último abastecimento 19995,000 (4,500 litros a "
                        "menos).");
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

// Gravacao com cada separador: os textos da grade viram numeros certos no banco.
TEST_P(ComSeparador, OkGravaOsNumerosDaGrade) {
    Inicia();
    const QDateTime momento(QDate::currentDate(), QTime(12, 34, 56));
    Relogio::Fixa(momento);
    TFTirarEncerrantes* d = Abre();
    // so o bico 02 e lido
    QTest::keyClick(d->GridBombas, Qt::Key_Down);
    QTest::keyClick(d->GridBombas, Qt::Key_Space);
    Clica(d->BtEncerrantes);
    Clica(d->BtOk);
    EXPECT_EQ(Textos(), QStringList{Sucesso});

    const auto g = Gravados();
    ASSERT_EQ(g.size(), 8);
    EXPECT_DOUBLE_EQ(g["02"].Ini, 20000.0);
    EXPECT_DOUBLE_EQ(g["02"].Fim, 19990.5);
    EXPECT_DOUBLE_EQ(g["02"].Saida, -9.5);
    // bicos nao lidos: final igual ao inicial, saida zero
    EXPECT_DOUBLE_EQ(g["01"].Fim, 10000.0);
    EXPECT_DOUBLE_EQ(g["01"].Saida, 0.0);
    EXPECT_EQ(g["01"].Data, momento);
    EXPECT_EQ(g["01"].Hora, "12:34:56");
}

INSTANTIATE_TEST_SUITE_P(Separadores, ComSeparador, ::testing::Values(',', '.'), NomeSeparador);

TEST_F(Encerrantes, PostoSemBicosMostraUmaLinhaEmBrancoENaoGravaNada) {
    Inicia();
    Executa("Delete From Bombas");
    TFTirarEncerrantes* d = Abre();
    EXPECT_EQ(d->GridBombas->RowCount(), 2);
    EXPECT_EQ(d->GridBombas->Cells(0, 0), "Bico");
    for (int c = 0; c < TFTirarEncerrantes::NumColunas; ++c)
        EXPECT_TRUE(d->GridBombas->Cells(c, 1).isEmpty());
    LeTodos(d);
    EXPECT_EQ(Chamadas("ConsultaEncerrante"), 0);
    EXPECT_EQ(d->TextoRodape(), "Ok, encerrantes lidos com sucesso...");
    Clica(d->BtOk);
    EXPECT_EQ(Textos(), QStringList{Sucesso});
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes"), 0);
}

// ---------------------------------------------------------------- marcas

TEST_F(Encerrantes, EspacoEDuploCliqueAlternamAMarcaSemMudarOBotao) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    TGradeTexto* g = d->GridBombas;
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Down);
    EXPECT_EQ(g->Row(), 3);
    QTest::keyClick(g, Qt::Key_Space);
    EXPECT_EQ(g->Cells(Col::ColMarca, 3), "*");
    EXPECT_TRUE(d->Marcada(3));
    EXPECT_FALSE(d->Marcada(2));
    EXPECT_EQ(d->BtMarcar->text(), "Marcar Todos");
    QTest::keyClick(g, Qt::Key_Space);
    EXPECT_EQ(g->Cells(Col::ColMarca, 3), "");

    const QRect celula = g->visualRect(g->model()->index(4, Col::ColDescricao));
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, celula.center());
    EXPECT_EQ(g->Row(), 5);
    EXPECT_EQ(g->Cells(Col::ColMarca, 5), "*");
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, celula.center());
    EXPECT_EQ(g->Cells(Col::ColMarca, 5), "");
    EXPECT_EQ(d->BtMarcar->text(), "Marcar Todos");
}

TEST_F(Encerrantes, MarcarTodosEDesmarcarTodos) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    QTest::keyClick(d->GridBombas, Qt::Key_Space); // linha 1 marcada a mao
    QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
    EXPECT_EQ(Coluna(d, Col::ColMarca), QStringList(8, "*"));
    EXPECT_EQ(d->BtMarcar->text(), "Desmarcar Todos");
    QTest::keyClick(d->GridBombas, Qt::Key_Space); // desmarca a linha 1
    QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
    EXPECT_EQ(Coluna(d, Col::ColMarca), QStringList(8, QString()));
    EXPECT_EQ(d->BtMarcar->text(), "Marcar Todos");
    // marcas postas uma a uma tambem saem com "Desmarcar Todos"
    QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
    QTest::keyClick(d->GridBombas, Qt::Key_Space);
    QTest::keyClick(d->GridBombas, Qt::Key_Space);
    QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
    EXPECT_EQ(Coluna(d, Col::ColMarca), QStringList(8, QString()));
}

TEST_F(Encerrantes, LinhaMarcadaPintaVerdeClaroComTextoAzul) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    TGradeTexto* g = d->GridBombas;
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Space); // linha 2 marcada
    QTest::keyClick(g, Qt::Key_Down);  // foco na linha 3, fora das duas olhadas
    const QImage img = g->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal escala = img.devicePixelRatio();

    auto Pixels = [&](int linha, int coluna, auto&& criterio) {
        const QRect r = g->visualRect(g->model()->index(linha - 1, coluna));
        int n = 0;
        for (int y = r.top() + 1; y < r.bottom(); ++y)
            for (int x = r.left() + 1; x < r.right(); ++x)
                if (criterio(QColor(img.pixel(int(x * escala), int(y * escala)))))
                    ++n;
        return n;
    };
    auto verde = [](const QColor& c) { return c == TFTirarEncerrantes::CorMarcada; };
    auto azul = [](const QColor& c) { return c.blue() > 200 && c.red() < 60 && c.green() < 110; };
    for (int coluna = 0; coluna < 5; ++coluna) {
        SCOPED_TRACE(coluna);
        EXPECT_GT(Pixels(2, coluna, verde), 100);
        EXPECT_GT(Pixels(2, coluna, azul), 3);
        EXPECT_EQ(Pixels(4, coluna, verde), 0);
        EXPECT_EQ(Pixels(4, coluna, azul), 0);
    }
    // o canto de baixo da celula marcada e todo verde (texto fica no alto)
    const QRect r = g->visualRect(g->model()->index(1, Col::ColSaida));
    EXPECT_EQ(QColor(img.pixel(int((r.right() - 2) * escala), int((r.bottom() - 1) * escala))),
              TFTirarEncerrantes::CorMarcada);
}

TEST_F(Encerrantes, OrdemDeTabulacaoEEscNaGradeFecha) {
    Inicia();
    QPointer<TFTirarEncerrantes> d = Abre();
    QApplication::setActiveWindow(d);
    d->GridBombas->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), d->GridBombas);
    QStringList ordem;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ordem << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(ordem, (QStringList{"BtOk", "BtCancelar", "BtEncerrantes", "BtMarcar", "GridBombas"}));
    // Esc fecha tambem com o foco na grade, sem gravar nada
    QTest::keyClick(d->GridBombas, Qt::Key_Escape);
    EXPECT_TRUE(FTirarEncerrantes.isNull());
    ProcessaExclusoes();
    EXPECT_TRUE(d.isNull());
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

TEST_F(Encerrantes, DigitarNumaCelulaNaoMudaNada) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    TGradeTexto* g = d->GridBombas;
    const QStringList antes = Coluna(d, Col::ColBico) + Coluna(d, Col::ColFinal);
    for (int coluna : {Col::ColBico, Col::ColFinal}) {
        g->setCurrentCell(1, coluna);
        QTest::keyClicks(g, "9x");
        QTest::keyClick(g, Qt::Key_F2);
        QTest::keyClicks(g, "7");
        QTest::keyClick(g, Qt::Key_Return);
        const QRect r = g->visualRect(g->model()->index(1, coluna));
        QTest::mouseDClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::keyClicks(g, "5");
        // nenhum editor de celula aberto
        for (const QLineEdit* e : g->findChildren<QLineEdit*>())
            EXPECT_FALSE(e->isVisible());
    }
    EXPECT_EQ(Coluna(d, Col::ColBico) + Coluna(d, Col::ColFinal), antes);
}

// ---------------------------------------------------------------- leitura

TEST_F(Encerrantes, LeituraSemMarcaNaoLeNadaEMarcaTodos) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    Clica(d->BtEncerrantes);
    EXPECT_EQ(Chamadas("ConsultaEncerrante"), 0);
    EXPECT_EQ(Coluna(d, Col::ColFinal), Coluna(d, Col::ColInicial));
    EXPECT_EQ(d->TextoRodape(), "Ok, encerrantes lidos com sucesso...");
    EXPECT_EQ(Coluna(d, Col::ColMarca), QStringList(8, "*"));
    EXPECT_EQ(d->BtMarcar->text(), "Desmarcar Todos");
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

TEST_F(Encerrantes, SoAsLinhasMarcadasSaoLidas) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    TGradeTexto* g = d->GridBombas;
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Space); // 02
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Space); // 04
    Clica(d->BtEncerrantes);
    EXPECT_EQ(Chamadas("ConsultaEncerrante"), 2);
    EXPECT_EQ(Coluna(d, Col::ColFinal), (QStringList{"10000,000", "19990,500", "30000,000", "40001,100",
                                                     "15000,000", "25000,000", "35000,000", "45000,000"}));
    // status: o ultimo bico lido ficou para tras; a leitura terminou
    EXPECT_EQ(d->TextoRodape(), "Ok, encerrantes lidos com sucesso...");
    EXPECT_EQ(d->BtMarcar->text(), "Desmarcar Todos");
}

// O concentrador devolve outro codigo: o banco guarda o codigo com 8
// caracteres e o registro do concentrador so tem lugar para 7.
TEST_F(Encerrantes, RespostaDeOutroBicoDaZeroESaidaNegativa) {
    // A estrutura muda antes da partida: depois, a captura ja usa a tabela.
    Posto.Sql("Alter Table Bombas Alter CodConcentrador Type VarChar(8);"
              "Update Bombas Set CodConcentrador = '00000132' Where CodBico = '03';");
    Inicia();
    TFTirarEncerrantes* d = Abre();
    d->GridBombas->setCurrentCell(2, 0);
    QTest::keyClick(d->GridBombas, Qt::Key_Space);
    Clica(d->BtEncerrantes);
    ASSERT_EQ(Chamadas("ConsultaEncerrante"), 1);
    // o concentrador respondeu o bico 132 com o codigo cortado
    const TConcentrador& driver = Nucleo->DriverDoTrabalho();
    EXPECT_EQ(QByteArray(driver.UltimoEncerrante.Bico.Caracteres, driver.UltimoEncerrante.Bico.Tamanho),
              "0000013");
    EXPECT_DOUBLE_EQ(driver.UltimoEncerrante.Encerrante, 31000.75);
    EXPECT_EQ(d->GridBombas->Cells(Col::ColFinal, 3), "0,000");
    EXPECT_EQ(d->GridBombas->Cells(Col::ColSaida, 3), "-30000,000");
}

// A falha chega no meio da leitura: o primeiro bico ja foi lido.
TEST_F(Encerrantes, FalhaDoDriverParaALeituraEReabilitaOsBotoes) {
    Inicia();
    TFTirarEncerrantes* d = Abre();
    QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
    // A biblioteca passa a falhar depois do primeiro bico, no meio do passe.
    Posto.Sim({"falha", "ConsultaEncerrante", "1", "1"});
    Clica(d->BtEncerrantes);

    ASSERT_EQ(Textos(), QStringList{"Erro ao consultar o encerrante do Bico: 068"});
    EXPECT_EQ(Mensagem::Historico().first().Titulo, "Informação");
    EXPECT_EQ(Mensagem::Historico().first().Icone, IconeMsg::Informacao);
    EXPECT_EQ(Coluna(d, Col::ColFinal), (QStringList{"10123,456", "20000,000", "30000,000", "40000,000",
                                                     "15000,000", "25000,000", "35000,000", "45000,000"}));
    EXPECT_EQ(d->TextoRodape(), "Aguarde, Pesquisando Encerrante do Bico: 01");
    for (QPushButton* b : {d->BtEncerrantes, d->BtMarcar, d->BtOk, d->BtCancelar})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    // a leitura parou antes do clique em "Desmarcar Todos"
    EXPECT_EQ(Coluna(d, Col::ColMarca), QStringList(8, "*"));
    EXPECT_EQ(d->BtMarcar->text(), "Desmarcar Todos");
    // e pode ser repetida
    Mensagem::LimpaHistorico();
    Clica(d->BtEncerrantes);
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    EXPECT_EQ(d->GridBombas->Cells(Col::ColFinal, 2), "19990,500");
}

// Os litros vendidos na pista aparecem como saida.
TEST_F(Encerrantes, SaidaIgualAosLitrosAbastecidos) {
    // pista de demonstracao (totalizadores iguais aos do banco), sem sorteios
    Posto.Sim({"demo", "off"});
    Inicia(nullptr);
    Posto.Sim({"abastece", "004", "12.345"});
    Posto.Sim({"abastece", "068", "7,5"});
    Posto.Sim({"abastece", "004", "3.2"});
    Posto.Sim({"abastece", "x85", "40"});
    TFTirarEncerrantes* d = Abre();
    LeTodos(d);
    EXPECT_EQ(Coluna(d, Col::ColSaida),
              (QStringList{"15,545", "7,500", "0,000", "0,000", "0,000", "0,000", "40,000", "0,000"}));
    for (int l = 1; l <= 8; ++l)
        EXPECT_NEAR(TextoParaFloat(d->GridBombas->Cells(Col::ColFinal, l)) -
                        TextoParaFloat(d->GridBombas->Cells(Col::ColInicial, l)),
                    QList<double>({15.545, 7.5, 0, 0, 0, 0, 40, 0})[l - 1], 0.0005);
    Clica(d->BtOk);
    const auto g = Gravados();
    EXPECT_NEAR(g["01"].Fim - g["01"].Ini, 15.545, 1e-9);
    EXPECT_NEAR(g["07"].Saida, 40.0, 1e-9);
}

// ---------------------------------------------------------------- gravacao

TEST_F(Encerrantes, OkGravaTodosOsBicosNoTurnoAbertoEFecha) {
    Inicia();
    const QDateTime momento(QDate::currentDate(), QTime(9, 8, 7));
    Relogio::Fixa(momento);
    QPointer<TFTirarEncerrantes> d = Abre();
    LeTodos(d);
    Clica(d->BtOk);
    EXPECT_EQ(Textos(), QStringList{Sucesso});
    EXPECT_EQ(Mensagem::Historico().first().Titulo, "Informação");
    EXPECT_TRUE(d.isNull() || !d->isVisible()); // fechou (e a fila ja pode te-lo liberado)
    EXPECT_TRUE(FTirarEncerrantes.isNull());
    ProcessaExclusoes();
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes Where CodTurno = '1'"), 8)
        << "gravado sob o controle do turno aberto";

    const auto g = Gravados();
    ASSERT_EQ(g.keys(), (QStringList{"01", "02", "03", "04", "05", "06", "07", "08"}));
    for (const Gravado& r : g) {
        EXPECT_EQ(r.Empresa, "00");
        EXPECT_EQ(r.Turno, "1");
        EXPECT_EQ(r.Data, momento);
        EXPECT_EQ(r.Hora, "09:08:07");
    }
    EXPECT_DOUBLE_EQ(g["01"].Fim, 10123.456);
    EXPECT_NEAR(g["01"].Saida, 123.456, 1e-9);
    EXPECT_DOUBLE_EQ(g["05"].Fim, 0.0);
    EXPECT_DOUBLE_EQ(g["05"].Saida, -15000.0);
    EXPECT_DOUBLE_EQ(g["08"].Ini, 45000.0);
    // o timer ficou parado so durante a transacao: a caixa ja o ve andando
    EXPECT_EQ(TimerNasCaixas, std::vector<bool>{true});
    EXPECT_TRUE(CapturaLendo());
    EXPECT_FALSE(Nucleo->CnKalvane.EmTransacao());
    // Bombas nao muda
    EXPECT_EQ(Conta("Select Count(*) As N From Bombas Where EncerranteIni = 10000"), 1);
}

TEST_F(Encerrantes, SegundoOkNoMesmoTurnoAtualiza) {
    Inicia();
    Relogio::Fixa(QDateTime(QDate::currentDate(), QTime(10, 0, 0)));
    TFTirarEncerrantes* d = Abre();
    LeTodos(d);
    Clica(d->BtOk);
    ProcessaExclusoes();
    ASSERT_EQ(Gravados().size(), 8);

    Posto.Sim({"abastece", "004", "20"});
    Relogio::Fixa(QDateTime(QDate::currentDate(), QTime(11, 30, 0)));
    Mensagem::Reinicia();
    d = Abre();
    // nova abertura: nada do que foi lido antes
    EXPECT_EQ(Coluna(d, Col::ColFinal), Coluna(d, Col::ColInicial));
    LeTodos(d);
    Clica(d->BtOk);
    EXPECT_EQ(Textos(), QStringList{Sucesso});
    const auto g = Gravados();
    ASSERT_EQ(g.size(), 8);
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes"), 8);
    EXPECT_NEAR(g["01"].Fim, 10143.456, 1e-9);
    EXPECT_EQ(g["01"].Hora, "11:30:00");
    EXPECT_EQ(g["08"].Hora, "11:30:00");
}

// O turno que cobre o momento e o de controle 1, mas a leitura vai para o
// primeiro turno aberto na ordem empresa, data e abertura.
TEST_F(Encerrantes, VariosTurnosAbertosGravaNoPrimeiroDaOrdem) {
    Inicia();
    Executa(
        "Insert Into MvTurno (Controle, CodEmpresa, DtMovimento, HrAbertura, DtTermino, HrTermino, Status) "
        "Values (7, '00', '01-JAN-2001', '08:00:00', '01-JAN-2001', '09:00:00', 'N')");
    Executa(
        "Insert Into MvTurno (Controle, CodEmpresa, DtMovimento, HrAbertura, DtTermino, HrTermino, Status) "
        "Values (3, '00', '01-JAN-2000', '08:00:00', '01-JAN-2000', '09:00:00', 'F')");
    Relogio::Fixa(QDateTime(QDate::currentDate(), QTime(15, 0, 0)));
    TFTirarEncerrantes* d = Abre();
    Clica(d->BtOk);
    EXPECT_EQ(Textos(), QStringList{Sucesso});
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes Where CodTurno = '7' And CodEmpresa = '00'"), 8);
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes Where CodTurno <> '7'"), 0);
}

TEST_F(Encerrantes, SemTurnoAbertoAvisaDuasVezesENaoGrava) {
    Inicia();
    struct Caso {
        const char* Nome;
        const char* Sql;
    };
    // nenhum turno aberto; turno aberto que nao cobre o momento
    for (const Caso& c : {Caso{"fechado", "Update MvTurno Set Status = 'F'"},
                          Caso{"fora do periodo", "Update MvTurno Set Status = 'N', DtTermino = DtMovimento, "
                                                  "HrTermino = '00:00:01'"}}) {
        SCOPED_TRACE(c.Nome);
        Executa(c.Sql);
        Mensagem::Reinicia();
        TimerNasCaixas.clear();
        TFTirarEncerrantes* d = Abre();
        LeTodos(d);
        const QStringList finais = Coluna(d, Col::ColFinal);
        Clica(d->BtOk);
        EXPECT_EQ(Textos(), (QStringList{SemTurnoUsuario, SemTurno}));
        for (const PedidoMsg& p : Mensagem::Historico()) {
            EXPECT_EQ(p.Titulo, "Informação");
            EXPECT_EQ(p.Icone, IconeMsg::Informacao);
            EXPECT_EQ(p.Botoes, BotoesMsg::Ok);
        }
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(FTirarEncerrantes.data(), d);
        EXPECT_EQ(Coluna(d, Col::ColFinal), finais);
        EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes"), 0);
        EXPECT_EQ(TimerNasCaixas, (std::vector<bool>{true, true}));
        EXPECT_TRUE(CapturaLendo());
        delete d;
    }
}

// A confirmacao falha de verdade: gatilho do banco na confirmacao da transacao.
TEST_F(Encerrantes, FalhaNaConfirmacaoDesfazAvisaEFecha) {
    // Gatilho do banco antes da partida: cada conexao os carrega quando abre.
    Executa("Create Exception E_Recusa 'Leituras recusadas na confirmacao'");
    Executa(
        "Create Trigger T_Recusa Active On Transaction Commit As "
        "Begin If (Exists(Select 1 From MvEncerrantes Where CodBico = '08')) Then Exception E_Recusa; End");
    Inicia();
    QPointer<TFTirarEncerrantes> d = Abre();
    LeTodos(d);
    Clica(d->BtOk);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    const QString texto = Mensagem::Historico().first().Texto;
    EXPECT_TRUE(texto.startsWith("Erro ao gravar as informações no banco ")) << texto.toStdString();
    EXPECT_TRUE(texto.contains("Leituras recusadas na confirmacao")) << texto.toStdString();
    EXPECT_FALSE(Mensagem::Historico().first().RelatorioGeral);
    EXPECT_FALSE(Nucleo->CnKalvane.EmTransacao());
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes"), 0);
    EXPECT_TRUE(FTirarEncerrantes.isNull());
    ProcessaExclusoes();
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(TimerNasCaixas, std::vector<bool>{true});
    EXPECT_TRUE(CapturaLendo());
}

// Erro ao gravar uma linha: tudo desfeito, relatorio geral, janela aberta.
TEST_F(Encerrantes, ErroNumaLinhaDesfazEVaiAoRelatorioGeral) {
    Inicia();
    Executa("Create Exception E_Bico 'Bico 05 recusado'");
    Executa("Create Trigger T_Bico For MvEncerrantes Active Before Insert As "
            "Begin If (New.CodBico = '05') Then Exception E_Bico; End");
    TFTirarEncerrantes* d = Abre();
    LeTodos(d);
    Clica(d->BtOk);
    ASSERT_EQ(Mensagem::Historico().size(), 1);
    EXPECT_TRUE(Mensagem::Historico().first().RelatorioGeral);
    EXPECT_TRUE(Mensagem::Historico().first().Texto.contains("Bico 05 recusado"));
    EXPECT_FALSE(Nucleo->CnKalvane.EmTransacao());
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes"), 0);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(FTirarEncerrantes.data(), d);
    EXPECT_EQ(d->TextoRodape(), "Aguarde, gravando Encerrante do Bico: 04");
    EXPECT_EQ(TimerNasCaixas, std::vector<bool>{true});
    EXPECT_TRUE(CapturaLendo());
    // sem o gatilho o mesmo dialogo grava
    Executa("Drop Trigger T_Bico");
    Mensagem::Reinicia();
    Clica(d->BtOk);
    EXPECT_EQ(Textos(), QStringList{Sucesso});
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes"), 8);
}

// Um abastecimento que chega com uma caixa do OK na tela e capturado com a
// caixa aberta: a leitura so fica parada da transacao ate a confirmacao.
struct CasoCaixa {
    const char* Nome;
    QStringList Sql;
    const char* Caixa; // trecho do texto da primeira caixa
    bool Relatorio;
};

void PrintTo(const CasoCaixa& c, std::ostream* os) {
    *os << c.Nome;
}

class CaixaDoOk : public Encerrantes, public ::testing::WithParamInterface<CasoCaixa> {};

TEST_P(CaixaDoOk, AbastecimentoECapturadoComACaixaAberta) {
    const CasoCaixa& c = GetParam();
    // Gatilhos antes da partida: cada conexao carrega os do banco quando abre.
    for (const QString& sql : c.Sql)
        Executa(sql);
    Inicia();
    bool capturou = false;
    bool primeira = true;
    Mensagem::DefineExibidor([&](const PedidoMsg& p) {
        if (primeira) {
            primeira = false;
            EXPECT_TRUE(p.Texto.contains(QString::fromUtf8(c.Caixa))) << p.Texto.toStdString();
            EXPECT_EQ(p.RelatorioGeral, c.Relatorio);
            EXPECT_FALSE(Nucleo->CnKalvane.EmTransacao());
            Posto.Sim({"abastece", "004", "10"});
            // A captura segue com a caixa aberta; o prazo so cobre a maquina carregada.
            for (int i = 0; i < 300 && !capturou; ++i) {
                capturou = Conta("Select Count(*) As N From MvAbast") == 1;
                if (!capturou)
                    QThread::msleep(100);
            }
        }
        return RespostaMsg::Ok;
    });
    TFTirarEncerrantes* d = Abre();
    Clica(d->BtOk);
    EXPECT_FALSE(primeira) << "nenhuma caixa";
    EXPECT_TRUE(capturou);
    EXPECT_TRUE(CapturaLendo());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CaixaDoOk,
    ::testing::Values(
        CasoCaixa{"Sucesso", {}, "Encerrantes gravados com sucesso!", false},
        CasoCaixa{"SemTurno", {"Update MvTurno Set Status = 'F'"}, "Não há turno aberto", false},
        CasoCaixa{"FalhaNaConfirmacao",
                  {"Create Exception E_Recusa 'Leituras recusadas'",
                   "Create Trigger T_Recusa Active On Transaction Commit As Begin If (Exists(Select 1 From "
                   "MvEncerrantes Where CodBico = '08')) Then Exception E_Recusa; End"},
                  "Erro ao gravar as informações no banco ",
                  false},
        CasoCaixa{"ErroNumaLinha",
                  {"Create Exception E_Bico 'Bico 05 recusado'",
                   "Create Trigger T_Bico For MvEncerrantes Active Before Insert As Begin If (New.CodBico = "
                   "'05') Then Exception E_Bico; End"},
                  "Bico 05 recusado",
                  true}),
    [](const auto& info) { return std::string(info.param.Nome); });

TEST_F(Encerrantes, CancelarFechaSemGravar) {
    Inicia();
    QPointer<TFTirarEncerrantes> d = Abre();
    LeTodos(d);
    QTest::mouseClick(d->BtCancelar, Qt::LeftButton);
    EXPECT_TRUE(FTirarEncerrantes.isNull());
    ProcessaExclusoes();
    EXPECT_TRUE(d.isNull());
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
    EXPECT_EQ(Conta("Select Count(*) As N From MvEncerrantes"), 0);
}

// ---------------------------------------------------------------- janela principal

TEST(JanelaPrincipal, BotaoAbreUmDialogoModalPorVezEFechaLimpaAReferencia) {
    Mensagem::Reinicia();
    Regional::DefineSeparadorDecimal(QLatin1Char(','));
    PostoTeste posto;
    TMenuPrin menu;
    ASSERT_EQ(posto.Liga(menu.Canal), ResultadoPartida::Ok);

    QList<QPointer<TFTirarEncerrantes>> abertos;
    QStringList marcasNaAbertura;
    auto dentro = [&] {
        TFTirarEncerrantes* d = FTirarEncerrantes.data();
        abertos << d;
        if (!d)
            return;
        EXPECT_TRUE(PostoTeste::EsperaPedidos(menu.Canal));
        marcasNaAbertura << Coluna(d, Col::ColMarca).join('|');
        EXPECT_TRUE(d->isModal());
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(d->parent() == nullptr);
        QTest::mouseClick(d->BtMarcar, Qt::LeftButton);
        QTest::mouseClick(d->BtCancelar, Qt::LeftButton);
    };
    for (int vez = 0; vez < 2; ++vez) {
        QTimer::singleShot(0, dentro);
        menu.SpEncerrantesClick();
        EXPECT_TRUE(FTirarEncerrantes.isNull());
    }
    ASSERT_EQ(abertos.size(), 2);
    EXPECT_TRUE(abertos[0].isNull());
    EXPECT_TRUE(abertos[1].isNull());
    // cada abertura comeca sem as marcas da anterior
    EXPECT_EQ(marcasNaAbertura, QStringList(2, QStringList(8, QString()).join('|')));
    EXPECT_TRUE(Mensagem::Historico().isEmpty());
}

} // namespace
