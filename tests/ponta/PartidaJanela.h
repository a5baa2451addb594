#pragma once
// A janela do programa neste processo: a partida com a captura em thread
// propria termina depois, no evento "partida"; o teste espera por ela com o
// laco de eventos rodando, como o programa.
#include "app/Menu.h"
#include "capture/Hospedeiro.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <optional>

inline ResultadoPartida PartidaDaJanela(TMenuPrin& janela, int prazoMs = 120000) {
    std::optional<ResultadoPartida> fim;
    const QMetaObject::Connection c = QObject::connect(&janela, &TMenuPrin::PartidaConcluida, &janela,
                                                       [&fim](ResultadoPartida r) { fim = r; });
    const ResultadoPartida r = janela.FormCreate();
    if (r != ResultadoPartida::EmAndamento) {
        QObject::disconnect(c);
        return r;
    }
    QDeadlineTimer prazo(prazoMs);
    while (!fim && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QObject::disconnect(c);
    return fim.value_or(ResultadoPartida::Interrompida);
}

// f roda na thread da captura, entre dois ticks (um pedido so de teste); o
// teste espera a volta. O que a captura publicou antes chega a janela antes dela.
template <typename F> bool NoMotor(TCanalLocal& canal, F f, int prazoMs = 30000) {
    QObject dono;
    bool voltou = false;
    canal.Hospedeiro().PedeAoMotor(
        &dono, [f](TMotorCaptura& m) { f(m); }, [&voltou](const QString&) { voltou = true; });
    const QDeadlineTimer prazo(prazoMs);
    while (!voltou && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return voltou;
}
