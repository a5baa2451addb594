#include "app/Comunicador.h"
#include "app/Conexao.h"
#include "capture/Log.h"
#include "capture/Saude.h"
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "common/Sinais.h"
#include "common/Vigia.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {
// Um pedido ao motor feito de fora da thread dele. Quem pediu espera ate
// Feito; se o fim vier antes de o motor comecar, Cancelado e o motor nao faz.
struct Pedido {
    enum Etapa { Pendente, Rodando, Feito, Cancelado };
    std::mutex Trava;
    std::condition_variable Mudou;
    Etapa Em = Pendente;
    std::exception_ptr Erro;
};
} // namespace

TComunicador::TComunicador(QObject* pai)
    : QObject(pai), Motor(std::make_unique<TMotorCaptura>(CnCaptura, ParaPostoCaptura, SequenciaCaptura)) {
    ParaPostoCaptura.DefineSQL(TMotorCaptura::SqlParaPosto());
    SequenciaCaptura.DefineSQL(TMotorCaptura::SqlSequenciaAbast());
    ThreadCaptura.setObjectName(QStringLiteral("captura"));
    // O banco da janela (dialogos) fica fora da thread dela: um servidor
    // parado nao congela a janela.
    ThreadJanela.setObjectName(QStringLiteral("banco-janela"));
    TrabalhadorJanela = new QObject;
    TrabalhadorJanela->moveToThread(&ThreadJanela);
    connect(&ThreadJanela, &QThread::finished, TrabalhadorJanela, &QObject::deleteLater);
    ThreadJanela.start();
    TMotorCaptura* m = Motor.get();
    // Textos da barra: a copia daqui e o que a janela mostra.
    connect(m, &TMotorCaptura::StatusMudou, this, [this](int painel, const QString& texto) {
        (painel == 0 ? Painel0 : Painel1) = texto;
        emit StatusMudou(painel, texto);
    });
    // Caixas sempre pela fila da janela, uma por vez: quem pediu nao espera.
    connect(
        m, &TMotorCaptura::CaixaPedida, this,
        [this](const QString& texto, bool erro) {
            if (!Mensagem::MostraSeLivre(texto, erro ? IconeMsg::Erro : IconeMsg::Informacao) &&
                PerguntandoBanco) {
                // A pergunta do banco esta aberta: a caixa vem quando ela fechar.
                CaixaAdiada = texto;
                CaixaAdiadaErro = erro;
            }
        },
        Qt::QueuedConnection);
    connect(
        m, &TMotorCaptura::RelatorioPedido, this,
        [](const QString& texto) {
            // Uma caixa por vez: com outra aberta, o erro ja esta no log de erros.
            if (!Mensagem::CaixaAberta())
                Mensagem::RelatorioErro(texto);
        },
        Qt::QueuedConnection);
    connect(m, &TMotorCaptura::MostraJanelaPedida, this, &TComunicador::MostraJanelaPedida);
    connect(m, &TMotorCaptura::EstadoMudou, this, [this](const TEstadoCaptura& e) {
        EstadoVisto = e;
        EstadoVisto.LogErro = {};
        emit SituacaoMudou();
    });
    connect(m, &TMotorCaptura::Encerrado, &ThreadCaptura, &QThread::quit, Qt::DirectConnection);
    // A animacao mostra a janela viva; a situacao da captura fica no painel dela.
    Motor->AnimaNoTick = false;
    Animacao.setInterval(1000);
    GravacaoSaude.setMaxThreadCount(1);
    connect(&Animacao, &QTimer::timeout, this, [this] {
        // O arquivo de saude sai da janela: com a captura presa ele diz que ela parou.
        // O fsync dele nao segura o laco da janela; com o disco lento, o segundo
        // seguinte tenta de novo em vez de enfileirar.
        if (!GravandoSaude.exchange(true)) {
            const TEstadoCaptura estado = Estado();
            GravacaoSaude.start([this, estado, agora = Relogio::Agora()] {
                GravaSaude(estado, estado.Pendentes(), agora);
                GravandoSaude = false;
            });
        }
        const QString proximo = TMotorCaptura::ProximoDaAnimacao(Painel0);
        if (proximo == Painel0)
            return;
        Painel0 = proximo;
        emit StatusMudou(0, proximo);
    });
}

TComunicador::~TComunicador() {
    FinalizaTrabalhoDaJanela();
    if (ThreadJanela.isRunning()) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    if (ThreadCaptura.isRunning()) {
        FinalizaConcentrador();
        if (ThreadCaptura.isRunning()) {
            // Presa num passo: so o fim do processo a solta.
            std::fflush(nullptr);
            ::_exit(0);
        }
    }
}

void TComunicador::AjustaDriver() {
    Concentrador = Motor->Concentrador ? &Remoto : nullptr;
}

ResultadoPartida TComunicador::Inicializa() {
    ErroPartida.clear();
    try {
        // Passo 1: a tela do log comeca limpa; o cabecalho e o log do dia vem em seguida.
        Log()->LimpaVisualizaLog();
        Log()->MontaCabecalhoLog();
    } catch (const std::exception& e) {
        return FalhaNaPartida(TextoDoErro(e));
    }
    return IniciaThread();
}

ResultadoPartida TComunicador::IniciaThread() {
    try {
        LeParametrosConexao();
    } catch (const std::exception& e) {
        // Configuracao sem banco nenhum: esperar nao resolve. A caixa e a de
        // informacao da leitura do caminho ou do alias.
        ErroPartida =
            QStringLiteral("Impossível conectar ao banco de dados pelo seguinte motivo: \n") + TextoDoErro(e);
        Mensagem::Mostra(ErroPartida, IconeMsg::Informacao, BotoesMsg::Ok, QStringLiteral("Informação"));
        GravaLogErroSemFalha(QStringLiteral("Erro na inicialização: ") + ErroPartida);
        return ResultadoPartida::Falhou;
    }
    const TOpcoesPartida opcoes = LeOpcoesPartida();
    const bool usaFid = opcoes.UsaFid;
    const qint64 limiteBibliotecaMs = opcoes.LimiteBibliotecaMs;

    // A conexao da captura vai ao mesmo banco, conectada la na thread dela.
    CnCaptura.Params = CnKalvane.Params;
    TVigia& vigia = TVigia::Global();
    vigia.LogErro = GravaLogErroSemFalha;
    vigia.Inicia(TVigia::LimiteParadaMsPadrao, limiteBibliotecaMs);
    Motor->moveToThread(&ThreadCaptura);
    ThreadCaptura.start();

    // Situacao desde o primeiro segundo: o arquivo de saude e a animacao nao
    // esperam o banco, a porta nem caixa nenhuma.
    EstadoVisto.Partida(TMotorCaptura::TextoAguardaBanco());
    Animacao.start();
    emit SituacaoMudou();

    TMotorCaptura* m = Motor.get();
    connect(m, &TMotorCaptura::PartidaTerminada, this, &TComunicador::FimDaPartida, Qt::QueuedConnection);
    connect(
        m, &TMotorCaptura::BancoAguardado, this,
        [this](int tentativas) {
            // A pergunta vem depois da segunda tentativa (a primeira falha pode ser so o servidor subindo),
            // uma vez so, e as tentativas seguem com ela aberta.
            if (tentativas < 2 || PerguntouBanco || FimPedido || Sinais::FimPedido())
                return;
            PerguntouBanco = true;
            PerguntandoBanco = true;
            const RespostaMsg resposta =
                Mensagem::Mostra(TextoPerguntaBanco(), IconeMsg::Informacao, BotoesMsg::SimNao);
            PerguntandoBanco = false;
            if (resposta == RespostaMsg::Nao) {
                QMetaObject::invokeMethod(Motor.get(), &TMotorCaptura::DesisteDoBanco);
                return;
            }
            // A porta que falhou com a pergunta aberta, se ainda falha.
            const QString adiada = std::exchange(CaixaAdiada, QString());
            if (!adiada.isEmpty() && !FimPedido && !Sinais::FimPedido())
                Mensagem::MostraSeLivre(adiada, CaixaAdiadaErro ? IconeMsg::Erro : IconeMsg::Informacao);
        },
        Qt::QueuedConnection);
    connect(
        m, &TMotorCaptura::BancoConectado, this, [] { Mensagem::Fecha(TextoPerguntaBanco()); },
        Qt::QueuedConnection);
    connect(
        m, &TMotorCaptura::CaixaResolvida, this,
        [this](const QString& texto) {
            if (CaixaAdiada == texto)
                CaixaAdiada.clear();
            Mensagem::Fecha(texto);
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(m, [m, usaFid] { m->PartidaNaThread(usaFid); });
    return ResultadoPartida::EmAndamento;
}

void TComunicador::FimDaPartida(int fim, const QString& erro) {
    AjustaDriver();
    if (FimPedido || Sinais::FimPedido())
        return;
    switch (fim) {
    case TMotorCaptura::PartidaOk:
        // A conexao da janela (dialogos) vai ao banco que a captura ja achou,
        // na thread dela; se falhar agora, o dialogo tenta de novo quando abrir.
        // Sem contexto: nao e pedido de um dialogo e nao segura os botoes.
        ForaDaJanela(nullptr, [this] { TentaAbrirConexao(); }, {});
        emit PartidaConcluida(ResultadoPartida::Ok);
        return;
    case TMotorCaptura::PartidaNaoConfigurada:
        Mensagem::Mostra(QStringLiteral("O sistema não foi configurado para usar concentrador. \n"
                                        "O aplicativo Frentix será finalizado."),
                         IconeMsg::Informacao, BotoesMsg::Ok);
        emit PartidaConcluida(ResultadoPartida::NaoConfigurado);
        return;
    default:
        emit PartidaConcluida(FalhaNaPartida(erro));
        return;
    }
}

ResultadoPartida TComunicador::FalhaNaPartida(const QString& erro) {
    ErroPartida = erro;
    Mensagem::Mostra(ErroPartida, IconeMsg::Erro, BotoesMsg::Ok);
    GravaLogErroSemFalha(QStringLiteral("Erro na inicialização: ") + ErroPartida);
    return ResultadoPartida::Falhou;
}

void TComunicador::PedeFim() {
    FimPedido = true;
}

TConexao& TAmbienteJanela::Conexao() {
    return Nucleo.CnKalvane;
}

TConcentrador& TAmbienteJanela::Driver() {
    return Nucleo.DriverDoTrabalho();
}

bool TAmbienteJanela::FimPedido() const {
    return Nucleo.FimFoiPedido();
}

void TAmbienteJanela::SeguraCaptura() {
    Nucleo.SeguraLeitura();
}

void TAmbienteJanela::LiberaCaptura() {
    Nucleo.LiberaLeitura();
}

void TCanalLocal::Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
                       std::function<void(const TResposta&)> volta) {
    auto valor = std::make_shared<QVariantMap>();
    if (pedido.Tipo == Pedidos::SincronizaRelogio) {
        Nucleo.PedeAoMotor(
            contexto,
            [valor](TMotorCaptura& m) { *valor = Pedidos::ParaValor(SincronizaRelogio(m.Concentrador)); },
            [valor, volta = std::move(volta)](const QString& erro) {
                volta({*valor, erro});
            });
        return;
    }
    if (pedido.Tipo == Pedidos::ConfereLeituras) {
        QList<QPair<QString, double>> leituras;
        for (const QVariant& x : pedido.Argumentos.value(QStringLiteral("leituras")).toList()) {
            const QVariantMap m = x.toMap();
            leituras.append(
                {m.value(QStringLiteral("bico")).toString(), m.value(QStringLiteral("lido")).toDouble()});
        }
        // Na fila dos pedidos dos dialogos, depois da leitura que ele confere.
        TComunicador* nucleo = &Nucleo;
        Nucleo.ForaDaJanela(
            contexto,
            [nucleo, valor, leituras] {
                nucleo->NaCaptura([valor, leituras](TMotorCaptura& m) {
                    *valor = {{QStringLiteral("diferencas"), m.Captura.ConfereLeituras(leituras)}};
                });
            },
            [valor, volta = std::move(volta)](const QString& erro) {
                volta({*valor, erro});
            });
        return;
    }
    if (pedido.Tipo == Pedidos::Situacao) {
        // A situacao que a captura publicou, lida na volta (na ordem dos pedidos).
        TComunicador* nucleo = &Nucleo;
        Nucleo.ForaDaJanela(
            contexto, [] {},
            [nucleo, volta = std::move(volta)](const QString& erro) {
                volta({{{QStringLiteral("situacao"), TEstadoCaptura::Palavra(nucleo->Situacao())},
                        {QStringLiteral("dica"), nucleo->Dica()},
                        {QStringLiteral("painel0"), nucleo->StatusPainel0()},
                        {QStringLiteral("painel1"), nucleo->StatusPainel1()}},
                       erro});
            });
        return;
    }
    if (pedido.Tipo == Pedidos::Saude) {
        Nucleo.ForaDaJanela(
            contexto,
            [valor] {
                const TLeituraSaude l = LeSaude(CaminhoSaude(), Relogio::Agora());
                *valor = {{QStringLiteral("codigo"), static_cast<int>(l.Codigo)},
                          {QStringLiteral("linha"), l.Linha},
                          {QStringLiteral("json"), QString::fromUtf8(l.Json)}};
            },
            [valor, volta = std::move(volta)](const QString& erro) {
                volta({*valor, erro});
            });
        return;
    }
    // A guarda nasce aqui, na thread de quem pede.
    const QPointer<QObject> guarda(contexto);
    TComunicador* nucleo = &Nucleo;
    Nucleo.ForaDaJanela(
        contexto,
        [nucleo, pedido, valor, guarda, aoEvento] {
            *valor = Pedidos::Executa(
                nucleo->AmbienteDoTrabalho(), pedido,
                [nucleo, guarda, aoEvento](const TEvento& e) {
                    if (aoEvento)
                        nucleo->NaJanela(guarda, [aoEvento, e] { aoEvento(e); });
                },
                [guarda] { return !guarda.isNull(); });
        },
        [valor, volta = std::move(volta)](const QString& erro) {
            volta({*valor, erro});
        });
}

void TCanalLocal::Assina(QObject* contexto, std::function<void(const TEvento&)> aoEvento) {
    // Cada sinal vira um valor; com o contexto na thread da janela, os do
    // motor chegam pela fila dela e param quando ele some.
    const auto f = std::make_shared<std::function<void(const TEvento&)>>(std::move(aoEvento));
    const auto texto = [f](const QString& tipo, const QString& chave) {
        return [f, tipo, chave](const QString& t) { (*f)({tipo, {{chave, t}}}); };
    };
    const auto linhas = [f](const QString& tipo) {
        return [f, tipo](const QStringList& l) { (*f)({tipo, {{QStringLiteral("linhas"), l}}}); };
    };
    QObject::connect(&Nucleo, &TComunicador::StatusMudou, contexto, [f](int painel, const QString& t) {
        (*f)({Pedidos::EventoStatus, {{QStringLiteral("painel"), painel}, {QStringLiteral("texto"), t}}});
    });
    QObject::connect(&Nucleo, &TComunicador::SituacaoMudou, contexto, [f] {
        (*f)({Pedidos::EventoSituacao, {}});
    });
    QObject::connect(&Nucleo, &TComunicador::MostraJanelaPedida, contexto, [f] {
        (*f)({Pedidos::EventoMostraJanela, {}});
    });
    QObject::connect(&Nucleo, &TComunicador::FechamentoPedido, contexto, [f] {
        (*f)({Pedidos::EventoFechaJanela, {}});
    });
    QObject::connect(&Nucleo, &TComunicador::PartidaConcluida, contexto, [f](ResultadoPartida r) {
        (*f)({Pedidos::EventoPartida, {{QStringLiteral("resultado"), Pedidos::ParaTexto(r)}}});
    });
    TLogOperacao* log = Nucleo.Log();
    QObject::connect(log, &TLogOperacao::CabecalhoMudou, contexto, linhas(Pedidos::EventoCabecalho));
    QObject::connect(log, &TLogOperacao::VisualizaLogCarregado, contexto,
                     linhas(Pedidos::EventoLogCarregado));
    QObject::connect(log, &TLogOperacao::LinhaAdicionada, contexto,
                     texto(Pedidos::EventoLinha, QStringLiteral("texto")));
    QObject::connect(log, &TLogOperacao::AvisoAdicionado, contexto,
                     texto(Pedidos::EventoAviso, QStringLiteral("texto")));
}

bool TComunicador::FimFoiPedido() const {
    return FimPedido.load() || Sinais::FimPedido();
}

void TComunicador::RegistraNaoVisto(const QString& texto) {
    GravaLogErroSemFalha(QStringLiteral("Mensagem não vista (o Frentix foi encerrado antes): ") + texto);
}

void TComunicador::NaCaptura(const std::function<void(TMotorCaptura&)>& f) {
    if (QThread::currentThread() == &ThreadCaptura) {
        f(*Motor);
        return;
    }
    Q_ASSERT_X(QThread::currentThread() != thread(), "NaCaptura", "a thread da janela nao espera o motor");
    if (!ThreadCaptura.isRunning())
        Levanta(QStringLiteral("Concentrador não iniciado."));
    auto pedido = std::make_shared<Pedido>();
    // f vive ate a volta: quem pediu so segue depois de Feito ou Cancelado.
    QMetaObject::invokeMethod(Motor.get(), [m = Motor.get(), pedido, &f] {
        {
            std::lock_guard<std::mutex> t(pedido->Trava);
            if (pedido->Em != Pedido::Pendente)
                return;
            pedido->Em = Pedido::Rodando;
        }
        std::exception_ptr erro;
        try {
            f(*m);
        } catch (...) {
            erro = std::current_exception();
        }
        std::lock_guard<std::mutex> t(pedido->Trava);
        pedido->Erro = erro;
        pedido->Em = Pedido::Feito;
        pedido->Mudou.notify_all();
    });
    std::unique_lock<std::mutex> t(pedido->Trava);
    for (;;) {
        if (pedido->Mudou.wait_for(t, std::chrono::milliseconds(50),
                                   [&] { return pedido->Em == Pedido::Feito; }))
            break;
        if (pedido->Em != Pedido::Pendente)
            continue; // ja esta na biblioteca: o prazo do fim cobre uma chamada presa
        if (FimFoiPedido()) {
            pedido->Em = Pedido::Cancelado;
            throw EFimPedido(QStringLiteral("O Frentix está sendo encerrado."));
        }
        if (!ThreadCaptura.isRunning()) {
            pedido->Em = Pedido::Cancelado;
            Levanta(QStringLiteral("Concentrador não iniciado."));
        }
    }
    if (pedido->Erro)
        std::rethrow_exception(pedido->Erro);
}

void TComunicador::ForaDaJanela(QObject* contexto, std::function<void()> trabalho,
                                std::function<void(const QString&)> volta) {
    const quint64 id = ProximoPedido++;
    Fora.insert(id, contexto);
    QPointer<QObject> guarda(contexto);
    QMetaObject::invokeMethod(TrabalhadorJanela, [this, id, guarda, trabalho = std::move(trabalho),
                                                  volta = std::move(volta)] {
        QString erro;
        try {
            // A conexao da janela que caiu (ou nunca abriu) tenta de novo aqui.
            if (!CnKalvane.Conectado())
                TentaAbrirConexao();
            trabalho();
        } catch (const std::exception& e) {
            erro = TextoDoErro(e);
            if (ConexaoPerdida(e)) {
                try {
                    CnKalvane.Desconecta();
                } catch (...) {
                }
            }
        }
        QMetaObject::invokeMethod(
            this, [this, id, guarda, volta, erro] { Volta(id, guarda, volta, erro); }, Qt::QueuedConnection);
    });
}

void TComunicador::PedeAoMotor(QObject* contexto, std::function<void(TMotorCaptura&)> pedido,
                               std::function<void(const QString&)> volta) {
    const quint64 id = ProximoPedido++;
    Fora.insert(id, contexto);
    QPointer<QObject> guarda(contexto);
    QMetaObject::invokeMethod(Motor.get(), [this, id, guarda, pedido = std::move(pedido),
                                            volta = std::move(volta)] {
        QString erro;
        try {
            pedido(*Motor);
        } catch (const std::exception& e) {
            erro = TextoDoErro(e);
        }
        QMetaObject::invokeMethod(
            this, [this, id, guarda, volta, erro] { Volta(id, guarda, volta, erro); }, Qt::QueuedConnection);
    });
}

void TComunicador::Volta(quint64 id, const QPointer<QObject>& contexto,
                         const std::function<void(const QString&)>& volta, const QString& erro) {
    Fora.remove(id);
    // Dialogo fechado antes da volta: a resposta e descartada.
    if (contexto && volta)
        volta(erro);
}

void TComunicador::NaJanelaSeVivo(std::function<bool()> vivo, std::function<void()> f) {
    if (QThread::currentThread() == thread()) {
        if (vivo())
            f();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [vivo = std::move(vivo), f = std::move(f)] {
            if (vivo())
                f();
        },
        Qt::QueuedConnection);
}

int TComunicador::PedidosFora() const {
    int n = 0;
    for (const QPointer<QObject>& c : Fora)
        n += c ? 1 : 0;
    return n;
}

void TComunicador::FinalizaTrabalhoDaJanela(int prazoMs) {
    if (!ThreadJanela.isRunning())
        return;
    // O passe em curso para na proxima linha (fim pedido) e a conexao da
    // janela e solta na thread que a usou.
    QMetaObject::invokeMethod(TrabalhadorJanela, [this] {
        try {
            CnKalvane.Desconecta();
        } catch (...) {
        }
        QThread::currentThread()->quit();
    });
    if (!ThreadJanela.wait(QDeadlineTimer(prazoMs))) {
        JanelaPresa = true;
        GravaLogErroSemFalha(
            QStringLiteral("Frentix encerrado com um pedido da janela ao banco sem resposta."));
    }
}

void TComunicador::FinalizaConcentrador() {
    // O fim vai aos dois de uma vez, com um prazo so: a captura para depois do
    // passo corrente (um pedido de um passe que chegou antes ainda e feito; um
    // depois, nao) e o passe de um dialogo para na proxima linha.
    const bool rodando = ThreadCaptura.isRunning();
    if (rodando)
        QMetaObject::invokeMethod(Motor.get(), &TMotorCaptura::Encerra, Qt::QueuedConnection);
    const QDeadlineTimer prazo(3500);
    FinalizaTrabalhoDaJanela(int(qMin<qint64>(2000, prazo.remainingTime())));
    if (!rodando)
        return;
    // Preso alem do prazo, a captura e abandonada.
    if (!ThreadCaptura.wait(prazo)) {
        Abandonada = true;
        const QString onde = TVigia::Global().OndeEsta();
        GravaLogErroSemFalha(QStringLiteral("Frentix encerrado com a captura presa ") +
                             (onde.isEmpty() ? QStringLiteral("num passo que não terminou") : onde) +
                             QStringLiteral("; o diário refaz o passo abandonado na próxima partida."));
    }
}

void TComunicador::SeguraLeitura() {
    NaCaptura([](TMotorCaptura& m) { m.SeguraLeitura(); });
}

void TComunicador::LiberaLeitura() {
    // Sem esperar: a leitura volta assim que o motor ve o pedido.
    QMetaObject::invokeMethod(Motor.get(), [m = Motor.get()] { m->LiberaLeitura(); });
}

const TEstadoCaptura& TComunicador::Estado() const {
    return EstadoVisto;
}

SituacaoCaptura TComunicador::Situacao() const {
    if (!TVigia::Global().MotivoParada().isEmpty())
        return SituacaoCaptura::Parada;
    return Estado().Situacao();
}

QString TComunicador::Dica() const {
    const QString motivo = TVigia::Global().MotivoParada();
    const QString dica = Estado().Dica();
    if (motivo.isEmpty())
        return dica;
    // A primeira linha e a situacao: o passo preso diz por que parou.
    return QStringLiteral("Captura parada: ") + motivo + dica.mid(dica.indexOf(QLatin1Char('\n')));
}

void TComunicador::LacunasVistas() {
    EstadoVisto.LacunasVistas();
    QMetaObject::invokeMethod(Motor.get(), [m = Motor.get()] { m->Captura.Estado.LacunasVistas(); });
}

namespace {
std::atomic<bool> PrazoIniciado{false};
std::atomic<int> StatusDoPrazo{0};
} // namespace

void TComunicador::IniciaPrazoDoFim(int status) {
    StatusDoPrazo = status;
    if (PrazoIniciado.exchange(true))
        return;
    // Nada aqui pode prender o fim: passado o prazo, termina de qualquer jeito.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        // A linha vai por outra thread e com espera curta pela vez do log: um
        // disco preso, ou outra thread presa com a trava do log, nao segura o fim.
        auto gravou = std::make_shared<std::atomic<bool>>(false);
        std::thread([gravou] {
            const QString onde = TVigia::Global().OndeEsta();
            GravaLogErroSeLivre(
                QStringLiteral("Frentix encerrado sem esperar o fim das conexões com o banco") +
                    (onde.isEmpty() ? QString()
                                    : QStringLiteral(" (captura presa ") + onde + QLatin1Char(')')) +
                    QLatin1Char('.'),
                200);
            *gravou = true;
        }).detach();
        for (int i = 0; i < 40 && !*gravou; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(StatusDoPrazo.load());
    }).detach();
}

void TComunicador::FimDoProcesso(int status) {
    IniciaPrazoDoFim(status);
    FimPedido = true;
    FinalizaTrabalhoDaJanela();
    if (ThreadCaptura.isRunning() && !Abandonada)
        FinalizaConcentrador();
    TVigia::Global().Para();
    // Com uma thread presa numa chamada do banco, o cliente nao e encerrado por baixo dela.
    if (!Abandonada && !JanelaPresa) {
        // O motor embarcado fecha os arquivos antes do fim, sem os destrutores da saida.
        EncerraClienteBanco();
    }
    std::fflush(nullptr);
    ::_exit(status);
}

// ------------------------------------------------------------------ driver visto pela janela

namespace {
TConcentrador& Driver(TMotorCaptura& m) {
    if (!m.Concentrador)
        Levanta(QStringLiteral("Concentrador não iniciado."));
    return *m.Concentrador;
}
} // namespace

QByteArray TConcentradorRemoto::GetLeStatus() {
    QByteArray r;
    Nucleo.NaCaptura([&](TMotorCaptura& m) { r = Driver(m).GetLeStatus(); });
    return r;
}

QByteArray TConcentradorRemoto::FGetStStatusBico() {
    QByteArray r;
    Nucleo.NaCaptura([&](TMotorCaptura& m) { r = Driver(m).FGetStStatusBico(); });
    return r;
}

void TConcentradorRemoto::FBloqueiaBico(const QByteArray& codigo) {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).FBloqueiaBico(codigo); });
}

void TConcentradorRemoto::FLiberaBico(const QByteArray& codigo) {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).FLiberaBico(codigo); });
}

void TConcentradorRemoto::GetLeVisualizacao(std::intptr_t valor) {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).GetLeVisualizacao(valor); });
}

void TConcentradorRemoto::GetLeAbastecimento(FuelingRecord& registro) {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).GetLeAbastecimento(registro); });
}

void TConcentradorRemoto::GetLeAbastecimentoFID(FuelingRecordFid& registro) {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).GetLeAbastecimentoFID(registro); });
}

TotalizerRecord TConcentradorRemoto::ConsultaEncerrante(const QByteArray& codigo) {
    TotalizerRecord r{};
    Nucleo.NaCaptura([&](TMotorCaptura& m) {
        r = Driver(m).ConsultaEncerrante(codigo);
        UltimoEncerrante = Driver(m).UltimoEncerrante;
    });
    return r;
}

void TConcentradorRemoto::LerEncerrante(std::intptr_t modo, const QByteArray& codigo, int& naoUsado) {
    Nucleo.NaCaptura([&](TMotorCaptura& m) {
        // A leitura vale so se a chamada voltou: o registro e copiado junto.
        Driver(m).LerEncerrante(modo, codigo, naoUsado);
        UltimoEncerrante = Driver(m).UltimoEncerrante;
    });
}

void TConcentradorRemoto::AlteraPrecoBico(const QByteArray& codigo, double preco, std::uint8_t valor) {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).AlteraPrecoBico(codigo, preco, valor); });
}

void TConcentradorRemoto::PCarregaDllConcentrador() {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).PCarregaDllConcentrador(); });
}

bool TConcentradorRemoto::InicializaSerial(std::uint8_t porta) {
    bool r = false;
    Nucleo.NaCaptura([&](TMotorCaptura& m) { r = Driver(m).InicializaSerial(porta); });
    return r;
}

double TConcentradorRemoto::PrecoUnitario(const QByteArray& codigo) {
    double r = 0;
    Nucleo.NaCaptura([&](TMotorCaptura& m) { r = Driver(m).PrecoUnitario(codigo); });
    return r;
}

void TConcentradorRemoto::FinalizaSerial() {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).FinalizaSerial(); });
}

void TConcentradorRemoto::AcertaDataHora() {
    Nucleo.NaCaptura([&](TMotorCaptura& m) { Driver(m).AcertaDataHora(); });
}
