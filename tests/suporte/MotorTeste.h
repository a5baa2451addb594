#pragma once
// O motor da captura sem janela, na thread do teste: a partida e o tick sao
// os do programa (PartidaNaThread, LeConcentradorTimer); so a thread muda.
#include "capture/Motor.h"
#include "common/Banco.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class TMotorTeste {
public:
    TMotorTeste();
    ~TMotorTeste();

    // Onde as caixas pedidas pela captura chegam (o lugar da janela).
    QObject Janela;
    TConexao Cn{QStringLiteral("CnMotorTeste")};
    TConsulta ParaPosto;
    TConsulta SequenciaAbast;
    TMotorCaptura Motor{Cn, ParaPosto, SequenciaAbast};
    TCaptura& Captura = Motor.Captura;
    bool& UsaFid = Captura.UsaFid;
    TConcentrador*& Concentrador = Motor.Concentrador;
    QTimer& LeConcentrador = Motor.LeConcentrador;
    TLogOperacao* Log() const { return Motor.Log(); }

    // Conecta ao banco do posto e abre ParaPosto e SequenciaAbast, sem partida.
    void Conecta(const QString& banco);
    // O driver real (libduravantec.so) carregado, porta 1 aberta.
    void IniciaDriver();
    void DefineDriver(TConcentrador* driver) { Motor.Concentrador = driver; }
    // A partida do programa: caminho.ini, opcoes, banco, porta, relogio,
    // diario. Espera o fim dela (no maximo 60 s); ErroPartida diz a falha.
    bool Inicializa();
    QString ErroPartida;
    int FimDaPartida = -1; // TMotorCaptura::FimPartida

    void LeConcentradorTimer() { Motor.LeConcentradorTimer(); }
    int SequenciaAtual() { return Captura.SequenciaAtual(); }
    // Uma venda como o tick a entrega; as caixas que ela pede aparecem logo depois.
    void ProcessaAbastecimento(const FuelingRecord& r) {
        Captura.ProcessaAbastecimento(r);
        MostraCaixas();
    }
    void ProcessaAbastecimentoFid(const FuelingRecordFid& r) {
        Captura.ProcessaAbastecimentoFid(r);
        MostraCaixas();
    }
    void MostraCaixas() { QCoreApplication::sendPostedEvents(&Janela, QEvent::MetaCall); }
    bool GravaAbastecimento(TVendaMvAbast& venda) { return Captura.GravaAbastecimento(venda); }
    bool& SequenciaAlterada = Captura.SequenciaAlterada;
    QString& CanalAtual = Captura.CanalAtual;
    QDateTime& SemConexaoDesde = Motor.SemConexaoDesde;
    int& OrcamentoDoTickMs = Motor.OrcamentoDoTickMs;
    QString StatusPainel0() const { return Motor.StatusPainel0(); }
    QString StatusPainel1() const { return Motor.StatusPainel1(); }
    void DefineStatusPainel0(const QString& t) { Motor.DefineStatusPainel0(t); }
    void AtualizaStatusBicos() { Motor.AtualizaStatusBicos(); }
    void SeguraLeitura() { Motor.SeguraLeitura(); }
    void LiberaLeitura() { Motor.LiberaLeitura(); }
    void FinalizaConcentrador() { Motor.FinalizaConcentrador(); }
};
