#pragma once
// Espelho das letras de status do concentrador na coluna Bombas.statusbico.
#include <QChar>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <vector>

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

// Espelho por posicao: cada posicao guarda a letra que o banco confirmou e,
// quando a gravacao dela falha, so ela volta na passada seguinte. Uma linha
// presa pela retaguarda custa uma espera de trava (1 s) por passada: so o
// conflito que chega antes do fim da espera tenta de novo. As posicoes
// seguintes sao gravadas do mesmo jeito.
class TEspelhoStatus {
public:
    // Sem transacao ativa, abre uma so para a passada e confirma no fim. Com
    // uma transacao de outro dono grava nela e nada conta como confirmado:
    // quem a abriu pode desfazer. Caracter que nao e letra de status nao grava
    // nada. Levanta so o que nao e de uma posicao: conexao perdida, transacao
    // que nao abre ou nao confirma.
    void Grava(TConexao& conexao, const QString& letras);
    // A proxima passada regrava todas as letras (conexao refeita).
    void Esquece();

    // Letra confirmada de cada posicao (1 em diante); nulo: nao se sabe.
    QChar Confirmada(int posicao) const;
    // Posicoes cuja gravacao falhou na ultima passada, em ordem.
    QList<int> Falhas() const;
    // Um episodio de falha foi avisado e ainda nao terminou.
    bool EmFalha() const { return Avisado; }
    // Esperas de trava que chegaram ao fim sem gravar, desde a criacao.
    int EsperasEsgotadas() const { return Esgotadas; }

    // Trava ou conflito passam sozinhos: so viram aviso depois de tantas
    // passadas seguidas falhando na mesma posicao. Os demais erros, na primeira.
    int PassadasAteAvisar = 3;
    // Caixa do episodio: uma so, ate todas as posicoes voltarem a gravar.
    std::function<void(const QString& texto)> Avisa;

private:
    struct Posicao {
        QChar Confirmada;
        int FalhasSeguidas = 0;
        bool Avisada = false; // a linha do log de erros ja saiu
    };
    std::vector<Posicao> Posicoes;
    bool Avisado = false;
    int Esgotadas = 0;
};

// Grava cada letra do texto de status nos bicos da sua posicao, todas as
// posicoes, como uma passada de um espelho novo. Se alguma falhou, grava a
// linha do log de erros de cada uma e levanta o erro da primeira depois de
// gravar as demais.
void GravaStatusBicos(TConexao& conexao, const QString& statusBicos);
