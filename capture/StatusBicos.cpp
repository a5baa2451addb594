#include "capture/StatusBicos.h"
#include "capture/Log.h"
#include "common/Banco.h"
#include "common/Erro.h"
#include "common/Rotinas.h"

#include <QElapsedTimer>

#include <algorithm>

bool TCanal::Vazio() const {
    for (const QString& c : Codigo)
        if (!c.isEmpty())
            return false;
    return true;
}

TCanal CanalDoBico(const QString& codigo) {
    // A tabela e refeita a cada chamada: 32 linhas por 4 colunas, colunas a 64
    // de distancia (os dois bits altos do byte do codigo).
    QString entrada[32][4];
    int achou = 0;
    int contador = -28;
    for (int i = 0; i < 4; ++i) {
        contador += 32;
        for (int j = 0; j < 32; ++j) {
            entrada[j][i] = CompletaZeros(QString::number(contador), 3);
            if (entrada[j][i] == codigo)
                achou = j + 1;
            ++contador;
        }
    }
    TCanal canal;
    if (achou >= 1 && achou <= 32)
        for (int i = 0; i < 4; ++i)
            canal.Codigo[static_cast<std::size_t>(i)] = entrada[achou - 1][i];
    return canal;
}

QString SqlAtualizaStatus() {
    return QStringLiteral(
        "UPDATE BOMBAS SET                                  BOMBAS.statusbico = :PStatusBico"
        "                  Where BOMBAS.codconcentrador = :PCodConcentrador ");
}

namespace {
const QString LetrasValidas = QStringLiteral("ABCEFLP");

// Confirma a transacao propria; se a confirmacao falhar, desfaz para nao
// deixar a conexao presa numa transacao aberta.
void ConfirmaPropria(TConexao& conexao) {
    try {
        ConfirmaTransacao(conexao);
    } catch (...) {
        try {
            DesfazTransacao(conexao);
        } catch (...) {
        }
        throw;
    }
}

bool PassaSozinho(const std::exception& e) {
    const auto* b = dynamic_cast<const EBanco*>(&e);
    return b && b->EhTransitorio();
}

QString NumeroDaPosicao(int posicao) {
    return CompletaZeros(QString::number(posicao), 2);
}
} // namespace

void TEspelhoStatus::Esquece() {
    for (Posicao& p : Posicoes)
        p.Confirmada = QChar();
}

QChar TEspelhoStatus::Confirmada(int posicao) const {
    if (posicao < 1 || posicao > static_cast<int>(Posicoes.size()))
        return QChar();
    return Posicoes[static_cast<std::size_t>(posicao - 1)].Confirmada;
}

QList<int> TEspelhoStatus::Falhas() const {
    QList<int> r;
    for (std::size_t i = 0; i < Posicoes.size(); ++i)
        if (Posicoes[i].FalhasSeguidas > 0)
            r << static_cast<int>(i + 1);
    return r;
}

void TEspelhoStatus::Grava(TConexao& conexao, const QString& letras) {
    if (Posicoes.size() < static_cast<std::size_t>(letras.size()))
        Posicoes.resize(static_cast<std::size_t>(letras.size()));
    struct Tentativa {
        int P;
        QChar Letra;
        TCanal Canal;
        QString Erro; // vazio: todas as linhas gravadas
        bool PassaSozinho = true;
    };
    std::vector<Tentativa> tentativas;
    for (int p = 1; p <= letras.size(); ++p) {
        const QChar letra = letras.at(p - 1);
        if (!LetrasValidas.contains(letra) || Posicoes[static_cast<std::size_t>(p - 1)].Confirmada == letra)
            continue;
        TCanal canal = CanalDoBico(CompletaZeros(QString::number(p + 3), 3));
        if (!canal.Vazio())
            tentativas.push_back({p, letra, std::move(canal), QString(), true});
    }
    if (tentativas.empty())
        return;
    const bool propria = !conexao.EmTransacao();
    // Nada desta passada conta como confirmado quando ela nao termina.
    auto esqueceTentadas = [&] {
        for (const Tentativa& t : tentativas)
            Posicoes[static_cast<std::size_t>(t.P - 1)].Confirmada = QChar();
    };
    TConsulta atualiza(&conexao);
    atualiza.DefineSQL(SqlAtualizaStatus());
    // A letra volta na passada seguinte: o espelho nao segura a captura
    // esperando uma trava da retaguarda mais que um segundo.
    const int espera =
        propria ? (EsperaTravaAtual() > 0 ? std::min(EsperaTravaAtual(), 1) : 1) : EsperaTravaAtual();
    if (propria)
        IniciaTransacao(conexao, espera);
    // O Firebird da o mesmo "update conflicts" para a espera esgotada e para a
    // retaguarda que confirmou enquanto esperavamos; so o tempo separa os dois.
    // Antes do fim da espera, tentar de novo le a versao confirmada e grava;
    // esgotada, a linha segue presa e fica para o proximo tick.
    auto executa = [&] {
        QElapsedTimer decorrido;
        decorrido.start();
        for (;;) {
            try {
                atualiza.ExecSQL();
                return;
            } catch (const EBanco& e) {
                const bool esgotou = espera > 0 && decorrido.elapsed() >= espera * 1000 - 200;
                if (e.EhConflito() && esgotou)
                    ++Esgotadas;
                if (!e.EhConflito() || esgotou)
                    throw;
            }
        }
    };
    try {
        for (Tentativa& t : tentativas) {
            for (const QString& bico : t.Canal.Codigo) {
                atualiza.ParamByName(QStringLiteral("PStatusBico")) = QString(t.Letra);
                atualiza.ParamByName(QStringLiteral("PCodConcentrador")) = bico;
                try {
                    executa();
                } catch (const std::exception& e) {
                    // Sem conexao nenhuma posicao grava: o motor cuida da queda.
                    if (ConexaoPerdida(e))
                        throw;
                    // So o update que falhou e desfeito: as outras linhas seguem.
                    if (t.Erro.isEmpty()) {
                        t.Erro = TextoDoErro(e);
                        t.PassaSozinho = PassaSozinho(e);
                    }
                }
            }
        }
        if (propria)
            ConfirmaPropria(conexao);
    } catch (...) {
        esqueceTentadas();
        if (propria && conexao.EmTransacao()) {
            try {
                DesfazTransacao(conexao);
            } catch (...) {
            }
        }
        throw;
    }
    for (const Tentativa& t : tentativas) {
        Posicao& pos = Posicoes[static_cast<std::size_t>(t.P - 1)];
        if (t.Erro.isEmpty()) {
            // A transacao de outro dono ainda pode ser desfeita.
            pos.Confirmada = propria ? t.Letra : QChar();
            pos.FalhasSeguidas = 0;
            if (pos.Avisada) {
                pos.Avisada = false;
                GravaLogErroSemFalha(QStringLiteral("Status do bico ") + NumeroDaPosicao(t.P) +
                                     QStringLiteral(" gravado de novo."));
            }
            continue;
        }
        pos.Confirmada = QChar();
        ++pos.FalhasSeguidas;
        if (pos.Avisada || (t.PassaSozinho && pos.FalhasSeguidas < PassadasAteAvisar))
            continue;
        pos.Avisada = true;
        GravaLogErroSemFalha(QStringLiteral("Erro ao tentar gravar status do bico ") + NumeroDaPosicao(t.P));
        if (!Avisado) {
            Avisado = true;
            if (Avisa)
                Avisa(QStringLiteral("Erro ao tentar gravar o status do bico") + t.Erro);
        }
    }
    // O episodio termina quando nenhuma posicao avisada segue falhando.
    Avisado =
        Avisado && std::any_of(Posicoes.begin(), Posicoes.end(), [](const Posicao& p) { return p.Avisada; });
}

void GravaStatusBicos(TConexao& conexao, const QString& statusBicos) {
    TEspelhoStatus espelho;
    espelho.PassadasAteAvisar = 1;
    QString primeiro;
    espelho.Avisa = [&primeiro](const QString& texto) { primeiro = texto; };
    espelho.Grava(conexao, statusBicos);
    if (!primeiro.isEmpty())
        throw EFrentix(primeiro);
}
