#pragma once
// Continuidade do encerrante por bico: o encerrante inicial de uma venda
// (final menos litros) deve ser o final da venda gravada antes no mesmo bico.
// A diferenca e combustivel que saiu sem venda (bomba em modo autonomo,
// registro perdido no concentrador ou no caminho). Nunca segura nem muda a
// venda: so gera as linhas de aviso.
//
// "Venda anterior": a ultima que este processo gravou no bico (ordem de
// entrega do concentrador, que e a ordem da bomba). O primeiro uso de um bico
// depois da partida busca no banco a linha mais recente por Data, Hora e,
// no mesmo segundo, o maior encerrante; nem Id nem Sequencia entram, porque o
// numero volta a 0 depois de 9999 e a sequencia muda com ele.
#include "common/Banco.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

struct TLacunaEncerrante {
    QString CodBico;
    double Anterior = 0; // encerrante final da venda anterior
    double Atual = 0;    // encerrante inicial desta venda (ou a leitura)
    double Litros = 0;   // Atual - Anterior, arredondado a 3 casas
    bool Voltou() const { return Litros < 0; }
};

class TContinuidade {
public:
    explicit TContinuidade(TConexao& conexao) : Cn(conexao) {}

    static constexpr double ToleranciaPadrao = 0.01;
    // Chave da secao POSTO do KalvaneECF.INI (litros, virgula ou ponto).
    static QString ChaveTolerancia() { return QStringLiteral("TOLERANCIA_ENCERRANTE"); }
    // Lida uma vez do KalvaneECF.INI da pasta do executavel.
    double Tolerancia();
    void DefineTolerancia(double litros) {
        Tol = litros;
        TolLida = true;
    }

    // Encerrante final da venda gravada antes no bico; vazio se nao ha.
    // Levanta o erro do banco.
    std::optional<double> UltimoEncerrante(const QString& codBico);
    // Venda gravada: o final dela passa a ser o anterior do bico.
    void Gravada(const QString& codBico, double encerranteFinal);
    // Esquece o que sabe (a proxima consulta vai ao banco).
    void Esquece() { Ultimos.clear(); }

    // Diferenca acima da tolerancia entre o anterior e o atual; vazio se nao ha.
    static std::optional<TLacunaEncerrante> Compara(const QString& codBico, double anterior, double atual,
                                                    double tolerancia);

    // Textos das linhas (log de erros e tela).
    static QString TextoVenda(const TLacunaEncerrante& l, const QString& detalhe);
    static QString TextoLeitura(const TLacunaEncerrante& l);
    // Resumo curto para a linha de status do dialogo.
    static QString TextoRodape(const QList<TLacunaEncerrante>& lacunas);

    // Leitura dos encerrantes pelo operador: compara cada (bico, leitura) com
    // o ultimo abastecimento gravado do bico; leitura zero nao e comparada.
    // Escreve as linhas no log de erros e devolve as diferencas.
    QList<TLacunaEncerrante> ConfereLeituras(const QList<QPair<QString, double>>& leituras);

private:
    TConexao& Cn;
    QHash<QString, double> Ultimos;
    double Tol = ToleranciaPadrao;
    bool TolLida = false;
};
