#include "app/CaixasCaptura.h"
#include "common/Mensagem.h"

#include <utility>

namespace {
IconeMsg Icone(const QVariantMap& caixa) {
    return caixa.value(QStringLiteral("icone")).toString() == QLatin1String("erro") ? IconeMsg::Erro
                                                                                    : IconeMsg::Informacao;
}
} // namespace

TCaixasDaCaptura::TCaixasDaCaptura(TCanalPedidos& canal, QObject* contexto, bool soMostra)
    : Canal(canal), Contexto(contexto), SoMostra(soMostra) {
    Canal.Assina(contexto, [this](const TEvento& e) { RecebeEvento(e); });
}

void TCaixasDaCaptura::RecebeEvento(const TEvento& e) {
    const QString texto = e.Dados.value(QStringLiteral("texto")).toString();
    if (e.Tipo == Pedidos::EventoCaixa) {
        const bool erro = Icone(e.Dados) == IconeMsg::Erro;
        if (!Mensagem::MostraSeLivre(texto, Icone(e.Dados)) && PerguntandoBanco) {
            // A pergunta do banco esta aberta: a caixa vem quando ela fechar.
            CaixaAdiada = texto;
            CaixaAdiadaErro = erro;
        }
    } else if (e.Tipo == Pedidos::EventoRelatorio) {
        // Uma caixa por vez: com outra aberta, o erro ja esta no log de erros.
        if (!Mensagem::CaixaAberta())
            Mensagem::RelatorioErro(texto);
    } else if (e.Tipo == Pedidos::EventoBancoAguardado) {
        // A pergunta vem depois da segunda tentativa (a primeira falha pode ser
        // so o servidor subindo), uma vez so, e as tentativas seguem com ela aberta.
        if (e.Dados.value(QStringLiteral("tentativas")).toInt() < 2 || PerguntouBanco || Canal.FimFoiPedido())
            return;
        PerguntouBanco = true;
        PerguntandoBanco = true;
        const RespostaMsg resposta =
            Mensagem::Mostra(TextoPerguntaBanco(), IconeMsg::Informacao, BotoesMsg::SimNao);
        PerguntandoBanco = false;
        if (resposta == RespostaMsg::Nao && !SoMostra) {
            Canal.Pede(Contexto, {Pedidos::DesisteDoBanco, {}}, nullptr, nullptr);
            return;
        }
        // A porta que falhou com a pergunta aberta, se ainda falha.
        const QString adiada = std::exchange(CaixaAdiada, QString());
        if (!adiada.isEmpty() && !Canal.FimFoiPedido())
            Mensagem::MostraSeLivre(adiada, CaixaAdiadaErro ? IconeMsg::Erro : IconeMsg::Informacao);
    } else if (e.Tipo == Pedidos::EventoBancoConectado) {
        Mensagem::Fecha(TextoPerguntaBanco());
    } else if (e.Tipo == Pedidos::EventoCaixaResolvida) {
        if (CaixaAdiada == texto)
            CaixaAdiada.clear();
        Mensagem::Fecha(texto);
    } else if (e.Tipo == Pedidos::EventoPartida) {
        const QVariantMap caixa = e.Dados.value(QStringLiteral("caixa")).toMap();
        if (!caixa.isEmpty())
            Mensagem::Mostra(caixa.value(QStringLiteral("texto")).toString(), Icone(caixa), BotoesMsg::Ok,
                             caixa.value(QStringLiteral("titulo")).toString());
    }
}
