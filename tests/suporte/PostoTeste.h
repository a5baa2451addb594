#pragma once
// Um posto de teste completo: pasta do "executavel" (logs, KalvaneECF.INI,
// estado do simulador), banco Firebird real e o simulador do concentrador.
#include "app/CaixasCaptura.h"
#include "capture/Hospedeiro.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// O motor montado como o programa o monta (o canal dentro do processo), com as
// caixas da captura mostradas pela costura das mensagens, sem a janela.
struct TNucleoTeste {
    TCanalLocal Canal;
    THospedeiro& Casa = Canal.Hospedeiro();
    QObject Contexto;
    TCaixasDaCaptura Caixas{Canal, &Contexto};
    THospedeiro* operator->() { return &Casa; }
    operator TCanalLocal&() { return Canal; }
};

class PostoTeste {
public:
    explicit PostoTeste(bool demo = true);
    ~PostoTeste();

    QTemporaryDir Pasta;
    QString Banco;

    QString Caminho(const QString& arquivo) const { return Pasta.filePath(arquivo); }
    // caminho.ini apontando para o banco, na pasta corrente (que vira a Pasta).
    void EscreveCaminhoIni();
    // Cenario do simulador sem modo demonstracao (linhas extras na secao
    // [concentrador], p.ex. "porta=3"); apaga o estado para ele valer.
    void EscreveCenario(const QString& extraConcentrador);
    // Valor da secao [concentrador] do arquivo de estado do simulador.
    QString EstadoSimulador(const QString& chave) const;
    void EscreveOpcoes(const QString& usaFid);
    // A partida do programa neste posto (caminho.ini, captura na thread dela,
    // banco da janela no dele), esperada com o laco de eventos rodando.
    ResultadoPartida Liga(TCanalLocal& canal, int prazoMs = 60000);
    // A mesma partida com o caminho.ini (ou o alias) que o teste escreveu.
    static ResultadoPartida EsperaPartida(TCanalLocal& canal, int prazoMs = 60000);
    // Espera os pedidos da janela voltarem (os botoes livres de novo) e roda
    // o que veio na fila da janela; false se o prazo passou.
    static bool EsperaPedidos(TCanalLocal& canal, int prazoMs = 30000);
    // Roda a ferramenta duravantec-sim com o estado deste posto; devolve a saida.
    QString Sim(const QStringList& argumentos) const;
    // Executa SQL no banco por fora (isql-fb); o nucleo deve estar desconectado
    // ou o banco deve aceitar varias conexoes.
    void Sql(const QString& sql) const;
    QString Valor(const QString& select) const;
    // Linhas do arquivo (CR LF tirado), lido como Windows-1252.
    QStringList LinhasDoArquivo(const QString& nome) const;

private:
    QString PastaAnterior;
};
