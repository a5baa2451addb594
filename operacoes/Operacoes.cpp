/*
 * Does the work behind the windows: loads nozzles, changes prices, blocks or frees nozzles, reads
 * and saves totalizers, and sets the controller clock. Work that writes to the database runs
 * inside a TPasse, which holds the capture, opens the transaction and undoes it on exit unless it
 * was confirmed. Prices go line by line, each with its own savepoint, while totalizers are saved
 * all or none. Many failures come back as boxes in the result instead of exceptions, and a
 * requested end of the program stops a pass between lines.
 */
#include "operacoes/Operacoes.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "operacoes/Turno.h"
#include "operacoes/Consultas.h"

namespace {

// Bicos cujo preco foi a bomba mas nao ficou no banco: a retaguarda mostra
// outro preco e so o log de erros conta qual.
void RegistraDivergencia(const QList<TLinhaPreco>& enviadas, const QString& erro) {
    if (enviadas.isEmpty())
        return;
    QStringList bicos;
    for (const TLinhaPreco& l : enviadas)
        bicos << QStringLiteral("%1 = %2").arg(l.CodBico, FormataMascara(QStringLiteral("0.000"), l.Preco));
    GravaLogErroSemFalha(QStringLiteral("Preços enviados ao concentrador e não gravados em "
                                        "Bombas.PrecoVenda (a bomba cobra este preço): ") +
                         bicos.join(QStringLiteral(", ")) + QStringLiteral(". Erro: ") + erro);
}

TCaixaOperacao Relatorio(const QString& texto) {
    return {TCaixaOperacao::Tipo::Relatorio, texto, QString()};
}

TCaixaOperacao Informacao(const QString& texto) {
    return {TCaixaOperacao::Tipo::Informacao, texto, QString()};
}

} // namespace

// ------------------------------------------------------------------ passe

TPasse::TPasse(TAmbienteOperacao& ambiente, Transacao t) : Ambiente(ambiente) {
    if (t == Transacao::Nenhuma)
        return;
    Ambiente.SeguraCaptura();
    Segurou = true;
    try {
        IniciaTransacao(Ambiente.Conexao());
        Aberta = true;
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the capture has
        // to be released here.
        Ambiente.LiberaCaptura();
        Segurou = false;
        throw;
    }
}

TPasse::~TPasse() {
    // Still open means nobody confirmed. The rollback comes before the release, so that the
    // capture does not resume while the transaction is open, and errors stay inside because a
    // destructor must not throw.
    if (Aberta) {
        try {
            DesfazTransacao(Ambiente.Conexao());
        } catch (...) {
        }
    }
    if (Segurou)
        Ambiente.LiberaCaptura();
}

// Asked before each line. The cut is remembered, so once this returns false it keeps returning
// false.
bool TPasse::Segue() {
    // Fim do programa pedido: as linhas que faltam nao vao ao concentrador
    // nem ao banco; as que foram ficam.
    if (!Cortado && Ambiente.FimPedido())
        Cortado = true;
    return !Cortado;
}

// Needs an open transaction. Marks the point VoltaDaLinha returns to, so one bad line can be
// undone without losing the lines before it.
void TPasse::IniciaLinha() {
    Ambiente.Conexao().ExecutaDireto(QStringLiteral("SAVEPOINT LINHA_PASSE"));
}

// False means even the rollback failed; AlteraPrecos takes it as a lost connection and stops the
// pass.
bool TPasse::VoltaDaLinha() {
    try {
        Ambiente.Conexao().ExecutaDireto(QStringLiteral("ROLLBACK TO SAVEPOINT LINHA_PASSE"));
        return true;
    } catch (...) {
        return false;
    }
}

void TPasse::Confirma() {
    ConfirmaTransacao(Ambiente.Conexao());
    // Cleared only after the commit went through; if it throws, the destructor still tries to roll
    // back.
    Aberta = false;
}

void TPasse::Desfaz() {
    Aberta = false;
    try {
        DesfazTransacao(Ambiente.Conexao());
    } catch (...) {
        // o erro que levou a desfazer e o que o operador precisa ver
    }
}

// ------------------------------------------------------------------ precos

namespace {
QString TextoPasseDePrecosCortado() {
    return QStringLiteral("A conexão com o banco de dados caiu no meio da alteração dos preços.");
}
} // namespace

// Example: 26 becomes 1A and 5 becomes 05; 300 gives three digits, 12C. Price changes convert here
// because the Duravantec driver's AlteraPrecoBico sends the text as it gets it, while its block
// and release calls convert by themselves.
QByteArray CodigoHexadecimal(const QString& codigoDecimal) {
    const int valor = TextoParaInteiro(codigoDecimal);
    return QByteArray::number(static_cast<quint32>(valor), 16).toUpper().rightJustified(2, '0');
}

QList<TBicoPreco> CarregaPrecos(TAmbienteOperacao& a) {
    QList<TBicoPreco> r;
    TConsulta q(&a.Conexao());
    q.DefineSQL(SqlBombasDoConcentrador());
    q.Abre();
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        r.append(
            {q.FieldByName(QStringLiteral("CodBico")).AsString(),
             q.FieldByName(QStringLiteral("Descricao")).AsString(),
             FormataMascara(QStringLiteral("0.000"), q.FieldByName(QStringLiteral("PrecoVenda")).AsFloat()),
             q.FieldByName(QStringLiteral("CodConcentrador")).AsString()});
    return r;
}

// For each line the database is written first and the pump second: a refused update never reaches
// the pump, and a refused pump call rolls the line back to its savepoint. With three lines and the
// second refused by the pump, lines one and three are committed and one box is returned.
TResultadoPasse AlteraPrecos(TAmbienteOperacao& a, const QList<TLinhaPreco>& linhas) {
    TResultadoPasse r;
    TPasse passe(a, TPasse::Transacao::Aberta);
    QList<TLinhaPreco> enviadas;
    QString erroDoBanco;
    for (const TLinhaPreco& l : linhas) {
        if (!passe.Segue())
            break;
        try {
            passe.IniciaLinha();
            TConsulta grava(&a.Conexao());
            grava.DefineSQL(
                QStringLiteral("Update Bombas Set PrecoVenda = :PPrecoVenda Where CodBico = :PCodBico"));
            grava.ParamByName(QStringLiteral("PPrecoVenda")) = l.Preco;
            grava.ParamByName(QStringLiteral("PCodBico")) = l.CodBico;
            grava.ExecSQL();
        } catch (const std::exception& e) {
            // So esta linha fica de fora; a bomba dela nao recebe nada.
            r.Caixas.append(Relatorio(QStringLiteral("O preço do bico %1 não foi alterado: ").arg(l.CodBico) +
                                      TextoDoErro(e)));
            if (!passe.VoltaDaLinha()) {
                // Conexao perdida: nenhuma outra linha chegaria ao banco.
                erroDoBanco = TextoPasseDePrecosCortado();
                break;
            }
            continue;
        }
        try {
            a.Driver().AlteraPrecoBico(CodigoHexadecimal(l.CodConcentrador), l.Preco, 3);
            enviadas.append(l);
        } catch (const std::exception&) {
            // A bomba ficou com o preco antigo: o banco tambem.
            const bool voltou = passe.VoltaDaLinha();
            // Fim pedido: a chamada foi cortada, nao recusada; sem caixa.
            if (a.FimPedido())
                passe.Interrompe();
            else
                r.Caixas.append(
                    Informacao(QStringLiteral("Erro ao atualizar o preco na Bomba: ") + l.CodConcentrador));
            if (!voltou)
                erroDoBanco = TextoPasseDePrecosCortado();
            if (passe.Interrompido() || !voltou)
                break;
        }
    }
    // Also reached when the end was requested: the lines already sent are committed, because their
    // pumps charge the new price. After a lost connection the commit is skipped and the destructor
    // tries to roll back.
    if (erroDoBanco.isEmpty()) {
        try {
            passe.Confirma();
        } catch (const std::exception& e) {
            erroDoBanco = TextoDoErro(e);
        }
    }
    if (!erroDoBanco.isEmpty()) {
        RegistraDivergencia(enviadas, erroDoBanco);
        r.Caixas.append(Relatorio(erroDoBanco));
    }
    r.Interrompido = passe.Interrompido();
    return r;
}

// ------------------------------------------------------------------ bloqueio

QList<TBicoBloqueio> CarregaBicosBloqueio(TAmbienteOperacao& a) {
    QList<TBicoBloqueio> r;
    TConsulta q(&a.Conexao());
    q.DefineSQL(SqlBombasDoConcentrador());
    q.Abre();
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        r.append({q.FieldByName(QStringLiteral("CodBico")).AsString(),
                  q.FieldByName(QStringLiteral("Descricao")).AsString(),
                  q.FieldByName(QStringLiteral("CodConcentrador")).AsString()});
    return r;
}

QByteArray LeStatusDasPosicoes(TAmbienteOperacao& a) {
    return a.Driver().GetLeStatus();
}

TResultadoPasse AplicaBloqueios(TAmbienteOperacao& a, const QList<TComandoBloqueio>& comandos) {
    TResultadoPasse r;
    TPasse passe(a, TPasse::Transacao::Nenhuma);
    for (const TComandoBloqueio& c : comandos) {
        if (!passe.Segue())
            break;
        try {
            // The code must be decimal text, since the Duravantec driver turns it into hexadecimal
            // itself; converting here too would turn 16 into 10 and then into 0A.
            if (c.Bloqueia)
                a.Driver().FBloqueiaBico(c.Codigo);
            else
                a.Driver().FLiberaBico(c.Codigo);
        } catch (const std::exception& e) {
            // Fim pedido: a chamada foi cortada, nao recusada.
            if (a.FimPedido())
                passe.Interrompe();
            else
                r.Caixas.append(Relatorio(TextoDoErro(e)));
            // The first failure ends the pass, unlike with prices; commands already sent stay in
            // effect, as there is nothing to roll back.
            break;
        }
    }
    r.Interrompido = passe.Interrompido();
    return r;
}

// ------------------------------------------------------------------ encerrantes

QList<TBicoEncerrante> CarregaEncerrantes(TAmbienteOperacao& a) {
    QList<TBicoEncerrante> r;
    TConsulta q(&a.Conexao());
    q.DefineSQL(SqlBombasDosEncerrantes());
    q.Abre();
    for (q.Primeiro(); !q.Eof(); q.Proximo())
        r.append({q.FieldByName(QStringLiteral("CodBico")).AsString(),
                  q.FieldByName(QStringLiteral("Descricao")).AsString(),
                  q.FieldByName(QStringLiteral("CodConcentrador")).AsString(),
                  q.FieldByName(QStringLiteral("EncerranteIni")).AsFloat()});
    return r;
}

// Returns the code of the nozzle that failed, or empty text. Empty covers three cases: all were
// read, the end was requested, or aCada returned false, so it does not prove a full reading. aCada
// gets the index into codigos, in order.
QString LeEncerrantes(TAmbienteOperacao& a, const QStringList& codigos,
                      const std::function<bool(int, const TotalizerRecord&)>& aCada) {
    int rascunho = 0; // o driver nao escreve aqui
    for (int i = 0; i < codigos.size(); ++i) {
        // Fim pedido: ninguem recebe as leituras que faltam.
        if (a.FimPedido())
            return QString();
        TotalizerRecord lido{};
        try {
            TConcentrador& driver = a.Driver();
            driver.LerEncerrante(std::intptr_t{'L'}, codigos[i].toLatin1(), rascunho);
            // Copied at once: the driver keeps only the last reading, and the next call overwrites
            // it.
            lido = driver.UltimoEncerrante;
        } catch (const EFimPedido&) {
            return QString();
        } catch (...) {
            return codigos[i];
        }
        if (!aCada(i, lido))
            return QString();
    }
    return QString();
}

namespace {

// Looks up the row by company, shift and nozzle to pick insert or update, so reading the same
// nozzle again in the shift replaces the earlier values. Both statements use the same parameter
// names, so one set of assignments serves either.
void GravaLinhaEncerrante(TConexao& cn, const TLinhaEncerrante& l, const QString& controle) {
    TConsulta existe(&cn);
    existe.DefineSQL(
        QStringLiteral("Select * From MvEncerrantes") + QStringLiteral(" Where CodEmpresa = :PCodEmpresa") +
        QStringLiteral(" And CodTurno     = :PCodTurno") + QStringLiteral(" And CodBico      = :PCodBico"));
    existe.ParamByName(QStringLiteral("PCodEmpresa")) = QStringLiteral("00");
    existe.ParamByName(QStringLiteral("PCodTurno")) = controle;
    existe.ParamByName(QStringLiteral("PCodBico")) = l.CodBico;
    existe.Abre();
    TConsulta grava(&cn);
    if (existe.Vazia())
        grava.DefineSQL(QStringLiteral(
            "Insert Into MvEncerrantes (CodEmpresa, CodTurno, CodBico, EncerranteIni, EncerranteFim, Saida, "
            "DataLeitura, HoraLeitura) Values (:PCodEmpresa, :PCodTurno, :PCodBico, :PEncerranteIni, "
            ":PEncerranteFim, :PSaida, :PDataLeitura, :PHoraLeitura)"));
    else
        grava.DefineSQL(QStringLiteral(
            "Update MvEncerrantes Set EncerranteIni = :PEncerranteIni, EncerranteFim = :PEncerranteFim, "
            "Saida = :PSaida, DataLeitura = :PDataLeitura, HoraLeitura = :PHoraLeitura "
            "Where CodEmpresa = :PCodEmpresa And CodTurno = :PCodTurno And CodBico = :PCodBico"));
    // One instant serves date and time; two clock reads around midnight could pair the old day
    // with the new hour.
    const QDateTime agora = Relogio::Agora();
    grava.ParamByName(QStringLiteral("PCodEmpresa")) = QStringLiteral("00");
    grava.ParamByName(QStringLiteral("PCodTurno")) = controle;
    grava.ParamByName(QStringLiteral("PCodBico")) = l.CodBico;
    grava.ParamByName(QStringLiteral("PEncerranteIni")) = l.Inicial;
    grava.ParamByName(QStringLiteral("PEncerranteFim")) = l.Final;
    grava.ParamByName(QStringLiteral("PSaida")) = l.Saida;
    grava.ParamByName(QStringLiteral("PDataLeitura")) = agora;
    grava.ParamByName(QStringLiteral("PHoraLeitura")) = HoraParaTexto(agora.time());
    grava.ExecSQL();
}

} // namespace

// Looks for an open shift first; without one it writes nothing and returns two boxes. Then all
// lines share one transaction with no savepoint, so an error on the fifth line also undoes the
// four before it.
TResultadoEncerrantes GravaEncerrantes(TAmbienteOperacao& a, const QList<TLinhaEncerrante>& linhas,
                                       const std::function<void(const QString&)>& progresso) {
    const QString titulo = QStringLiteral("Informação");
    const auto informa = [&](TResultadoEncerrantes& r, const QString& texto) {
        r.Caixas.append({TCaixaOperacao::Tipo::Informacao, texto, titulo});
    };
    TResultadoEncerrantes r;
    const QDateTime agora = Relogio::Agora();
    TConsulta turno(&a.Conexao());
    QString semTurno;
    if (!LocalizaTurnoAberto(turno, DataParaTexto(agora.date()), HoraParaTexto(agora.time()), &semTurno)) {
        informa(r, semTurno);
        informa(r, QStringLiteral("Não há turno aberto. Os encerrantes não serão gravados!"));
        return r;
    }
    // Grava no primeiro turno aberto da ordem, nao no que cobre a hora.
    ConsultaTurnosAbertos(turno);
    turno.Primeiro();
    r.Controle = turno.FieldByName(QStringLiteral("Controle")).AsString();
    turno.Fecha();
    // Nenhum ciclo de leitura confirma parte das leituras no meio do passe.
    TPasse passe(a, TPasse::Transacao::Aberta);
    try {
        for (const TLinhaEncerrante& l : linhas) {
            if (!passe.Segue())
                break;
            GravaLinhaEncerrante(a.Conexao(), l, r.Controle);
            // Runs before the commit, so a nozzle already reported can still be undone.
            if (progresso)
                progresso(l.CodBico);
        }
    } catch (const std::exception& e) {
        passe.Desfaz();
        r.Caixas.append({TCaixaOperacao::Tipo::Relatorio, TextoDoErro(e), QString()});
        return r;
    }
    // Fim do programa pedido no meio: nada e confirmado.
    if (!passe.Segue()) {
        // Asked again after the loop, so a request that came after the last line still counts. The
        // pass destructor does the rollback, unlike in AlteraPrecos, where lines already sent are
        // kept.
        r.Interrompido = true;
        return r;
    }
    try {
        passe.Confirma();
        informa(r, QStringLiteral("Encerrantes gravados com sucesso!"));
    } catch (const std::exception& e) {
        informa(r, QStringLiteral("Erro ao gravar as informações no banco ") + TextoDoErro(e));
    }
    // Set whether the commit worked or not; the earlier returns leave it untouched.
    r.Fecha = true;
    return r;
}

// ------------------------------------------------------------------ relogio

TResultadoPasse SincronizaRelogio(TConcentrador* driver) {
    if (!driver)
        Levanta(QStringLiteral("Concentrador não iniciado."));
    // An error here goes to the caller, so the success box exists only if the driver call
    // returned.
    driver->AcertaDataHora();
    TResultadoPasse r;
    r.Caixas.append(Informacao(QStringLiteral("Data/Hora sincronizada com sucesso!")));
    return r;
}
