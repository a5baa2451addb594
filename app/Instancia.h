#pragma once
// Uma captura por posto. A trava e um flock num arquivo da pasta do programa:
// o kernel a solta quando o processo morre, entao a de um programa que caiu
// nunca segura a partida seguinte. A copia que captura atende num canal local
// com nome tirado da pasta; a segunda partida pede a janela por ele e sai.
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

class TInstancia : public QObject {
public:
    enum class Resultado { Unica, OutraMostrou, OutraInalcancavel };

    explicit TInstancia(QObject* pai = nullptr);
    ~TInstancia() override;

    // Toma a trava e abre o canal; com outra copia rodando, pede a janela dela.
    Resultado Toma();
    // Para a partida: true quando esta copia captura. Sem resposta da outra,
    // avisa o operador (menos num reinicio do lancador, em que ninguem olha).
    bool Garante();

    static QString CaminhoTrava();
    static QString NomeCanal();

    // Outra partida pediu a janela: mostra e diz se ficou a vista. A outra so
    // sai com 0 quando ficou.
    std::function<bool()> MostraJanela;

private:
    bool TentaTravar();
    void Atende();
    int Trava = -1;
    QLocalServer* Servidor = nullptr;
};
