/*
 * Times the calls of one watched thread and reports when one does not return. Entra and Sai
 * bracket a step under Trava, while Laco, on its own thread, wakes about every 250 ms and compares
 * the step's age with two limits. Past the first it logs a stop once, and Sai logs the return;
 * past the second, for library steps alone, it ends the process. Inicia must run before anything
 * is checked.
 */
#include "common/Vigia.h"

#include <unistd.h>

namespace {
// One flag per thread, so PassoVigiado in an unmarked thread reads false and leaves the shared
// step untouched.
thread_local bool ThreadVigiada = false;

// Fractions of a second are cut off: 59999 ms gives "59 s" and 90500 ms gives "1 min 30 s".
QString Segundos(qint64 ms) {
    const qint64 s = ms / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
}
} // namespace

TVigia& TVigia::Global() {
    // Nunca destruido: a thread do vigia pode estar olhando na saida do processo.
    static auto* vigia = new TVigia;
    return *vigia;
}

TVigia::~TVigia() {
    Para();
}

void TVigia::VigiaEstaThread() {
    ThreadVigiada = true;
}

bool TVigia::NaThreadVigiada() {
    return ThreadVigiada;
}

QString TVigia::Descricao(TipoPasso tipo, const QString& nome) {
    return tipo == TipoPasso::Banco ? QStringLiteral("o banco de dados")
                                    : QStringLiteral("a biblioteca do concentrador (%1)").arg(nome);
}

void TVigia::Entra(TipoPasso tipo, const char* nome) {
    std::lock_guard<std::mutex> l(Trava);
    // A nested call only raises the depth, so name, type and start stay those of the outermost
    // step.
    if (Profundidade++ > 0)
        return;
    Tipo = tipo;
    Nome = QString::fromLatin1(nome);
    Inicio = Relogio::now();
    ParadaAvisada = false;
}

void TVigia::Sai() {
    // Filled under the lock and logged after it, so LogErro can be slow or call MotivoParada
    // without blocking on Trava.
    QString linha;
    {
        std::lock_guard<std::mutex> l(Trava);
        // An exit without an entry is ignored, and an inner exit does not end the outer step.
        if (Profundidade == 0 || --Profundidade > 0)
            return;
        if (ParadaAvisada) {
            const qint64 ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - Inicio).count();
            linha = QStringLiteral("Captura de volta: %1 respondeu depois de %2.")
                        .arg(Descricao(Tipo, Nome), Segundos(ms));
            ParadaAvisada = false;
        }
    }
    if (!linha.isEmpty())
        Registra(linha);
}

void TVigia::Inicia(int limiteParadaMs, qint64 limiteBibliotecaMs) {
    // Assigning over a thread that is still joinable would terminate the program, so the previous
    // one is joined first.
    Para();
    std::lock_guard<std::mutex> l(Trava);
    LimiteParadaMs = limiteParadaMs;
    LimiteBibliotecaMs = limiteBibliotecaMs;
    Rodando = true;
    Thread = std::thread([this] { Laco(); });
}

void TVigia::Para() {
    {
        std::lock_guard<std::mutex> l(Trava);
        if (!Rodando)
            return;
        Rodando = false;
    }
    Acorda.notify_all();
    // Joined with Trava released, because Laco must take it again to see Rodando false and leave.
    if (Thread.joinable())
        Thread.join();
}

// The caller must already hold Trava; it is not recursive, so Laco uses this instead of
// MotivoParada.
QString TVigia::MotivoSemTrava(Relogio::time_point agora) const {
    if (Profundidade == 0)
        return QString();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora - Inicio).count();
    if (ms < LimiteParadaMs)
        return QString();
    const QString quem = Tipo == TipoPasso::Banco ? QStringLiteral("o banco de dados")
                                                  : QStringLiteral("a biblioteca do concentrador");
    return QStringLiteral("%1 não responde há %2").arg(quem, Segundos(ms));
}

QString TVigia::MotivoParada() const {
    std::lock_guard<std::mutex> l(Trava);
    return MotivoSemTrava(Relogio::now());
}

QString TVigia::OndeEsta() const {
    std::lock_guard<std::mutex> l(Trava);
    if (Profundidade == 0)
        return QString();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - Inicio).count();
    return Tipo == TipoPasso::Banco
               ? QStringLiteral("numa chamada ao banco de dados havia %1").arg(Segundos(ms))
               : QStringLiteral("na chamada %1 da biblioteca do concentrador havia %2")
                     .arg(Nome, Segundos(ms));
}

void TVigia::Registra(const QString& texto) const {
    if (LogErro)
        LogErro(texto);
}

void TVigia::Laco() {
    std::unique_lock<std::mutex> l(Trava);
    while (Rodando) {
        Acorda.wait_for(l, std::chrono::milliseconds(250));
        // Entra does not wake this thread; a new step is noticed at the next round.
        if (!Rodando || Profundidade == 0)
            continue;
        const auto agora = Relogio::now();
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora - Inicio).count();
        if (Tipo == TipoPasso::Biblioteca && ms >= LimiteBibliotecaMs) {
            const QString linha =
                QStringLiteral("Biblioteca do concentrador travada: a chamada %1 não voltou em %2. "
                               "O Frentix será encerrado para a porta ser reaberta.")
                    .arg(Nome, Segundos(ms));
            // The text is ready before unlocking, since Entra may replace Nome afterwards.
            l.unlock();
            Registra(linha);
            if (Termina)
                Termina(SaidaBibliotecaTravada);
            else
                ::_exit(SaidaBibliotecaTravada);
            l.lock();
            Inicio = Relogio::now(); // so testes chegam aqui: conta de novo
            continue;
        }
        if (!ParadaAvisada && ms >= LimiteParadaMs) {
            ParadaAvisada = true;
            const QString linha = QStringLiteral("Captura parada: %1.").arg(MotivoSemTrava(agora));
            l.unlock();
            Registra(linha);
            l.lock();
        }
    }
}
