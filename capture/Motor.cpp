#include "capture/Motor.h"
#include "capture/StatusBicos.h"
#include "common/Erro.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "common/Vigia.h"

#include <QElapsedTimer>
#include "driver/ClassDuravantec.h"

namespace {
const QString TextoAnimacao = QStringLiteral(" Procurando Abastecimentos");

void LogSemFalha(const QString& texto) {
    try {
        GravaLogErro(texto);
    } catch (...) {
        // Sem log de erros (disco cheio): a captura segue.
    }
}
} // namespace

TMotorCaptura::TMotorCaptura(TConexao& conexao, TConsulta& paraPosto, TConsulta& sequenciaAbast, QObject* pai)
    : QObject(pai), Cn(conexao), ParaPosto(paraPosto), SequenciaAbast(sequenciaAbast),
      LogOperacao(new TLogOperacao(this)), Captura(conexao, paraPosto, sequenciaAbast, *LogOperacao),
      LeConcentrador(this) {
    qRegisterMetaType<TEstadoCaptura>();
    // A captura nunca espera por uma caixa: o pedido vai para a janela.
    Captura.Avisa = [this](const QString& texto, bool erro) { emit CaixaPedida(texto, erro); };
    Captura.MostraJanela = [this] { emit MostraJanelaPedida(); };
    // Uma caixa por episodio de falha do espelho, pelo relatorio geral como antes.
    Espelho.Avisa = [this](const QString& texto) { emit RelatorioPedido(texto); };
    LeConcentrador.setInterval(1000);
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
    Concentrador = FabricaConcentrador ? FabricaConcentrador() : CriaDriverPadrao();
    try {
        Concentrador->PCarregaDllConcentrador();
    } catch (...) {
        BibliotecaNaoCarregou = true;
        throw;
    }
    const QString porta =
        ParaPosto.Eof() ? QString() : ParaPosto.FieldByName(QStringLiteral("PortaConc")).AsString();
    const QString digito = porta.size() >= 4 ? porta.mid(3, 1) : QString();
    const int numero = TextoParaInteiro(digito);
    if (!Concentrador->InicializaSerial(static_cast<std::uint8_t>(numero)))
        Levanta(QStringLiteral("Erro ao tentar a conexão com a porta serial!!"));
    if (ParaPosto.FieldByName(QStringLiteral("AcertaDataConc")).AsString() == QLatin1String("S"))
        Concentrador->AcertaDataHora();
    LeituraLigada = true;
    if (Segurando == 0)
        LeConcentrador.start(1000);
}

void TMotorCaptura::FinalizaConcentrador() {
    if (Concentrador && !BibliotecaNaoCarregou)
        Concentrador->FinalizaSerial();
}

void TMotorCaptura::PartidaNaThread(bool usaFid) {
    TVigia::Global().VigiaEstaThread();
    try {
        Cn.Conecta();
        ParaPosto.DefineConexao(&Cn);
        SequenciaAbast.DefineConexao(&Cn);
        ParaPosto.Fecha();
        ParaPosto.Abre();
        SequenciaAbast.Fecha();
        SequenciaAbast.Abre();
        Captura.UsaFid = usaFid;
        IniciaConcentrador();
        // Antes da primeira leitura: o que o diario tem aberto vai primeiro.
        // Caixas da retomada so sao pedidas: a leitura comeca sem esperar ninguem.
        Captura.RetomaDiario();
    } catch (const std::exception& e) {
        emit PartidaTerminada(false, TextoDoErro(e));
        return;
    }
    PublicaEstado();
    emit PartidaTerminada(true, QString());
}

void TMotorCaptura::Encerra() {
    LeituraLigada = false;
    LeConcentrador.stop();
    try {
        FinalizaConcentrador();
    } catch (const std::exception& e) {
        LogSemFalha(QStringLiteral("Erro ao fechar a porta serial: ") + TextoDoErro(e));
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
    LeConcentrador.stop();
    // Religa o timer e publica a situacao em qualquer saida, inclusive com erro.
    struct Religa {
        TMotorCaptura* M;
        ~Religa() {
            // Fila acumulada: o proximo tick vem logo.
            if (M->Segurando == 0 && M->LeituraLigada)
                M->LeConcentrador.start(M->Atrasado ? 0 : 1000);
            M->PublicaEstado();
        }
    } religa{this};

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
        LogSemFalha(QStringLiteral("Erro ao ler abastecimento: ") + TextoDoErro(e));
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
            throw;
        }
    }
}

bool TMotorCaptura::ConfereConexao(const QString& motivo) {
    bool viva = Cn.Conectado();
    if (viva) {
        try {
            TConsulta q(&Cn);
            q.DefineSQL(QStringLiteral("Select 1 From rdb$database"));
            q.Abre();
        } catch (const EBanco& e) {
            viva = !e.EhPerdaDeConexao();
        } catch (const ESemConexao&) {
            viva = false;
        } catch (const std::exception&) {
        }
    }
    Captura.Estado.Banco(viva);
    if (!viva && !SemConexaoDesde.isValid()) {
        SemConexaoDesde = Relogio::Agora();
        LogSemFalha(QStringLiteral("Conexão com o banco de dados perdida: ") + motivo);
        DefineStatusPainel0(QStringLiteral("Sem conexão com o banco desde ") +
                            SemConexaoDesde.toString(QStringLiteral("hh:mm:ss")));
    }
    return viva;
}

bool TMotorCaptura::TentaReconectar() {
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
    LogSemFalha(QStringLiteral("Conexão com o banco de dados restabelecida depois de %1 s sem conexão.")
                    .arg(segundos));
    DefineStatusPainel0(TextoAnimacao);
    return true;
}

void TMotorCaptura::AtualizaStatusBicos() {
    if (!Concentrador)
        Levanta(QStringLiteral("Concentrador não iniciado"));
    Espelho.Grava(Cn, QString::fromLatin1(Concentrador->GetLeStatus()));
}

void TMotorCaptura::SeguraLeitura() {
    ++Segurando;
    LeConcentrador.stop();
}

void TMotorCaptura::LiberaLeitura() {
    if (Segurando > 0)
        --Segurando;
    if (Segurando == 0 && LeituraLigada)
        LeConcentrador.start(1000);
}
