#pragma once
// Espelho das letras de status do concentrador na coluna Bombas.statusbico.
#include <QString>
#include <array>

class TConexao;

// Os quatro codigos do concentrador de uma posicao: Codigo[0] e a coluna 1.
struct TCanal {
    std::array<QString, 4> Codigo;
    // Posicao fora da tabela de canais: quatro textos vazios.
    bool Vazio() const;
};

// Linha da tabela de canais que contem o codigo (3 digitos decimais).
TCanal CanalDoBico(const QString& codigo);
QString SqlAtualizaStatus();

// Grava cada letra do texto de status nos bicos da sua posicao.
// Sem transacao ativa, abre uma so para esta chamada e confirma no fim,
// inclusive antes de levantar o erro de um update que falhou (os updates ja
// feitos ficam). Com uma transacao ativa (de outro dono) grava nela e nao
// confirma nada: quem a abriu confirma ou desfaz.
// anterior: as letras da ultima gravacao confirmada; as posicoes com a mesma
// letra nao sao regravadas (a retaguarda mexe em Bombas ao mesmo tempo).
// Vazio regrava tudo. Sem nada a mudar, nao abre transacao.
void GravaStatusBicos(TConexao& conexao, const QString& statusBicos, const QString& anterior = QString());
