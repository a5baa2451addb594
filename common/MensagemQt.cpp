/*
 * Connects the message layer to real QMessageBox windows by installing two functions that share
 * the list Abertas. The displayer runs each box in exec(), whose nested event loop lets other code
 * run meanwhile, including the closer. The closer finds a box by its text, marks it with a
 * property and ends it; the displayer reads that mark after exec() to tell an automatic close from
 * a user's answer.
 */
#include "common/MensagemQt.h"
#include "common/Mensagem.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace MensagemQt {

// Takes an int so that the header need not know IconeMsg. A value outside the enum gets the
// information title.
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

namespace {
// Caixas abertas agora, a de cima por ultimo: o fechador acha a do texto.
QList<QPointer<QMessageBox>> Abertas;
const char* const FechadaSozinha = "frentixFechadaSozinha";
} // namespace

void Instala() {
    Mensagem::DefineFechador([](const QString& texto) {
        // The search goes from the oldest box, so of two with equal text the one opened first is
        // closed.
        for (const QPointer<QMessageBox>& c : Abertas) {
            if (c && c->text() == texto) {
                // Must be set before done(), or the displayer would read the close as a plain Nao
                // or Ok.
                c->setProperty(FechadaSozinha, true);
                c->done(QDialog::Rejected);
                return true;
            }
        }
        return false;
    });
    Mensagem::DefineExibidor([](const PedidoMsg& p) {
        QMessageBox caixa(QApplication::activeWindow());
        Abertas.append(&caixa);
        // Takes the box off the list on every way out. Being declared after caixa, it is destroyed
        // first, while the pointer is still valid.
        struct Tira {
            QMessageBox* C;
            ~Tira() { Abertas.removeAll(C); }
        } tira{&caixa};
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
            // Esc and the window's close button answer Nao, while Enter takes Sim by default.
            caixa.setEscapeButton(nao);
            caixa.exec();
            if (caixa.property(FechadaSozinha).toBool())
                return RespostaMsg::Fechada;
            return caixa.clickedButton() == sim ? RespostaMsg::Sim : RespostaMsg::Nao;
        }
        caixa.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        caixa.exec();
        // Any way of closing the box by hand counts as Ok.
        return caixa.property(FechadaSozinha).toBool() ? RespostaMsg::Fechada : RespostaMsg::Ok;
    });
}

} // namespace MensagemQt
