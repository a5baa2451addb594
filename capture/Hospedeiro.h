#pragma once
// Casa do motor da captura, sem janela: a partida, o fim, as threads, as
// conexoes e a fila dos pedidos. Quem mostra (a janela) so fala com ele pelo
// canal (TCanalLocal), em valores: pedidos, respostas e eventos.
#include "capture/Motor.h"
#include "common/Banco.h"
#include "capture/CanalLocal.h"
#include "operacoes/Operacoes.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>

class THospedeiro;

// O driver visto do trabalho das operacoes: cada chamada vai ao motor, entre
// dois ticks, na thread que chama a biblioteca.
class TDriverNoMotor : public TConcentrador {
public:
    explicit TDriverNoMotor(THospedeiro& casa) : Casa(casa) {}
    QByteArray GetLeStatus() override;
    QByteArray FGetStStatusBico() override;
    void FBloqueiaBico(const QByteArray& codigo) override;
    void FLiberaBico(const QByteArray& codigo) override;
    void GetLeVisualizacao(std::intptr_t valor) override;
    void GetLeAbastecimento(FuelingRecord& registro) override;
    void GetLeAbastecimentoFID(FuelingRecordFid& registro) override;
    TotalizerRecord ConsultaEncerrante(const QByteArray& codigo) override;
    void LerEncerrante(std::intptr_t modo, const QByteArray& codigo, int& naoUsado) override;
    void AlteraPrecoBico(const QByteArray& codigo, double preco, std::uint8_t valor) override;
    void PCarregaDllConcentrador() override;
    bool InicializaSerial(std::uint8_t porta) override;
    double PrecoUnitario(const QByteArray& codigo) override;
    void FinalizaSerial() override;
    void AcertaDataHora() override;

private:
    THospedeiro& Casa;
};

// As operacoes do operador no trabalho delas: a conexao das operacoes, o
// driver pelo motor, o fim pedido e a leitura segura pelo motor.
class TAmbienteTrabalho : public TAmbienteOperacao {
public:
    explicit TAmbienteTrabalho(THospedeiro& casa) : Casa(casa) {}
    TConexao& Conexao() override;
    TConcentrador& Driver() override;
    bool FimPedido() const override;
    void SeguraCaptura() override;
    void LiberaCaptura() override;

private:
    THospedeiro& Casa;
};

class THospedeiro : public QObject {
    Q_OBJECT
public:
    explicit THospedeiro(QObject* pai = nullptr);
    ~THospedeiro() override;

    // Conexao das operacoes, usada so na thread "banco-janela" (os testes leem
    // os parametros dela depois da partida).
    TConexao CnKalvane;
    // Parametros do componente de banco por alias (nunca aberto).
    QStringList DbKalvaneParams{QStringLiteral("USER NAME=SYSDBA"), QStringLiteral("PASSWORD=quillfern")};

    // ---------------------------------------------------------- partida
    // Passos 2 a 11 da partida (o passo 1, limpar o log na tela, vai como
    // evento), na thread da captura: devolve EmAndamento e o fim vem no evento
    // "partida". Falhou aqui mesmo: o evento tambem vem, com a caixa.
    ResultadoPartida Inicializa();
    QString ErroPartida;
    // O motor, para os testes e os pedidos a ele (PedeAoMotor).
    TMotorCaptura& MotorCaptura() { return *Motor; }
    // f roda na thread da captura a cada intervalo, entre dois passos: um passo
    // preso (a biblioteca numa chamada que nao volta) cala f. Depois da partida.
    void PulsoNaCaptura(int intervaloMs, std::function<void()> f);
    // A partida ja iniciou o driver (a janela pergunta antes de abrir um dialogo).
    bool ConcentradorIniciado() const { return TemDriver; }

    // ---------------------------------------------------------- pedidos
    // Um pedido das operacoes, em valores: roda no trabalho das operacoes (um
    // por vez, na ordem), e os eventos do meio e a volta chegam na thread do
    // contexto enquanto ele existir. Os pedidos ao motor e os que so leem o
    // que a captura publicou vao direto; a rota de cada tipo e daqui.
    void Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
              std::function<void(const TResposta&)> volta);
    // Pedido direto ao motor, entre dois ticks; erro de f vem na volta.
    void PedeAoMotor(QObject* contexto, std::function<void(TMotorCaptura&)> pedido,
                     std::function<void(const QString& erro)> volta);
    // Pedidos fora cujo contexto ainda existe.
    int PedidosFora() const;
    // Fim pedido (sinal, "Sair", fechamento): vale em qualquer thread.
    bool FimFoiPedido() const;
    // A situacao corrente em valores (evento "situacao"); com o vigia, um
    // passo preso vira parada com o motivo.
    QVariantMap ValorSituacao() const;
    // A tela como ela esta (cabecalho, linhas do log do dia, paineis), em
    // eventos, para quem passa a olhar depois da partida.
    QList<TEvento> ValorTela() const;
    SituacaoCaptura Situacao() const;
    QString Dica() const;
    // Trabalho no banco das operacoes (thread "banco-janela"), um por vez, na
    // ordem; a volta vem aqui com o texto do erro, so se o contexto existe.
    void ForaDaJanela(QObject* contexto, std::function<void()> trabalho,
                      std::function<void(const QString& erro)> volta);
    QString StatusPainel0() const { return Painel0; }
    QString StatusPainel1() const { return Painel1; }

    // ---------------------------------------------------------- fim
    void FinalizaConcentrador(); // para a captura e fecha a porta
    void PedeFim();
    bool CapturaAbandonada() const { return Abandonada; }
    // Fim do processo sem passar pelos destrutores: conexoes soltas, motor do
    // banco encerrado e _exit, tudo em no maximo 5 s desde o pedido de fim.
    [[noreturn]] void FimDoProcesso(int status);
    // O prazo do fim comeca no pedido (Sair, sinal, fechamento), nao no
    // FimDoProcesso: passado, o processo termina de qualquer jeito.
    void IniciaPrazoDoFim(int status);

    // Roda f no motor e espera a volta; erro de f sobe aqui. So o trabalho
    // das operacoes chama: quem mostra nunca espera o motor. Fim pedido antes
    // de o motor comecar f: f nao roda e sobe EFimPedido.
    void ChamaNoMotor(const std::function<void(TMotorCaptura&)>& f);
    void SeguraLeitura();
    void LiberaLeitura();
    // O driver do trabalho das operacoes: cada chamada vai ao motor, que diz
    // "Concentrador não iniciado." sem driver.
    TConcentrador& DriverDoTrabalho() { return Remoto; }

signals:
    // Tudo que a captura conta a quem mostra, em valores (operacoes/Pedidos.h).
    void Evento(const TEvento& evento);
    // O relogio do concentrador foi acertado: quem hospeda a captura sem
    // janela (o servico) recomeca, como o programa faz depois do acerto.
    void RecomecoPedido();

private:
    friend class TAmbienteTrabalho;
    ResultadoPartida IniciaThread();
    void FimDaPartida(int fim, const QString& erro);
    ResultadoPartida FalhaNaPartida(const QString& erro, const QVariantMap& caixa);
    bool TentaAbrirConexao();
    void PublicaSituacao();
    void LacunasVistas();
    void Volta(quint64 id, const QPointer<QObject>& contexto,
               const std::function<void(const QString&)>& volta, const QString& erro);
    void NaVolta(const QPointer<QObject>& contexto, std::function<void()> f);
    void FinalizaTrabalhoDaJanela(int prazoMs = 2000);
    void AcordaChamadas();
    std::mutex TravaChamadas;
    std::condition_variable ChamadaMudou;

    // Conexao e conjuntos da captura, usados so na thread dela.
    TConexao CnCaptura{QStringLiteral("CnCaptura")};
    TConsulta ParaPostoCaptura;
    TConsulta SequenciaCaptura;
    std::unique_ptr<TMotorCaptura> Motor;
    QThread ThreadCaptura;
    // Thread do trabalho de banco das operacoes e o objeto que recebe os trabalhos la.
    QThread ThreadJanela;
    QObject* TrabalhadorJanela = nullptr;
    quint64 ProximoPedido = 1;
    QHash<quint64, QPointer<QObject>> Fora;
    TDriverNoMotor Remoto{*this};
    TAmbienteTrabalho Ambiente{*this};
    bool TemDriver = false;
    // Animacao do painel 0: anda mesmo com a captura presa.
    QTimer Animacao;
    TEstadoCaptura EstadoVisto;
    QVariantMap SituacaoPublicada;
    QStringList TelaCabecalho;
    QStringList TelaLinhas;
    QString Painel0 = QStringLiteral(" Procurando Abastecimentos");
    QString Painel1;
    std::atomic<bool> FimPedido{false};
    bool Abandonada = false;
    bool JanelaPresa = false;
    // O arquivo de saude vai ao disco (fsync) fora do laco principal, um de cada vez.
    std::atomic<bool> GravandoSaude{false};
    QThreadPool GravacaoSaude;
};
