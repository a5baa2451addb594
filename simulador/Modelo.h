#pragma once
// Modelo da pista simulada: bicos, precos, encerrantes, status por posicao,
// relogio e fila de abastecimentos. Vive num arquivo de estado lido e gravado
// a cada chamada, sob trava de arquivo, para ser dividido entre processos (o
// programa com a biblioteca carregada e a ferramenta duravantec-sim).
#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <map>

namespace Simulador {

constexpr int QuantidadePosicoes = 48;
constexpr int QuantidadeStStatus = 100;

// Arquivo texto em secoes: "[nome]" e linhas "chave=valor"; comentarios em
// linhas que comecam por ';' ou '#'. Nomes comparados sem caixa.
struct SecaoIni {
    QString Nome;
    QList<QPair<QString, QString>> Linhas;
    QString Valor(const QString& chave, const QString& padrao = QString()) const;
    bool Tem(const QString& chave) const;
};
QList<SecaoIni> LeIni(const QByteArray& texto);
QByteArray EscreveIni(const QList<SecaoIni>& secoes);
// Textos de 8 bits entre aspas, com \" \\ e \xNN: qualquer byte sobrevive.
QString Cita(const QByteArray& texto);
QByteArray Descita(const QString& valor);

struct Bico {
    int Codigo = 0; // decimal, como em Bombas.CodConcentrador
    double Preco = 0;
    double Encerrante = 0;
    // Resposta forcada do RefLePPL (comando "ppl"); vazio usa o preco.
    QByteArray TextoPpl;
};

// Um registro da fila, ja com os campos como a biblioteca os entrega.
struct Abastecimento {
    int Valido = 1;
    qint64 Dinheiro = 0;
    double Litros = 0;
    qint64 PrecoLitro = 0;
    QByteArray Canal;
    QByteArray Data;
    QByteArray Hora;
    qint32 Numero = 0;
    double Encerrante = 0;
    QByteArray Fid;
};

struct Estado {
    QString Cenario; // origem do estado; vazio = cenario embutido
    int Porta = 1;
    bool PortaAberta = false;
    // Concentrador desligado (ou cabo solto): nenhuma porta abre.
    bool PortaDesligada = false;
    // Separador decimal do texto de RefLePPL; vazio = o do locale do processo.
    QString Separador;
    bool Demo = false;
    int DemoIntervalo = 15; // segundos entre abastecimentos
    int DemoDuracao = 6;    // segundos de bico em "A"
    double DemoLitrosMinimo = 5;
    double DemoLitrosMaximo = 40;
    qint64 DemoProximo = 0; // ms desde a epoca
    int DemoBico = -1;
    double DemoLitros = 0;
    qint64 DemoFim = 0;
    qint64 Deslocamento = 0; // segundos somados ao relogio do computador
    int ProximoNumero = 1;
    int AcertosRelogio = 0;
    QByteArray UltimoTextoRelogio;
    std::map<int, Bico> Bicos;
    std::array<int, QuantidadePosicoes> Status{};
    std::map<QString, int> Falhas;
    // Chamadas da entrada que ainda dao certo antes das falhas (comando "falha ... depois").
    std::map<QString, int> FalhasDepois;
    // Segundos que a proxima chamada da entrada fica presa (comando "trava").
    std::map<QString, int> Travas;
    std::map<QString, int> Chamadas;
    std::map<QString, QByteArray> Argumentos;
    std::deque<Abastecimento> Fila;
};

// Pasta dos arquivos padrao: a da biblioteca (ou a da ferramenta).
QString PastaPadrao();
void DefinePastaPadrao(const QString& pasta);
// DURAVANTEC_ESTADO, senao duravantec-estado.ini na pasta padrao.
QString CaminhoEstado();
// DURAVANTEC_CENARIO, senao duravantec-cenario.ini na pasta padrao quando
// existe, senao vazio (cenario embutido do posto de demonstracao).
QString CaminhoCenario();
QByteArray CenarioEmbutido();

// Estado inicial do cenario; levanta std::runtime_error se o arquivo falta.
Estado EstadoDoCenario();
Estado EstadoDoIni(const QList<SecaoIni>& secoes, const QString& origem);
QList<SecaoIni> IniDoEstado(const Estado& estado);

// Le o estado sob trava exclusiva, entrega a funcao e grava o resultado.
// Sem arquivo de estado, parte do cenario.
void ComEstado(const std::function<void(Estado&)>& funcao);

// Posicao (1..48) do codigo: base p + 3, codigos a 64 de distancia juntos.
int Posicao(int codigo);
QByteArray Hexadecimal(int codigo);
// Codigo decimal ("068") e hexadecimal ("44"); -1 quando nao e numero.
int CodigoDecimal(const QByteArray& texto);
int CodigoHexadecimal(const QByteArray& texto);
// Letra do codigo de status, ou o proprio numero quando acima de 6.
QString LetraStatus(int codigo);
// "L".."E" ou um numero 0..255; -1 quando invalido.
int CodigoStatus(const QString& texto);

QDateTime RelogioSimulado(const Estado& estado);
// O bico abastece agora: fila, encerrante, numero. Levanta std::runtime_error
// para bico desconhecido ou bloqueado.
const Abastecimento& Abastece(Estado& estado, int codigo, double litros,
                              const QByteArray& fid = QByteArray());
// O bico despeja sem venda (bomba em modo autonomo, registro perdido): so o
// encerrante anda; nada entra na fila e o numero nao muda. Devolve o novo
// encerrante; levanta std::runtime_error para bico desconhecido.
double DespejaSemVenda(Estado& estado, int codigo, double litros);
// Proximo numero do concentrador (0..9999, volta a 0 depois de 9999).
int TomaNumero(Estado& estado);
// Modo demonstracao: comeca e termina abastecimentos conforme o relogio.
void AvancaDemo(Estado& estado);

QString TextoLegivel(const Estado& estado);

} // namespace Simulador
