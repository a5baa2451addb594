#include "capture/Hospedeiro.h"
#include "capture/Conexao.h"
#include "capture/Log.h"
#include "capture/Saude.h"
#include "common/Erro.h"
#include "common/Ini.h"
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
// Uma chamada ao motor feita de fora da thread dele. Quem pediu espera ate
// Feito; se o fim vier antes de o motor comecar, Cancelado e o motor nao faz.
struct Pedido {
    enum Etapa { Pendente, Rodando, Feito, Cancelado };
    Etapa Em = Pendente;
    std::exception_ptr Erro;
};

QVariantMap Caixa(const QString& texto, const QString& icone, const QString& titulo = QString()) {
    return {{QStringLiteral("texto"), texto},
            {QStringLiteral("icone"), icone},
            {QStringLiteral("titulo"), titulo}};
}
} // namespace

THospedeiro::THospedeiro(QObject* pai)
    : QObject(pai), Motor(std::make_unique<TMotorCaptura>(CnCaptura, ParaPostoCaptura, SequenciaCaptura)) {
    ParaPostoCaptura.DefineSQL(TMotorCaptura::SqlParaPosto());
    SequenciaCaptura.DefineSQL(TMotorCaptura::SqlSequenciaAbast());
    ThreadCaptura.setObjectName(QStringLiteral("captura"));
    // O banco das operacoes fica fora da thread de quem mostra: um servidor
    // parado nao congela a janela nem a captura.
    ThreadJanela.setObjectName(QStringLiteral("banco-janela"));
    TrabalhadorJanela = new QObject;
    TrabalhadorJanela->moveToThread(&ThreadJanela);
    connect(&ThreadJanela, &QThread::finished, TrabalhadorJanela, &QObject::deleteLater);
    ThreadJanela.start();
    TMotorCaptura* m = Motor.get();
    // Tudo que o motor conta passa por aqui, na ordem em que contou, e sai em valores.
    connect(m, &TMotorCaptura::StatusMudou, this, [this](int painel, const QString& texto) {
        (painel == 0 ? Painel0 : Painel1) = texto;
        emit Evento(
            {Pedidos::EventoStatus, {{QStringLiteral("painel"), painel}, {QStringLiteral("texto"), texto}}});
    });
    connect(m, &TMotorCaptura::CaixaPedida, this, [this](const QString& texto, bool erro) {
        emit Evento({Pedidos::EventoCaixa,
                     Caixa(texto, erro ? QStringLiteral("erro") : QStringLiteral("informacao"))});
    });
    connect(m, &TMotorCaptura::RelatorioPedido, this, [this](const QString& texto) {
        emit Evento({Pedidos::EventoRelatorio, {{QStringLiteral("texto"), texto}}});
    });
    connect(m, &TMotorCaptura::MostraJanelaPedida, this, [this] {
        emit Evento({Pedidos::EventoMostraJanela, {}});
    });
    connect(m, &TMotorCaptura::EstadoMudou, this, [this](const TEstadoCaptura& e) {
        EstadoVisto = e;
        EstadoVisto.LogErro = {};
        PublicaSituacao();
    });
    connect(m, &TMotorCaptura::BancoAguardado, this, [this](int tentativas) {
        emit Evento({Pedidos::EventoBancoAguardado, {{QStringLiteral("tentativas"), tentativas}}});
    });
    connect(m, &TMotorCaptura::BancoConectado, this, [this] {
        emit Evento({Pedidos::EventoBancoConectado, {}});
    });
    connect(m, &TMotorCaptura::CaixaResolvida, this, [this](const QString& texto) {
        emit Evento({Pedidos::EventoCaixaResolvida, {{QStringLiteral("texto"), texto}}});
    });
    connect(m, &TMotorCaptura::PartidaTerminada, this, &THospedeiro::FimDaPartida);
    const auto linhas = [this](const QString& tipo) {
        return [this, tipo](const QStringList& l) { emit Evento({tipo, {{QStringLiteral("linhas"), l}}}); };
    };
    const auto texto = [this](const QString& tipo) {
        return [this, tipo](const QString& t) { emit Evento({tipo, {{QStringLiteral("texto"), t}}}); };
    };
    TLogOperacao* log = m->Log();
    // A tela de quem chega depois (uma janela que se liga ao servico): o cabecalho e as ultimas linhas.
    connect(log, &TLogOperacao::CabecalhoMudou, this, [this](const QStringList& l) { TelaCabecalho = l; });
    connect(log, &TLogOperacao::VisualizaLogCarregado, this,
            [this](const QStringList& l) { TelaLinhas = l; });
    connect(log, &TLogOperacao::LinhaAdicionada, this, [this](const QString& linha) {
        TelaLinhas.append(linha);
        if (TelaLinhas.size() > TLogOperacao::LinhasNaTela)
            TelaLinhas.removeFirst();
    });
    connect(log, &TLogOperacao::CabecalhoMudou, this, linhas(Pedidos::EventoCabecalho));
    connect(log, &TLogOperacao::VisualizaLogCarregado, this, linhas(Pedidos::EventoLogCarregado));
    connect(log, &TLogOperacao::LinhaAdicionada, this, texto(Pedidos::EventoLinha));
    connect(log, &TLogOperacao::AvisoAdicionado, this, texto(Pedidos::EventoAviso));
    connect(
        m, &TMotorCaptura::Encerrado, this,
        [this] {
            ThreadCaptura.quit();
            AcordaChamadas();
        },
        Qt::DirectConnection);
    // A animacao mostra o programa vivo; a situacao da captura fica no painel dela.
    Motor->AnimaNoTick = false;
    Animacao.setInterval(1000);
    GravacaoSaude.setMaxThreadCount(1);
    connect(&Animacao, &QTimer::timeout, this, [this] {
        // O arquivo de saude sai daqui, nao do motor: com a captura presa ele diz
        // que ela parou. O fsync nao segura o laco; com o disco lento, o segundo
        // seguinte tenta de novo em vez de enfileirar.
        if (!GravandoSaude.exchange(true)) {
            const TEstadoCaptura estado = EstadoVisto;
            GravacaoSaude.start([this, estado, agora = Relogio::Agora()] {
                GravaSaude(estado, estado.Pendentes(), agora);
                GravandoSaude = false;
            });
        }
        // Um passo preso nao publica nada: o vigia muda a situacao daqui.
        PublicaSituacao();
        const QString proximo = TMotorCaptura::ProximoDaAnimacao(Painel0);
        if (proximo == Painel0)
            return;
        Painel0 = proximo;
        emit Evento(
            {Pedidos::EventoStatus, {{QStringLiteral("painel"), 0}, {QStringLiteral("texto"), proximo}}});
    });
    SituacaoPublicada = ValorSituacao();
}

THospedeiro::~THospedeiro() {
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

ResultadoPartida THospedeiro::Inicializa() {
    ErroPartida.clear();
    try {
        // Passo 1: a tela do log comeca limpa; o cabecalho e o log do dia vem em seguida.
        Motor->Log()->LimpaVisualizaLog();
        Motor->Log()->MontaCabecalhoLog();
    } catch (const std::exception& e) {
        return FalhaNaPartida(TextoDoErro(e), Caixa(TextoDoErro(e), QStringLiteral("erro")));
    }
    return IniciaThread();
}

ResultadoPartida THospedeiro::IniciaThread() {
    try {
        LeParametrosConexao(CnKalvane, DbKalvaneParams);
    } catch (const std::exception& e) {
        // Configuracao sem banco nenhum: esperar nao resolve. A caixa e a de
        // informacao da leitura do caminho ou do alias.
        const QString erro =
            QStringLiteral("Impossível conectar ao banco de dados pelo seguinte motivo: \n") + TextoDoErro(e);
        return FalhaNaPartida(erro, Caixa(erro, QStringLiteral("informacao"), QStringLiteral("Informação")));
    }
    const TOpcoesPartida opcoes = LeOpcoesPartida();
    const bool usaFid = opcoes.UsaFid;

    // A conexao da captura vai ao mesmo banco, conectada la na thread dela.
    CnCaptura.Params = CnKalvane.Params;
    TVigia& vigia = TVigia::Global();
    vigia.LogErro = GravaLogErroSemFalha;
    vigia.Inicia(TVigia::LimiteParadaMsPadrao, opcoes.LimiteBibliotecaMs);
    Motor->moveToThread(&ThreadCaptura);
    ThreadCaptura.start();

    // Situacao desde o primeiro segundo: o arquivo de saude e a animacao nao
    // esperam o banco, a porta nem caixa nenhuma.
    EstadoVisto.Partida(TMotorCaptura::TextoAguardaBanco());
    Animacao.start();
    PublicaSituacao();
    TMotorCaptura* m = Motor.get();
    QMetaObject::invokeMethod(m, [m, usaFid] { m->PartidaNaThread(usaFid); });
    return ResultadoPartida::EmAndamento;
}

void THospedeiro::FimDaPartida(int fim, const QString& erro) {
    TemDriver = Motor->Concentrador != nullptr;
    PublicaSituacao();
    if (FimFoiPedido())
        return;
    switch (fim) {
    case TMotorCaptura::PartidaOk:
        // A conexao das operacoes vai ao banco que a captura ja achou, na
        // thread dela; se falhar agora, o pedido seguinte tenta de novo.
        // Sem contexto: nao e pedido de ninguem e nao segura os botoes.
        ForaDaJanela(nullptr, [this] { TentaAbrirConexao(); }, {});
        emit Evento({Pedidos::EventoPartida,
                     {{QStringLiteral("resultado"), Pedidos::ParaTexto(ResultadoPartida::Ok)}}});
        return;
    case TMotorCaptura::PartidaNaoConfigurada:
        emit Evento({Pedidos::EventoPartida,
                     {{QStringLiteral("resultado"), Pedidos::ParaTexto(ResultadoPartida::NaoConfigurado)},
                      {QStringLiteral("caixa"),
                       Caixa(QStringLiteral("O sistema não foi configurado para usar concentrador. \n"
                                            "O aplicativo Frentix será finalizado."),
                             QStringLiteral("informacao"))}}});
        return;
    default:
        FalhaNaPartida(erro, Caixa(erro, QStringLiteral("erro")));
        return;
    }
}

ResultadoPartida THospedeiro::FalhaNaPartida(const QString& erro, const QVariantMap& caixa) {
    ErroPartida = erro;
    GravaLogErroSemFalha(QStringLiteral("Erro na inicialização: ") + ErroPartida);
    emit Evento({Pedidos::EventoPartida,
                 {{QStringLiteral("resultado"), Pedidos::ParaTexto(ResultadoPartida::Falhou)},
                  {QStringLiteral("caixa"), caixa}}});
    return ResultadoPartida::Falhou;
}

void THospedeiro::PulsoNaCaptura(int intervaloMs, std::function<void()> f) {
    // O timer mora na thread da captura e morre com ela.
    auto* t = new QTimer;
    t->setInterval(intervaloMs);
    t->moveToThread(&ThreadCaptura);
    connect(t, &QTimer::timeout, t, std::move(f));
    connect(&ThreadCaptura, &QThread::finished, t, &QObject::deleteLater);
    QMetaObject::invokeMethod(t, qOverload<>(&QTimer::start));
}

void THospedeiro::PedeFim() {
    FimPedido = true;
    AcordaChamadas();
}

bool THospedeiro::TentaAbrirConexao() {
    return ::TentaAbrirConexao(CnKalvane);
}

TConexao& TAmbienteTrabalho::Conexao() {
    return Casa.CnKalvane;
}

TConcentrador& TAmbienteTrabalho::Driver() {
    return Casa.Remoto;
}

bool TAmbienteTrabalho::FimPedido() const {
    return Casa.FimFoiPedido();
}

void TAmbienteTrabalho::SeguraCaptura() {
    Casa.SeguraLeitura();
}

void TAmbienteTrabalho::LiberaCaptura() {
    Casa.LiberaLeitura();
}

void THospedeiro::Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
                       std::function<void(const TResposta&)> volta) {
    auto valor = std::make_shared<QVariantMap>();
    if (volta && Pedidos::TemPrazoDoBanco(pedido.Tipo)) {
        // Banco parado: passado o prazo sem resposta, quem pediu recebe o aviso
        // e a volta que vier depois e descartada; o trabalho segue preso sozinho.
        auto respondeu = std::make_shared<bool>(false);
        volta = [respondeu, v = std::move(volta)](const TResposta& r) {
            if (!std::exchange(*respondeu, true))
                v(r);
        };
        const QPointer<QObject> guarda(contexto);
        QTimer::singleShot(Pedidos::PrazoDoBancoMs, this, [guarda, v = volta] {
            if (guarda)
                v({{{QStringLiteral("prazo"), true}}, Pedidos::TextoBancoNaoResponde()});
        });
    }
    auto comValor = [valor, volta = std::move(volta)](const QString& erro) {
        if (volta)
            volta({*valor, erro});
    };
    // Pedidos que so mexem no que esta aqui: a volta vem na fila, na ordem.
    if (pedido.Tipo == Pedidos::DesisteDoBanco || pedido.Tipo == Pedidos::LacunasVistas ||
        pedido.Tipo == Pedidos::CaixaNaoVista) {
        if (pedido.Tipo == Pedidos::DesisteDoBanco)
            QMetaObject::invokeMethod(Motor.get(), &TMotorCaptura::DesisteDoBanco);
        else if (pedido.Tipo == Pedidos::LacunasVistas)
            LacunasVistas();
        else
            GravaLogErroSemFalha(QStringLiteral("Mensagem não vista (o Frentix foi encerrado antes): ") +
                                 pedido.Argumentos.value(QStringLiteral("texto")).toString());
        // O efeito e ja (um banco parado nao o segura); a volta, se alguem a
        // espera, vem na ordem dos pedidos.
        if (contexto)
            ForaDaJanela(
                contexto, [] {}, std::move(comValor));
        return;
    }
    if (pedido.Tipo == Pedidos::SincronizaRelogio) {
        // Direto na captura: um servidor parado nao segura o relogio.
        auto fim = [this, valor, comValor = std::move(comValor)](const QString& erro) {
            comValor(erro);
            if (erro.isEmpty() && !Pedidos::ResultadoPasse(*valor).Interrompido)
                emit RecomecoPedido();
        };
        PedeAoMotor(
            contexto,
            [valor](TMotorCaptura& m) { *valor = Pedidos::ParaValor(SincronizaRelogio(m.Concentrador)); },
            std::move(fim));
        return;
    }
    if (pedido.Tipo == Pedidos::ConfereLeituras) {
        QList<QPair<QString, double>> leituras;
        for (const QVariant& x : pedido.Argumentos.value(QStringLiteral("leituras")).toList()) {
            const QVariantMap m = x.toMap();
            leituras.append(
                {m.value(QStringLiteral("bico")).toString(), m.value(QStringLiteral("lido")).toDouble()});
        }
        // Na fila dos pedidos das operacoes, depois da leitura que ele confere.
        ForaDaJanela(
            contexto,
            [this, valor, leituras] {
                ChamaNoMotor([valor, leituras](TMotorCaptura& m) {
                    *valor = {{QStringLiteral("diferencas"), m.Captura.ConfereLeituras(leituras)}};
                });
            },
            std::move(comValor));
        return;
    }
    if (pedido.Tipo == Pedidos::Situacao) {
        // A situacao que a captura publicou, lida na volta (na ordem dos pedidos).
        ForaDaJanela(
            contexto, [] {},
            [this, valor, comValor](const QString& erro) {
                *valor = ValorSituacao();
                comValor(erro);
            });
        return;
    }
    if (pedido.Tipo == Pedidos::Saude) {
        ForaDaJanela(
            contexto,
            [valor] {
                const TLeituraSaude l = LeSaude(CaminhoSaude(), Relogio::Agora());
                *valor = {{QStringLiteral("codigo"), static_cast<int>(l.Codigo)},
                          {QStringLiteral("linha"), l.Linha},
                          {QStringLiteral("json"), QString::fromUtf8(l.Json)}};
            },
            std::move(comValor));
        return;
    }
    // A guarda nasce aqui, na thread de quem pede.
    const QPointer<QObject> guarda(contexto);
    ForaDaJanela(
        contexto,
        [this, pedido, valor, guarda, aoEvento] {
            *valor = Pedidos::Executa(
                Ambiente, pedido,
                [this, guarda, aoEvento](const TEvento& e) {
                    if (aoEvento)
                        NaVolta(guarda, [aoEvento, e] { aoEvento(e); });
                },
                [guarda] { return !guarda.isNull(); });
        },
        std::move(comValor));
}

QVariantMap THospedeiro::ValorSituacao() const {
    return {{QStringLiteral("situacao"), TEstadoCaptura::Palavra(Situacao())},
            {QStringLiteral("codigo"), static_cast<int>(Situacao())},
            {QStringLiteral("dica"), Dica()},
            // Quem mostra de outro processo nao viu a partida: sabe do driver por aqui.
            {QStringLiteral("concentrador"), TemDriver},
            {QStringLiteral("painel0"), Painel0},
            {QStringLiteral("painel1"), Painel1}};
}

QList<TEvento> THospedeiro::ValorTela() const {
    const auto painel = [](int n, const QString& texto) {
        return TEvento{Pedidos::EventoStatus,
                       {{QStringLiteral("painel"), n}, {QStringLiteral("texto"), texto}}};
    };
    return {{Pedidos::EventoCabecalho, {{QStringLiteral("linhas"), TelaCabecalho}}},
            {Pedidos::EventoLogCarregado, {{QStringLiteral("linhas"), TelaLinhas}}},
            painel(0, Painel0),
            painel(1, Painel1)};
}

void THospedeiro::PublicaSituacao() {
    QVariantMap v = ValorSituacao();
    // A animacao do painel 0 nao e mudanca de situacao.
    v.remove(QStringLiteral("painel0"));
    v.remove(QStringLiteral("painel1"));
    if (v == SituacaoPublicada)
        return;
    SituacaoPublicada = v;
    emit Evento({Pedidos::EventoSituacao, v});
}

bool THospedeiro::FimFoiPedido() const {
    return FimPedido.load() || Sinais::FimPedido();
}

void THospedeiro::ChamaNoMotor(const std::function<void(TMotorCaptura&)>& f) {
    if (QThread::currentThread() == &ThreadCaptura) {
        f(*Motor);
        return;
    }
    Q_ASSERT_X(QThread::currentThread() != thread(), "ChamaNoMotor", "quem mostra nunca espera o motor");
    if (!ThreadCaptura.isRunning())
        Levanta(QStringLiteral("Concentrador não iniciado."));
    auto pedido = std::make_shared<Pedido>();
    // f vive ate a volta: quem pediu so segue depois de Feito ou Cancelado.
    QMetaObject::invokeMethod(Motor.get(), [this, m = Motor.get(), pedido, &f] {
        {
            std::lock_guard<std::mutex> t(TravaChamadas);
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
        std::lock_guard<std::mutex> t(TravaChamadas);
        pedido->Erro = erro;
        pedido->Em = Pedido::Feito;
        ChamadaMudou.notify_all();
    });
    std::unique_lock<std::mutex> t(TravaChamadas);
    for (;;) {
        // O fim pedido e o fim do motor acordam a espera; o segundo e so a
        // rede para um sinal que ainda nao chegou ao PedeFim.
        if (ChamadaMudou.wait_for(t, std::chrono::seconds(1), [&] { return pedido->Em == Pedido::Feito; }))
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

void THospedeiro::AcordaChamadas() {
    std::lock_guard<std::mutex> t(TravaChamadas);
    ChamadaMudou.notify_all();
}

void THospedeiro::ForaDaJanela(QObject* contexto, std::function<void()> trabalho,
                               std::function<void(const QString&)> volta) {
    const quint64 id = ProximoPedido++;
    Fora.insert(id, contexto);
    QPointer<QObject> guarda(contexto);
    QMetaObject::invokeMethod(TrabalhadorJanela, [this, id, guarda, trabalho = std::move(trabalho),
                                                  volta = std::move(volta)] {
        QString erro;
        try {
            // A conexao das operacoes que caiu (ou nunca abriu) tenta de novo aqui.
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

void THospedeiro::PedeAoMotor(QObject* contexto, std::function<void(TMotorCaptura&)> pedido,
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

void THospedeiro::Volta(quint64 id, const QPointer<QObject>& contexto,
                        const std::function<void(const QString&)>& volta, const QString& erro) {
    Fora.remove(id);
    // Dialogo fechado antes da volta: a resposta e descartada.
    if (contexto && volta)
        volta(erro);
}

void THospedeiro::NaVolta(const QPointer<QObject>& contexto, std::function<void()> f) {
    // Sempre pela fila: a volta nunca roda dentro de quem pediu.
    QMetaObject::invokeMethod(
        this,
        [contexto, f = std::move(f)] {
            if (contexto)
                f();
        },
        Qt::QueuedConnection);
}

int THospedeiro::PedidosFora() const {
    int n = 0;
    for (const QPointer<QObject>& c : Fora)
        n += c ? 1 : 0;
    return n;
}

void THospedeiro::FinalizaTrabalhoDaJanela(int prazoMs) {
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

void THospedeiro::FinalizaConcentrador() {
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

void THospedeiro::SeguraLeitura() {
    ChamaNoMotor([](TMotorCaptura& m) { m.SeguraLeitura(); });
}

void THospedeiro::LiberaLeitura() {
    // Sem esperar: a leitura volta assim que o motor ve o pedido.
    QMetaObject::invokeMethod(Motor.get(), [m = Motor.get()] { m->LiberaLeitura(); });
}

SituacaoCaptura THospedeiro::Situacao() const {
    if (!TVigia::Global().MotivoParada().isEmpty())
        return SituacaoCaptura::Parada;
    return EstadoVisto.Situacao();
}

QString THospedeiro::Dica() const {
    const QString motivo = TVigia::Global().MotivoParada();
    const QString dica = EstadoVisto.Dica();
    if (motivo.isEmpty())
        return dica;
    // A primeira linha e a situacao: o passo preso diz por que parou.
    return QStringLiteral("Captura parada: ") + motivo + dica.mid(dica.indexOf(QLatin1Char('\n')));
}

void THospedeiro::LacunasVistas() {
    EstadoVisto.LacunasVistas();
    PublicaSituacao();
    QMetaObject::invokeMethod(Motor.get(), [m = Motor.get()] { m->Captura.Estado.LacunasVistas(); });
}

namespace {
std::atomic<bool> PrazoIniciado{false};
std::atomic<int> StatusDoPrazo{0};
} // namespace

void THospedeiro::IniciaPrazoDoFim(int status) {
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

void THospedeiro::FimDoProcesso(int status) {
    IniciaPrazoDoFim(status);
    PedeFim();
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

// ------------------------------------------------------------------ driver do trabalho das operacoes

namespace {
TConcentrador& Driver(TMotorCaptura& m) {
    if (!m.Concentrador)
        Levanta(QStringLiteral("Concentrador não iniciado."));
    return *m.Concentrador;
}
} // namespace

QByteArray TDriverNoMotor::GetLeStatus() {
    QByteArray r;
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { r = Driver(m).GetLeStatus(); });
    return r;
}

QByteArray TDriverNoMotor::FGetStStatusBico() {
    QByteArray r;
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { r = Driver(m).FGetStStatusBico(); });
    return r;
}

void TDriverNoMotor::FBloqueiaBico(const QByteArray& codigo) {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).FBloqueiaBico(codigo); });
}

void TDriverNoMotor::FLiberaBico(const QByteArray& codigo) {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).FLiberaBico(codigo); });
}

void TDriverNoMotor::GetLeVisualizacao(std::intptr_t valor) {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).GetLeVisualizacao(valor); });
}

void TDriverNoMotor::GetLeAbastecimento(FuelingRecord& registro) {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).GetLeAbastecimento(registro); });
}

void TDriverNoMotor::GetLeAbastecimentoFID(FuelingRecordFid& registro) {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).GetLeAbastecimentoFID(registro); });
}

TotalizerRecord TDriverNoMotor::ConsultaEncerrante(const QByteArray& codigo) {
    TotalizerRecord r{};
    Casa.ChamaNoMotor([&](TMotorCaptura& m) {
        r = Driver(m).ConsultaEncerrante(codigo);
        UltimoEncerrante = Driver(m).UltimoEncerrante;
    });
    return r;
}

void TDriverNoMotor::LerEncerrante(std::intptr_t modo, const QByteArray& codigo, int& naoUsado) {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) {
        // A leitura vale so se a chamada voltou: o registro e copiado junto.
        Driver(m).LerEncerrante(modo, codigo, naoUsado);
        UltimoEncerrante = Driver(m).UltimoEncerrante;
    });
}

void TDriverNoMotor::AlteraPrecoBico(const QByteArray& codigo, double preco, std::uint8_t valor) {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).AlteraPrecoBico(codigo, preco, valor); });
}

void TDriverNoMotor::PCarregaDllConcentrador() {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).PCarregaDllConcentrador(); });
}

bool TDriverNoMotor::InicializaSerial(std::uint8_t porta) {
    bool r = false;
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { r = Driver(m).InicializaSerial(porta); });
    return r;
}

double TDriverNoMotor::PrecoUnitario(const QByteArray& codigo) {
    double r = 0;
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { r = Driver(m).PrecoUnitario(codigo); });
    return r;
}

void TDriverNoMotor::FinalizaSerial() {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).FinalizaSerial(); });
}

void TDriverNoMotor::AcertaDataHora() {
    Casa.ChamaNoMotor([&](TMotorCaptura& m) { Driver(m).AcertaDataHora(); });
}

// ------------------------------------------------------------------ canal dentro do processo

TCanalLocal::TCanalLocal() = default;

TCanalLocal::~TCanalLocal() = default;

THospedeiro& TCanalLocal::Hospedeiro() {
    // Criado no primeiro uso: a janela ligada ao servico nunca cria um motor.
    if (!Casa)
        Casa = std::make_unique<THospedeiro>();
    return *Casa;
}

void TCanalLocal::Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
                       std::function<void(const TResposta&)> volta) {
    Hospedeiro().Pede(contexto, pedido, std::move(aoEvento), std::move(volta));
}

void TCanalLocal::Assina(QObject* contexto, std::function<void(const TEvento&)> aoEvento) {
    // Com o contexto nesta thread, os eventos chegam na ordem e param quando ele some.
    THospedeiro& casa = Hospedeiro();
    const auto f = std::make_shared<std::function<void(const TEvento&)>>(std::move(aoEvento));
    QObject::connect(&casa, &THospedeiro::Evento, contexto, [f](const TEvento& e) { (*f)(e); });
    // Quem assina comeca da situacao de agora.
    (*f)({Pedidos::EventoSituacao, casa.ValorSituacao()});
}

int TCanalLocal::PedidosFora() const {
    return Casa ? Casa->PedidosFora() : 0;
}

bool TCanalLocal::ConcentradorIniciado() const {
    return Casa && Casa->ConcentradorIniciado();
}

bool TCanalLocal::FimFoiPedido() const {
    return Casa && Casa->FimFoiPedido();
}

ResultadoPartida TCanalLocal::Inicia() {
    return Hospedeiro().Inicializa();
}

void TCanalLocal::PedeFim() {
    if (Casa)
        Casa->PedeFim();
}

void TCanalLocal::Encerra() {
    if (Casa)
        Casa->FinalizaConcentrador();
}

void TCanalLocal::IniciaPrazoDoFim(int status) {
    if (Casa)
        Casa->IniciaPrazoDoFim(status);
}

void TCanalLocal::FimDoProcesso(int status) {
    if (Casa)
        Casa->FimDoProcesso(status);
    std::fflush(nullptr);
    ::_exit(status);
}
