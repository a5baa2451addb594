#pragma once
// Estado da captura num lugar so, sem janela: o icone da bandeja, a barra de
// status e os testes leem daqui. A captura conta o que aconteceu (leitura,
// chamada ao concentrador, banco, diario, venda gravada, diferenca de
// encerrante) e a situacao sai destas contas e do relogio.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

enum class SituacaoCaptura { Normal, Problema, Parada };

class TEstadoCaptura {
public:
    // Sem passo de leitura por mais que isto: captura parada (timer desligado,
    // leitura segurada, programa preso).
    static constexpr qint64 LimiteSemLeituraMs = 10000;
    // Chamadas ao concentrador falhando por isto em seguida: silencio.
    static constexpr qint64 LimiteSilencioMs = 30000;

    // --- o que a captura conta
    void Leitura();
    void ChamadaDoConcentrador(bool ok, const QString& erro = QString());
    void Banco(bool conectado);
    void Diario(bool disponivel, int pendentes);
    void VendaGravada(const QDate& data, const QString& hora);
    // Partida: abastecimentos de hoje e o ultimo gravado, lidos do banco.
    void Resumo(int contagemHoje, const QDate& data, const QString& hora);
    void Lacuna(const QString& codBico);
    // Partida esperando algo que chega depois (banco, porta): captura parada
    // com este motivo ate a partida terminar (motivo vazio).
    void Partida(const QString& motivo);
    // O relogio do computador esta antes da venda mais nova: problema ate ele passar dela.
    void RelogioAtrasado(const QDateTime& vendaMaisNova);
    // O operador abriu a janela: as diferencas ate aqui foram vistas.
    void LacunasVistas();
    // Duracao dos ticks do ultimo minuto inteiro (monitoramento e medidas de longa duracao).
    struct TicksDoMinuto {
        int Ticks = 0;
        double P50Ms = 0;
        double P99Ms = 0;
        double MaxMs = 0;
    };
    void Ticks(const TicksDoMinuto& minuto) { UltimoMinuto = minuto; }
    TicksDoMinuto Ticks() const { return UltimoMinuto; }

    // --- o que se le
    SituacaoCaptura Situacao() const;
    // Problemas (ou o motivo da parada), em palavras.
    QStringList Motivos() const;
    // "Capturando normalmente", "Problema: ..." ou "Captura parada: ...".
    QString TextoSituacao() const;
    // Dica da bandeja: situacao, ultimo abastecimento e a contagem de hoje.
    QString Dica() const;
    static QString Palavra(SituacaoCaptura s);
    int ContagemHoje() const;
    QString UltimaVenda() const; // "dd/mm/yyyy hh:nn:ss" ou vazio
    // A maior data entre as vendas gravadas (resumo do banco e as deste processo).
    QDate DataDaVendaMaisNova() const { return MaiorData; }
    bool ConcentradorEmSilencio() const { return SilencioRegistrado; }
    QStringList LacunasNaoVistas() const { return Lacunas; }
    bool SemBanco() const { return !BancoOk; }
    int Pendentes() const { return PendentesDiario; }

    // Log de erros (padrao: GravaLogErro; falha do arquivo nao sobe).
    std::function<void(const QString&)> LogErro;

    static QString Duracao(qint64 milissegundos);

private:
    void Registra(const QString& texto);
    QDateTime UltimaLeitura;
    QDateTime FalhandoDesde;
    QString UltimoErroConcentrador;
    bool SilencioRegistrado = false;
    bool BancoOk = true;
    bool DiarioOk = true;
    int PendentesDiario = 0;
    QDate DiaContagem;
    int Contagem = 0;
    QDate DataUltima;
    QString HoraUltima;
    QDate MaiorData;
    QStringList Lacunas; // bicos com diferenca ainda nao vista
    QString MotivoPartida;
    QDateTime RelogioAte;
    TicksDoMinuto UltimoMinuto;
};
