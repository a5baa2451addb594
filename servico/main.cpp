// frentix-captura: a captura sem janela nem tela, para o systemd. Faz tudo que
// o motor faz (partida com as tentativas, captura, diario, espelho, saude,
// vigia, pedidos do operador) e atende as janelas no soquete local.
#include "capture/Hospedeiro.h"
#include "capture/Log.h"
#include "capture/ServidorCanal.h"
#include "common/Mensagem.h"
#include "common/Regional.h"
#include "common/Servico.h"
#include "common/Sinais.h"
#include "common/TravaPosto.h"
#include "operacoes/Pedidos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* Versao = "v14.10a";

// O que iria numa caixa vai ao diario do systemd: ninguem olha uma tela aqui.
void AoJournal(const QString& texto) {
    const QByteArray b = texto.simplified().toUtf8();
    std::fprintf(stderr, "%s\n", b.constData());
    std::fflush(stderr);
}

// A primeira linha da dica e a situacao com o motivo: "Captura parada: aguardando o banco...".
QByteArray StatusDe(const QVariantMap& situacao) {
    const QString dica = situacao.value(QStringLiteral("dica")).toString();
    return "STATUS=" + dica.section(QLatin1Char('\n'), 0, 0).toUtf8();
}
} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "--versao")) {
            std::printf("frentix-captura %s\n", Versao);
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "--ajuda")) {
            std::printf(
                "Uso: frentix-captura\n"
                "Captura os abastecimentos do concentrador sem janela, na pasta corrente (caminho.ini),\n"
                "e atende as janelas no soquete FRENTIX_SOQUETE (padrão /run/frentix/captura.sock).\n");
            return 0;
        }
    }
    // Antes de qualquer thread: todas herdam os sinais de fim bloqueados.
    Sinais::Instala();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Frentix"));
    Regional::Fixa();
    // Caixa nenhuma espera resposta: o texto vai ao diario e o programa segue.
    Mensagem::DefineExibidor([](const PedidoMsg& m) {
        AoJournal(m.Texto);
        return RespostaMsg::Ok;
    });

    // A pasta do posto (caminho.ini) vem do pacote (/etc/default/frentix); sem ela, a pasta corrente.
    if (const QString posto = qEnvironmentVariable("FRENTIX_POSTO"); !posto.isEmpty()) {
        if (!QDir::setCurrent(posto)) {
            AoJournal(QStringLiteral("A pasta do posto ") + posto +
                      QStringLiteral(" não existe ou não pode ser aberta; crie com frentix-posto."));
            return 1;
        }
        // A pista do simulador (quando instalado) e do posto, como para a janela.
        if (qEnvironmentVariableIsEmpty("DURAVANTEC_ESTADO"))
            qputenv("DURAVANTEC_ESTADO", QFile::encodeName(QDir(posto).filePath("duravantec-estado.ini")));
    }

    // A mesma trava da janela que captura sozinha: nunca duas capturas num posto.
    int trava = -1;
    if (!TomaTravaDoPosto(trava)) {
        const QString erro = QStringLiteral("Outra captura já roda neste posto (") + CaminhoTravaDoPosto() +
                             QStringLiteral("); o serviço não sobe.");
        GravaLogErroSemFalha(erro);
        AoJournal(erro);
        return 1;
    }

    THospedeiro casa;
    TServidorCanal servidor(casa);
    const QString soquete = TServidorCanal::CaminhoPadrao();
    if (!servidor.Escuta(soquete)) {
        const QString erro =
            QStringLiteral("Soquete ") + soquete + QStringLiteral(" indisponível: ") + servidor.ErroEscuta;
        GravaLogErroSemFalha(erro);
        AoJournal(erro);
        return 1;
    }

    int statusFim = 0;
    const auto encerra = [&casa, &app](int status) {
        Servico::Notifica("STOPPING=1");
        casa.PedeFim();
        casa.IniciaPrazoDoFim(status);
        app.exit(status);
    };
    QObject::connect(&casa, &THospedeiro::Evento, &app, [&](const TEvento& e) {
        if (e.Tipo == Pedidos::EventoSituacao) {
            Servico::Notifica(StatusDe(e.Dados));
        } else if (e.Tipo == Pedidos::EventoCaixa || e.Tipo == Pedidos::EventoRelatorio) {
            AoJournal(e.Dados.value(QStringLiteral("texto")).toString());
        } else if (e.Tipo == Pedidos::EventoPartida) {
            const QString r = e.Dados.value(QStringLiteral("resultado")).toString();
            const QVariantMap caixa = e.Dados.value(QStringLiteral("caixa")).toMap();
            if (!caixa.isEmpty())
                AoJournal(caixa.value(QStringLiteral("texto")).toString());
            // Sem concentrador configurado o servico termina bem; uma falha sobe de novo pelo systemd.
            if (r == Pedidos::ParaTexto(ResultadoPartida::NaoConfigurado))
                encerra(0);
            else if (r == Pedidos::ParaTexto(ResultadoPartida::Falhou))
                encerra(statusFim = 1);
        }
    });

    // Depois do acerto do relogio a captura recomeca: 10 e o status que o systemd
    // sobe de novo na hora. A resposta vai ao cliente antes.
    QObject::connect(&casa, &THospedeiro::RecomecoPedido, &app,
                     [&encerra, &app] { QTimer::singleShot(500, &app, [&encerra] { encerra(10); }); });

    // TERM (systemctl stop), INT, HUP: a porta e o banco fecham dentro do prazo do fim.
    if (Sinais::Descritor() >= 0) {
        auto* aviso = new QSocketNotifier(Sinais::Descritor(), QSocketNotifier::Read, &app);
        QObject::connect(aviso, &QSocketNotifier::activated, &app, [aviso, &encerra] {
            Sinais::Consome();
            aviso->setEnabled(false);
            encerra(0);
        });
    }

    const ResultadoPartida r = casa.Inicializa();
    if (r == ResultadoPartida::Falhou)
        casa.FimDoProcesso(1);
    // Pronto quando a situacao e publicada, nao quando o banco responde: um
    // banco que sobe tarde nao estoura o prazo de partida do systemd.
    Servico::Notifica("READY=1\n" + StatusDe(casa.ValorSituacao()) +
                      "\nMAINPID=" + QByteArray::number(QCoreApplication::applicationPid()));
    // O vigia do systemd ouve a thread da captura: presa numa chamada, ela se cala.
    if (const qint64 prazoUs = Servico::PrazoVigiaUs(); prazoUs > 0)
        casa.PulsoNaCaptura(int(qBound<qint64>(qint64(100), prazoUs / 2000, qint64(60000))),
                            [] { Servico::Notifica("WATCHDOG=1"); });
    const int status = app.exec();
    casa.FinalizaConcentrador();
    casa.FimDoProcesso(status != 0 ? status : statusFim);
}
