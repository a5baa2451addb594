/*
 * Turns a request, made of a type string and a map of plain values, into a call to an operator's
 * operation, and packs what comes back into plain values again. Executa picks the branch by type,
 * unpacks the arguments through Argumento and Lista, and calls the global function that does the
 * work. The list overloads of ParaValor build those arguments on the asking side, while
 * ResultadoPasse, BicosPreco and their siblings read the answer there. Writer and reader share
 * only the map keys: a key renamed on one side alone compiles and then reads as an empty or zero
 * value.
 */
#include "operacoes/Pedidos.h"
#include "operacoes/Operacoes.h"
#include "common/Erro.h"

#include <QVariantList>

namespace {

// Only an absent key raises here; a key holding the wrong type passes and is the caller's to
// check. The code relies on Levanta not returning, since the iterator would be the end one after
// it.
QVariant Argumento(const TPedido& p, const QString& nome) {
    const auto it = p.Argumentos.constFind(nome);
    if (it == p.Argumentos.cend())
        Levanta(QStringLiteral("Pedido %1 sem o argumento %2.").arg(p.Tipo, nome));
    return it.value();
}

// An empty list is accepted. Any other type raises, because toList would turn an unconvertible
// value into an empty list and the operation would run over nothing.
QVariantList Lista(const TPedido& p, const QString& nome) {
    const QVariant v = Argumento(p, nome);
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
        Levanta(QStringLiteral("Pedido %1: o argumento %2 não é uma lista.").arg(p.Tipo, nome));
    return v.toList();
}

QVariantMap Caixa(const TCaixaOperacao& c) {
    return {{QStringLiteral("forma"), c.Forma == TCaixaOperacao::Tipo::Relatorio
                                          ? QStringLiteral("relatorio")
                                          : QStringLiteral("informacao")},
            {QStringLiteral("texto"), c.Texto},
            {QStringLiteral("titulo"), c.Titulo}};
}

// Any forma other than "relatorio", a missing one included, reads as Informacao.
TCaixaOperacao Caixa(const QVariantMap& v) {
    return {v.value(QStringLiteral("forma")).toString() == QLatin1String("relatorio")
                ? TCaixaOperacao::Tipo::Relatorio
                : TCaixaOperacao::Tipo::Informacao,
            v.value(QStringLiteral("texto")).toString(), v.value(QStringLiteral("titulo")).toString()};
}

// Executa answers with a map, so grid rows travel under this single key, the one BicosPreco,
// BicosBloqueio and BicosEncerrante look for.
QVariantMap Linhas(const QVariantList& l) {
    return {{QStringLiteral("linhas"), l}};
}

} // namespace

namespace Pedidos {

QString ParaTexto(ResultadoPartida r) {
    // With no default, the compiler can warn about an enumerator that has no text. EmAndamento
    // leaves the switch for the final return.
    switch (r) {
    case ResultadoPartida::Ok:
        return QStringLiteral("ok");
    case ResultadoPartida::NaoConfigurado:
        return QStringLiteral("nao-configurado");
    case ResultadoPartida::Falhou:
        return QStringLiteral("falhou");
    case ResultadoPartida::Interrompida:
        return QStringLiteral("interrompida");
    case ResultadoPartida::EmAndamento:
        break;
    }
    return QStringLiteral("em-andamento");
}

// Searches through ParaTexto, so the texts exist in one place. EmAndamento is left out of the list
// because it is the fallback: "em-andamento" and unknown text both end there. A new enumerator
// must join the list, or its text reads back as EmAndamento.
ResultadoPartida ResultadoDoTexto(const QString& texto) {
    for (ResultadoPartida r : {ResultadoPartida::Ok, ResultadoPartida::NaoConfigurado,
                               ResultadoPartida::Falhou, ResultadoPartida::Interrompida})
        if (ParaTexto(r) == texto)
            return r;
    return ResultadoPartida::EmAndamento;
}

// The writing operations give false: discarding their late answer would hide work already done.
bool TemPrazoDoBanco(const QString& tipo) {
    return tipo == CarregaPrecos || tipo == CarregaBicosBloqueio || tipo == LeStatus ||
           tipo == CarregaEncerrantes;
}

// Being listed does not mean Executa handles the type: from SincronizaRelogio on, they have no
// branch there and would raise as unknown.
QStringList Tipos() {
    return {CarregaPrecos,
            AlteraPrecos,
            CarregaBicosBloqueio,
            LeStatus,
            AplicaBloqueios,
            CarregaEncerrantes,
            Pedidos::LeEncerrantes,
            Pedidos::GravaEncerrantes,
            SincronizaRelogio,
            ConfereLeituras,
            Situacao,
            Saude,
            DesisteDoBanco,
            LacunasVistas,
            CaixaNaoVista};
}

QVariantMap ParaValor(const TResultadoPasse& r) {
    QVariantList caixas;
    for (const TCaixaOperacao& c : r.Caixas)
        caixas << Caixa(c);
    return {{QStringLiteral("caixas"), caixas}, {QStringLiteral("interrompido"), r.Interrompido}};
}

// Missing keys are not an error: an empty map reads as no boxes and not interrupted.
TResultadoPasse ResultadoPasse(const QVariantMap& v) {
    TResultadoPasse r;
    for (const QVariant& c : v.value(QStringLiteral("caixas")).toList())
        r.Caixas << Caixa(c.toMap());
    r.Interrompido = v.value(QStringLiteral("interrompido")).toBool();
    return r;
}

QVariantMap ParaValor(const TResultadoEncerrantes& r) {
    // The cast selects the base overload; without it this function would call itself without end.
    QVariantMap v = ParaValor(static_cast<const TResultadoPasse&>(r));
    v.insert(QStringLiteral("controle"), r.Controle);
    v.insert(QStringLiteral("fecha"), r.Fecha);
    return v;
}

TResultadoEncerrantes ResultadoEncerrantes(const QVariantMap& v) {
    TResultadoEncerrantes r;
    // Fills only the base part of r; the two derived fields follow.
    static_cast<TResultadoPasse&>(r) = ResultadoPasse(v);
    r.Controle = v.value(QStringLiteral("controle")).toString();
    r.Fecha = v.value(QStringLiteral("fecha")).toBool();
    return r;
}

QVariantList ParaValor(const QList<TLinhaPreco>& l) {
    QVariantList r;
    for (const TLinhaPreco& x : l)
        r << QVariantMap{{QStringLiteral("bico"), x.CodBico},
                         {QStringLiteral("concentrador"), x.CodConcentrador},
                         {QStringLiteral("preco"), x.Preco}};
    return r;
}

QVariantList ParaValor(const QList<TComandoBloqueio>& l) {
    QVariantList r;
    // Latin-1 maps each byte to one character, so toLatin1 in Executa restores the same bytes:
    // 0xE7 becomes U+00E7 and then 0xE7 again.
    for (const TComandoBloqueio& x : l)
        r << QVariantMap{{QStringLiteral("codigo"), QString::fromLatin1(x.Codigo)},
                         {QStringLiteral("bloqueia"), x.Bloqueia}};
    return r;
}

QVariantList ParaValor(const QList<TLinhaEncerrante>& l) {
    QVariantList r;
    for (const TLinhaEncerrante& x : l)
        r << QVariantMap{{QStringLiteral("bico"), x.CodBico},
                         {QStringLiteral("inicial"), x.Inicial},
                         {QStringLiteral("final"), x.Final},
                         {QStringLiteral("saida"), x.Saida}};
    return r;
}

QList<TBicoPreco> BicosPreco(const QVariantMap& v) {
    QList<TBicoPreco> r;
    for (const QVariant& x : v.value(QStringLiteral("linhas")).toList()) {
        const QVariantMap m = x.toMap();
        // The fields are filled by position and all are read as text, so swapping two still
        // compiles. Here preco comes before concentrador; in BicosEncerrante, concentrador comes
        // before inicial.
        r.append({m.value(QStringLiteral("bico")).toString(), m.value(QStringLiteral("descricao")).toString(),
                  m.value(QStringLiteral("preco")).toString(),
                  m.value(QStringLiteral("concentrador")).toString()});
    }
    return r;
}

QList<TBicoBloqueio> BicosBloqueio(const QVariantMap& v) {
    QList<TBicoBloqueio> r;
    for (const QVariant& x : v.value(QStringLiteral("linhas")).toList()) {
        const QVariantMap m = x.toMap();
        r.append({m.value(QStringLiteral("bico")).toString(), m.value(QStringLiteral("descricao")).toString(),
                  m.value(QStringLiteral("concentrador")).toString()});
    }
    return r;
}

QList<TBicoEncerrante> BicosEncerrante(const QVariantMap& v) {
    QList<TBicoEncerrante> r;
    for (const QVariant& x : v.value(QStringLiteral("linhas")).toList()) {
        const QVariantMap m = x.toMap();
        r.append({m.value(QStringLiteral("bico")).toString(), m.value(QStringLiteral("descricao")).toString(),
                  m.value(QStringLiteral("concentrador")).toString(),
                  m.value(QStringLiteral("inicial")).toDouble()});
    }
    return r;
}

// Each branch converts its whole argument list before calling the operation, so a malformed
// argument raises with nothing started.
QVariantMap Executa(TAmbienteOperacao& a, const TPedido& p, const std::function<void(const TEvento&)>& evento,
                    const std::function<bool()>& segue) {
    const auto avisa = [&](const QString& tipo, const QVariantMap& dados) {
        // evento may be empty, and calling an empty std::function throws.
        if (evento)
            evento({tipo, dados});
    };
    if (p.Tipo == CarregaPrecos) {
        QVariantList l;
        // The leading :: is needed: inside this namespace the bare name is the type string, which
        // hides the function.
        for (const TBicoPreco& b : ::CarregaPrecos(a))
            l << QVariantMap{{QStringLiteral("bico"), b.CodBico},
                             {QStringLiteral("descricao"), b.Descricao},
                             {QStringLiteral("preco"), b.Preco},
                             {QStringLiteral("concentrador"), b.CodConcentrador}};
        return Linhas(l);
    }
    if (p.Tipo == AlteraPrecos) {
        QList<TLinhaPreco> linhas;
        for (const QVariant& x : Lista(p, QStringLiteral("linhas"))) {
            const QVariantMap m = x.toMap();
            bool ok = false;
            // ok separates a real 0 from text that is no number. "5,79" fails, since the
            // conversion expects a point, and the rows before it are not applied either.
            const double preco = m.value(QStringLiteral("preco")).toDouble(&ok);
            if (!ok)
                Levanta(QStringLiteral("Pedido %1: preço inválido.").arg(p.Tipo));
            linhas.append({m.value(QStringLiteral("bico")).toString(),
                           m.value(QStringLiteral("concentrador")).toString(), preco});
        }
        return ParaValor(::AlteraPrecos(a, linhas));
    }
    if (p.Tipo == CarregaBicosBloqueio) {
        QVariantList l;
        for (const TBicoBloqueio& b : ::CarregaBicosBloqueio(a))
            l << QVariantMap{{QStringLiteral("bico"), b.CodBico},
                             {QStringLiteral("descricao"), b.Descricao},
                             {QStringLiteral("concentrador"), b.CodConcentrador}};
        return Linhas(l);
    }
    if (p.Tipo == LeStatus)
        return {{QStringLiteral("status"), QString::fromLatin1(LeStatusDasPosicoes(a))}};
    if (p.Tipo == AplicaBloqueios) {
        QList<TComandoBloqueio> comandos;
        for (const QVariant& x : Lista(p, QStringLiteral("comandos"))) {
            const QVariantMap m = x.toMap();
            comandos.append({m.value(QStringLiteral("codigo")).toString().toLatin1(),
                             m.value(QStringLiteral("bloqueia")).toBool()});
        }
        return ParaValor(::AplicaBloqueios(a, comandos));
    }
    if (p.Tipo == CarregaEncerrantes) {
        QVariantList l;
        for (const TBicoEncerrante& b : ::CarregaEncerrantes(a))
            l << QVariantMap{{QStringLiteral("bico"), b.CodBico},
                             {QStringLiteral("descricao"), b.Descricao},
                             {QStringLiteral("concentrador"), b.CodConcentrador},
                             {QStringLiteral("inicial"), b.Inicial}};
        return Linhas(l);
    }
    if (p.Tipo == Pedidos::LeEncerrantes) {
        QStringList codigos;
        for (const QVariant& x : Lista(p, QStringLiteral("codigos")))
            codigos << x.toString();
        // Quem pediu ja foi embora: nenhuma leitura para ninguem.
        if (segue && !segue())
            return {{QStringLiteral("falhou"), QString()}};
        // The callback runs only after a reading, which is why segue is also asked before the
        // first one.
        const QString falhou = ::LeEncerrantes(a, codigos, [&](int i, const TotalizerRecord& lido) {
            // The characters are taken by count, with no terminator needed; the array size caps
            // the count so the copy stays inside it.
            const int tamanho = qMin<int>(lido.Bico.Tamanho, sizeof(lido.Bico.Caracteres));
            avisa(EncerranteLido,
                  {{QStringLiteral("indice"), i},
                   {QStringLiteral("bico"), QString::fromLatin1(lido.Bico.Caracteres, tamanho)},
                   {QStringLiteral("encerrante"), lido.Encerrante}});
            // Without segue the reading goes on. The event for this reading has already been sent
            // when the answer is no.
            return !segue || segue();
        });
        return {{QStringLiteral("falhou"), falhou}};
    }
    if (p.Tipo == Pedidos::GravaEncerrantes) {
        QList<TLinhaEncerrante> linhas;
        for (const QVariant& x : Lista(p, QStringLiteral("linhas"))) {
            const QVariantMap m = x.toMap();
            linhas.append(
                {m.value(QStringLiteral("bico")).toString(), m.value(QStringLiteral("inicial")).toDouble(),
                 m.value(QStringLiteral("final")).toDouble(), m.value(QStringLiteral("saida")).toDouble()});
        }
        // The operation is all or nothing, so a bico announced here can still be undone by a later
        // failure; the returned result is what counts.
        return ParaValor(::GravaEncerrantes(a, linhas, [&](const QString& bico) {
            avisa(EncerranteGravado, {{QStringLiteral("bico"), bico}});
        }));
    }
    // No return follows, so this too depends on Levanta not returning.
    Levanta(QStringLiteral("Pedido desconhecido: %1").arg(p.Tipo));
}

} // namespace Pedidos
