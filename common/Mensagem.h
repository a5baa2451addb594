#pragma once
// Caixas de mensagem passam todas por aqui. A camada de janelas instala o
// exibidor real (QMessageBox); os testes deixam respostas prontas e leem o
// texto, o titulo e o icone de cada caixa.
#include <QList>
#include <QString>
#include <functional>

enum class IconeMsg { Informacao, Erro, Confirmacao, Aviso };
enum class BotoesMsg { Ok, SimNao };
// Fechada: a caixa fechou sozinha, sem resposta (o que ela esperava chegou).
enum class RespostaMsg { Ok, Sim, Nao, Fechada };

struct PedidoMsg {
    QString Texto;
    QString Titulo;
    IconeMsg Icone = IconeMsg::Informacao;
    BotoesMsg Botoes = BotoesMsg::Ok;
    bool RelatorioGeral = false; // veio do relatorio geral de erros
};

namespace Mensagem {
using Exibidor = std::function<RespostaMsg(const PedidoMsg&)>;

RespostaMsg Mostra(const QString& texto, IconeMsg icone, BotoesMsg botoes, const QString& titulo = QString());
// Atalhos: caixa de informacao com OK, erro com OK, pergunta Sim/Nao.
void Informa(const QString& texto, const QString& titulo = QString());
void Erro(const QString& texto, const QString& titulo = QString());
bool Pergunta(const QString& texto, IconeMsg icone = IconeMsg::Confirmacao,
              const QString& titulo = QString());

// Relatorio geral de erros da aplicacao: mostra o texto do erro numa caixa.
void RelatorioErro(const QString& texto);

// Caixa de erro que so abre se nenhuma outra estiver aberta: quem chama ja
// registrou o erro no log, e caixas nao se empilham. false: nao abriu.
bool MostraSeLivre(const QString& texto, IconeMsg icone);
bool CaixaAberta();

void DefineExibidor(Exibidor exibidor);

// Fecha a caixa aberta com este texto sem resposta de ninguem: quem a mostrou
// recebe RespostaMsg::Fechada. false: nenhuma caixa com o texto estava aberta.
bool Fecha(const QString& texto);
using Fechador = std::function<bool(const QString& texto)>;
void DefineFechador(Fechador fechador);

// --- costura de teste ---
// Com respostas na fila, a proxima caixa nao aparece: consome a resposta.
void DefineProximaResposta(RespostaMsg resposta);
// Sem fila e sem exibidor, responde isto (padrao: Ok / Nao).
void DefineRespostaPadrao(RespostaMsg resposta);
const QList<PedidoMsg>& Historico();
void LimpaHistorico();
void Reinicia(); // limpa fila, historico e resposta padrao
} // namespace Mensagem
