#pragma once
// As mensagens do canal num soquete: um objeto JSON por linha (docs/protocolo.md).
// Quem esta do outro lado nunca e de confianca: toda linha e conferida antes
// de virar pedido, e o que nao serve vira um texto de erro, nunca uma excecao.
#include "operacoes/Pedidos.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace Protocolo {

inline constexpr int Versao = 1;
// Uma linha maior que isto fecha a conexao: ninguem precisa de tanto, e o
// servico nao guarda sem limite o que um cliente manda.
inline constexpr qsizetype TamanhoMaximo = 1024 * 1024;

struct TMensagem {
    enum class Tipo { Ola, Pedido, Resposta, Evento, Erro };
    Tipo Forma = Tipo::Erro;
    int VersaoPedida = 0;      // Ola
    std::optional<quint64> Id; // Pedido, Resposta; Evento de um pedido
    TPedido Pedido;            // Pedido
    TResposta Resposta;        // Resposta
    TEvento Evento;            // Evento
    QString Erro;              // Erro (do outro lado)
    bool Fecha = false;        // Erro: o outro lado fecha a conexao
};

// Cada funcao devolve a linha pronta, com o '\n' no fim.
// O soquete do servico neste posto: FRENTIX_SOQUETE ou /run/frentix/captura.sock.
QString CaminhoSoquete();
QByteArray Ola();
QByteArray Pedido(quint64 id, const TPedido& pedido);
QByteArray Resposta(quint64 id, const TResposta& resposta);
QByteArray Evento(std::optional<quint64> id, const TEvento& evento);
QByteArray Erro(const QString& texto, bool fecha);

// Le uma linha (sem o '\n'). Sem valor: erro traz o motivo, na lingua do
// sistema, para a resposta ao cliente.
std::optional<TMensagem> Le(const QByteArray& linha, QString* erro);

// O ola do outro lado vale para esta versao? Vazio: vale; senao o texto da recusa.
QString ConfereVersao(int versaoPedida);

// Junta os bytes que chegam e entrega linhas inteiras. Passado o tamanho
// maximo sem '\n', a conexao nao tem mais conserto (Estourou).
class TLeitorLinhas {
public:
    void Acrescenta(const QByteArray& bytes);
    // Proxima linha inteira, sem o '\n'; sem valor quando falta o resto dela.
    std::optional<QByteArray> Proxima();
    bool Estourou() const { return Excedeu; }
    qsizetype Pendentes() const { return Buffer.size(); }

private:
    QByteArray Buffer;
    qsizetype Inicio = 0;
    bool Excedeu = false;
};

} // namespace Protocolo
