// Acerto do relogio do concentrador pelo relogio do computador.
#include "app/Menu.h"
#include "common/Erro.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

void TMenuPrin::SpeedButton2Click() {
    // Data e hora saem de duas leituras do relogio, a data primeiro; sao so
    // para o operador: a biblioteca le o relogio sozinha ("AUTO").
    const QString data = DataParaTexto(Relogio::Hoje());
    const QString hora = HoraParaTexto(Relogio::Agora().time());
    const QString pergunta =
        QStringLiteral("Deseja sincronizar a Data/Hora do Concentrador com a Data/Hora do Sistema?\nData: ") +
        data + QStringLiteral("\nHora: ") + hora;
    if (!Mensagem::Pergunta(pergunta, IconeMsg::Confirmacao))
        return;
    if (!Nucleo.Concentrador)
        Levanta(QStringLiteral("Concentrador não iniciado."));
    // Erro do driver sobe ao relatorio geral: sem aviso de sucesso, janela aberta.
    Nucleo.Concentrador->AcertaDataHora();
    Mensagem::Informa(QStringLiteral("Data/Hora sincronizada com sucesso!"));
    StatusDoFim = StatusRecomeco;
    close();
}
