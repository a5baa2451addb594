/*
 * Collects what the capture reports (reads, controller calls, database, journal, stored sales) and
 * works out from it, on request, one of three situations and the texts that explain it. The
 * reporting methods mostly store the latest value, and no timer runs here: a stalled read shows up
 * only when a query compares UltimaLeitura with the current time. Controller silence is different,
 * since it is decided while a failed call is being reported. Motivos and Situacao test the same
 * stop conditions, and TextoSituacao and Dica build on their results.
 */
#include "capture/EstadoCaptura.h"
#include "capture/Log.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

// A LogErro that is set replaces the default log writer; the text never goes to both.
void TEstadoCaptura::Registra(const QString& texto) {
    if (LogErro) {
        LogErro(texto);
        return;
    }
    GravaLogErroSemFalha(texto);
}

QString TEstadoCaptura::Duracao(qint64 milissegundos) {
    // Integer division drops the remainder: 59999 ms gives "59 s", 125000 ms gives "2 min 5 s",
    // and 3725000 ms gives "1 h 2 min" with the 5 seconds left out.
    const qint64 s = milissegundos / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

void TEstadoCaptura::Leitura() {
    UltimaLeitura = Relogio::Agora();
}

void TEstadoCaptura::ChamadaDoConcentrador(bool ok, const QString& erro) {
    const QDateTime agora = Relogio::Agora();
    if (ok) {
        // Uma linha so na volta, e so se a falta ja tinha sido registrada.
        if (SilencioRegistrado)
            Registra(QStringLiteral("Concentrador respondeu de novo depois de %1 sem resposta (desde %2).")
                         .arg(Duracao(FalhandoDesde.msecsTo(agora)), HoraParaTexto(FalhandoDesde.time())));
        // Cleared only after the message above has used it. One good call ends the run of
        // failures, so the next failure starts counting from zero.
        FalhandoDesde = QDateTime();
        SilencioRegistrado = false;
        UltimoErroConcentrador.clear();
        return;
    }
    // Only the first failure of a run sets the start, so the time below covers the whole run.
    if (!FalhandoDesde.isValid())
        FalhandoDesde = agora;
    UltimoErroConcentrador = erro;
    // Tested only when a failure arrives: with failures at 0, 20 and 31 s, the third one logs "31
    // s". The flag then keeps the rest of the run out of the log.
    if (!SilencioRegistrado && FalhandoDesde.msecsTo(agora) >= LimiteSilencioMs) {
        SilencioRegistrado = true;
        Registra(
            QStringLiteral("Concentrador sem resposta há %1: as chamadas falham desde %2. Último erro: %3")
                .arg(Duracao(FalhandoDesde.msecsTo(agora)), HoraParaTexto(FalhandoDesde.time()), erro));
    }
}

void TEstadoCaptura::Banco(bool conectado) {
    BancoOk = conectado;
}

void TEstadoCaptura::Diario(bool disponivel, int pendentes) {
    DiarioOk = disponivel;
    PendentesDiario = pendentes;
}

void TEstadoCaptura::VendaGravada(const QDate& data, const QString& hora) {
    BancoOk = true;
    const QDate hoje = Relogio::Hoje();
    // The first sale stored after midnight restarts the count, even if that sale carries
    // yesterday's date and is not counted itself.
    if (DiaContagem != hoje) {
        DiaContagem = hoje;
        Contagem = 0;
    }
    if (data == hoje)
        ++Contagem;
    // MaiorData never goes back, while DataUltima follows storing order: after sales of the 10th
    // and then the 9th, they hold the 10th and the 9th.
    if (!MaiorData.isValid() || data > MaiorData)
        MaiorData = data;
    DataUltima = data;
    HoraUltima = hora;
}

void TEstadoCaptura::Resumo(int contagemHoje, const QDate& data, const QString& hora) {
    DiaContagem = Relogio::Hoje();
    // Replaces the count instead of adding to it. An invalid date leaves MaiorData alone but makes
    // UltimaVenda return empty.
    Contagem = contagemHoje;
    if (data.isValid() && (!MaiorData.isValid() || data > MaiorData))
        MaiorData = data;
    DataUltima = data;
    HoraUltima = hora;
}

void TEstadoCaptura::Lacuna(const QString& codBico) {
    if (!Lacunas.contains(codBico))
        Lacunas.append(codBico);
}

void TEstadoCaptura::Partida(const QString& motivo) {
    MotivoPartida = motivo;
}

void TEstadoCaptura::RelogioAtrasado(const QDateTime& vendaMaisNova) {
    RelogioAte = vendaMaisNova;
}

void TEstadoCaptura::LacunasVistas() {
    Lacunas.clear();
}

int TEstadoCaptura::ContagemHoje() const {
    // With no sale since midnight the stored count still belongs to the earlier day, so it reads
    // as 0.
    return DiaContagem == Relogio::Hoje() ? Contagem : 0;
}

QString TEstadoCaptura::UltimaVenda() const {
    if (!DataUltima.isValid())
        return QString();
    return DataParaTexto(DataUltima) + QLatin1Char(' ') + HoraUltima;
}

QStringList TEstadoCaptura::Motivos() const {
    const QDateTime agora = Relogio::Agora();
    // Parada vem antes: sem leitura nenhum outro problema aparece.
    if (!MotivoPartida.isEmpty())
        return {MotivoPartida};
    // Must come before the age test: msecsTo gives 0 for an invalid date, which would pass for a
    // fresh read.
    if (!UltimaLeitura.isValid())
        return {QStringLiteral("leitura do concentrador não iniciada")};
    if (UltimaLeitura.msecsTo(agora) > LimiteSemLeituraMs)
        return {QStringLiteral("nenhuma leitura desde %1").arg(HoraParaTexto(UltimaLeitura.time()))};
    if (!DiarioOk)
        return {QStringLiteral("o diário de abastecimentos não pode ser gravado")};
    QStringList m;
    if (!BancoOk)
        m << QStringLiteral("sem conexão com o banco de dados");
    if (SilencioRegistrado)
        m << QStringLiteral("concentrador sem resposta desde %1").arg(HoraParaTexto(FalhandoDesde.time()));
    if (PendentesDiario == 1)
        m << QStringLiteral("1 abastecimento pendente no diário");
    else if (PendentesDiario > 1)
        m << QStringLiteral("%1 abastecimentos pendentes no diário").arg(PendentesDiario);
    if (RelogioAte.isValid() && agora < RelogioAte)
        m << QStringLiteral("relógio do computador atrasado");
    if (!Lacunas.isEmpty())
        m << QStringLiteral("diferença de encerrante não vista (bico %1)")
                 .arg(Lacunas.join(QStringLiteral(", ")));
    return m;
}

SituacaoCaptura TEstadoCaptura::Situacao() const {
    // Keep these conditions equal to the early returns in Motivos; a stop reason added only there
    // would be shown as Problema.
    if (!MotivoPartida.isEmpty() || !UltimaLeitura.isValid() ||
        UltimaLeitura.msecsTo(Relogio::Agora()) > LimiteSemLeituraMs || !DiarioOk)
        return SituacaoCaptura::Parada;
    return Motivos().isEmpty() ? SituacaoCaptura::Normal : SituacaoCaptura::Problema;
}

QString TEstadoCaptura::Palavra(SituacaoCaptura s) {
    switch (s) {
    case SituacaoCaptura::Normal:
        return QStringLiteral("Capturando");
    case SituacaoCaptura::Problema:
        return QStringLiteral("Problema");
    case SituacaoCaptura::Parada:
        break;
    }
    return QStringLiteral("Parada");
}

QString TEstadoCaptura::TextoSituacao() const {
    const QStringList m = Motivos();
    switch (Situacao()) {
    case SituacaoCaptura::Normal:
        return QStringLiteral("Capturando normalmente");
    case SituacaoCaptura::Problema:
        return QStringLiteral("Problema: ") + m.join(QStringLiteral("; "));
    case SituacaoCaptura::Parada:
        break;
    }
    return QStringLiteral("Captura parada: ") + m.join(QStringLiteral("; "));
}

QString TEstadoCaptura::Dica() const {
    const QString ultima = UltimaVenda();
    // The situation must stay alone on the first line, because THospedeiro::Dica replaces
    // everything before the first line break when a step is stuck.
    return TextoSituacao() + QLatin1Char('\n') + QStringLiteral("Último abastecimento: ") +
           (ultima.isEmpty() ? QStringLiteral("nenhum") : ultima) + QLatin1Char('\n') +
           QStringLiteral("Abastecimentos hoje: ") + QString::number(ContagemHoje());
}
