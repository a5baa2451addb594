#pragma once
// Operacoes do operador sem widgets: a grade entra como valores, o resultado
// sai como valores (linhas, caixas na ordem em que a janela as mostra). Quem
// pede so mostra; segurar a captura, transacao, savepoints e o fim pedido
// ficam no passe, um lugar so.
#include "common/Banco.h"
#include "operacoes/Valores.h"
#include "driver/ClassConcentrador.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// O que o lado do motor oferece a uma operacao.
class TAmbienteOperacao {
public:
    virtual ~TAmbienteOperacao() = default;
    virtual TConexao& Conexao() = 0;
    // Cada chamada vai ao concentrador entre dois ticks; sem ele, "Concentrador não iniciado."
    virtual TConcentrador& Driver() = 0;
    virtual bool FimPedido() const = 0;
    // Um abastecimento gravado no meio de um passe confirmaria ou cortaria a
    // transacao dele: a leitura espera o passe.
    virtual void SeguraCaptura() = 0;
    virtual void LiberaCaptura() = 0;
};

// Segura a captura (se pedido) e abre a transacao; em qualquer saida solta a
// captura e nao deixa transacao aberta. Segue() diz se a proxima linha vai.
class TPasse {
public:
    enum class Transacao { Nenhuma, Aberta };
    TPasse(TAmbienteOperacao& ambiente, Transacao t);
    ~TPasse();
    TPasse(const TPasse&) = delete;
    TPasse& operator=(const TPasse&) = delete;

    bool Segue();
    void Interrompe() { Cortado = true; }
    bool Interrompido() const { return Cortado; }
    // Savepoint da linha; VoltaDaLinha falso quando a conexao nao responde mais.
    void IniciaLinha();
    bool VoltaDaLinha();
    void Confirma();
    void Desfaz();

private:
    TAmbienteOperacao& Ambiente;
    bool Segurou = false;
    bool Aberta = false;
    bool Cortado = false;
};

// ------------------------------------------------------------------ precos
QList<TBicoPreco> CarregaPrecos(TAmbienteOperacao& a);

// Cada linha termina com o banco igual a bomba: gravada e enviada, ou de volta.
TResultadoPasse AlteraPrecos(TAmbienteOperacao& a, const QList<TLinhaPreco>& linhas);

// ------------------------------------------------------------------ bloqueio
QList<TBicoBloqueio> CarregaBicosBloqueio(TAmbienteOperacao& a);
// As posicoes ("status" do concentrador, uma letra por posicao) bloqueadas.
QByteArray LeStatusDasPosicoes(TAmbienteOperacao& a);

// Um comando por bico; o primeiro que falha vira a caixa de erro e os seguintes nao vao.
TResultadoPasse AplicaBloqueios(TAmbienteOperacao& a, const QList<TComandoBloqueio>& comandos);

// ------------------------------------------------------------------ encerrantes
QList<TBicoEncerrante> CarregaEncerrantes(TAmbienteOperacao& a);

// Le o encerrante de cada codigo, na ordem; aCada recebe o indice e o registro
// lido e diz se segue (o dialogo pode ter fechado). Devolve o codigo cuja
// leitura falhou, ou vazio.
QString LeEncerrantes(TAmbienteOperacao& a, const QStringList& codigos,
                      const std::function<bool(int, const TotalizerRecord&)>& aCada);

// Tudo ou nada, no primeiro turno aberto; progresso recebe cada bico gravado.
TResultadoEncerrantes GravaEncerrantes(TAmbienteOperacao& a, const QList<TLinhaEncerrante>& linhas,
                                       const std::function<void(const QString&)>& progresso);

// ------------------------------------------------------------------ relogio
// Acerta o relogio do concentrador pelo do computador (a biblioteca le o
// relogio sozinha). Roda no motor, sem o banco da janela: um servidor parado
// nao segura o acerto. Erro do driver sobe.
TResultadoPasse SincronizaRelogio(TConcentrador* driver);
