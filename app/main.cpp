// Entrada do programa: regional fixado, janela criada, laco de mensagens.
#include "app/Menu.h"
#include "common/MensagemQt.h"
#include "common/Regional.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Frentix"));
    // Fechar a janela principal e o que encerra; janelas escondidas nao.
    app.setQuitOnLastWindowClosed(false);
    Regional::Fixa();
    MensagemQt::Instala();

    TMenuPrin MenuPrin;
    const ResultadoPartida r = MenuPrin.FormCreate();
    MenuPrin.Versao = QStringLiteral("v14.10a");
    if (r == ResultadoPartida::NaoConfigurado)
        return 0;
    if (r == ResultadoPartida::Ok && !MenuPrin.TemBandeja())
        MenuPrin.showMinimized(); // sem area de notificacao: comeca minimizada
    return app.exec();
}
