/*
 * Carries each sale read from the concentrator to its end: a row in MvAbast, a line in the csv of
 * rejects, or a discard. LeProximo drives it: it first settles what is waiting in Fila, then reads
 * one record. Registra writes the raw bytes to the journal before Processa touches the bank, so a
 * crash leaves an open entry that RetomaDiario redoes at the next start. Processa validates, finds
 * the bico, inserts and commits, and only then closes the entry. Steps share CanalAtual, the row
 * open in Bombas and the sequence in ParaPosto, so their order matters.
 */
#include "capture/Captura.h"
#include "capture/CapturaInterna.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>

using CapturaInterna::CaixaDeLeitura;
using CapturaInterna::HexadecimalParaInteiro;
using CapturaInterna::Valores;

namespace {
const QString SemFid = QStringLiteral("0000000000000000");
} // namespace

TCaptura::TCaptura(TConexao& conexao, TConsulta& paraPosto, TConsulta& sequenciaAbast, TLogOperacao& log)
    : Continuidade(conexao), Cn(conexao), ParaPosto(paraPosto), SequenciaAbast(sequenciaAbast),
      LogOperacao(log) {
    // Only the queries made here are bound to the connection; ParaPosto and SequenciaAbast come
    // from the caller and are not touched in this loop.
    for (TConsulta* c : {&Bombas, &ValidaID, &MvAbast})
        c->DefineConexao(&Cn);
}

void TCaptura::LogErro(const QString& texto) {
    GravaLogErroSemFalha(texto);
}

// Both callbacks are optional. The window is raised first, so the text appears on something
// visible; without Avisa the text goes to a message box through MostraSeLivre.
void TCaptura::AvisaCaixa(const QString& texto, bool erro, bool janela) {
    if (janela && MostraJanela)
        MostraJanela();
    if (Avisa)
        Avisa(texto, erro);
    else
        Mensagem::MostraSeLivre(texto, erro ? IconeMsg::Erro : IconeMsg::Informacao);
}

// A failure to mark the end is logged and not thrown, because the fate of the sale is already
// decided. If the entry is still open in the journal at the next start, Processa meets it again
// and stops at the csv or already-recorded checks instead of recording it twice.
void TCaptura::Termina(TEntradaDiario& entrada, FimEntrada fim, const QString& detalhe) {
    if (!DiarioCaptura.Encerra(entrada, fim, detalhe))
        LogErro(QStringLiteral("Erro ao marcar o fim da entrada %1 do diário: ").arg(entrada.Numero) +
                DiarioCaptura.Erro());
    // Set even when the journal refused the mark. In this field 0 means not yet in the journal and
    // -1 means finished, so code that needs the number must use it before this point.
    entrada.Numero = -1; // terminada
}

// One tick. A waiting entry takes the whole call: the head of Fila is processed and the
// concentrator is not read until a later call. That keeps sales in the order they were read. An
// exception from the concentrator leaves this method, while a journal failure comes back as
// DiarioIndisponivel.
ResultadoCaptura TCaptura::LeProximo(TConcentrador& concentrador) {
    ConfereThread();
    Estado.Leitura();
    // Em qualquer saida o estado fica com o diario e a fila de agora.
    struct AtualizaEstado {
        TCaptura* C;
        ~AtualizaEstado() { C->Estado.Diario(!C->DiarioIndisponivel, C->Pendentes()); }
    } atualiza{this};
    // The summary comes before the resume: it counts what the bank already holds, and sales
    // recorded by the resume are then reported one by one through Estado.VendaGravada.
    // CompletaLogDoDia relies on this order when it skips the report for a resumed entry.
    if (!ResumoCarregado)
        CarregaResumo();
    if (!RetomadaFeita)
        RetomaDiario();
    if (!Fila.isEmpty()) {
        // A reference, not a copy: Processa changes the entry in place (FalhouAntes, Numero), and
        // those marks must survive in Fila until the next tick. It is no longer valid after
        // removeFirst.
        TEntradaDiario& cabeca = Fila.first();
        if (cabeca.Numero == 0) {
            // Lido, mas o diario falhou na hora: escreve antes de seguir.
            try {
                DiarioCaptura.Acrescenta(cabeca, DescricaoCampos(cabeca));
            } catch (const std::exception&) {
                return ResultadoCaptura::DiarioIndisponivel;
            }
        }
        const ResultadoCaptura r = Processa(cabeca);
        if (!FicaAberta(r))
            Fila.removeFirst();
        return r;
    }
    // Checked before the concentrator is called, so that no sale is taken from it while there is
    // nowhere lasting to put it. DiarioIndisponivel makes the log line and the box appear once per
    // outage and not once per tick.
    if (!DiarioCaptura.Prepara()) {
        if (!DiarioIndisponivel) {
            DiarioIndisponivel = true;
            const QString texto =
                QStringLiteral("Captura parada: o diário de abastecimentos não pode ser gravado. ") +
                DiarioCaptura.Erro();
            LogErro(texto);
            AvisaCaixa(texto, true);
        }
        return ResultadoCaptura::DiarioIndisponivel;
    }
    if (DiarioIndisponivel) {
        DiarioIndisponivel = false;
        LogErro(QStringLiteral("Diário de abastecimentos gravável de novo: captura retomada."));
    }
    // Chamada ao concentrador contada no estado (silencio); o erro segue para o tick.
    const auto chama = [this](auto&& chamada) {
        try {
            chamada();
        } catch (const std::exception& e) {
            Estado.ChamadaDoConcentrador(false, TextoDoErro(e));
            throw;
        }
        Estado.ChamadaDoConcentrador(true);
    };
    QByteArray bytes;
    // The two record layouts differ, so the flag used here travels with the bytes into the entry
    // and decides how they are decoded later, even after a restart. The structs start zeroed, so a
    // call that fills nothing leaves Valido at 0 and counts as no sale.
    if (UsaFid) {
        FuelingRecordFid registro{};
        chama([&] { concentrador.GetLeAbastecimentoFID(registro); });
        if (registro.Valido != 0)
            bytes = QByteArray(reinterpret_cast<const char*>(&registro), sizeof registro);
    } else {
        FuelingRecord registro{};
        chama([&] { concentrador.GetLeAbastecimento(registro); });
        if (registro.Valido != 0)
            bytes = QByteArray(reinterpret_cast<const char*>(&registro), sizeof registro);
    }
    if (bytes.isEmpty()) {
        // Sem venda o banco nao e tocado: uma consulta minima de tempos em tempos.
        if (!UltimaSonda.isValid() || UltimaSonda.msecsTo(Relogio::Agora()) >= 30000)
            SondaBanco();
        return ResultadoCaptura::Nada;
    }
    return Registra(bytes, UsaFid);
}

// Keeps the bank state fresh when no sale is touching it. The time is taken before the query, so a
// failed probe also waits its turn: after one at 10:00:00, an idle tick at 10:00:29 skips it and
// one at 10:00:30 runs it.
void TCaptura::SondaBanco() {
    UltimaSonda = Relogio::Agora();
    try {
        TConsulta q(&Cn);
        q.DefineSQL(QStringLiteral("Select 1 From RDB$DATABASE"));
        q.Abre();
        Estado.Banco(true);
    } catch (const std::exception& e) {
        // Only a lost connection marks the bank as down; another error still means that the server
        // answered.
        Estado.Banco(!ConexaoPerdida(e));
    }
}

// The flag goes up before the queries, so a failure here is logged once and not repeated at every
// tick. The capture goes on without the summary.
void TCaptura::CarregaResumo() {
    ResumoCarregado = true;
    try {
        const QDate hoje = Relogio::Hoje();
        TConsulta conta(&Cn);
        conta.DefineSQL(QStringLiteral("Select Count(*) From MvAbast Where Data = :PData"));
        conta.ParamByName(QStringLiteral("PData")) = hoje;
        conta.Abre();
        // Faixa de datas: usa o indice de Data mesmo num MvAbast de anos.
        TConsulta ultima(&Cn);
        ultima.DefineSQL(QStringLiteral(
            "Select First 1 Data, Hora From MvAbast Where Data >= :PDesde Order By Data Desc, Hora Desc"));
        // Looks back 40 days with no upper limit. A sale dated after today must be found, because
        // the clock check below depends on it. With no sale in the range the date stays invalid
        // and the hour empty.
        ultima.ParamByName(QStringLiteral("PDesde")) = hoje.addDays(-40);
        ultima.Abre();
        const QDate data = ultima.Eof() ? QDate() : ultima.FieldByName(QStringLiteral("Data")).AsDate();
        const QString hora = ultima.Eof() ? QString() : ultima.FieldByName(QStringLiteral("Hora")).AsString();
        Estado.Resumo(conta.Eof() ? 0 : conta.FieldByName(QStringLiteral("Count")).AsInteger(), data, hora);
        // Venda gravada no futuro do computador: o relogio dele esta atrasado.
        const QTime h = QTime::fromString(hora.trimmed(), QStringLiteral("HH:mm:ss"));
        // An hour that cannot be read counts as midnight, so the clock is then called late only if
        // it is before the start of that day.
        const QDateTime maisNova(data, h.isValid() ? h : QTime(0, 0));
        if (data.isValid() && Relogio::Agora() < maisNova)
            Estado.RelogioAtrasado(maisNova);
    } catch (const std::exception& e) {
        LogErro(QStringLiteral("Erro ao ler o resumo dos abastecimentos: ") + TextoDoErro(e));
    }
}

// Compares readings taken outside a sale and returns one footer text for the gaps found, or an
// empty string when there are none.
QString TCaptura::ConfereLeituras(const QList<QPair<QString, double>>& leituras) {
    ConfereThread();
    const QList<TLacunaEncerrante> lacunas = Continuidade.ConfereLeituras(leituras);
    return lacunas.isEmpty() ? QString() : TContinuidade::TextoRodape(lacunas);
}

// Finds fuel that left the bico without a recorded sale, by comparing the start of this sale with
// the end of the previous one. With a previous total of 1000, a final total of 1025 and 20 litres,
// the sale began at 1005, so 5 litres are unaccounted for, subject to the tolerance. The caller
// must read anterior before the insert, or the sale would be compared with itself.
void TCaptura::ConfereContinuidade(const QString& codBico, std::optional<double> anterior, const TLeitura& r,
                                   const QString& hora) {
    // Encerrante zero: o concentrador nao informou; nada a comparar nem guardar.
    if (!(r.Encerrante > 0))
        return;
    // Stored before the comparison, so it also happens for a first sale and for one with a gap;
    // the next sale is then measured from this one.
    Continuidade.Gravada(codBico, r.Encerrante);
    if (!anterior)
        return; // primeira venda do bico
    const auto l =
        TContinuidade::Compara(codBico, *anterior, r.Encerrante - r.Litros, Continuidade.Tolerancia());
    if (!l)
        return;
    const QString texto = TContinuidade::TextoVenda(
        *l, QStringLiteral("ID: %1 Data: %2 Hora: %3 Litros: %4 Encerrante final: %5")
                .arg(QString::number(r.Numero), r.Data, hora, FloatParaTexto(r.Litros),
                     FloatParaTexto(r.Encerrante)));
    LogErro(texto);
    LogOperacao.MostraAviso(texto);
    Estado.Lacuna(codBico);
}

// Readable copy of the fields, stored beside the raw bytes in the journal. Seventeen significant
// digits are enough to get the same double back from the text.
QString TCaptura::DescricaoCampos(const TEntradaDiario& e) {
    const TLeitura r = DecodificaRegistro(e.Registro, e.Fid);
    QString t = QStringLiteral("canal=%1 data=%2 hora=%3 numero=%4 litros=%5 valor=%6 preco=%7 encerrante=%8")
                    .arg(r.Canal, r.Data, r.Hora, QString::number(r.Numero),
                         QString::number(r.Litros, 'g', 17), QString::number(r.Valor, 'g', 17),
                         QString::number(r.Preco, 'g', 17), QString::number(r.Encerrante, 'g', 17));
    if (e.Fid)
        t += QStringLiteral(" fid=") + r.Fid;
    return t;
}

// Journal first, queue second, bank last. If the journal fails, the entry joins Fila without a
// number and LeProximo tries to write it again before processing it.
ResultadoCaptura TCaptura::Registra(const QByteArray& bytes, bool fid) {
    TEntradaDiario e;
    e.Fid = fid;
    e.Registro = bytes;
    try {
        DiarioCaptura.Acrescenta(e, DescricaoCampos(e));
    } catch (const std::exception& erro) {
        // Ja lido: fica na memoria e o diario e tentado de novo a cada tick.
        Fila.append(e);
        if (!DiarioIndisponivel) {
            DiarioIndisponivel = true;
            const QString texto =
                QStringLiteral("Captura parada: o diário de abastecimentos não pode ser gravado. ") +
                TextoDoErro(erro);
            LogErro(texto + Valores(DecodificaRegistro(bytes, fid)));
            AvisaCaixa(texto, true);
        }
        return ResultadoCaptura::DiarioIndisponivel;
    }
    Fila.append(e);
    Marca("diario");
    ResultadoCaptura r = ResultadoCaptura::Nada;
    // Runs the queue from the front and not just the new entry, so an older one that is still open
    // holds the new one behind it. The value returned belongs to the last entry processed, which
    // may not be the one just read.
    while (!Fila.isEmpty()) {
        r = Processa(Fila.first());
        if (FicaAberta(r))
            break;
        Fila.removeFirst();
    }
    return r;
}

// Redoes the entries that the journal shows without an end. Repeating them is possible because
// Processa checks the csv and MvAbast before inserting.
void TCaptura::RetomaDiario() {
    ConfereThread();
    RetomadaFeita = true;
    // Vazia numera as vendas como 0; quem le o log sabe de onde veio o 0.
    if (!ParaPosto.Eof() && ParaPosto.FieldByName(QStringLiteral("SequenciaAbast")).IsNull())
        LogErro(QStringLiteral("ParaPosto.SequenciaAbast vazia: tratada como 0."));
    const QList<TEntradaDiario> abertas = DiarioCaptura.Pendentes();
    if (abertas.isEmpty())
        return;
    LogErro(QStringLiteral("Diário de abastecimentos: %1 entrada(s) sem fim, refeita(s) na partida.")
                .arg(abertas.size()));
    // As do arquivo vem antes das que so estao na memoria.
    QList<TEntradaDiario> memoria;
    // Queued entries that have a number are left out, since the journal has just returned the open
    // ones; keeping both would process the same sale twice. Those with number 0 exist only in
    // memory and must be carried over.
    for (const TEntradaDiario& e : Fila)
        if (e.Numero == 0)
            memoria << e;
    Fila = abertas + memoria;
    // Stops at the first entry without a number, because LeProximo has to write it to the journal
    // before it may be processed. It also stops at the first that stays open, leaving the rest in
    // order for later ticks.
    while (!Fila.isEmpty() && Fila.first().Numero != 0) {
        if (FicaAberta(Processa(Fila.first())))
            break;
        Fila.removeFirst();
    }
}

ResultadoCaptura TCaptura::ProcessaAbastecimento(const FuelingRecord& registro) {
    return ProcessaValido(registro.Valido != 0, &registro, sizeof registro, false);
}

ResultadoCaptura TCaptura::ProcessaAbastecimentoFid(const FuelingRecordFid& registro) {
    return ProcessaValido(registro.Valido != 0, &registro, sizeof registro, true);
}

// Entry point for records handed over directly instead of read by LeProximo. It runs the resume
// itself, so old entries go first, and updates the journal state at the end because the guard in
// LeProximo does not cover this path.
ResultadoCaptura TCaptura::ProcessaValido(bool valido, const void* registro, qsizetype tamanho, bool fid) {
    if (!valido)
        return ResultadoCaptura::Nada;
    if (!RetomadaFeita)
        RetomaDiario();
    // The constructor copies the bytes, so the entry does not depend on the caller's struct after
    // the return.
    const ResultadoCaptura r = Registra(QByteArray(static_cast<const char*>(registro), tamanho), fid);
    Estado.Diario(!DiarioIndisponivel, Pendentes());
    return r;
}

// Adds the missing line to the day's log for a sale that is already in MvAbast. It returns false
// if the row is not found or the line already exists, and true once it has tried to write, even
// when that write failed and was only logged.
bool TCaptura::CompletaLogDoDia(const TEntradaDiario& entrada, const TLeitura& r, const QString& codBico,
                                const QDate& dia) {
    TConsulta q(&Cn);
    q.DefineSQL(
        QStringLiteral("Select Hora, Sequencia From MvAbast Where Data = :PData And CodBico = :PCodBico "
                       "And Id = :PId And EncerranteFinal = :PEncerranteFinal"));
    q.ParamByName(QStringLiteral("PData")) = dia;
    q.ParamByName(QStringLiteral("PCodBico")) = codBico;
    q.ParamByName(QStringLiteral("PId")) = r.Numero;
    q.ParamByName(QStringLiteral("PEncerranteFinal")) = r.Encerrante;
    q.Abre();
    if (q.Eof())
        return false;
    // Hour and sequence come from the bank and not from the record: the insert may have moved the
    // hour forward to avoid a clash, and the sequence may have advanced since. With other values
    // the line would not match the one written the first time.
    const QString hora = q.FieldByName(QStringLiteral("Hora")).AsString();
    const QString sequencia = QString::number(q.FieldByName(QStringLiteral("Sequencia")).AsInteger());
    const QString numero = QString::number(r.Numero);
    // A linha tem bico, hora, sequencia e ID: igual so a da mesma venda.
    const QString linha = UmaLinha(TLogOperacao::MontaLinha(r.Data, hora, codBico, r.Litros, r.Valor, r.Preco,
                                                            sequencia, numero, CanalAtual));
    // Escrita no dia em que a entrada entrou no diario, ou num dia depois ate hoje.
    const QDate hoje = Relogio::Hoje();
    for (QDate d = entrada.Dia.isValid() && entrada.Dia <= hoje ? entrada.Dia : hoje; d <= hoje;
         d = d.addDays(1)) {
        // For an entry journaled on the 3rd and resumed on the 5th, the files of the 3rd, 4th and
        // 5th are searched. An entry with no valid day, or with one in the future, is searched for
        // only in today's file. A file that does not open counts as not having the line.
        QFile f(TLogOperacao::CaminhoArquivoDoDia(d));
        if (f.open(QIODevice::ReadOnly) &&
            DeWindows1252(f.readAll()).split(QStringLiteral("\r\n")).contains(linha))
            return false;
    }
    try {
        LogOperacao.GravaLog(r.Data, hora, codBico, r.Litros, r.Valor, r.Preco, sequencia, numero,
                             CanalAtual);
    } catch (const std::exception& e) {
        LogErro(QStringLiteral("Erro ao gravar o log de operação: ") + TextoDoErro(e));
    }
    // A venda so agora terminou: a contagem do dia (a da partida ja veio do
    // banco com ela) e o encerrante do bico seguem a linha gravada.
    if (!entrada.Retomada)
        Estado.VendaGravada(dia, hora);
    if (r.Encerrante > 0)
        Continuidade.Gravada(codBico, r.Encerrante);
    return true;
}

// Decides the fate of one entry and, when that is final, closes it. The cheap checks come first
// and the bank last. An exception from the bank steps ends in FalhaAoGravar, which separates what
// can be retried from what must be rejected.
ResultadoCaptura TCaptura::Processa(TEntradaDiario& entrada) {
    const TLeitura r = DecodificaRegistro(entrada.Registro, entrada.Fid);
    // An entry already destined for the csv goes back there with its saved reason and bico; it is
    // not judged again, so it cannot end up in MvAbast too.
    if (entrada.AguardaCsv)
        return ParaOCsv(entrada, r, entrada.MotivoCsv, entrada.BicoCsv);
    // Ja no csv (queda antes da marca, ou entregue de novo): nunca tambem no MvAbast.
    if (CsvTemRegistro(entrada.Registro)) {
        Termina(entrada, FimEntrada::Rejeitado, QStringLiteral("já no arquivo de rejeitados"));
        return ResultadoCaptura::Rejeitado;
    }
    // Besides refusing bad records, this call sets CanalAtual, which the bico search and the log
    // lines below depend on.
    if (const std::optional<ResultadoCaptura> recusado = ConfereRegistro(entrada, r))
        return *recusado;
    try {
        // Uma transacao so do bico ao commit: as consultas antes do insert leem
        // nela, sem abrir e fechar cada uma a sua somente leitura.
        TGuardaTransacao transacao(Cn);
        if (!LocalizaBico()) {
            transacao.Desfaz();
            return SemBico(entrada, r);
        }
        // Reads the row that LocalizaBico left open in Bombas, so it must follow that call and
        // precede any new search.
        const TVendaAGravar venda = VendaDoBico(r);
        // A biblioteca pode entregar a mesma venda de novo; o diario tambem
        // refaz uma entrada cujo fim se perdeu depois do commit.
        if (VendaJaGravada(venda.CodBico, venda.Dia, r.Numero, r.Encerrante)) {
            transacao.Desfaz();
            LogErro(
                (entrada.FalhouAntes
                     ? QStringLiteral("Abastecimento já gravado por uma tentativa anterior (o commit chegou "
                                      "ao banco e a resposta se perdeu): Bico: ")
                     : QStringLiteral(
                           "Abastecimento já gravado, entregue de novo pelo concentrador: Bico: ")) +
                venda.CodBico + Valores(r));
            // Entrada que pode ter gravado sem escrever a linha do dia: a da
            // queda do processo e, sem queda, a do commit cuja resposta se perdeu.
            if (entrada.Retomada || entrada.FalhouAntes)
                CompletaLogDoDia(entrada, r, venda.CodBico, venda.Dia);
            Termina(entrada, FimEntrada::Descartado, QStringLiteral("já gravado"));
            return ResultadoCaptura::Descartado;
        }
        // Antes do insert: a venda anterior do bico, sem contar esta.
        std::optional<double> anterior;
        // Tells a failed lookup from a first sale, as both leave anterior empty. When false, the
        // continuity step is skipped entirely.
        bool conferir = true;
        try {
            anterior = Continuidade.UltimoEncerrante(venda.CodBico);
        } catch (const std::exception& e) {
            if (ErroTransitorio(e))
                throw; // o banco caiu: a venda fica pendente e volta no proximo tick
            conferir = false;
            LogErro(QStringLiteral("Erro ao conferir o encerrante do bico %1: ").arg(venda.CodBico) +
                    TextoDoErro(e));
        }
        const TVendaGravada gravada = GravaAteOCommit(transacao, r, venda);
        // The transaction has been committed by now even though the row was refused, so that an
        // advance of the sequence is kept. Only the sale itself goes to the rejects.
        if (!gravada.Inseriu)
            return Rejeita(entrada, r, QStringLiteral("o banco recusou o insert: ") + gravada.ErroInsert,
                           QString(), true, venda.CodBico);
        FechaDepoisDoCommit(entrada, r, venda, gravada);
        if (conferir) {
            // Nunca segura a venda: uma falha aqui so vai ao log de erros.
            try {
                ConfereContinuidade(venda.CodBico, anterior, r, gravada.Hora);
            } catch (const std::exception& e) {
                LogErro(QStringLiteral("Erro ao conferir o encerrante do bico %1: ").arg(venda.CodBico) +
                        TextoDoErro(e));
            }
        }
        return ResultadoCaptura::Gravado;
    } catch (const std::exception& e) {
        return FalhaAoGravar(entrada, r, e);
    }
}

// An empty result means go on, with CanalAtual ready. A value means that the entry has already
// been dealt with here and the caller must just return it.
std::optional<ResultadoCaptura> TCaptura::ConfereRegistro(TEntradaDiario& entrada, const TLeitura& r) {
    const QString problema = ProblemaDoRegistro(r, Estado.DataDaVendaMaisNova());
    if (!problema.isEmpty())
        return Rejeita(entrada, r, problema, CaixaDeLeitura(QStringLiteral("Registro inválido: ") + problema),
                       false);
    // Sem litros nem dinheiro nao ha venda; com qualquer um deles o operador lanca a mao.
    const auto semDestino = [&](const QString& motivo) {
        LogErro(QStringLiteral("Abastecimento rejeitado: ") + motivo + Valores(r));
        return ParaOCsv(entrada, r, motivo, QString());
    };
    // Zero is judged after rounding to two places. A record with 0.004 litres and 0.00 in money is
    // discarded; the same litres with 5.00 in money go to the csv.
    if (Arredonda(2, r.Litros) == 0) {
        if (Arredonda(2, r.Valor) != 0)
            return semDestino(QStringLiteral("litros zero com valor"));
        Termina(entrada, FimEntrada::Descartado, QStringLiteral("litros zero"));
        return ResultadoCaptura::Descartado;
    }
    if (Arredonda(2, r.Preco) == 0)
        return semDestino(QStringLiteral("preço zero"));
    // Codigo do registro em hexadecimal; o banco conhece o bico em decimal de 3 digitos.
    CanalAtual = r.Canal;
    try {
        // A channel read as 1A becomes 26 and then 026, the form compared with CodConcentrador.
        // Text that is not hexadecimal throws, and the record is rejected instead of being
        // searched for under a wrong code.
        CanalAtual = FormataMascara(QStringLiteral("000"), HexadecimalParaInteiro(CanalAtual));
    } catch (const std::exception& e) {
        return Rejeita(entrada, r, TextoDoErro(e), CaixaDeLeitura(TextoDoErro(e)), false);
    }
    return std::nullopt;
}

// Runs after the caller has undone its transaction. The second search leaves out the joins used by
// LocalizaBico: a row found now means that the bico exists but its tank or product is missing, and
// its code can go to the csv.
ResultadoCaptura TCaptura::SemBico(TEntradaDiario& entrada, const TLeitura& r) {
    LogErro(QStringLiteral("O sistema não encontrou nenhum bico relacionado com o concentrador ") +
            CanalAtual + QStringLiteral(" ID: ") + CompletaZeros(QString::number(r.Numero), 3) +
            QStringLiteral(" Dinheiro: ") + FloatParaTexto(r.Valor) + QStringLiteral(" Litros: ") +
            FloatParaTexto(r.Litros) + QStringLiteral(" Data: ") + r.Data + QStringLiteral(" Hora: ") +
            r.Hora + QStringLiteral(" Preço: ") + FloatParaTexto(r.Preco) + QStringLiteral(" Encerrante: ") +
            FloatParaTexto(r.Encerrante));
    // Bico cadastrado sem tanque ou com tanque sem produto: o csv diz qual.
    TConsulta bico(&Cn);
    bico.DefineSQL(QStringLiteral("Select CodBico From Bombas Where CodConcentrador = :PConcentrador"));
    bico.ParamByName(QStringLiteral("PConcentrador")) = CanalAtual;
    bico.Abre();
    if (bico.Eof())
        return ParaOCsv(entrada, r, QStringLiteral("bico não encontrado"), QString());
    const QString codBico = bico.FieldByName(QStringLiteral("CodBico")).AsString();
    return ParaOCsv(entrada, r, QStringLiteral("bico %1 sem tanque ou produto").arg(codBico), codBico);
}

// Gathers what the insert needs from the Bombas row and the record. The description is that of the
// bico when ImpreDescBico is S, and that of the product otherwise or when ParaPosto has no row.
TCaptura::TVendaAGravar TCaptura::VendaDoBico(const TLeitura& r) const {
    TVendaAGravar v;
    v.CodBico = Bombas.FieldByName(QStringLiteral("CodBico")).AsString();
    const bool descBico =
        !ParaPosto.Eof() &&
        ParaPosto.FieldByName(QStringLiteral("ImpreDescBico")).AsString() == QLatin1String("S");
    v.Descricao =
        Bombas.FieldByName(descBico ? QStringLiteral("DescricaoBico") : QStringLiteral("DescricaoProduto"))
            .AsString();
    // Grade is the tank code under an alias. The slash is removed, so 1/2 is stored as 12.
    v.Grade = SubstituiTexto(Bombas.FieldByName(QStringLiteral("Grade")).AsString(), QStringLiteral("/"),
                             QString());
    v.CodProd = Bombas.FieldByName(QStringLiteral("CodProd")).AsString();
    v.Dia = TextoParaData(r.Data);
    return v;
}

// Sequence advance, insert and commit share one transaction: if the commit fails, neither the row
// nor the new sequence remains, and a retry starts from the same state.
TCaptura::TVendaGravada TCaptura::GravaAteOCommit(TGuardaTransacao& transacao, const TLeitura& r,
                                                  const TVendaAGravar& venda) {
    QString avancoNumero;
    // VendaJaGravada has already ruled out this same sale, so a used number here belongs to
    // another one. If number 120 exists in sequence 7, the sale is recorded in sequence 8. The
    // message is kept aside until after the commit, so that an undone advance is not reported.
    if (!IdValido(r.Numero)) {
        // Numero ja usado nesta sequencia por outra venda: a volta do 9999 passou sem ser vista.
        const int antes = SequenciaAtual();
        AvancaSequencia();
        avancoNumero =
            QStringLiteral("O número %1 já existe na sequência %2 com outro abastecimento: sequência "
                           "avançada para %3. Bico: ")
                .arg(r.Numero)
                .arg(antes)
                .arg(SequenciaAtual()) +
            venda.CodBico + Valores(r);
    }
    TVendaGravada g;
    // Taken before the insert, because GravaAbastecimento advances the sequence after number 9999
    // and the log must show the one stored in the row.
    g.Sequencia = SequenciaAtual();
    TVendaMvAbast linha{.Data = r.Data,
                        .Hora = r.Hora,
                        .CodBico = venda.CodBico,
                        .Descricao = venda.Descricao,
                        .CodProd = venda.CodProd,
                        .Grade = venda.Grade,
                        .CodFid = r.Fid,
                        .Volume = r.Litros,
                        .Valor = r.Valor,
                        .PrecoUnit = r.Preco,
                        .Encerrante = r.Encerrante,
                        .Numero = r.Numero,
                        .Canal = CanalAtual};
    g.Inseriu = GravaAbastecimento(linha, &g.ErroInsert);
    // The insert may have moved the hour forward; from here on the log, the journal and the state
    // use the stored hour and not the one in the record.
    g.Hora = linha.Hora;
    Marca("antes do commit");
    transacao.Confirma();
    Marca("depois do commit");
    if (!avancoNumero.isEmpty())
        LogErro(avancoNumero);
    return g;
}

void TCaptura::FechaDepoisDoCommit(TEntradaDiario& entrada, const TLeitura& r, const TVendaAGravar& venda,
                                   const TVendaGravada& gravada) {
    // Forgets the last pending warning, so that a later failure is announced again.
    PendenteAvisada = -1;
    // Depois do commit: uma falha aqui nao desfaz a venda gravada. Antes do
    // fim da entrada: numa queda, a retomada confere a linha.
    try {
        LogOperacao.GravaLog(r.Data, gravada.Hora, venda.CodBico, r.Litros, r.Valor, r.Preco,
                             QString::number(gravada.Sequencia), QString::number(r.Numero), CanalAtual);
    } catch (const std::exception& e) {
        const QString mensagem = TextoDoErro(e);
        LogErro(QStringLiteral("Erro ao gravar o log de operação: ") + mensagem);
        AvisaCaixa(
            QStringLiteral("O abastecimento foi gravado, mas não foi possível gravar o log de operação:\n") +
                mensagem,
            true, false);
    }
    Marca("depois do log do dia");
    Termina(entrada, FimEntrada::Gravado,
            QStringLiteral("sequencia=%1 hora=%2 bico=%3")
                .arg(gravada.Sequencia)
                .arg(gravada.Hora, venda.CodBico));
    Marca("depois do fim");
    Estado.VendaGravada(venda.Dia, gravada.Hora);
}

// Runs from the catch block of Processa. A passing failure leaves the entry open for the next
// tick; any other would repeat in the same way, so the entry is rejected.
ResultadoCaptura TCaptura::FalhaAoGravar(TEntradaDiario& entrada, const TLeitura& r,
                                         const std::exception& e) {
    // The transaction is undone first, since the probe and the rejection that follow should not
    // run inside a failed one.
    if (Cn.EmTransacao()) {
        try {
            DesfazTransacao(Cn);
        } catch (...) {
            // Conexao perdida: a transacao morre com ela.
        }
    }
    // EGravacao already carries the original cause and whether it was passing, while its own text
    // is generic. Other exceptions are classified here.
    const auto* g = dynamic_cast<const EGravacao*>(&e);
    const QString causa = g ? g->Causa : TextoDoErro(e);
    if (g ? g->Transitoria : ErroTransitorio(e)) {
        Falha = causa;
        // The commit may have reached the bank although its answer was lost. On the next attempt
        // this mark makes Processa choose the matching message and complete the day's log if the
        // sale turns out to be there.
        entrada.FalhouAntes = true;
        // O banco nao gravou agora: a entrada fica e e tentada a cada tick.
        SondaBanco();
        // Warns once per entry and not at every tick. Entries numbered 0 cannot be told apart by
        // number, so they warn each time.
        if (PendenteAvisada != entrada.Numero || entrada.Numero == 0) {
            PendenteAvisada = entrada.Numero;
            LogErro(QStringLiteral("Abastecimento pendente no diário, nova tentativa a cada leitura: ") +
                    causa + Valores(r));
            AvisaCaixa(CaixaDeLeitura(TextoDoErro(e)), true);
        }
        return ResultadoCaptura::Pendente;
    }
    return Rejeita(entrada, r, causa, CaixaDeLeitura(TextoDoErro(e)), false);
}

// True when the number is still free in the current sequence. The concentrator's numbers return
// after 9999, so a number identifies a sale only together with its sequence.
bool TCaptura::IdValido(int numero) {
    ValidaID.Fecha();
    ValidaID.DefineSQL(
        QStringLiteral("Select Id\nFrom  MvAbast\nWhere Id  = :PId And\nSequencia = :PSequencia"));
    ValidaID.ParamByName(QStringLiteral("PId")) = numero;
    ValidaID.ParamByName(QStringLiteral("PSequencia")) = SequenciaAtual();
    ValidaID.Abre();
    return ValidaID.Vazia();
}

// Recognises the same sale by day, bico, number and final total. The sequence is left out on
// purpose of the key, since it may have advanced between two attempts. This must run before
// IdValido, which would take a repeated sale for a reused number and advance the sequence.
bool TCaptura::VendaJaGravada(const QString& codBico, const QDate& data, int numero, double encerrante) {
    TConsulta q(&Cn);
    q.DefineSQL(QStringLiteral("Select Count(*) From MvAbast Where Data = :PData And CodBico = :PCodBico And "
                               "Id = :PId And EncerranteFinal = :PEncerranteFinal"));
    q.ParamByName(QStringLiteral("PData")) = data;
    q.ParamByName(QStringLiteral("PCodBico")) = codBico;
    q.ParamByName(QStringLiteral("PId")) = numero;
    q.ParamByName(QStringLiteral("PEncerranteFinal")) = encerrante;
    q.Abre();
    return !q.Eof() && q.FieldByName(QStringLiteral("Count")).AsInteger() > 0;
}

// The inner joins give no row for a bico without a tank or without a product, and SemBico then
// finds out which case it is. On success the row stays open for VendaDoBico.
bool TCaptura::LocalizaBico() {
    Bombas.Fecha();
    Bombas.DefineSQL(QStringLiteral("Select Bombas.CodBico,\n"
                                    "    Bombas.CodTanque,\n"
                                    "    Bombas.Descricao DescricaoBico,\n"
                                    "    Bombas.CodConcentrador,\n"
                                    "    Tanques.CodTanque Grade,\n"
                                    "    Produto.CodProd,\n"
                                    "    Produto.Descricao DescricaoProduto\n"
                                    "From  Bombas\n"
                                    "Inner Join Tanques On Tanques.CodTanque = Bombas.CodTanque\n"
                                    "Inner Join Produto On Produto.CodProd = Tanques.CodProd\n"
                                    "Where Bombas.CodConcentrador = :PConcentrador"));
    Bombas.ParamByName(QStringLiteral("PConcentrador")) = CanalAtual;
    Bombas.Abre();
    Bombas.Primeiro();
    return !Bombas.Vazia();
}

// The parameter names must match those filled in GravaAbastecimento; a new column needs a change
// in both places.
QString TCaptura::SqlInsereAbastecimento() {
    return QStringLiteral("INSERT into mvabast(           mvabast.Data,"
                          "               mvabast.Hora,               mvabast.CodBico,"
                          "            mvabast.Combustivel,        mvabast.Litragem,"
                          "           mvabast.Valor,              mvabast.CodProd,"
                          "            mvabast.CodGrade,           mvabast.CodFid,"
                          "             mvabast.PrecoUnit,          mvabast.Desconto,"
                          "           mvabast.Emitido,            mvabast.Id,"
                          "                 mvabast.Sequencia,"
                          "          mvabast.EncerranteFinal)  Values("
                          "                       :PData,                     :PHora,"
                          "                     :PCodBico,                  :PCombustivel,"
                          "              :PLitragem,                 :PValor,"
                          "                    :PCodProd,                  :PCodGrade,"
                          "                 :PCodFid,                   :PPrecoUnit,"
                          "                :PDesconto,                 :PEmitido,"
                          "                  :PId,                       :PSequencia,"
                          "                :PEncerranteFinal)       ");
}

// Three outcomes: true when the row went in, false with the text in erroInsert when the bank
// refused it for a lasting reason, and EGravacao for the rest. It neither commits nor undoes; the
// caller does. It also changes venda.Hora.
bool TCaptura::GravaAbastecimento(TVendaMvAbast& venda, QString* erroInsert) {
    QString& hora = venda.Hora;
    const QString& codBico = venda.CodBico;
    const double volume = venda.Volume;
    const double valor = venda.Valor;
    const double precoUnit = venda.PrecoUnit;
    const double encerrante = venda.Encerrante;
    const int numero = venda.Numero;
    try {
        QTime t = TextoParaHora(hora);
        // O banco recebe a data como valor de data, nao como texto dd.mm.yyyy.
        const QDate dia = TextoParaData(venda.Data);
        bool ocupado = false;
        do {
            // If 08:15:30 is taken for this bico, 08:15:31 is tried, and so on until one is free.
            // Only the hour moves: past 23:59:59 the search continues from 00:00:00 of the same
            // date.
            MvAbast.Fecha();
            MvAbast.DefineSQL(
                QStringLiteral("Select * From MvAbast      Where Data    = :PData    And   Hora    = "
                               ":PHora    And   CodBico = :PCodBico"));
            MvAbast.ParamByName(QStringLiteral("PData")) = dia;
            MvAbast.ParamByName(QStringLiteral("PHora")) = HoraParaTexto(t);
            MvAbast.ParamByName(QStringLiteral("PCodBico")) = codBico;
            MvAbast.Abre();
            ocupado = !MvAbast.Vazia();
            // Mesmo bico, data e hora ja gravados: um segundo depois (23:59:59 vira 00:00:00).
            if (ocupado)
                t = t.addSecs(1);
        } while (ocupado);
        hora = HoraParaTexto(t);

        TConsulta insere(&Cn);
        insere.DefineSQL(SqlInsereAbastecimento());
        // Read before the advance below, so the sale numbered 9999 still belongs to the old
        // sequence and the next one to the new.
        const int sequencia = SequenciaAtual();
        insere.ParamByName(QStringLiteral("PData")) = dia;
        insere.ParamByName(QStringLiteral("PHora")) = hora;
        insere.ParamByName(QStringLiteral("PCodBico")) = codBico;
        insere.ParamByName(QStringLiteral("PCombustivel")) = venda.Descricao;
        insere.ParamByName(QStringLiteral("PLitragem")) = volume;
        insere.ParamByName(QStringLiteral("PValor")) = valor;
        insere.ParamByName(QStringLiteral("PCodProd")) = venda.CodProd;
        insere.ParamByName(QStringLiteral("PCodGrade")) = venda.Grade;
        // The column gets a bound null when identification is off or the code equals SemFid, so a
        // null there means a sale without one.
        if (UsaFid && venda.CodFid != SemFid)
            insere.ParamByName(QStringLiteral("PCodFid")) = venda.CodFid;
        else
            insere.ParamByName(QStringLiteral("PCodFid")).DefineNulo();
        insere.ParamByName(QStringLiteral("PPrecoUnit")) = precoUnit;
        insere.ParamByName(QStringLiteral("PDesconto")) = venda.Desconto;
        insere.ParamByName(QStringLiteral("PEmitido")) = QStringLiteral("N");
        insere.ParamByName(QStringLiteral("PId")) = numero;
        insere.ParamByName(QStringLiteral("PSequencia")) = sequencia;
        insere.ParamByName(QStringLiteral("PEncerranteFinal")) = encerrante;
        bool inseriu = true;
        try {
            insere.ExecSQL();
        } catch (const std::exception& e) {
            // A passing error leaves as an exception so that the sale is retried; treating it as a
            // refusal would send a good sale to the csv.
            if (ErroTransitorio(e))
                throw;
            inseriu = false;
            // Recusa que se repetiria igual (restricao, trigger, conversao).
            const QString mensagem = TextoDoErro(e);
            if (erroInsert)
                *erroInsert = mensagem;
            LogErro(QStringLiteral("Erro ao tentar gravar o abastecimento:  Sequencia: ") +
                    QString::number(sequencia) + QStringLiteral(" Data: ") + DataParaTexto(dia) +
                    QStringLiteral(" Hora: ") + hora + QStringLiteral(" Bico: ") + codBico +
                    QStringLiteral(" Erro: ") + mensagem + QStringLiteral(" Litros: ") +
                    FloatParaTexto(volume) + QStringLiteral(" Dinheiro: ") + FloatParaTexto(valor) +
                    QStringLiteral(" Preço: ") + FloatParaTexto(precoUnit) + QStringLiteral(" ID: ") +
                    QString::number(numero) + QStringLiteral(" Encerrante: ") + FloatParaTexto(encerrante) +
                    QStringLiteral(" Concentrador: ") + venda.Canal);
            AvisaCaixa(QStringLiteral("Erro ao tentar gravar o abastecimento ") + mensagem, false, false);
        }
        // A numeracao do concentrador virou mesmo sem a linha: a sequencia acompanha.
        if (numero == 9999)
            AvancaSequencia();
        return inseriu;
    } catch (const EGravacao& e) {
        // Comes before the general handler to keep the cause and the passing flag set by
        // AvancaSequencia; only the outer text changes.
        throw EGravacao(QStringLiteral("Erro ao Gravar o Abastecimento"), e.Causa, e.Transitoria);
    } catch (const std::exception& e) {
        throw EGravacao(QStringLiteral("Erro ao Gravar o Abastecimento"), TextoDoErro(e), ErroTransitorio(e));
    }
}

// Reopens ParaPosto once this object has advanced the sequence, since the open query would still
// show the old number. With no row the result is 0.
int TCaptura::SequenciaAtual() {
    // Se a releitura falhar, o ParaPosto fica com a ultima linha (o tick
    // ainda le visualizastatusbomba dela).
    if (SequenciaAlterada)
        ParaPosto.Reabre();
    if (ParaPosto.Eof())
        return 0;
    return ParaPosto.FieldByName(QStringLiteral("SequenciaAbast")).AsInteger();
}

// Runs inside the caller's transaction, so the new number lasts only if the sale's commit does.
void TCaptura::AvancaSequencia() {
    try {
        // Relido antes de editar: um avanco desfeito antes nao deixa valor velho no cache.
        SequenciaAbast.Fecha();
        SequenciaAbast.Abre();
        if (SequenciaAbast.Eof())
            Levanta(QStringLiteral("ParaPosto sem linha"));
        const int atual = SequenciaAbast.FieldByName(QStringLiteral("SequenciaAbast")).AsInteger();
        TConsulta grava(&Cn);
        grava.DefineSQL(QStringLiteral(
            "Update ParaPosto Set SequenciaAbast = :PNova Where Coalesce(SequenciaAbast, 0) = :PAtual"));
        // The update applies only if the stored value is still the one just read; no row changed
        // means that someone else advanced it, and an error is raised. Coalesce lets an empty
        // field match 0, so the first advance from empty gives 1.
        grava.ParamByName(QStringLiteral("PNova")) = atual + 1;
        grava.ParamByName(QStringLiteral("PAtual")) = atual;
        if (grava.ExecSQL() < 1)
            Levanta(QStringLiteral("Sequência alterada por outro usuário"));
        SequenciaAbast.Fecha();
        SequenciaAbast.Abre();
    } catch (const std::exception& e) {
        throw EGravacao(QStringLiteral("Erro ao Atualizar a Sequência de Abastecimentos."), TextoDoErro(e),
                        ErroTransitorio(e));
    }
    // Reached only when the update worked; from then on SequenciaAtual reads the number again from
    // the bank.
    SequenciaAlterada = true;
}
