#pragma once
// Gateway do banco sobre a interface nativa do cliente Firebird 3.
// Uma conexao, uma transacao por vez (read committed, record versions,
// espera em travas); comandos fora de transacao confirmam sozinhos e selects
// fora de transacao rodam numa somente leitura, que nao grava pagina.
#include "common/Erro.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class TConsulta;

class TConexao {
public:
    explicit TConexao(const QString& nome = QStringLiteral("IBConnection"));
    ~TConexao();
    TConexao(const TConexao&) = delete;
    TConexao& operator=(const TConexao&) = delete;

    QString Nome;
    // Lista NOME=VALOR na ordem de projeto (DriverName, Database, RoleName,
    // User_Name, Password, ..., Trim Char).
    QStringList Params;
    QString Param(const QString& nome) const;
    void DefineParam(const QString& nome, const QString& valor);

    // Conecta com Database/User_Name/Password/SQLDialect; levanta EBanco.
    void Conecta();
    void Desconecta();
    bool Conectado() const;

    bool EmTransacao() const;
    // Levanta se ja houver uma; esperaTrava < 0: a espera geral.
    void IniciaTransacaoBruta(int esperaTrava = -1);
    void ConfirmaBruta();
    void DesfazBruta();

    // Executa um comando avulso (sem parametros) na transacao ativa ou numa propria.
    void ExecutaDireto(const QString& sql);

    // Preparos feitos nesta conexao desde que foi criada (consultas e
    // comandos avulsos) e comandos preparados guardados nela agora.
    int Preparos() const;
    int ComandosGuardados() const;
    // Um comando preparado serve por este tempo (relogio do programa) e entao
    // e preparado de novo: o que a retaguarda muda no esquema (trigger, CHECK,
    // coluna) chega a captura em no maximo um minuto, sem reconectar.
    static constexpr qint64 ValidadeComandoMs = 60000;

    struct Impl;
    Impl* Interno() const { return D.get(); }

private:
    std::unique_ptr<Impl> D;
};

// Fim do processo: fecha o que o cliente do Firebird ainda tem aberto (no
// motor embarcado, os arquivos do banco) dentro do prazo.
void EncerraClienteBanco(unsigned prazoMs = 2500);

// Valor de um campo de uma linha lida. NULL e distinto de texto vazio.
class TCampo {
public:
    TCampo() = default;
    TCampo(QString nome, QVariant valor) : Nome(std::move(nome)), Valor(std::move(valor)) {}
    QString Nome;
    QVariant Valor; // QVariant nulo (isNull) = NULL
    bool IsNull() const { return !Valor.isValid() || Valor.isNull(); }
    QString AsString() const; // NULL vira ""; numeros com separador regional
    int AsInteger() const;    // NULL vira 0; texto nao numerico levanta EConversao
    double AsFloat() const;   // NULL vira 0
    QDateTime AsDateTime() const;
    QDate AsDate() const;
};

// Parametro nomeado (:PNome) de um comando.
class TParametro {
public:
    QString Nome;
    QVariant Valor; // QVariant() = NULL
    void DefineNulo() { Valor = QVariant(); }
    TParametro& operator=(const QVariant& v) {
        Valor = v;
        return *this;
    }
    QString AsString() const;
};

// Consulta/comando com parametros nomeados. Abre() le todas as linhas para a
// memoria (conjunto de dados do lado do cliente). Os comandos preparados ficam
// guardados na conexao pelo texto: outra consulta com o mesmo texto na mesma
// conexao nao prepara de novo. Reconectar prepara tudo de novo.
class TConsulta {
public:
    explicit TConsulta(TConexao* conexao = nullptr);
    ~TConsulta();
    TConsulta(const TConsulta&) = delete;
    TConsulta& operator=(const TConsulta&) = delete;

    void DefineConexao(TConexao* conexao);
    TConexao* Conexao() const { return Cn; }

    // Troca o texto (fecha a consulta e refaz a lista de parametros).
    void DefineSQL(const QString& sql);
    const QString& SQL() const { return Texto; }

    TParametro& ParamByName(const QString& nome); // levanta se nao existir
    QList<TParametro>& Parametros() { return Params; }

    void Abre(); // SELECT; levanta EBanco
    // Abre de novo; se falhar, fica com as linhas que tinha e levanta o erro.
    void Reabre();
    int ExecSQL(); // INSERT/UPDATE/DELETE; devolve linhas afetadas
    void Fecha();
    bool Ativa() const { return Aberta; }

    bool Vazia() const { return Linhas.isEmpty(); }
    bool Eof() const { return Atual >= Linhas.size(); }
    void Primeiro() { Atual = 0; }
    void Proximo() {
        if (Atual < Linhas.size())
            ++Atual;
    }
    int QuantidadeLinhas() const { return Linhas.size(); }
    int LinhaAtual() const { return Atual; }

    bool TemCampo(const QString& nome) const;
    TCampo FieldByName(const QString& nome) const; // sem diferenca de caixa; levanta se nao existir
    QStringList NomesDosCampos() const { return Colunas; }

private:
    struct Preparado;
    TConexao* Cn = nullptr;
    std::unique_ptr<Preparado> Prep;
    QString Texto;
    QList<TParametro> Params;
    QStringList Colunas;
    QList<QList<QVariant>> Linhas;
    int Atual = 0;
    bool Aberta = false;
};

// Segundos que uma transacao espera por uma trava antes de desistir com
// "lock time-out" (0: espera para sempre).
void DefineEsperaTrava(int segundos);
int EsperaTravaAtual();

// Rotinas de transacao do sistema (descritor: id 1, read committed).
// esperaTrava < 0: a espera geral de DefineEsperaTrava.
void IniciaTransacao(TConexao& conexao, int esperaTrava = -1);
void ConfirmaTransacao(TConexao& conexao);
void DesfazTransacao(TConexao& conexao);

// Desfaz a transacao ao sair do escopo, a menos que tenha sido confirmada.
class TGuardaTransacao {
public:
    explicit TGuardaTransacao(TConexao& conexao) : Cn(conexao) { IniciaTransacao(Cn); }
    ~TGuardaTransacao() {
        if (!Feito) {
            try {
                DesfazTransacao(Cn);
            } catch (...) {
            }
        }
    }
    void Confirma() {
        ConfirmaTransacao(Cn);
        Feito = true;
    }
    void Desfaz() {
        DesfazTransacao(Cn);
        Feito = true;
    }

private:
    TConexao& Cn;
    bool Feito = false;
};
