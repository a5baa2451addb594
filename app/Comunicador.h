#pragma once
// Nucleo da janela principal, sem widgets: onde a janela encontra o motor da
// captura. Dono da conexao dos dialogos (na thread "banco-janela"), da partida
// e do motor, que roda na thread dele com conexao propria; tudo que a janela
// pede ao concentrador vira um pedido para la.
#include "capture/Captura.h"
#include "capture/Log.h"
#include "capture/Motor.h"
#include "common/Banco.h"
#include "driver/ClassConcentrador.h"
#include "operacoes/Canal.h"
#include "operacoes/Operacoes.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class TComunicador;

// O driver visto pela janela: cada operacao e um pedido ao motor, feito entre
// dois ticks, na thread que chama a biblioteca.
class TConcentradorRemoto : public TConcentrador {
public:
    explicit TConcentradorRemoto(TComunicador& nucleo) : Nucleo(nucleo) {}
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
    TComunicador& Nucleo;
};

// As operacoes do operador vistas do trabalho da janela: a conexao da janela,
// o driver por pedidos ao motor, o fim pedido e a leitura segura pelo motor.
class TAmbienteJanela : public TAmbienteOperacao {
public:
    explicit TAmbienteJanela(TComunicador& nucleo) : Nucleo(nucleo) {}
    TConexao& Conexao() override;
    TConcentrador& Driver() override;
    bool FimPedido() const override;
    void SeguraCaptura() override;
    void LiberaCaptura() override;

private:
    TComunicador& Nucleo;
};

// O canal dentro do processo: o pedido roda no trabalho da janela (um por
// vez, com os prazos dele), as chamadas ao concentrador vao ao motor.
class TCanalLocal : public TCanalPedidos {
public:
    explicit TCanalLocal(TComunicador& nucleo) : Nucleo(nucleo) {}
    void Pede(QObject* contexto, const TPedido& pedido, std::function<void(const TEvento&)> aoEvento,
              std::function<void(const TResposta&)> volta) override;
    void Assina(QObject* contexto, std::function<void(const TEvento&)> aoEvento) override;

private:
    TComunicador& Nucleo;
};

class TComunicador : public QObject {
    Q_OBJECT
public:
    explicit TComunicador(QObject* pai = nullptr);
    ~TComunicador() override;

    // ---------------------------------------------------------- conexao da janela
    TConexao CnKalvane;
    // Parametros do componente de banco por alias (nunca aberto).
    QStringList DbKalvaneParams{QStringLiteral("USER NAME=SYSDBA"), QStringLiteral("PASSWORD=quillfern")};

private:
    // Conexao e conjuntos da captura, usados so na thread dela.
    TConexao CnCaptura{QStringLiteral("CnCaptura")};
    TConsulta ParaPostoCaptura;
    TConsulta SequenciaCaptura;
    std::unique_ptr<TMotorCaptura> Motor;
    QThread ThreadCaptura;

public:
    // O motor, para pedidos a ele (PedeAoMotor) e para ligar aos sinais dele.
    TMotorCaptura& MotorCaptura() { return *Motor; }

    bool TentaAbrirConexao();
    // Parametros da conexao (caminho.ini ou alias) sem conectar; erro sobe.
    void LeParametrosConexao();
    static QString TextoPerguntaBanco() {
        return QStringLiteral("Impossível conectar ao banco de dados. \nDeseja tentar novamente?");
    }

    // ---------------------------------------------------------- partida
    // Passos 2 a 11 da partida (o passo 1, limpar o log na tela, e da janela),
    // na thread da captura: devolve EmAndamento e o fim vem por PartidaConcluida.
    // Em falha ja mostrou a caixa e gravou "Erro na inicialização: " no log de erros.
    ResultadoPartida Inicializa();
    QString ErroPartida;

    // ---------------------------------------------------------- concentrador
    // O driver visto pela janela (nulo antes do passo 7); as chamadas vao ao motor.
    TConcentrador* Concentrador = nullptr;
    // O que a janela precisa saber do driver: se a partida ja o iniciou.
    bool ConcentradorIniciado() const { return Concentrador != nullptr; }
    void FinalizaConcentrador(); // parte do FormClose: para a captura e fecha a porta
    // Roda f no motor, entre dois ticks, e espera a volta; erro de f sobe aqui.
    // So o trabalho da janela (fora dela) chama: a thread da janela nunca
    // espera o motor. Fim pedido antes de o motor comecar f: f nao roda e
    // sobe EFimPedido.
    void NaCaptura(const std::function<void(TMotorCaptura&)>& f);

    // ---------------------------------------------------------- pedidos da janela
    // Trabalho de banco (e pedidos ao motor por NaCaptura) da janela: roda na
    // thread "banco-janela", com a conexao CnKalvane; a volta vem na thread da
    // janela com o texto do erro (vazio se deu certo), so se o contexto ainda
    // existe. Um trabalho por vez, na ordem em que foram pedidos.
    void ForaDaJanela(QObject* contexto, std::function<void()> trabalho,
                      std::function<void(const QString& erro)> volta);
    // De dentro de um trabalho: f roda na thread da janela (progresso), se o
    // contexto ainda existe. A guarda vem
    // pronta da thread da janela: montada no trabalho, ela leria um dialogo
    // que o Esc pode ja ter liberado.
    template <typename T> void NaJanela(const QPointer<T>& contexto, std::function<void()> f) {
        NaJanelaSeVivo([contexto] { return !contexto.isNull(); }, std::move(f));
    }
    template <typename T> void NaJanela(T* contexto, std::function<void()> f) = delete;
    // O driver para o trabalho da janela: cada chamada vai ao motor, que diz
    // "Concentrador não iniciado." sem driver. O ponteiro Concentrador e so da
    // thread da janela.
    TConcentrador& DriverDoTrabalho() { return Remoto; }
    // O ambiente das operacoes (operacoes/) para o trabalho da janela.
    TAmbienteOperacao& AmbienteDoTrabalho() { return Ambiente; }
    // Os pedidos das operacoes do operador.
    TCanalPedidos& Canal() { return CanalLocal; }
    // Pedido direto ao motor, sem banco da janela (acerto do relogio).
    void PedeAoMotor(QObject* contexto, std::function<void(TMotorCaptura&)> pedido,
                     std::function<void(const QString& erro)> volta);
    // Pedidos fora cujo contexto ainda existe: os botoes da janela esperam.
    int PedidosFora() const;
    // Fim pedido (sinal, "Sair", fechamento): vale em qualquer thread.
    bool FimFoiPedido() const;
    // Caixa que ninguem viu (o fim veio antes): o texto fica no log de erros.
    static void RegistraNaoVisto(const QString& texto);

    // ---------------------------------------------------------- leitura
    QString StatusPainel0() const { return Painel0; }
    QString StatusPainel1() const { return Painel1; }

    // Pausa a leitura depois do tick corrente (passe de dialogo que grava).
    void SeguraLeitura();
    void LiberaLeitura();

    // ---------------------------------------------------------- captura
    // O log do dia do motor: a janela so liga aos sinais dele.
    TLogOperacao* Log() const { return Motor->Log(); }

    // ---------------------------------------------------------- situacao
    // A ultima situacao publicada pelo motor.
    const TEstadoCaptura& Estado() const;
    // Com o vigia: passo preso vira parada com o motivo.
    SituacaoCaptura Situacao() const;
    QString Dica() const;
    void LacunasVistas();

    // ---------------------------------------------------------- fim
    // Fim pedido (sinal ou "Sair"): esperas locais da janela terminam.
    void PedeFim();
    // A captura (ou o trabalho da janela) ficou presa no fim e foi abandonada.
    bool CapturaAbandonada() const { return Abandonada; }
    // Fim do processo sem passar pelos destrutores: conexoes soltas, motor do
    // banco encerrado e _exit, tudo em no maximo 5 s desde o pedido de fim.
    [[noreturn]] void FimDoProcesso(int status);
    // O prazo do fim comeca no pedido (Sair, sinal, fechamento), nao quando a
    // janela chega ao FimDoProcesso: passado, o processo termina de qualquer jeito.
    void IniciaPrazoDoFim(int status);

signals:
    // A janela deve aparecer (caminho de erro de um abastecimento).
    void MostraJanelaPedida();
    // A janela deve fechar (fim do programa).
    void FechamentoPedido();
    void StatusMudou(int painel, const QString& texto);
    // Nova situacao publicada pelo motor.
    void SituacaoMudou();
    // Fim da partida (Ok, NaoConfigurado ou Falhou).
    void PartidaConcluida(ResultadoPartida resultado);

private:
    ResultadoPartida IniciaThread();
    void FimDaPartida(int fim, const QString& erro);
    ResultadoPartida FalhaNaPartida(const QString& erro);
    bool PerguntouBanco = false;
    bool PerguntandoBanco = false;
    // Caixa da captura que nao coube com a pergunta do banco aberta.
    QString CaixaAdiada;
    bool CaixaAdiadaErro = false;
    void AjustaDriver();
    // A volta de um pedido, na thread da janela.
    void Volta(quint64 id, const QPointer<QObject>& contexto,
               const std::function<void(const QString&)>& volta, const QString& erro);
    void FinalizaTrabalhoDaJanela(int prazoMs = 2000);
    void NaJanelaSeVivo(std::function<bool()> vivo, std::function<void()> f);
    // Thread do trabalho de banco da janela e o objeto que recebe os trabalhos la.
    QThread ThreadJanela;
    QObject* TrabalhadorJanela = nullptr;
    quint64 ProximoPedido = 1;
    QHash<quint64, QPointer<QObject>> Fora;
    TConcentradorRemoto Remoto{*this};
    TAmbienteJanela Ambiente{*this};
    TCanalLocal CanalLocal{*this};
    // Animacao do painel 0 na janela: anda mesmo com a captura presa.
    QTimer Animacao;
    TEstadoCaptura EstadoVisto;
    QString Painel0 = QStringLiteral(" Procurando Abastecimentos");
    QString Painel1;
    std::atomic<bool> FimPedido{false};
    bool Abandonada = false;
    bool JanelaPresa = false;
    // O arquivo de saude vai ao disco (fsync) fora do laco da janela, um de cada vez.
    std::atomic<bool> GravandoSaude{false};
    QThreadPool GravacaoSaude;
};
