#include "app/Comunicador.h"
#include "capture/Log.h"
#include "capture/Saude.h"
#include "capture/StatusBicos.h"
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "common/Rotinas.h"
#include "common/Sinais.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include "common/Relogio.h"
#include <QDir>

namespace {
const QString TextoParaPosto = QStringLiteral(
    "Select SequenciaAbast, AcertaDataConc, PortaConc, ImpreDescBico, UsaConcentrador, CorrigeLitragem, "
    "visualizastatusbomba\nFrom ParaPosto");
const QString TextoAnimacao = QStringLiteral(" Procurando Abastecimentos");
} // namespace

TComunicador::TComunicador(QObject* pai) : QObject(pai), LogOperacao(std::make_unique<TLogOperacao>()) {
    // Caixas da captura so depois do tick, com o timer ja religado: uma caixa
    // aberta nunca segura a leitura.
    Captura.Avisa = [this](const QString& texto, bool erro) {
        if (!DentroDoTick) {
            Mensagem::MostraSeLivre(texto, erro ? IconeMsg::Erro : IconeMsg::Informacao);
            return;
        }
        CaixasAdiadas.append({texto, erro});
    };
    Captura.MostraJanela = [this] { emit MostraJanelaPedida(); };
    ParaPosto.DefineSQL(TextoParaPosto);
    SequenciaAbast.DefineSQL(QStringLiteral("Select SequenciaAbast From ParaPosto"));
    LeConcentrador.setInterval(1000);
    // Cada tick desliga o timer na entrada e religa na saida: nunca se sobrepoem.
    connect(&LeConcentrador, &QTimer::timeout, this, [this] {
        try {
            LeConcentradorTimer();
        } catch (const std::exception& e) {
            // Uma caixa por vez: com outra aberta, o erro ja esta no log de erros.
            if (!Mensagem::CaixaAberta())
                Mensagem::RelatorioErro(TextoDoErro(e));
        }
    });
    connect(LogOperacao.get(), &TLogOperacao::VisualizaLogChange, this,
            [this](const QString& texto) { DefineStatusPainel1(texto); });
}

TComunicador::~TComunicador() = default;

QString TComunicador::TextoSqlParaPosto() {
    return TextoParaPosto;
}

void TComunicador::DefineStatusPainel0(const QString& texto) {
    Painel0 = texto;
    emit StatusMudou(0, texto);
}

void TComunicador::DefineStatusPainel1(const QString& texto) {
    Painel1 = texto;
    emit StatusMudou(1, texto);
}

ResultadoPartida TComunicador::Inicializa() {
    ErroPartida.clear();
    try {
        LogOperacao->MontaCabecalhoLog();
        AbreConexao();
        if (Sinais::FimPedido())
            return ResultadoPartida::Interrompida;
        AssociaConexao();
        // Sem conexao aberta, abrir o ParaPosto tenta conectar de novo uma vez.
        if (!CnKalvane.Conectado())
            CnKalvane.Conecta();
        ParaPosto.Fecha();
        ParaPosto.Abre();
        SequenciaAbast.Fecha();
        SequenciaAbast.Abre();
        const QString usa =
            ParaPosto.Eof() ? QString() : ParaPosto.FieldByName(QStringLiteral("UsaConcentrador")).AsString();
        if (usa != QLatin1String("S")) {
            Mensagem::Mostra(QStringLiteral("O sistema não foi configurado para usar concentrador. \n"
                                            "O aplicativo Frentix será finalizado."),
                             IconeMsg::Informacao, BotoesMsg::Ok);
            return ResultadoPartida::NaoConfigurado;
        }
        IniciaConcentrador();
        if (Sinais::FimPedido())
            return ResultadoPartida::Interrompida;
        // Como as funcoes de INI do Windows: nome em qualquer caixa, arquivo
        // ilegivel so da os padroes (a porta ja esta aberta aqui).
        const TIniFile opcoes(ArquivoEmQualquerCaixa(PastaExecutavel(), QStringLiteral("KalvaneECF.INI")),
                              TIniFile::SeIlegivel::Padroes);
        UsaFid = opcoes.LeTexto(QStringLiteral("POSTO"), QStringLiteral("USA_FID"), QStringLiteral("N")) ==
                 QLatin1String("S");
        // Antes da primeira leitura: o que o diario tem aberto vai primeiro.
        Captura.RetomaDiario();
        return ResultadoPartida::Ok;
    } catch (const std::exception& e) {
        ErroPartida = TextoDoErro(e);
        Mensagem::Mostra(ErroPartida, IconeMsg::Erro, BotoesMsg::Ok);
        try {
            GravaLogErro(QStringLiteral("Erro na inicialização: ") + ErroPartida);
        } catch (...) {
            // Sem log de erros a partida termina do mesmo jeito.
        }
        return ResultadoPartida::Falhou;
    }
}

void TComunicador::IniciaConcentrador() {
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

void TComunicador::FinalizaConcentrador() {
    if (Concentrador && !BibliotecaNaoCarregou)
        Concentrador->FinalizaSerial();
}

void TComunicador::AnimaStatus() {
    const QString atual = Painel0;
    for (int k = 0; k <= 13; ++k) {
        if (atual == TextoAnimacao + QString(k, QLatin1Char('.'))) {
            DefineStatusPainel0(k < 13 ? TextoAnimacao + QString(k + 1, QLatin1Char('.')) : TextoAnimacao);
            return;
        }
    }
}

void TComunicador::LeConcentradorTimer() {
    LeConcentrador.stop();
    const bool aninhado = DentroDoTick;
    DentroDoTick = true;
    // Religa o timer em qualquer saida, inclusive com erro.
    struct Religa {
        TComunicador* C;
        bool Aninhado;
        ~Religa() {
            C->DentroDoTick = Aninhado;
            // Fila acumulada: o proximo tick vem logo, depois das mensagens da janela.
            if (C->Segurando == 0 && C->LeituraLigada)
                C->LeConcentrador.start(C->Atrasado ? 0 : 1000);
            // Caixas so fora do tick, com o timer ja religado.
            if (!Aninhado && !C->CaixasAdiadas.isEmpty())
                QTimer::singleShot(0, C, [c = C] { c->MostraCaixasAdiadas(); });
        }
    } religa{this, aninhado};

    Atrasado = false;
    AnimaStatus();
    GravaSaude(Captura.Estado, Captura.Estado.Pendentes(), Relogio::Agora());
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
        try {
            GravaLogErro(QStringLiteral("Erro ao ler abastecimento: ") + TextoDoErro(e));
        } catch (...) {
            // Sem log de erros (disco cheio): o tick segue.
        }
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
    QCoreApplication::processEvents();
}

bool TComunicador::ConfereConexao(const QString& motivo) {
    bool viva = CnKalvane.Conectado();
    if (viva) {
        try {
            TConsulta q(&CnKalvane);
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
        try {
            GravaLogErro(QStringLiteral("Conexão com o banco de dados perdida: ") + motivo);
        } catch (...) {
        }
        DefineStatusPainel0(QStringLiteral("Sem conexão com o banco desde ") +
                            SemConexaoDesde.toString(QStringLiteral("hh:mm:ss")));
    }
    return viva;
}

bool TComunicador::TentaReconectar() {
    try {
        // A conexao morta so e solta; a nova reabre os conjuntos de dados.
        CnKalvane.Desconecta();
        CnKalvane.Conecta();
        ParaPosto.Reabre();
        SequenciaAbast.Reabre();
    } catch (const std::exception&) {
        return false;
    }
    StatusGravado.clear(); // o espelho regrava todas as letras
    Captura.Estado.Banco(true);
    const qint64 segundos = SemConexaoDesde.secsTo(Relogio::Agora());
    SemConexaoDesde = QDateTime();
    try {
        GravaLogErro(QStringLiteral("Conexão com o banco de dados restabelecida depois de %1 s sem conexão.")
                         .arg(segundos));
    } catch (...) {
    }
    DefineStatusPainel0(TextoAnimacao);
    return true;
}

void TComunicador::MostraCaixasAdiadas() {
    // Uma por vez; as que chegam com outra aberta ja estao no log de erros.
    while (!CaixasAdiadas.isEmpty()) {
        const auto [texto, erro] = CaixasAdiadas.takeFirst();
        Mensagem::MostraSeLivre(texto, erro ? IconeMsg::Erro : IconeMsg::Informacao);
    }
}

void TComunicador::AtualizaStatusBicos() {
    if (!Concentrador)
        Levanta(QStringLiteral("Concentrador não iniciado"));
    const QString letras = QString::fromLatin1(Concentrador->GetLeStatus());
    // So a transacao propria confirma: so entao as letras contam como gravadas.
    const bool propria = !CnKalvane.EmTransacao();
    try {
        GravaStatusBicos(CnKalvane, letras, propria ? StatusGravado : QString());
    } catch (...) {
        StatusGravado.clear();
        throw;
    }
    StatusGravado = propria ? letras : QString();
}

void TComunicador::SeguraLeitura() {
    ++Segurando;
    LeConcentrador.stop();
}

void TComunicador::LiberaLeitura() {
    if (Segurando > 0)
        --Segurando;
    if (Segurando == 0 && LeituraLigada && !DentroDoTick)
        LeConcentrador.start(1000);
}
