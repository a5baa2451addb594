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
// A retaguarda pode estar mexendo na mesma linha de Bombas (preco, status):
// esperamos a transacao dela e, se ela confirmou, o Firebird desfaz o nosso
// update com "update conflicts"; repetir le a versao confirmada e grava.
void ExecutaRepetindoConflito(TConsulta& comando) {
    for (int tentativa = 1;; ++tentativa) {
        QElapsedTimer decorrido;
        decorrido.start();
        try {
            comando.ExecSQL();
            return;
        } catch (const EBanco& e) {
            // Quem esperou a trava ate o limite nao espera de novo: o tick segue.
            // A transacao propria do espelho espera 1 s por tentativa: so a
            // espera geral conta como esgotada, e a trava vencida repete.
            const bool esgotou =
                EsperaTravaAtual() > 0 && decorrido.elapsed() >= EsperaTravaAtual() * 1000 - 500;
            if (!e.EhConflito() || esgotou || tentativa >= 5)
                throw;
        }
    }
}
} // namespace

void GravaStatusBicos(TConexao& conexao, const QString& statusBicos, const QString& anterior) {
    bool muda = false;
    for (int p = 1; p <= statusBicos.size() && !muda; ++p)
        muda = p > anterior.size() || anterior.at(p - 1) != statusBicos.at(p - 1);
    if (!muda)
        return;
    TConsulta atualiza(&conexao);
    atualiza.DefineSQL(SqlAtualizaStatus());
    const bool propria = !conexao.EmTransacao();
    // A letra volta no tick seguinte: o espelho nao segura a janela e a
    // captura esperando uma trava da retaguarda mais que um segundo.
    if (propria)
        IniciaTransacao(conexao, EsperaTravaAtual() > 0 ? std::min(EsperaTravaAtual(), 1) : 1);
    try {
        for (int p = 1; p <= statusBicos.size(); ++p) {
            const QChar letra = statusBicos.at(p - 1);
            if (!LetrasValidas.contains(letra))
                continue;
            if (p <= anterior.size() && anterior.at(p - 1) == letra)
                continue;
            const QString codigo = CompletaZeros(QString::number(p + 3), 3);
            const TCanal canal = CanalDoBico(codigo);
            if (canal.Vazio())
                continue;
            for (const QString& bico : canal.Codigo) {
                atualiza.ParamByName(QStringLiteral("PStatusBico")) = QString(letra);
                atualiza.ParamByName(QStringLiteral("PCodConcentrador")) = bico;
                try {
                    ExecutaRepetindoConflito(atualiza);
                } catch (const std::exception& e) {
                    const QString mensagem = TextoDoErro(e);
                    // Os updates ja feitos neste tick ficam gravados.
                    if (propria)
                        ConfirmaPropria(conexao);
                    GravaLogErro(QStringLiteral("Erro ao tentar gravar status do bico ") +
                                 CompletaZeros(QString::number(p), 2));
                    throw EFrentix(QStringLiteral("Erro ao tentar gravar o status do bico") + mensagem);
                }
            }
        }
    } catch (...) {
        // Qualquer outra saida tambem fecha a transacao propria.
        if (propria && conexao.EmTransacao())
            ConfirmaPropria(conexao);
        throw;
    }
    if (propria)
        ConfirmaPropria(conexao);
}
