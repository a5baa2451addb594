// Entrada do programa: regional fixado, janela criada, laco de mensagens.
#include "app/Menu.h"
#include "app/Opcoes.h"
#include "common/MensagemQt.h"
#include "common/Regional.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int ParSinal[2] = {-1, -1};

void AoSinal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(ParSinal[0], &c, 1);
}

// TERM/INT/HUP (desligamento da maquina, Ctrl+C) fecham a janela como o
// "Sair": a porta serial e liberada. Instalado depois da partida porque o
// cliente do Firebird poe os seus tratadores ao conectar.
void FechaComSinais(TMenuPrin& janela) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ParSinal) != 0)
        return;
    auto* aviso = new QSocketNotifier(ParSinal[1], QSocketNotifier::Read, &janela);
    QObject::connect(aviso, &QSocketNotifier::activated, &janela, [&janela, aviso] {
        char c;
        [[maybe_unused]] auto n = ::read(ParSinal[1], &c, 1);
        aviso->setEnabled(false);
        janela.Sair1Click();
    });
    struct sigaction sa = {};
    sa.sa_handler = AoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}
} // namespace

int main(int argc, char** argv) {
    if (AtendeOpcoes(argc, argv))
        return 0;
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Frentix"));
    // Fechar a janela principal e o que encerra; janelas escondidas nao.
    app.setQuitOnLastWindowClosed(false);
    Regional::Fixa();
    MensagemQt::Instala();

    TMenuPrin MenuPrin;
    const ResultadoPartida r = MenuPrin.FormCreate();
    MenuPrin.Versao = QString::fromLatin1(VersaoPrograma);
    if (r == ResultadoPartida::NaoConfigurado)
        return 0;
    if (r == ResultadoPartida::Ok) {
        FechaComSinais(MenuPrin);
        if (!MenuPrin.TemBandeja())
            MenuPrin.showMinimized(); // sem area de notificacao: comeca minimizada
    }
    return app.exec();
}
