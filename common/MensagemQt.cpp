#include "common/MensagemQt.h"
#include "common/Mensagem.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace MensagemQt {

QString TituloPadrao(int icone) {
    switch (static_cast<IconeMsg>(icone)) {
    case IconeMsg::Erro:
        return QStringLiteral("Erro");
    case IconeMsg::Confirmacao:
        return QStringLiteral("Confirmação");
    case IconeMsg::Aviso:
        return QStringLiteral("Aviso");
    case IconeMsg::Informacao:
        break;
    }
    return QStringLiteral("Informação");
}

void Instala() {
    Mensagem::DefineExibidor([](const PedidoMsg& p) {
        QMessageBox caixa(QApplication::activeWindow());
        caixa.setWindowTitle(p.Titulo.isEmpty() ? TituloPadrao(static_cast<int>(p.Icone)) : p.Titulo);
        caixa.setText(p.Texto);
        switch (p.Icone) {
        case IconeMsg::Erro:
            caixa.setIcon(QMessageBox::Critical);
            break;
        case IconeMsg::Confirmacao:
            caixa.setIcon(QMessageBox::Question);
            break;
        case IconeMsg::Aviso:
            caixa.setIcon(QMessageBox::Warning);
            break;
        case IconeMsg::Informacao:
            caixa.setIcon(QMessageBox::Information);
            break;
        }
        if (p.Botoes == BotoesMsg::SimNao) {
            auto* sim = caixa.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
            auto* nao = caixa.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
            caixa.setDefaultButton(sim);
            caixa.setEscapeButton(nao);
            caixa.exec();
            return caixa.clickedButton() == sim ? RespostaMsg::Sim : RespostaMsg::Nao;
        }
        caixa.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        caixa.exec();
        return RespostaMsg::Ok;
    });
}

} // namespace MensagemQt
