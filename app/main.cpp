// Entrada do programa: regional fixado, janela criada, laco de mensagens.
#include "app/Instancia.h"
#include "app/Menu.h"
#include "app/Opcoes.h"
#include "app/Reinicio.h"
#include "common/MensagemQt.h"
#include "common/Regional.h"
#include "common/Sinais.h"
#include "operacoes/CanalSoquete.h"
#include "operacoes/Protocolo.h"

#include <QApplication>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {
// TERM/INT/HUP (desligamento da maquina, Ctrl+C) fecham a janela como o
// "Sair": a porta serial e liberada. Desde o comeco da partida (a conexao
// reafirma o tratador depois do cliente do Firebird); uma caixa aberta na
// partida tambem fecha.
void FechaComSinais(TMenuPrin& janela) {
    Sinais::Instala();
    if (Sinais::Descritor() < 0)
        return;
    auto* aviso = new QSocketNotifier(Sinais::Descritor(), QSocketNotifier::Read, &janela);
    QObject::connect(aviso, &QSocketNotifier::activated, &janela, [&janela, aviso] {
        Sinais::Consome();
        aviso->setEnabled(false);
        // Esperas da janela (partida, pedido ao concentrador) terminam ja.
        janela.Canal.PedeFim();
        janela.Sair1Click();
        // Antes do laco principal o quit nao fecha as caixas da partida.
        for (int i = 0; i < 8 && QApplication::activeModalWidget(); ++i)
            QApplication::activeModalWidget()->close();
    });
}
// Uma captura ja responde no soquete do posto (o servico do sistema)?
bool ServicoResponde(const QString& caminho) {
    QLocalSocket s;
    s.connectToServer(caminho);
    return s.waitForConnected(1000);
}
} // namespace

int main(int argc, char** argv) {
    if (const auto codigo = AtendeOpcoes(argc, argv))
        return *codigo;
    // Antes de qualquer thread: todas herdam os sinais de fim bloqueados.
    Sinais::Instala();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Frentix"));
    // Fechar a janela principal e o que encerra; janelas escondidas nao.
    app.setQuitOnLastWindowClosed(false);
    Regional::Fixa();
    MensagemQt::Instala();

    // Com o servico da captura no posto (ou o pacote dizendo que ele e quem
    // captura), a janela e so cliente dele e nunca sobe um motor proprio: dois
    // motores nunca disputam um concentrador. Sem ele, a captura e daqui.
    const QString soquete = Protocolo::CaminhoSoquete();
    std::unique_ptr<TCanalSoquete> servico;
    if (qEnvironmentVariable("FRENTIX_SERVICO") == QLatin1String("S") || ServicoResponde(soquete))
        servico = std::make_unique<TCanalSoquete>(soquete);

    // Uma captura por posto: a segunda partida mostra a janela da primeira e sai.
    std::optional<TInstancia> instancia;
    if (!servico) {
        instancia.emplace();
        if (!instancia->Garante())
            return 0;
    }
    RegistraReinicio();

    // A captura roda na thread dela (ou no servico); a janela so mostra.
    TMenuPrin MenuPrin(servico.get());
    MenuPrin.TerminaProcessoAoFechar = !servico;
    if (instancia) {
        instancia->MostraJanela = [&MenuPrin] {
            MenuPrin.Abrir1Click();
            return MenuPrin.isVisible() && !MenuPrin.isMinimized();
        };
    }
    if (servico) {
        QObject::connect(servico.get(), &TCanalSoquete::LigacaoMudou, &MenuPrin,
                         [&MenuPrin](bool ligado) { MenuPrin.ServicoMudou(ligado); });
        MenuPrin.ServicoMudou(false);
        servico->Liga();
    }
    FechaComSinais(MenuPrin);
    MenuPrin.Versao = QString::fromLatin1(VersaoPrograma);
    // A partida segue na captura; o resultado chega com o laco de mensagens
    // ja rodando (a janela viva e o arquivo de situacao desde o comeco).
    QObject::connect(&MenuPrin, &TMenuPrin::PartidaConcluida, &MenuPrin, [&MenuPrin](ResultadoPartida r) {
        // Nenhuma saida passa pelos destrutores: o fim e sempre o do nucleo.
        if (r == ResultadoPartida::NaoConfigurado)
            MenuPrin.Canal.FimDoProcesso(0);
        if (r == ResultadoPartida::Ok && !MenuPrin.TemBandeja())
            MenuPrin.showMinimized(); // sem area de notificacao: comeca minimizada
    });
    const ResultadoPartida r = MenuPrin.FormCreate();
    if (r == ResultadoPartida::NaoConfigurado)
        MenuPrin.Canal.FimDoProcesso(0);
    const int status = app.exec();
    MenuPrin.Canal.FimDoProcesso(MenuPrin.StatusDoFim != 0 ? MenuPrin.StatusDoFim : status);
}
