/*
 * Finds the open shift that covers a given date and time. LocalizaTurnoAberto gets the open shifts
 * through ConsultaTurnosAbertos, which calls ConsultaMvTurno with fixed filters, and then tests
 * row after row with Cobre. All of them work on the caller's TConsulta, whose current row is part
 * of the result: on success it stays on the shift found.
 */
#include "operacoes/Turno.h"

#include "common/Mensagem.h"
#include "common/Rotinas.h"

namespace {

const QString MsgSemTurno = QStringLiteral("Não há turno aberto para este usuário!");

// Filtros na ordem em que entram no texto (nao na ordem dos argumentos).
enum class Valor { Texto, Data };
// Argumento points at the caller's string, so a Filtro is good just for the duration of the call.
// The table is walked twice, first for the SQL text and then for the parameters.
struct Filtro {
    const QString* Argumento;
    QString Clausula;
    QString Parametro;
    Valor Tipo;
};

} // namespace

bool ConsultaMvTurno(TConsulta& dados, const QString& codEmpresa, const QString& dtMovimento,
                     const QString& codTurno, const QString& codVendedor, const QString& status,
                     const QString& dtFechamento, const QString& hrFechamento, const QString& controle,
                     const QString& ordem) {
    dados.Fecha();
    QString sql = QStringLiteral("SELECT MVTURNO.*, TURNOS.DESCRICAO, VENDEND.NOME FROM MVTURNO") +
                  QStringLiteral(" LEFT JOIN TURNOS  ON (MVTURNO.CODTURNO    = TURNOS.CODTURNO) ") +
                  QStringLiteral(" LEFT JOIN VENDEND ON (MVTURNO.CODVENDEDOR = VENDEND.CODVENDEDOR) ");

    const Filtro filtros[] = {
        {&codEmpresa, QStringLiteral(" (CODEMPRESA = :PCODEMPRESA) "), QStringLiteral("PCODEMPRESA"),
         Valor::Texto},
        {&dtMovimento, QStringLiteral(" (DTMOVIMENTO = :PDTMOVIMENTO) "), QStringLiteral("PDTMOVIMENTO"),
         Valor::Data},
        {&codTurno, QStringLiteral(" (CODTURNO = :PCODTURNO) "), QStringLiteral("PCODTURNO"), Valor::Texto},
        {&codVendedor, QStringLiteral(" (CODVENDEDOR = :PCODVENDEDOR) "), QStringLiteral("PCODVENDEDOR"),
         Valor::Texto},
        {&dtFechamento, QStringLiteral(" (DTFECHAMENTO = :PDTFECHAMENTO) "), QStringLiteral("PDTFECHAMENTO"),
         Valor::Data},
        {&hrFechamento, QStringLiteral(" (HRFECHAMENTO = :PHRFECHAMENTO) "), QStringLiteral("PHRFECHAMENTO"),
         Valor::Texto},
        {&status, QStringLiteral(" (STATUS = :PSTATUS) "), QStringLiteral("PSTATUS"), Valor::Texto},
        // sem branco na frente: cola direto no WHERE/AND (o texto da consulta e o que a retaguarda espera)
        {&controle, QStringLiteral("(CONTROLE = :PCONTROLE) "), QStringLiteral("PCONTROLE"), Valor::Texto},
    };

    // The first filter used takes WHERE and the later ones AND. With codEmpresa and status filled
    // in, the text gains "WHERE (CODEMPRESA = :PCODEMPRESA) AND (STATUS = :PSTATUS) "; with no
    // filter there is no WHERE at all.
    QString juncao = QStringLiteral("WHERE");
    for (const Filtro& f : filtros) {
        if (f.Argumento->isEmpty())
            continue;
        sql += juncao + f.Clausula;
        juncao = QStringLiteral("AND");
    }
    // Column names cannot be bound as parameters, so ordem enters the text as it comes and must be
    // a column list.
    if (!ordem.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + ordem;

    dados.DefineSQL(sql);
    // The skip test has to stay the same as in the first loop, so that the parameters set are
    // exactly those named in the text.
    for (const Filtro& f : filtros) {
        if (f.Argumento->isEmpty())
            continue;
        if (f.Tipo == Valor::Data)
            dados.ParamByName(f.Parametro) = TextoParaData(*f.Argumento);
        else
            dados.ParamByName(f.Parametro) = *f.Argumento;
    }
    dados.Abre();
    return !dados.Vazia();
}

// Open means STATUS 'N'. The order matters to LocalizaTurnoAberto: if two shifts cover the same
// moment, the first in this order wins.
bool ConsultaTurnosAbertos(TConsulta& dados) {
    return ConsultaMvTurno(dados, QString(), QString(), QString(), QString(), QStringLiteral("N"), QString(),
                           QString(), QString(), QStringLiteral("CODEMPRESA,DTMOVIMENTO,HRABERTURA"));
}

namespace {

// Hora dentro do intervalo, limites inclusive.
bool Entre(const QTime& t, const QTime& inicio, const QTime& fim) {
    return t >= inicio && t <= fim;
}

// Compares date and time apart, by the day's place in the shift. For one from 22:00 on day 1 to
// 06:00 on day 3, day 1 counts from 22:00, day 2 counts whole, and day 3 counts up to 06:00
// inclusive.
bool Cobre(const TConsulta& dados, const QDate& d, const QTime& t) {
    const TCampo dtTermino = dados.FieldByName(QStringLiteral("DtTermino"));
    const QString hrTermino = dados.FieldByName(QStringLiteral("HrTermino")).AsString();
    // Without both an end date and an end time the interval has no limit to test, so the row
    // covers nothing.
    if (dtTermino.AsString().isEmpty() || hrTermino.isEmpty())
        return false;
    const QDate inicio = dados.FieldByName(QStringLiteral("DtMovimento")).AsDate();
    const QDate fim = dtTermino.AsDate();
    if (d < inicio || d > fim)
        return false;
    const QString hrAbertura = dados.FieldByName(QStringLiteral("HrAbertura")).AsString();
    // Has to come before the first-day test, which would stretch a one-day shift to 23:59:59.
    if (fim == inicio)
        return Entre(t, TextoParaHora(hrAbertura), TextoParaHora(hrTermino));
    if (d == inicio)
        return Entre(t, TextoParaHora(hrAbertura), TextoParaHora(QStringLiteral("23:59:59")));
    // Neither first nor last day, and already inside the range: any time will do.
    if (d != fim)
        return true;
    return Entre(t, TextoParaHora(QStringLiteral("00:00:00")), TextoParaHora(hrTermino));
}

} // namespace

bool LocalizaTurnoAberto(TConsulta& dados, const QString& data, const QString& hora, QString* aviso) {
    // Both failures, no open shift and none covering the moment, give the same text. On success
    // aviso is left untouched, so the return value is what tells the outcome.
    const auto avisa = [aviso] {
        if (aviso)
            *aviso = MsgSemTurno;
        else
            Mensagem::Mostra(MsgSemTurno, IconeMsg::Informacao, BotoesMsg::Ok, QStringLiteral("Informação"));
    };
    if (!ConsultaTurnosAbertos(dados)) {
        avisa();
        return false;
    }
    const QDate d = TextoParaData(data);
    const QTime t = TextoParaHora(hora);
    for (dados.Primeiro(); !dados.Eof(); dados.Proximo()) {
        // Returning from inside the loop keeps the query on this row, where the caller reads the
        // shift's data; advancing first would hand over the wrong one.
        if (Cobre(dados, d, t))
            return true;
    }
    avisa();
    return false;
}
