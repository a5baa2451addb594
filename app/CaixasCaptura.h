#pragma once
// As caixas que a captura pede, do lado de quem mostra: uma por vez, a
// pergunta do banco com a resposta pelo canal, a caixa que esperou a pergunta
// fechar e a caixa do fim da partida. A captura nunca espera por elas.
#include "operacoes/Canal.h"

#include <QObject>
#include <QString>

class TCaixasDaCaptura {
public:
    // Assina os eventos do canal na thread do contexto, enquanto ele existir.
    // soMostra: a captura e de um servico; "Não" na pergunta do banco so fecha a
    // caixa (quem mostra nao para a captura de um posto sem operador).
    TCaixasDaCaptura(TCanalPedidos& canal, QObject* contexto, bool soMostra = false);
    void RecebeEvento(const TEvento& e);
    static QString TextoPerguntaBanco() {
        return QStringLiteral("Impossível conectar ao banco de dados. \nDeseja tentar novamente?");
    }

private:
    TCanalPedidos& Canal;
    QObject* Contexto;
    bool SoMostra = false;
    bool PerguntouBanco = false;
    bool PerguntandoBanco = false;
    // Caixa da captura que nao coube com a pergunta do banco aberta.
    QString CaixaAdiada;
    bool CaixaAdiadaErro = false;
};
