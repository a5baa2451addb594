#pragma once
// Partes do gateway do banco divididas entre Banco.cpp (conexao, transacoes,
// erros), Consulta.cpp (comandos preparados, consultas) e ConversaoBanco.cpp
// (valores de/para os tipos do Firebird). So esses arquivos incluem este.
#include "common/Banco.h"
#include "common/Relogio.h"
#include "common/Vigia.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <list>
#include <memory>
#include <vector>

namespace BancoInterno {

// Nomes do cliente sem prefixo so dentro do gateway.
using namespace Firebird;

// Espera geral por travas (segundos) de DefineEsperaTrava.
extern int EsperaTrava;

// Descritor unico de transacao do sistema.
std::vector<unsigned char> Descritor(bool leitura, int espera = EsperaTrava);

constexpr unsigned CharSetNone = 0;
constexpr unsigned CharSetOctets = 1;
constexpr unsigned CharSetUnicodeFss = 3;
constexpr unsigned CharSetUtf8 = 4;
constexpr unsigned MaxVarchar = 32765;

IMaster* Mestre();
IUtil* Util();

// Status que levanta FbException; devolve o status ao cliente ao sair.
class Estado : public ThrowStatusWrapper {
public:
    Estado() : ThrowStatusWrapper(Mestre()->getStatus()) {}
    ~Estado() { status->dispose(); }
    Estado(const Estado&) = delete;
    Estado& operator=(const Estado&) = delete;
};

// Referencia a uma interface contada do cliente; libera se ainda for dona.
template <typename T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : P(p) {}
    ~Ref() { Limpa(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : P(o.P) { o.P = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Limpa();
            P = o.P;
            o.P = nullptr;
        }
        return *this;
    }
    T* get() const { return P; }
    T* operator->() const { return P; }
    explicit operator bool() const { return P != nullptr; }
    // free/close/commit bem-sucedidos ja liberaram a interface.
    void Solta() { P = nullptr; }

private:
    void Limpa() {
        if (P)
            P->release();
        P = nullptr;
    }
    T* P = nullptr;
};

[[noreturn]] void LevantaBanco(const FbException& e);

// Executa f convertendo os erros do cliente Firebird em EBanco.
template <typename F> auto Protegido(F&& f) -> decltype(f()) {
    // Na thread da captura, uma chamada presa aparece para o vigia.
    const PassoVigiado passo(TipoPasso::Banco, "banco");
    try {
        return f();
    } catch (const FbException& e) {
        LevantaBanco(e);
    }
}

// Desfaz e libera uma transacao sem deixar escapar erro (limpeza).
void DesfazSemErro(ITransaction*& tra);

// Transacao propria de um comando avulso: confirmada no fim, desfeita se
// algo falhar antes.
class TransacaoAvulsa {
public:
    TransacaoAvulsa() = default;
    ~TransacaoAvulsa() { DesfazSemErro(Tra); }
    TransacaoAvulsa(const TransacaoAvulsa&) = delete;
    TransacaoAvulsa& operator=(const TransacaoAvulsa&) = delete;
    void Inicia(Estado& st, IAttachment* att, bool leitura) {
        Leitura = leitura;
        const std::vector<unsigned char> d = Descritor(leitura);
        Tra = att->startTransaction(&st, unsigned(d.size()), d.data());
    }
    void Confirma(Estado& st) {
        if (Tra) {
            Tra->commit(&st);
            Tra = nullptr;
        }
    }
    ITransaction* Tra = nullptr;
    bool Leitura = false;
};

// Levanta se a consulta nao tem conexao aberta.
void ExigeConexao(const TConexao* cn);

// ---------------------------------------------------------------------------
// Parametros nomeados (Consulta.cpp)

// Troca cada :PNome por ? (fora de literais, identificadores entre aspas e
// comentarios) e devolve os nomes na ordem em que aparecem.
QString ConverteParametros(const QString& sql, QStringList* nomes);

// ---------------------------------------------------------------------------
// Valores (ConversaoBanco.cpp)

// Mensagem de entrada montada: metadado (talvez alterado) e buffer.
struct Entrada {
    Ref<IMessageMetadata> Meta;
    QByteArray Buffer;
};

struct TipoDaCarga {
    unsigned Tipo;
    int SubTipo;
    unsigned Comprimento;
    unsigned CharSet;
    int Escala;
    bool operator==(const TipoDaCarga&) const = default;
};

// Metadado da ultima entrada de um comando guardado: vale de novo enquanto os
// valores chegam com os mesmos tipos.
struct EntradaGuardada {
    std::vector<TipoDaCarga> Tipos;
    Ref<IMessageMetadata> Meta;
};

// Converte os valores para os tipos que o comando pede e monta a mensagem.
void MontaEntrada(Estado& st, IAttachment* att, ITransaction* tra, IMessageMetadata* metaOriginal,
                  const QList<TParametro>& valores, Entrada* ent, EntradaGuardada* guardada);

struct Coluna {
    unsigned Tipo;
    int SubTipo;
    unsigned Comprimento;
    unsigned CharSet;
    int Escala;
    unsigned Offset;
    unsigned NullOffset;
};

// Valor de uma coluna da mensagem de saida (NULL vira QVariant nulo).
QVariant LeCampo(Estado& st, IAttachment* att, ITransaction* tra, const Coluna& c, const char* buf);

// ---------------------------------------------------------------------------
// Comandos (Consulta.cpp)

struct Resultado {
    QStringList Colunas;
    QList<QList<QVariant>> Linhas;
};

// Comando preparado (dialeto 1) com o que se le dele uma vez so. Pode rodar
// em transacoes diferentes: o preparo nao fica preso a transacao. Preparado
// uma vez numa conexao; depois de solto nao e preparado de novo.
struct Comando {
    Comando() = default;
    ~Comando() { Libera(); }
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;

    Ref<IStatement> Cmd;
    Ref<IMessageMetadata> MetaEnt;
    Ref<IMessageMetadata> MetaSai;
    QString Sql; // texto preparado (com ?), a chave no guardado da conexao
    unsigned Tipo = 0;
    // Precisa de transacao de escrita fora de transacao: tudo que nao e select
    // e o select que tentou gravar (WITH LOCK, procedimento que grava).
    bool Escreve = false;
    unsigned TamSai = 0;
    std::vector<Coluna> Cols;
    QStringList Nomes;
    // Depende so dos tipos dos valores: vale para qualquer consulta que use o comando.
    EntradaGuardada EntradaAnterior;
    // Conexao (Impl) e geracao dela em que foi preparado.
    const void* Dono = nullptr;
    quint64 Geracao = 0;
    // Quando foi preparado (relogio do programa, em ms): um trigger, um CHECK ou
    // uma coluna que a retaguarda cria so aparecem num comando preparado depois.
    qint64 PreparadoEm = 0;

    // Comando que muda o esquema: os comandos preparados prendem as tabelas
    // que usam ("object in use") e guardam o formato delas.
    bool MudaEsquema() const { return Tipo == isc_info_sql_stmt_ddl; }

    void Prepara(Estado& st, IAttachment* att, ITransaction* tra, const QString& sql);
    int Roda(Estado& st, IAttachment* att, ITransaction* tra, const QList<TParametro>& valores,
             Resultado* res);
    void Libera();
};

// Comando avulso sem guardar o preparo, na transacao da conexao ou numa
// propria de escrita que confirma sozinha.
int Executa(TConexao::Impl* d, const QString& sql, const QList<TParametro>& valores, Resultado* res);

} // namespace BancoInterno

// ---------------------------------------------------------------------------
// Estado de uma conexao (Banco.cpp; o guardado de comandos em Consulta.cpp)

struct TConexao::Impl {
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Firebird::IAttachment* Att = nullptr;
    Firebird::ITransaction* Tra = nullptr;
    // Sobe a cada Conecta/Desconecta: comando de outra geracao se prepara de novo.
    quint64 Geracao = 0;
    int Preparos = 0;

    // Poucos textos se repetem muito (venda, bicos, sequencia): o limite so
    // impede que textos montados com valores encham a conexao.
    static constexpr int LimiteGuardados = 64;

    // Prepara um comando nesta conexao (conta o preparo, marca o dono).
    void Prepara(BancoInterno::Estado& st, BancoInterno::Comando& c, Firebird::ITransaction* tra,
                 const QString& sql);
    bool Vale(const BancoInterno::Comando& c) const {
        if (!c.Cmd || c.Dono != this || c.Geracao != Geracao)
            return false;
        const qint64 idade = Relogio::Agora().toMSecsSinceEpoch() - c.PreparadoEm;
        return idade >= 0 && idade < TConexao::ValidadeComandoMs;
    }
    // Comando guardado para o texto (e o marca como o mais recente), ou nulo.
    std::shared_ptr<BancoInterno::Comando> Procura(const QString& sql);
    // Marca como o mais recente, se for o que esta guardado para o texto dele.
    void Usa(const std::shared_ptr<BancoInterno::Comando>& c);
    void Guarda(const std::shared_ptr<BancoInterno::Comando>& c);
    // Conta com o comando so para solta-lo antes de desconectar (fora do guardado).
    void Registra(const std::shared_ptr<BancoInterno::Comando>& c);
    // Tira do guardado (depois de erro do servidor nao e reaproveitado).
    void Esquece(const BancoInterno::Comando& c);
    int QuantosGuardados() const { return int(PorTexto.size()); }
    // Solta todos os comandos desta geracao (menos fica): ninguem usa depois
    // um comando de conexao ja fechada, e a mudanca de esquema nao acha
    // tabelas presas por comandos guardados.
    void SoltaPreparados(const BancoInterno::Comando* fica = nullptr);

private:
    using Lista = std::list<std::shared_ptr<BancoInterno::Comando>>;
    // Mais recente na frente; o ultimo sai quando passa do limite.
    Lista Guardados;
    QHash<QString, Lista::iterator> PorTexto;
    // Todos os preparados nesta geracao, inclusive os que sairam do guardado
    // e ainda estao presos a alguma consulta.
    std::vector<std::weak_ptr<BancoInterno::Comando>> Preparados;
};
