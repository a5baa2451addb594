// Acerto do relogio do concentrador pelo relogio do computador.
#include "app/Menu.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "dialogs/Caixas.h"
#include "dialogs/FormBasico.h"
#include "operacoes/Valores.h"
#include "operacoes/Pedidos.h"

#include <QApplication>

void TMenuPrin::SpeedButton2Click() {
    // Sem concentrador a pergunta nao tem resposta possivel: diz logo por que.
    if (!Ligacao().ConcentradorIniciado())
        Levanta(QStringLiteral("Concentrador não iniciado."));
    // Data e hora saem de duas leituras do relogio, a data primeiro; sao so
    // para o operador: a biblioteca le o relogio sozinha ("AUTO").
    const QString data = DataParaTexto(Relogio::Hoje());
    const QString hora = HoraParaTexto(Relogio::Agora().time());
    const QString pergunta =
        QStringLiteral("Deseja sincronizar a Data/Hora do Concentrador com a Data/Hora do Sistema?\nData: ") +
        data + QStringLiteral("\nHora: ") + hora;
    if (!Mensagem::Pergunta(pergunta, IconeMsg::Confirmacao))
        return;
    if (Ligacao().PedidosFora() > 0)
        return;
    // O pedido vai ao motor e a janela segue viva; a resposta vem depois.
    // Erro do driver sobe ao relatorio geral: sem aviso de sucesso, janela aberta.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Ligacao().Pede(this, {Pedidos::SincronizaRelogio, {}}, nullptr, [this](const TResposta& resposta) {
        const QString& erro = resposta.Erro;
        const TResultadoPasse r = Pedidos::ResultadoPasse(resposta.Valor);
        QApplication::restoreOverrideCursor();
        const bool fim = Ligacao().FimFoiPedido();
        // O sucesso que ninguem viu nao precisa de linha no log de erros.
        MostraCaixas(Ligacao(), fim ? QList<TCaixaOperacao>() : r.Caixas, erro, fim);
        // Sair ou sinal com a caixa aberta: o fim pedido vale, sem recomeco.
        if (fim || !erro.isEmpty() || Ligacao().FimFoiPedido() || FechouUmaVez)
            return;
        // Ligada ao servico, quem recomeca e ele; a janela fica.
        if (Anexada())
            return;
        StatusDoFim = StatusRecomeco;
        close();
    });
}
