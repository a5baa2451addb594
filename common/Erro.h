#pragma once
// Erro levantado pelo sistema: sempre carrega uma mensagem em portugues.
#include <QString>
#include <exception>
#include <string>
#include <vector>

class EFrentix : public std::exception {
public:
    explicit EFrentix(QString mensagem) : Mensagem(std::move(mensagem)), Utf8(Mensagem.toStdString()) {}
    const char* what() const noexcept override { return Utf8.c_str(); }
    QString Mensagem;

private:
    std::string Utf8;
};

// Erro de conversao de texto em numero: quem chama decide se e dado ruim ou configuracao.
class EConversao : public EFrentix {
public:
    using EFrentix::EFrentix;
};

// Conexao que deveria estar aberta e nao esta (caiu ou nunca abriu).
class ESemConexao : public EFrentix {
public:
    using EFrentix::EFrentix;
};

// O fim do programa foi pedido antes de o pedido ao motor comecar: ele nao foi feito.
class EFimPedido : public EFrentix {
public:
    using EFrentix::EFrentix;
};

// Erro vindo do banco: a mensagem e o texto de status do Firebird.
class EBanco : public EFrentix {
public:
    EBanco(QString mensagem, int codigoSql = 0, long codigoGds = 0, std::vector<long> codigos = {})
        : EFrentix(std::move(mensagem)), CodigoSql(codigoSql), CodigoGds(codigoGds),
          Codigos(std::move(codigos)) {
        if (Codigos.empty() && CodigoGds != 0)
            Codigos.push_back(CodigoGds);
    }
    // Conflito com outra transacao (deadlock / update conflict / lock conflict):
    // o comando foi desfeito e pode ser repetido na mesma transacao.
    bool EhConflito() const {
        // Estourou a espera pela trava: repetir so esperaria de novo.
        for (long c : Codigos)
            if (c == 335544510L) // lock time-out
                return false;
        return CodigoGds == 335544336L || CodigoGds == 335544451L || CodigoGds == 335544345L;
    }
    // Erro que passa sozinho (conexao, servidor parado, trava, E/S): repetir
    // o mesmo trabalho mais tarde pode dar certo. Os demais (restricao,
    // excecao de trigger, conversao) se repetem do mesmo jeito.
    bool EhTransitorio() const;
    // Conexao perdida: so volta reconectando.
    bool EhPerdaDeConexao() const;
    int CodigoSql;
    long CodigoGds;
    std::vector<long> Codigos; // todos os codigos gds do vetor de status
};

// Transitorio em qualquer camada: erro do banco que passa sozinho ou conexao fechada.
bool ErroTransitorio(const std::exception& e);
// A conexao com o banco se foi (nunca abriu, caiu, o servidor a derrubou):
// quem usa a conexao solta e reconecta, em vez de repetir nela.
bool ConexaoPerdida(const std::exception& e);

[[noreturn]] inline void Levanta(const QString& mensagem) {
    throw EFrentix(mensagem);
}

// Texto de qualquer excecao, para os pontos que mostram ou registram o erro.
inline QString TextoDoErro(const std::exception& e) {
    if (auto f = dynamic_cast<const EFrentix*>(&e))
        return f->Mensagem;
    return QString::fromUtf8(e.what());
}
