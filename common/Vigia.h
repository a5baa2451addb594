#pragma once
// Vigia da thread de captura: cada chamada ao banco e a biblioteca do
// concentrador feita por ela fica marcada com o inicio. Uma thread propria
// confere as marcas: passo preso por mais que o limite vira captura parada
// (uma linha no log de erros, outra na volta) e a biblioteca presa alem do
// limite de travamento encerra o processo, para a porta ser reaberta.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

enum class TipoPasso { Banco, Biblioteca };

class TVigia {
public:
    // Passo preso por mais que isto: captura parada.
    static constexpr int LimiteParadaMsPadrao = 30000;
    // Biblioteca presa por mais que isto (s): o processo termina.
    static constexpr int LimiteBibliotecaPadrao = 300;
    // Status de saida quando a biblioteca trava: o supervisor reinicia.
    static constexpr int SaidaBibliotecaTravada = 75;

    static TVigia& Global();

    // A thread que chama passa a ser a vigiada (so uma por processo).
    void VigiaEstaThread();
    static bool NaThreadVigiada();

    void Entra(TipoPasso tipo, const char* nome);
    void Sai();

    // Liga a thread do vigia; limites em milissegundos.
    void Inicia(int limiteParadaMs, qint64 limiteBibliotecaMs);
    void Para();

    // Motivo da parada ("o banco de dados não responde há 30 s"); vazio sem passo preso.
    QString MotivoParada() const;
    // Onde a captura esta agora, para a linha do fim forcado; vazio fora de passo.
    QString OndeEsta() const;

    // Log de erros (padrao: GravaLogErro sem deixar subir falha do arquivo).
    std::function<void(const QString&)> LogErro;
    // Fim do processo quando a biblioteca trava (padrao: _exit). Testes trocam.
    std::function<void(int status)> Termina;

    ~TVigia();

private:
    using Relogio = std::chrono::steady_clock;
    void Laco();
    void Registra(const QString& texto) const;
    static QString Descricao(TipoPasso tipo, const QString& nome);
    QString MotivoSemTrava(Relogio::time_point agora) const;

    mutable std::mutex Trava;
    std::condition_variable Acorda;
    std::thread Thread;
    bool Rodando = false;
    int LimiteParadaMs = LimiteParadaMsPadrao;
    qint64 LimiteBibliotecaMs = LimiteBibliotecaPadrao * 1000LL;
    // Passo em curso da thread vigiada (profundidade: chamadas dentro de chamadas contam uma vez).
    int Profundidade = 0;
    TipoPasso Tipo = TipoPasso::Banco;
    QString Nome;
    Relogio::time_point Inicio;
    bool ParadaAvisada = false;
};

// Marca um passo da thread vigiada do comeco ao fim; fora dela nao faz nada.
class PassoVigiado {
public:
    PassoVigiado(TipoPasso tipo, const char* nome) : Ativo(TVigia::NaThreadVigiada()) {
        if (Ativo)
            TVigia::Global().Entra(tipo, nome);
    }
    ~PassoVigiado() {
        if (Ativo)
            TVigia::Global().Sai();
    }
    PassoVigiado(const PassoVigiado&) = delete;
    PassoVigiado& operator=(const PassoVigiado&) = delete;

private:
    bool Ativo;
};
