#pragma once
// Pedidos ao motor em valores simples: um tipo e os argumentos, a resposta
// ou o texto do erro, e os eventos do meio (progresso). Nada vai por
// referencia: o mesmo pedido pode cruzar threads hoje e um soquete depois.
#include "operacoes/Valores.h"

#include <QString>
#include <QVariantMap>
#include <functional>

// Resultado da partida (passos 1 a 11).
// Interrompida: um sinal de fim chegou durante a partida (fim normal).
// EmAndamento: a partida segue na thread da captura, o resultado vem depois.
enum class ResultadoPartida { Ok, NaoConfigurado, Falhou, Interrompida, EmAndamento };

class TAmbienteOperacao;

struct TPedido {
    QString Tipo;
    QVariantMap Argumentos;
};

struct TResposta {
    QVariantMap Valor;
    QString Erro; // vazio: deu certo
};

struct TEvento {
    QString Tipo;
    QVariantMap Dados;
};

namespace Pedidos {
// Os tipos de pedido das operacoes do operador.
inline const QString CarregaPrecos = QStringLiteral("precos.carrega");
inline const QString AlteraPrecos = QStringLiteral("precos.altera");
inline const QString CarregaBicosBloqueio = QStringLiteral("bloqueio.carrega");
inline const QString LeStatus = QStringLiteral("bloqueio.status");
inline const QString AplicaBloqueios = QStringLiteral("bloqueio.aplica");
inline const QString CarregaEncerrantes = QStringLiteral("encerrantes.carrega");
inline const QString LeEncerrantes = QStringLiteral("encerrantes.le");
inline const QString GravaEncerrantes = QStringLiteral("encerrantes.grava");
// Direto na captura, sem o banco da janela: um servidor parado nao os segura.
inline const QString SincronizaRelogio = QStringLiteral("relogio.sincroniza");
// As leituras do operador contra a ultima venda gravada de cada bico (o que a captura sabe).
inline const QString ConfereLeituras = QStringLiteral("encerrantes.confere");
inline const QString Situacao = QStringLiteral("situacao");
inline const QString Saude = QStringLiteral("saude");
// Respostas de quem mostra: "Não" na pergunta do banco, as diferencas do log
// vistas, uma caixa que ninguem viu (o texto vai ao log de erros).
inline const QString DesisteDoBanco = QStringLiteral("partida.desiste");
inline const QString LacunasVistas = QStringLiteral("lacunas.vistas");
inline const QString CaixaNaoVista = QStringLiteral("caixa.nao-vista"); // texto

// Eventos do meio de um pedido.
inline const QString EncerranteLido = QStringLiteral("encerrante.lido");
inline const QString EncerranteGravado = QStringLiteral("encerrante.gravado");

// Eventos da captura para a janela, sem pedido (TCanalPedidos::Assina).
inline const QString EventoStatus = QStringLiteral("status");              // painel, texto
inline const QString EventoSituacao = QStringLiteral("situacao");          // situacao, codigo, dica
inline const QString EventoCabecalho = QStringLiteral("log.cabecalho");    // linhas
inline const QString EventoLogCarregado = QStringLiteral("log.carregado"); // linhas
inline const QString EventoLinha = QStringLiteral("log.linha");            // texto
inline const QString EventoAviso = QStringLiteral("log.aviso");            // texto
inline const QString EventoMostraJanela = QStringLiteral("janela.mostra");
// Fim da partida; com caixa (texto, icone, titulo), quem mostra a mostra antes.
inline const QString EventoPartida = QStringLiteral("partida"); // resultado, caixa
// Caixas da captura: a janela mostra quando puder, e a captura nao espera.
inline const QString EventoCaixa = QStringLiteral("caixa");                    // texto, icone
inline const QString EventoRelatorio = QStringLiteral("relatorio");            // texto
inline const QString EventoCaixaResolvida = QStringLiteral("caixa.resolvida"); // texto
inline const QString EventoBancoAguardado = QStringLiteral("banco.aguardado"); // tentativas
inline const QString EventoBancoConectado = QStringLiteral("banco.conectado");
QString ParaTexto(ResultadoPartida r);
ResultadoPartida ResultadoDoTexto(const QString& texto);

QStringList Tipos();

// As cargas das grades tem prazo: sem resposta do banco em 30 s, a volta vem
// com o aviso (erro) e "prazo" verdadeiro, e a resposta tardia e descartada.
inline constexpr int PrazoDoBancoMs = 30000;
bool TemPrazoDoBanco(const QString& tipo);
inline QString TextoBancoNaoResponde() {
    return QStringLiteral("O banco de dados não responde. A janela será fechada sem gravar nada.");
}

// Executa o pedido com o ambiente do motor. Tipo desconhecido ou argumento
// que falta sobem como erro; o erro de uma operacao tambem.
QVariantMap Executa(TAmbienteOperacao& a, const TPedido& p, const std::function<void(const TEvento&)>& evento,
                    const std::function<bool()>& segue = nullptr);

// Conversoes de e para valores simples (a janela monta e le).
QVariantMap ParaValor(const TResultadoPasse& r);
TResultadoPasse ResultadoPasse(const QVariantMap& v);
QVariantMap ParaValor(const TResultadoEncerrantes& r);
TResultadoEncerrantes ResultadoEncerrantes(const QVariantMap& v);
QVariantList ParaValor(const QList<TLinhaPreco>& l);
QVariantList ParaValor(const QList<TComandoBloqueio>& l);
QVariantList ParaValor(const QList<TLinhaEncerrante>& l);
QList<TBicoPreco> BicosPreco(const QVariantMap& v);
QList<TBicoBloqueio> BicosBloqueio(const QVariantMap& v);
QList<TBicoEncerrante> BicosEncerrante(const QVariantMap& v);
} // namespace Pedidos
