#include "capture/Motor.h"
#include "capture/StatusBicos.h"
#include "common/Erro.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "common/Vigia.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include "driver/ClassDuravantec.h"

namespace {
const QString TextoAnimacao = QStringLiteral(" Procurando Abastecimentos");

} // namespace

TMotorCaptura::TMotorCaptura(TConexao& conexao, TConsulta& paraPosto, TConsulta& sequenciaAbast, QObject* pai)
    : QObject(pai), Cn(conexao), ParaPosto(paraPosto), SequenciaAbast(sequenciaAbast),
      LogOperacao(new TLogOperacao(this)), Captura(conexao, paraPosto, sequenciaAbast, *LogOperacao),
      LeConcentrador(this), Retentativa(this), RetentativaRelogio(this) {
    qRegisterMetaType<TEstadoCaptura>();
    // A captura nunca espera por uma caixa: o pedido vai para a janela.
    Captura.Avisa = [this](const QString& texto, bool erro) { emit CaixaPedida(texto, erro); };
    Captura.MostraJanela = [this] { emit MostraJanelaPedida(); };
    // Uma caixa por episodio de falha do espelho, pelo relatorio geral de erros.
    Espelho.Avisa = [this](const QString& texto) { emit RelatorioPedido(texto); };
    LeConcentrador.setInterval(1000);
    RetentativaRelogio.setSingleShot(true);
    connect(&RetentativaRelogio, &QTimer::timeout, this, [this] { TentaAcertarRelogio(); });
    // Cada tick desliga o timer na entrada e religa na saida: nunca se sobrepoem.
    connect(&LeConcentrador, &QTimer::timeout, this, [this] {
        try {
            LeConcentradorTimer();
        } catch (const std::exception& e) {
            // Erro que escapou do tick vai ao relatorio geral, na janela.
            emit RelatorioPedido(TextoDoErro(e));
        }
    });
    connect(LogOperacao, &TLogOperacao::VisualizaLogChange, this,
            [this](const QString& texto) { DefineStatusPainel1(texto); });
}

TMotorCaptura::~TMotorCaptura() = default;

QString TMotorCaptura::SqlParaPosto() {
    return QStringLiteral("Select SequenciaAbast, AcertaDataConc, PortaConc, ImpreDescBico, UsaConcentrador, "
                          "CorrigeLitragem, visualizastatusbomba\nFrom ParaPosto");
}

// O driver da estacao e sempre o Duravantec; fica vivo ate o fim do processo.
TConcentrador* TMotorCaptura::CriaDriverPadrao() {
    return new TDuravantec();
}

void TMotorCaptura::DefineStatusPainel0(const QString& texto) {
    Painel0 = texto;
    emit StatusMudou(0, texto);
}

void TMotorCaptura::DefineStatusPainel1(const QString& texto) {
    Painel1 = texto;
    emit StatusMudou(1, texto);
}

void TMotorCaptura::PublicaEstado() {
    emit EstadoMudou(Captura.Estado);
}

void TMotorCaptura::IniciaConcentrador() {
    ConfereThread();
    CarregaBiblioteca();
    if (!AbrePorta())
        Levanta(QStringLiteral("Erro ao tentar a conexão com a porta serial!!"));
    AcertaRelogioNaPartida();
    LigaLeitura();
}

void TMotorCaptura::CarregaBiblioteca() {
    ConfereThread();
    if (!Concentrador)
        Concentrador = FabricaConcentrador ? FabricaConcentrador() : CriaDriverPadrao();
    try {
        Concentrador->PCarregaDllConcentrador();
    } catch (...) {
        BibliotecaNaoCarregou = true;
        throw;
    }
    BibliotecaNaoCarregou = false;
}

QString TMotorCaptura::NomeDaPorta() const {
    return ParaPosto.Eof() ? QString() : ParaPosto.FieldByName(QStringLiteral("PortaConc")).AsString();
}

bool TMotorCaptura::AbrePorta() {
    ConfereThread();
    const QString porta = NomeDaPorta();
    const QString digito = porta.size() >= 4 ? porta.mid(3, 1) : QString();
    const int numero = TextoParaInteiro(digito);
    return Concentrador->InicializaSerial(static_cast<std::uint8_t>(numero));
}

void TMotorCaptura::AcertaRelogioNaPartida() {
    ConfereThread();
    if (ParaPosto.FieldByName(QStringLiteral("AcertaDataConc")).AsString() != QLatin1String("S"))
        return;
    // Depois de uma queda de energia o computador pode voltar com o relogio
    // no passado (bateria fraca) ate o NTP corrigir: acertar o concentrador
    // por ele poria a data errada em todas as vendas seguintes.
    const QDateTime agora = Relogio::Agora();
    QDateTime maisNova;
    try {
        TConsulta ultima(&Cn);
        ultima.DefineSQL(QStringLiteral(
            "Select First 1 Data, Hora From MvAbast Where Data >= :PHoje Order By Data Desc, Hora Desc"));
        ultima.ParamByName(QStringLiteral("PHoje")) = agora.date();
        ultima.Abre();
        if (!ultima.Eof()) {
            QTime hora = QTime::fromString(ultima.FieldByName(QStringLiteral("Hora")).AsString().trimmed(),
                                           QStringLiteral("HH:mm:ss"));
            maisNova = QDateTime(ultima.FieldByName(QStringLiteral("Data")).AsDate(),
                                 hora.isValid() ? hora : QTime(0, 0));
        }
    } catch (const std::exception& e) {
        GravaLogErroSemFalha(
            QStringLiteral("Relógio do concentrador não acertado na partida: a venda mais nova do "
                           "MvAbast não pôde ser lida. ") +
            TextoDoErro(e));
        return;
    }
    if (maisNova.isValid() && agora < maisNova) {
        const QString formato = QStringLiteral("dd/MM/yyyy HH:mm:ss");
        GravaLogErroSemFalha(
            QStringLiteral("Relógio do concentrador não acertado na partida: o relógio do computador "
                           "(%1) está antes da venda mais nova do MvAbast (%2).")
                .arg(agora.toString(formato), maisNova.toString(formato)));
        Captura.Estado.RelogioAtrasado(maisNova);
        return;
    }
    TentaAcertarRelogio();
}

void TMotorCaptura::TentaAcertarRelogio() {
    ConfereThread();
    try {
        Concentrador->AcertaDataHora();
    } catch (const std::exception& e) {
        // Erro da biblioteca passa: a captura segue e o acerto tenta de novo
        // a cada intervalo, com uma linha so por episodio.
        if (TentativasRelogio++ == 0) {
            RelogioFalhandoDesde = Relogio::Agora();
            GravaLogErroSemFalha(
                QStringLiteral("Relógio do concentrador não acertado na partida (%1): nova tentativa a "
                               "cada %2 s.")
                    .arg(TextoDoErro(e))
                    .arg(IntervaloRelogioMs / 1000));
        }
        RetentativaRelogio.start(IntervaloRelogioMs);
        return;
    }
    RetentativaRelogio.stop();
    if (TentativasRelogio > 0)
        GravaLogErroSemFalha(
            QStringLiteral("Relógio do concentrador acertado na partida depois de %1 tentativas (%2 s).")
                .arg(TentativasRelogio + 1)
                .arg(RelogioFalhandoDesde.secsTo(Relogio::Agora())));
    TentativasRelogio = 0;
}

void TMotorCaptura::LigaLeitura() {
    ConfereThread();
    LeituraLigada = true;
    if (Segurando == 0)
        LeConcentrador.start(1000);
}

void TMotorCaptura::FinalizaConcentrador() {
    ConfereThread();
    RetentativaRelogio.stop();
    // O registro lido que o diario nao aceitou nao fica so na memoria.
    Captura.GuardaNoFim();
    if (Concentrador && !BibliotecaNaoCarregou)
        Concentrador->FinalizaSerial();
}

void TMotorCaptura::PartidaNaThread(bool usaFid) {
    ConfereThread();
    Captura.Dona = thread();
    TVigia::Global().VigiaEstaThread();
    Captura.UsaFid = usaFid;
    EmPartida = true;
    Retentativa.setSingleShot(true);
    Captura.Estado.Partida(TextoAguardaBanco());
    PublicaEstado();
    PassoBanco();
}

void TMotorCaptura::PassoBanco() {
    ConfereThread();
    if (!EmPartida)
        return;
    try {
        if (Cn.Conectado())
            Cn.Desconecta(); // a de uma tentativa anterior pode ter caido no meio
        Cn.Conecta();
        ParaPosto.DefineConexao(&Cn);
        SequenciaAbast.DefineConexao(&Cn);
        ParaPosto.Fecha();
        ParaPosto.Abre();
        SequenciaAbast.Fecha();
        SequenciaAbast.Abre();
    } catch (const std::exception& e) {
        // O servidor do posto ainda nao subiu (ou caiu de novo): tenta de novo.
        ErroBanco = TextoDoErro(e);
        if (TentativasBanco++ == 0)
            BancoFalhandoDesde = Relogio::Agora();
        // Quem olha a situacao ve que a partida tenta, e por que nao conecta.
        Captura.Estado.Partida(QStringLiteral("%1 (tentativa %2: %3)")
                                   .arg(TextoAguardaBanco())
                                   .arg(TentativasBanco)
                                   .arg(ErroBanco.section(QLatin1Char('\n'), 0, 0).trimmed().left(160)));
        PublicaEstado();
        emit BancoAguardado(TentativasBanco);
        Retentativa.callOnTimeout(
            this, [this] { PassoBanco(); }, Qt::SingleShotConnection);
        Retentativa.start(IntervaloBancoMs);
        return;
    }
    if (TentativasBanco > 0) {
        // A espera fica registrada: quem le o log depois de uma queda de energia ve que o banco veio depois.
        GravaLogErroSemFalha(
            QStringLiteral("Conexão com o banco de dados feita na partida depois de %1 tentativas (%2 s).")
                .arg(TentativasBanco + 1)
                .arg(BancoFalhandoDesde.secsTo(Relogio::Agora())));
        emit BancoConectado();
    }
    TentativasBanco = 0;
    // A situacao ja mostra as vendas de hoje enquanto espera a porta, nao um zero falso.
    Captura.CarregaResumo();
    PublicaEstado();
    const QString usa =
        ParaPosto.Eof() ? QString() : ParaPosto.FieldByName(QStringLiteral("UsaConcentrador")).AsString();
    if (usa != QLatin1String("S")) {
        EmPartida = false;
        emit PartidaTerminada(PartidaNaoConfigurada, QString());
        return;
    }
    try {
        // Biblioteca que nao carrega e configuracao: nao adianta esperar.
        CarregaBiblioteca();
    } catch (const std::exception& e) {
        EmPartida = false;
        emit PartidaTerminada(PartidaFalhou, TextoDoErro(e));
        return;
    }
    PassoPorta();
}

void TMotorCaptura::DesisteDoBanco() {
    ConfereThread();
    // A partida ja passou do banco: a resposta chegou tarde e nao vale mais.
    if (!EmPartida || TentativasBanco == 0)
        return;
    Retentativa.stop();
    EmPartida = false;
    emit PartidaTerminada(PartidaFalhou, ErroBanco);
}

void TMotorCaptura::PassoPorta() {
    ConfereThread();
    if (!EmPartida)
        return;
    bool aberta = false;
    QString erro = QStringLiteral("Erro ao tentar a conexão com a porta serial!!");
    try {
        aberta = AbrePorta();
    } catch (const EConversao& e) {
        // PortaConc sem digito: configuracao, como a biblioteca.
        EmPartida = false;
        emit PartidaTerminada(PartidaFalhou, TextoDoErro(e));
        return;
    } catch (const std::exception& e) {
        erro = TextoDoErro(e);
    }
    const QString porta = NomeDaPorta();
    if (!aberta) {
        // Uma biblioteca que abre a porta pela metade seguiria falhando: a
        // proxima tentativa comeca com ela fechada.
        try {
            Concentrador->FinalizaSerial();
        } catch (...) {
        }
        ++TentativasPorta;
        if (TentativasPorta == 1) {
            PortaFalhandoDesde = Relogio::Agora();
            GravaLogErroSemFalha(
                QStringLiteral("A porta %1 do concentrador não abriu (%2): nova tentativa a cada %3 s.")
                    .arg(porta, erro)
                    .arg(IntervaloPortaMs / 1000));
            emit CaixaPedida(QStringLiteral("Erro ao tentar a conexão com a porta serial!!"), true);
        }
        Captura.Estado.Partida(
            QStringLiteral("aguardando a porta do concentrador (a porta %1 do concentrador "
                           "não abriu)")
                .arg(porta));
        PublicaEstado();
        Retentativa.callOnTimeout(
            this, [this] { PassoPorta(); }, Qt::SingleShotConnection);
        Retentativa.start(IntervaloPortaMs);
        return;
    }
    if (TentativasPorta > 0) {
        GravaLogErroSemFalha(
            QStringLiteral("A porta %1 do concentrador abriu depois de %2 tentativas (%3 s).")
                .arg(porta)
                .arg(TentativasPorta + 1)
                .arg(PortaFalhandoDesde.secsTo(Relogio::Agora())));
        emit CaixaResolvida(QStringLiteral("Erro ao tentar a conexão com a porta serial!!"));
        TentativasPorta = 0;
    }
    ConcluiPartida();
}

void TMotorCaptura::ConcluiPartida() {
    EmPartida = false;
    try {
        AcertaRelogioNaPartida();
        LigaLeitura();
        // Antes da primeira leitura: o que o diario tem aberto vai primeiro.
        // Caixas da retomada so sao pedidas: a leitura comeca sem esperar ninguem.
        Captura.RetomaDiario();
    } catch (const std::exception& e) {
        emit PartidaTerminada(PartidaFalhou, TextoDoErro(e));
        return;
    }
    Captura.Estado.Partida(QString());
    PublicaEstado();
    emit PartidaTerminada(PartidaOk, QString());
}

void TMotorCaptura::Encerra() {
    ConfereThread();
    EmPartida = false;
    Retentativa.stop();
    LeituraLigada = false;
    LeConcentrador.stop();
    try {
        FinalizaConcentrador();
    } catch (const std::exception& e) {
        GravaLogErroSemFalha(QStringLiteral("Erro ao fechar a porta serial: ") + TextoDoErro(e));
    }
    // A conexao da captura e solta na thread que a usou.
    Cn.Desconecta();
    emit Encerrado();
}

QString TMotorCaptura::ProximoDaAnimacao(const QString& atual) {
    for (int k = 0; k <= 13; ++k) {
        if (atual == TextoAnimacao + QString(k, QLatin1Char('.')))
            return k < 13 ? TextoAnimacao + QString(k + 1, QLatin1Char('.')) : TextoAnimacao;
    }
    return atual;
}

void TMotorCaptura::AnimaStatus() {
    const QString proximo = ProximoDaAnimacao(Painel0);
    if (proximo != Painel0)
        DefineStatusPainel0(proximo);
}

void TMotorCaptura::LeConcentradorTimer() {
    ConfereThread();
    LeConcentrador.stop();
    QElapsedTimer tick;
    tick.start();
    // Religa o timer e publica a situacao em qualquer saida, inclusive com erro.
    struct Religa {
        TMotorCaptura* M;
        const QElapsedTimer& Tick;
        ~Religa() {
            M->ContaTick(Tick.nsecsElapsed());
            // Fila acumulada: o proximo tick vem logo.
            if (M->Segurando == 0 && M->LeituraLigada)
                M->LeConcentrador.start(M->Atrasado ? 0 : 1000);
            M->PublicaEstado();
        }
    } religa{this, tick};

    Atrasado = false;
    if (AnimaNoTick)
        AnimaStatus();
    // Sem conexao, cada tick tenta reconectar; sem sucesso, nao le nem espelha.
    if (SemConexaoDesde.isValid() && !TentaReconectar())
        return;
    QElapsedTimer duracao;
    duracao.start();
    try {
        if (!Concentrador)
            Levanta(QStringLiteral("Concentrador não iniciado"));
        // Atraso acumulado (banco fora do ar): enquanto o tick e curto, le o proximo ja.
        ResultadoCaptura r = Captura.LeProximo(*Concentrador);
        while (r == ResultadoCaptura::Gravado && duracao.elapsed() < OrcamentoDoTickMs)
            r = Captura.LeProximo(*Concentrador);
        Atrasado = r == ResultadoCaptura::Gravado;
        // Venda pendente, ou a sonda da captura achou o banco fora: confere e marca a queda.
        if (r == ResultadoCaptura::Pendente || Captura.Estado.SemBanco())
            ConfereConexao(Captura.UltimaFalha().isEmpty() ? QStringLiteral("o banco não responde")
                                                           : Captura.UltimaFalha());
    } catch (const std::exception& e) {
        GravaLogErroSemFalha(QStringLiteral("Erro ao ler abastecimento: ") + TextoDoErro(e));
    }
    if (SemConexaoDesde.isValid())
        return;
    if (ParaPosto.FieldByName(QStringLiteral("visualizastatusbomba")).AsString() == QLatin1String("S")) {
        try {
            AtualizaStatusBicos();
        } catch (const std::exception& e) {
            // Conexao perdida: uma linha so, e nada de caixa a cada tick.
            if (!ConfereConexao(TextoDoErro(e)))
                return;
            FalhaDoEspelho(TextoDoErro(e));
            return;
        }
        EspelhoVoltou();
    }
}

void TMotorCaptura::ContaTick(qint64 nanossegundos) {
    DuracoesDosTicks.push_back(nanossegundos);
    if (!MinutoDosTicks.isValid()) {
        MinutoDosTicks.start();
        return;
    }
    if (MinutoDosTicks.elapsed() < 60000)
        return;
    Captura.Estado.Ticks(ResumoDosTicks(std::move(DuracoesDosTicks)));
    DuracoesDosTicks.clear();
    MinutoDosTicks.restart();
}

TEstadoCaptura::TicksDoMinuto TMotorCaptura::ResumoDosTicks(std::vector<qint64> nanossegundos) {
    TEstadoCaptura::TicksDoMinuto minuto;
    if (nanossegundos.empty())
        return minuto;
    // Percentil pela posicao: o menor valor com pelo menos p% dos ticks ate ele.
    std::sort(nanossegundos.begin(), nanossegundos.end());
    const std::size_t n = nanossegundos.size();
    const auto percentil = [&](double p) {
        const auto i = static_cast<std::size_t>(std::ceil(p * double(n) - 1e-9));
        return double(nanossegundos[std::clamp<std::size_t>(i, 1, n) - 1]) / 1e6;
    };
    minuto.Ticks = int(n);
    minuto.P50Ms = percentil(0.50);
    minuto.P99Ms = percentil(0.99);
    minuto.MaxMs = double(nanossegundos.back()) / 1e6;
    return minuto;
}

void TMotorCaptura::FalhaDoEspelho(const QString& erro) {
    // Chamada de status ou transacao do espelho que falha a cada tick: uma
    // linha e uma caixa no comeco do episodio, nao 86.400 por dia.
    if (FalhasEspelho++ > 0)
        return;
    EspelhoFalhandoDesde = Relogio::Agora();
    GravaLogErroSemFalha(QStringLiteral("Erro no status dos bicos: ") + erro +
                         QStringLiteral(" (tentado de novo a cada leitura)"));
    emit RelatorioPedido(erro);
}

void TMotorCaptura::EspelhoVoltou() {
    if (FalhasEspelho == 0)
        return;
    GravaLogErroSemFalha(QStringLiteral("Status dos bicos gravado de novo depois de %1 falha(s) em %2 s.")
                             .arg(FalhasEspelho)
                             .arg(EspelhoFalhandoDesde.secsTo(Relogio::Agora())));
    FalhasEspelho = 0;
}

bool TMotorCaptura::ConfereConexao(const QString& motivo) {
    ConfereThread();
    bool viva = Cn.Conectado();
    if (viva) {
        try {
            TConsulta q(&Cn);
            q.DefineSQL(QStringLiteral("Select 1 From rdb$database"));
            q.Abre();
        } catch (const std::exception& e) {
            viva = !ConexaoPerdida(e);
        }
    }
    Captura.Estado.Banco(viva);
    if (!viva && !SemConexaoDesde.isValid()) {
        SemConexaoDesde = Relogio::Agora();
        GravaLogErroSemFalha(QStringLiteral("Conexão com o banco de dados perdida: ") + motivo);
        DefineStatusPainel0(QStringLiteral("Sem conexão com o banco desde ") +
                            SemConexaoDesde.toString(QStringLiteral("hh:mm:ss")));
    }
    return viva;
}

bool TMotorCaptura::TentaReconectar() {
    ConfereThread();
    try {
        // A conexao morta so e solta; a nova reabre os conjuntos de dados.
        Cn.Desconecta();
        Cn.Conecta();
        ParaPosto.Reabre();
        SequenciaAbast.Reabre();
    } catch (const std::exception&) {
        return false;
    }
    Espelho.Esquece(); // o espelho regrava todas as letras
    Captura.Estado.Banco(true);
    const qint64 segundos = SemConexaoDesde.secsTo(Relogio::Agora());
    SemConexaoDesde = QDateTime();
    GravaLogErroSemFalha(
        QStringLiteral("Conexão com o banco de dados restabelecida depois de %1 s sem conexão.")
            .arg(segundos));
    DefineStatusPainel0(TextoAnimacao);
    return true;
}

void TMotorCaptura::AtualizaStatusBicos() {
    ConfereThread();
    if (!Concentrador)
        Levanta(QStringLiteral("Concentrador não iniciado"));
    Espelho.Grava(Cn, QString::fromLatin1(Concentrador->GetLeStatus()));
}

void TMotorCaptura::SeguraLeitura() {
    ConfereThread();
    ++Segurando;
    LeConcentrador.stop();
}

void TMotorCaptura::LiberaLeitura() {
    ConfereThread();
    if (Segurando > 0)
        --Segurando;
    if (Segurando == 0 && LeituraLigada)
        LeConcentrador.start(1000);
}
