#pragma once
// Motor da captura: tudo que acontece uma vez por segundo (leitura do
// concentrador, diario, gravacao, logs, espelho do status, reconexao e a
// situacao da captura). Roda numa thread propria, com conexao propria ao
// banco, e e o unico que chama a biblioteca do concentrador; a janela so
// recebe sinais. Os testes da captura o dirigem na thread do teste.
#include "capture/Captura.h"
#include "capture/EstadoCaptura.h"
#include "capture/Log.h"
#include "capture/StatusBicos.h"
#include "common/Banco.h"
#include "driver/ClassConcentrador.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <vector>

Q_DECLARE_METATYPE(TEstadoCaptura)

class TMotorCaptura : public QObject {
    Q_OBJECT
public:
    TMotorCaptura(TConexao& conexao, TConsulta& paraPosto, TConsulta& sequenciaAbast, QObject* pai = nullptr);
    ~TMotorCaptura() override;

    TConexao& Cn;
    TConsulta& ParaPosto;
    TConsulta& SequenciaAbast;

private:
    TLogOperacao* LogOperacao; // filho: muda de thread junto

public:
    TCaptura Captura;
    TLogOperacao* Log() const { return LogOperacao; }

    // ---------------------------------------------------------- concentrador
    // Criado na partida e nunca liberado antes do fim do processo.
    TConcentrador* Concentrador = nullptr;
    std::function<TConcentrador*()> FabricaConcentrador;
    static TConcentrador* CriaDriverPadrao();
    // Os conjuntos que a partida abre na conexao do motor.
    static QString SqlParaPosto();
    static QString SqlSequenciaAbast() { return QStringLiteral("Select SequenciaAbast From ParaPosto"); }
    // Carrega a biblioteca, abre a porta, acerta o relogio e liga o timer.
    void IniciaConcentrador();
    // Os passos dele, para a partida que espera a porta.
    void CarregaBiblioteca();
    // false: a porta nao abriu. PortaConc sem digito e erro de configuracao (levanta).
    bool AbrePorta();
    // Com AcertaDataConc = S, acerta o relogio do concentrador, a menos que o
    // do computador esteja antes da venda mais nova do MvAbast.
    void AcertaRelogioNaPartida();
    // A chamada do acerto; falha fica tentando a cada IntervaloRelogioMs.
    void TentaAcertarRelogio();
    static constexpr int IntervaloRelogioMs = 10000;
    bool AcertandoRelogio() const { return RetentativaRelogio.isActive(); }
    void LigaLeitura();
    // "COM3", como esta no ParaPosto.
    QString NomeDaPorta() const;
    void FinalizaConcentrador();
    bool BibliotecaCarregada() const { return Concentrador && !BibliotecaNaoCarregou; }

    // ---------------------------------------------------------- leitura
    QTimer LeConcentrador;
    void LeConcentradorTimer();
    void AnimaStatus();
    // A janela anima o painel 0 (anda mesmo com a captura presa); so os testes
    // da captura o animam no tick.
    bool AnimaNoTick = true;
    // O texto seguinte da animacao do painel 0; o mesmo texto se nao e da animacao.
    static QString ProximoDaAnimacao(const QString& atual);
    QString StatusPainel0() const { return Painel0; }
    QString StatusPainel1() const { return Painel1; }
    void DefineStatusPainel0(const QString& texto);
    void DefineStatusPainel1(const QString& texto);

    // Pausa depois do tick corrente (passe de dialogo que grava); volta sozinho.
    void SeguraLeitura();
    void LiberaLeitura();

    // Quanto um tick que grava ainda pode gastar lendo o proximo da fila.
    int OrcamentoDoTickMs = 200;
    // O ultimo tick parou no orcamento ainda gravando: o seguinte vem sem esperar o intervalo.
    bool Atrasado = false;
    // Duracao de um tick inteiro (leituras, gravacoes, espelho); fecha o minuto na situacao.
    void ContaTick(qint64 nanossegundos);
    static TEstadoCaptura::TicksDoMinuto ResumoDosTicks(std::vector<qint64> nanossegundos);

    // ---------------------------------------------------------- status dos bicos
    void AtualizaStatusBicos();
    TEspelhoStatus Espelho;

    // ---------------------------------------------------------- queda do banco
    QDateTime SemConexaoDesde;
    bool ConfereConexao(const QString& motivo);
    bool TentaReconectar();

    // ---------------------------------------------------------- na thread propria
    // Conecta a conexao propria (parametros ja copiados), abre os conjuntos,
    // inicia o concentrador e retoma o diario; avisa o fim por PartidaTerminada.
    // Banco e porta que nao respondem tentam de novo sozinhos, sem esperar
    // ninguem: o posto volta depois de uma queda de energia em qualquer ordem.
    Q_INVOKABLE void PartidaNaThread(bool usaFid);
    // O operador respondeu "Nao" a pergunta do banco: a partida termina com o erro da conexao.
    Q_INVOKABLE void DesisteDoBanco();
    static constexpr int IntervaloBancoMs = 7000;
    static constexpr int IntervaloPortaMs = 10000;
    enum FimPartida { PartidaOk = 0, PartidaFalhou = 1, PartidaNaoConfigurada = 2 };
    static QString TextoAguardaBanco() { return QStringLiteral("aguardando o banco de dados"); }
    // Para depois do passo corrente: timer, porta serial e conexao; a thread termina.
    Q_INVOKABLE void Encerra();

signals:
    void StatusMudou(int painel, const QString& texto);
    // Caixa pedida pela captura: a janela mostra quando puder; a captura nao espera.
    void CaixaPedida(const QString& texto, bool erro);
    void MostraJanelaPedida();
    // Erro que escapou de um tick: o relatorio geral de erros, na janela.
    void RelatorioPedido(const QString& texto);
    // Copia da situacao ao fim de cada tick, para a janela ler sem tocar na captura.
    void EstadoMudou(const TEstadoCaptura& estado);
    // fim: FimPartida.
    void PartidaTerminada(int fim, const QString& erro);
    // Tentativa de conexao da partida que falhou (a primeira e 1).
    void BancoAguardado(int tentativas);
    // A partida conectou depois de tentar de novo: a pergunta do banco, se aberta, fecha.
    void BancoConectado();
    // A caixa com este texto nao tem mais razao de estar aberta.
    void CaixaResolvida(const QString& texto);
    void Encerrado();

private:
    // Nas compilacoes de depuracao e de teste: o metodo so roda na thread do motor.
    void ConfereThread() const {
        Q_ASSERT_X(QThread::currentThread() == thread(), "TMotorCaptura", "fora da thread do motor");
    }
    void PublicaEstado();
    QElapsedTimer MinutoDosTicks;
    std::vector<qint64> DuracoesDosTicks; // nanossegundos, do minuto corrente
    void PassoBanco();
    void PassoPorta();
    void ConcluiPartida();
    // Status dos bicos: uma linha no comeco e uma no fim de cada episodio de falha.
    void FalhaDoEspelho(const QString& erro);
    void EspelhoVoltou();
    QTimer Retentativa;
    QTimer RetentativaRelogio;
    int TentativasRelogio = 0;
    QDateTime RelogioFalhandoDesde;
    bool EmPartida = false;
    int TentativasBanco = 0;
    QString ErroBanco;
    QDateTime BancoFalhandoDesde;
    int TentativasPorta = 0;
    QDateTime PortaFalhandoDesde;
    int FalhasEspelho = 0;
    QDateTime EspelhoFalhandoDesde;
    QString Painel0 = QStringLiteral(" Procurando Abastecimentos");
    QString Painel1;
    int Segurando = 0;
    bool LeituraLigada = false;
    bool BibliotecaNaoCarregou = false;
};
