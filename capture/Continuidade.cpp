/*
 * Detects fuel that passed through a nozzle without a recorded sale, by comparing a new totalizer
 * value with the last one known for that nozzle. UltimoEncerrante supplies the earlier value from
 * the Ultimos cache or the database, Compara turns the pair into a gap or nothing, and the Texto
 * functions word the result. Gravada must follow a stored sale, otherwise the next comparison uses
 * an outdated value. ConfereLeituras runs the same chain over a list of operator readings and logs
 * what it finds.
 */
#include "capture/Continuidade.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Pastas.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

#include <QDir>
#include <cmath>

namespace {

const QString Mascara = QStringLiteral("0.000");

QString Litros(double v) {
    return FormataValor(Mascara, v);
}

} // namespace

double TContinuidade::Tolerancia() {
    if (TolLida)
        return Tol;
    // Set before the file is touched, so a failed read is not repeated on later calls and the
    // default stays in force.
    TolLida = true;
    Tol = ToleranciaPadrao;
    try {
        const TIniFile opcoes(QDir(PastaExecutavel()).filePath(QStringLiteral("KalvaneECF.INI")));
        QString texto = opcoes.LeTexto(QStringLiteral("POSTO"), ChaveTolerancia()).trimmed();
        texto.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double v = texto.toDouble(&ok);
        // Valor ilegivel ou negativo: fica o padrao.
        if (ok && v >= 0 && std::isfinite(v))
            Tol = v;
    } catch (...) {
        // Arquivo ilegivel: o padrao vale, como para USA_FID.
    }
    return Tol;
}

// Answers from the cache when it can; otherwise tries the last 40 days, then the whole table. A
// value found is cached, but an empty result is not, so a nozzle without sales goes to the
// database on each call.
std::optional<double> TContinuidade::UltimoEncerrante(const QString& codBico) {
    const auto it = Ultimos.constFind(codBico);
    if (it != Ultimos.constEnd())
        return *it;
    // Primeiro os ultimos dias (a faixa usa o indice de Data); bico parado ha
    // mais tempo cai na busca sem limite.
    const QString base =
        QStringLiteral("Select First 1 EncerranteFinal From MvAbast Where CodBico = :PCodBico "
                       "And EncerranteFinal > 0");
    const QString ordem = QStringLiteral(" Order By Data Desc, Hora Desc, EncerranteFinal Desc");
    for (const bool recente : {true, false}) {
        TConsulta q(&Cn);
        q.DefineSQL(base + (recente ? QStringLiteral(" And Data >= :PDesde") : QString()) + ordem);
        q.ParamByName(QStringLiteral("PCodBico")) = codBico;
        if (recente)
            q.ParamByName(QStringLiteral("PDesde")) = Relogio::Hoje().addDays(-40);
        q.Abre();
        if (!q.Eof()) {
            const double v = q.FieldByName(QStringLiteral("EncerranteFinal")).AsFloat();
            Ultimos.insert(codBico, v);
            return v;
        }
    }
    return std::nullopt;
}

// Zero and negative totals are ignored, matching the "> 0" filter of the query, so they do not
// replace the last usable value.
void TContinuidade::Gravada(const QString& codBico, double encerranteFinal) {
    if (encerranteFinal > 0)
        Ultimos.insert(codBico, encerranteFinal);
}

// The sign tells the direction: from 1500.250 to 1512.750 gives +12.5 litres without sale, while
// to 1500.000 gives -0.25, which Voltou reports as going back. A difference equal to the tolerance
// is accepted; the 1e-9 keeps double noise from pushing 0.010 over a limit of 0.01.
std::optional<TLacunaEncerrante> TContinuidade::Compara(const QString& codBico, double anterior, double atual,
                                                        double tolerancia) {
    // Milesimos de litro: o que o encerrante mostra; o resto e ruido do double.
    const double diferenca = std::round((atual - anterior) * 1000.0) / 1000.0;
    if (std::fabs(diferenca) <= tolerancia + 1e-9)
        return std::nullopt;
    TLacunaEncerrante l;
    l.CodBico = codBico;
    l.Anterior = anterior;
    l.Atual = atual;
    l.Litros = diferenca;
    return l;
}

// The values go in through a single arg call, so a "%1" inside detalhe is not expanded again.
// Litros is negated in the first branch because the wording already says "a menos".
QString TContinuidade::TextoVenda(const TLacunaEncerrante& l, const QString& detalhe) {
    if (l.Voltou())
        return QStringLiteral("Encerrante voltou no bico %1: inicial desta venda %2 abaixo do final da venda "
                              "anterior %3 (%4 litros a menos). %5")
            .arg(l.CodBico, Litros(l.Atual), Litros(l.Anterior), Litros(-l.Litros), detalhe);
    return QStringLiteral("Diferença de encerrante no bico %1: %2 litros sem venda. Final da venda anterior: "
                          "%3; inicial desta venda: %4. %5")
        .arg(l.CodBico, Litros(l.Litros), Litros(l.Anterior), Litros(l.Atual), detalhe);
}

QString TContinuidade::TextoLeitura(const TLacunaEncerrante& l) {
    if (l.Voltou())
        return QStringLiteral(
                   "Leitura de encerrante do bico %1 abaixo do último abastecimento gravado: leitura "
                   "%2, final do último abastecimento %3 (%4 litros a menos).")
            .arg(l.CodBico, Litros(l.Atual), Litros(l.Anterior), Litros(-l.Litros));
    return QStringLiteral(
               "Leitura de encerrante do bico %1: %2 litros sem venda desde o último abastecimento "
               "gravado. Final do último abastecimento: %3; leitura: %4.")
        .arg(l.CodBico, Litros(l.Litros), Litros(l.Anterior), Litros(l.Atual));
}

QString TContinuidade::TextoRodape(const QList<TLacunaEncerrante>& lacunas) {
    QStringList partes;
    for (const TLacunaEncerrante& l : lacunas)
        partes << (l.Voltou() ? QStringLiteral("bico %1 voltou %2 L").arg(l.CodBico, Litros(-l.Litros))
                              : QStringLiteral("bico %1 %2 L sem venda").arg(l.CodBico, Litros(l.Litros)));
    return QStringLiteral("Diferença de encerrante: ") + partes.join(QStringLiteral(", ")) +
           QStringLiteral(" (veja o log de erros)");
}

QList<TLacunaEncerrante> TContinuidade::ConfereLeituras(const QList<QPair<QString, double>>& leituras) {
    QList<TLacunaEncerrante> lacunas;
    const double tolerancia = Tolerancia();
    for (const auto& [codBico, leitura] : leituras) {
        // Written as a negation so that NaN, which fails any comparison, is skipped along with
        // zero and negative readings.
        if (!(leitura > 0))
            continue; // sem leitura (zero, bico trocado): nada a comparar
        std::optional<double> anterior;
        try {
            anterior = UltimoEncerrante(codBico);
        } catch (const std::exception& e) {
            GravaLogErroSemFalha(QStringLiteral("Erro ao conferir o encerrante do bico %1: ").arg(codBico) +
                                 TextoDoErro(e));
            // A database error costs only this nozzle its check; the remaining ones are still
            // compared.
            continue;
        }
        if (!anterior)
            continue; // bico sem venda gravada
        const auto l = Compara(codBico, *anterior, leitura, tolerancia);
        if (!l)
            continue;
        // The reading is not stored in Ultimos, so the same gap shows up again on the next check
        // until a sale is recorded.
        lacunas << *l;
        GravaLogErroSemFalha(TextoLeitura(*l));
    }
    return lacunas;
}
