/*
 * Drives the capture engine from a test, with a plain QObject standing where the window would be.
 * The constructor sets the two queries' SQL and queues the engine's message signals to that
 * object. A test then either opens the pieces by hand with Conecta and IniciaDriver, or calls
 * Inicializa, which runs the whole startup and processes events until it reports its end.
 */
#include "tests/suporte/MotorTeste.h"
#include "capture/Conexao.h"
#include "common/Mensagem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <stdexcept>

TMotorTeste::TMotorTeste() {
    ParaPosto.DefineSQL(TMotorCaptura::SqlParaPosto());
    SequenciaAbast.DefineSQL(TMotorCaptura::SqlSequenciaAbast());
    // As caixas que a captura pede vao pela fila, como a janela as mostra: a
    // captura nunca espera uma caixa.
    QObject::connect(
        &Motor, &TMotorCaptura::CaixaPedida, &Janela,
        [](const QString& texto, bool erro) {
            Mensagem::MostraSeLivre(texto, erro ? IconeMsg::Erro : IconeMsg::Informacao);
        },
        Qt::QueuedConnection);
    QObject::connect(
        &Motor, &TMotorCaptura::RelatorioPedido, &Janela,
        [](const QString& texto) {
            // A report that arrives while a box is open is dropped, not kept for later.
            if (!Mensagem::CaixaAberta())
                Mensagem::RelatorioErro(texto);
        },
        Qt::QueuedConnection);
}

TMotorTeste::~TMotorTeste() {
    // An exception leaving a destructor would end the whole test process, so a failed shutdown is
    // swallowed.
    try {
        Motor.FinalizaConcentrador();
    } catch (...) {
    }
}

void TMotorTeste::Conecta(const QString& banco) {
    Cn.DefineParam("Database", banco);
    Cn.DefineParam("User_Name", "SYSDBA");
    Cn.DefineParam("Password", "masterkey");
    Cn.Conecta();
    // Both queries need their connection before they open; closing them first lets Conecta run
    // again on another database.
    for (TConsulta* c : {&ParaPosto, &SequenciaAbast})
        c->DefineConexao(&Cn);
    ParaPosto.Fecha();
    ParaPosto.Abre();
    SequenciaAbast.Fecha();
    SequenciaAbast.Abre();
}

void TMotorTeste::IniciaDriver() {
    Motor.Concentrador = TMotorCaptura::CriaDriverPadrao();
    Motor.Concentrador->PCarregaDllConcentrador();
    if (!Motor.Concentrador->InicializaSerial(1))
        throw std::runtime_error("porta 1 recusada pelo simulador");
}

bool TMotorTeste::Inicializa() {
    ErroPartida.clear();
    // -1 marks a startup still running; the wait loop and the timeout test below both depend on
    // it.
    FimDaPartida = -1;
    try {
        Log()->MontaCabecalhoLog();
        LeParametrosConexao(Cn, {QStringLiteral("USER NAME=SYSDBA"), QStringLiteral("PASSWORD=quillfern")});
    } catch (const std::exception& e) {
        ErroPartida = QString::fromStdString(e.what());
        return false;
    }
    // Connected before the startup begins so that its end cannot be missed, and removed by Qt
    // after the first signal.
    QObject::connect(
        &Motor, &TMotorCaptura::PartidaTerminada, &Motor,
        [this](int fim, const QString& erro) {
            FimDaPartida = fim;
            ErroPartida = erro;
        },
        Qt::SingleShotConnection);
    Motor.PartidaNaThread(LeOpcoesPartida().UsaFid);
    const QDeadlineTimer prazo(60000);
    while (FimDaPartida < 0 && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (FimDaPartida < 0)
        ErroPartida = QStringLiteral("a partida nao terminou em 60 s");
    // Any other end code gives false, with the reason in ErroPartida.
    return FimDaPartida == TMotorCaptura::PartidaOk;
}
