#include "app/Comunicador.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Mensagem.h"
#include "common/Pastas.h"
#include "common/Rotinas.h"
#include "common/Sinais.h"

#include <QCoreApplication>
#include <QDir>

namespace {
const QString TextoParaPosto = QStringLiteral(
    "Select SequenciaAbast, AcertaDataConc, PortaConc, ImpreDescBico, UsaConcentrador, CorrigeLitragem, "
    "visualizastatusbomba\nFrom ParaPosto");
const QString TextoAnimacao = QStringLiteral(" Procurando Abastecimentos");
} // namespace

TComunicador::TComunicador(QObject* pai) : QObject(pai), LogOperacao(std::make_unique<TLogOperacao>()) {
    ParaPosto.DefineSQL(TextoParaPosto);
    SequenciaAbast.DefineSQL(QStringLiteral("Select SequenciaAbast From ParaPosto"));
    LeConcentrador.setInterval(1000);
    // Cada tick desliga o timer na entrada e religa na saida: nunca se sobrepoem.
    connect(&LeConcentrador, &QTimer::timeout, this, [this] {
        try {
            LeConcentradorTimer();
        } catch (const std::exception& e) {
            Mensagem::RelatorioErro(TextoDoErro(e));
        }
    });
    connect(LogOperacao.get(), &TLogOperacao::VisualizaLogChange, this,
            [this](const QString& texto) { DefineStatusPainel1(texto); });
}

TComunicador::~TComunicador() = default;

QString TComunicador::TextoSqlParaPosto() { return TextoParaPosto; }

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
    const QString porta = ParaPosto.Eof() ? QString() : ParaPosto.FieldByName(QStringLiteral("PortaConc")).AsString();
    const QString digito = porta.size() >= 4 ? porta.mid(3, 1) : QString();
    const int numero = TextoParaInteiro(digito);
    if (!Concentrador->InicializaSerial(static_cast<std::uint8_t>(numero)))
        Levanta(QStringLiteral("Erro ao tentar a conexão com a porta serial!!"));
    if (ParaPosto.FieldByName(QStringLiteral("AcertaDataConc")).AsString() == QLatin1String("S"))
        Concentrador->AcertaDataHora();
    LeituraLigada = true;
    if (Segurando == 0)
        LeConcentrador.start();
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
            if (C->Segurando == 0 && C->LeituraLigada)
                C->LeConcentrador.start();
        }
    } religa{this, aninhado};

    AnimaStatus();
    try {
        if (UsaFid) {
            FuelingRecordFid registro{};
            Concentrador->GetLeAbastecimentoFID(registro);
            ProcessaAbastecimentoFid(registro);
        } else {
            FuelingRecord registro{};
            Concentrador->GetLeAbastecimento(registro);
            ProcessaAbastecimento(registro);
        }
    } catch (const std::exception& e) {
        GravaLogErro(QStringLiteral("Erro ao ler abastecimento: ") + TextoDoErro(e));
    }
    if (ParaPosto.FieldByName(QStringLiteral("visualizastatusbomba")).AsString() == QLatin1String("S"))
        AtualizaStatusBicos();
    QCoreApplication::processEvents();
}

void TComunicador::SeguraLeitura() {
    ++Segurando;
    LeConcentrador.stop();
}

void TComunicador::LiberaLeitura() {
    if (Segurando > 0)
        --Segurando;
    if (Segurando == 0 && LeituraLigada && !DentroDoTick)
        LeConcentrador.start();
}
