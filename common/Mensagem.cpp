/*
 * Funnels each message box request through Exibe, which records it and then looks for an answer: a
 * queued one first, then the installed displayer, then the default set by a test, and last a fixed
 * fallback. The state lives in this file's variables and has no lock. Abertas counts the boxes the
 * displayer is showing, and it is what CaixaAberta and MostraSeLivre consult.
 */
#include "common/Mensagem.h"

#include <QQueue>
#include <cstdio>

namespace {
Mensagem::Exibidor ExibidorAtual;
Mensagem::Fechador FechadorAtual;
// Answers leave in the order they were queued, one per box, whatever buttons the box has.
QQueue<RespostaMsg> Fila;
QList<PedidoMsg> Registro;
// Padrao starts as Ok, so this flag is what tells a chosen default from none at all.
bool TemPadrao = false;
RespostaMsg Padrao = RespostaMsg::Ok;
int Abertas = 0;

RespostaMsg Exibe(PedidoMsg pedido) {
    // Recorded before any answer is sought, so the history also holds boxes that were never shown.
    Registro.append(pedido);
    if (!Fila.isEmpty())
        return Fila.dequeue();
    if (ExibidorAtual) {
        // A caixa real roda um laco de mensagens: ticks chegam enquanto ela esta aberta.
        struct Conta {
            // Tied to scope so the count also drops when the displayer throws; otherwise
            // MostraSeLivre would refuse from then on.
            Conta() { ++Abertas; }
            ~Conta() { --Abertas; }
        } conta;
        // Rastro na saida de erro: quem roda o programa ve cada caixa e quantas estao abertas.
        std::fprintf(stderr, "frentix: caixa aberta (%d): %s\n", Abertas,
                     pedido.Texto.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
        return ExibidorAtual(pedido);
    }
    if (TemPadrao)
        return Padrao;
    // Sem janela e sem resposta combinada: o mais conservador.
    return pedido.Botoes == BotoesMsg::SimNao ? RespostaMsg::Nao : RespostaMsg::Ok;
}
} // namespace

namespace Mensagem {

RespostaMsg Mostra(const QString& texto, IconeMsg icone, BotoesMsg botoes, const QString& titulo) {
    PedidoMsg p;
    p.Texto = texto;
    p.Titulo = titulo;
    p.Icone = icone;
    p.Botoes = botoes;
    return Exibe(p);
}

void Informa(const QString& texto, const QString& titulo) {
    Mostra(texto, IconeMsg::Informacao, BotoesMsg::Ok, titulo);
}

void Erro(const QString& texto, const QString& titulo) {
    Mostra(texto, IconeMsg::Erro, BotoesMsg::Ok, titulo);
}

bool Pergunta(const QString& texto, IconeMsg icone, const QString& titulo) {
    // Anything but Sim counts as no, including Fechada.
    return Mostra(texto, icone, BotoesMsg::SimNao, titulo) == RespostaMsg::Sim;
}

void RelatorioErro(const QString& texto) {
    PedidoMsg p;
    p.Texto = texto;
    p.Titulo = QStringLiteral("Frentix");
    p.Icone = IconeMsg::Erro;
    p.Botoes = BotoesMsg::Ok;
    p.RelatorioGeral = true;
    Exibe(p);
}

bool CaixaAberta() {
    return Abertas > 0;
}

bool MostraSeLivre(const QString& texto, IconeMsg icone) {
    if (Abertas > 0)
        return false;
    // Returns after the box has been answered, so true also means it is already gone.
    Mostra(texto, icone, BotoesMsg::Ok);
    return true;
}

void DefineExibidor(Exibidor exibidor) {
    ExibidorAtual = std::move(exibidor);
}

bool Fecha(const QString& texto) {
    // With no closer installed this gives false instead of calling an empty function.
    return FechadorAtual && FechadorAtual(texto);
}

void DefineFechador(Fechador fechador) {
    FechadorAtual = std::move(fechador);
}

void DefineProximaResposta(RespostaMsg resposta) {
    Fila.enqueue(resposta);
}

void DefineRespostaPadrao(RespostaMsg resposta) {
    TemPadrao = true;
    Padrao = resposta;
}

const QList<PedidoMsg>& Historico() {
    // This is the live list: later boxes and LimpaHistorico change what the caller sees through
    // it.
    return Registro;
}

void LimpaHistorico() {
    Registro.clear();
}

// The displayer, the closer and the open count are left as they are.
void Reinicia() {
    Fila.clear();
    Registro.clear();
    TemPadrao = false;
}

} // namespace Mensagem
