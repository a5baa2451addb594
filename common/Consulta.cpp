// Comandos do gateway do banco: parametros nomeados, o comando preparado, o
// guardado de comandos de cada conexao e a consulta (TConsulta).
#include "common/BancoInterno.h"

#include <limits>

namespace BancoInterno {

// ---------------------------------------------------------------------------
// Parametros nomeados

namespace {

bool InicioDeNome(QChar c) {
    return c.isLetter() || c == '_';
}
bool ParteDeNome(QChar c) {
    return c.isLetterOrNumber() || c == '_' || c == '$';
}

} // namespace

// Troca cada :PNome por ? (fora de literais, identificadores entre aspas e
// comentarios) e devolve os nomes na ordem em que aparecem.
QString ConverteParametros(const QString& sql, QStringList* nomes) {
    QString saida;
    saida.reserve(sql.size());
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == '\'' || c == '"') {
            int j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) { // aspas dobradas
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = qMin(j + 1, n);
            saida += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            int j = sql.indexOf('\n', i);
            j = j < 0 ? n : j;
            saida += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            int j = sql.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            saida += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && InicioDeNome(sql[i + 1])) {
            int j = i + 1;
            while (j < n && ParteDeNome(sql[j]))
                ++j;
            nomes->append(sql.mid(i + 1, j - i - 1));
            saida += '?';
            i = j;
        } else {
            saida += c;
            ++i;
        }
    }
    return saida;
}

// ---------------------------------------------------------------------------
// Comando preparado

namespace {

bool EhSelect(unsigned tipo) {
    return tipo == isc_info_sql_stmt_select;
}

} // namespace

void Comando::Prepara(Estado& st, IAttachment* att, ITransaction* tra, const QString& sql) {
    Libera();
    Sql = sql;
    const QByteArray texto = sql.toUtf8();
    Ref<IStatement> cmd(att->prepare(&st, tra, unsigned(texto.size()), texto.constData(), 1,
                                     IStatement::PREPARE_PREFETCH_METADATA));
    Tipo = cmd->getType(&st);
    Escreve = !EhSelect(Tipo);
    MetaEnt = Ref<IMessageMetadata>(cmd->getInputMetadata(&st));
    MetaSai = Ref<IMessageMetadata>(cmd->getOutputMetadata(&st));
    IMessageMetadata* metaSai = MetaSai.get();
    const unsigned nSai = metaSai->getCount(&st);
    for (unsigned i = 0; i < nSai; ++i) {
        Cols.push_back({metaSai->getType(&st, i) & ~1u, metaSai->getSubType(&st, i),
                        metaSai->getLength(&st, i), metaSai->getCharSet(&st, i), metaSai->getScale(&st, i),
                        metaSai->getOffset(&st, i), metaSai->getNullOffset(&st, i)});
        QString nome = QString::fromUtf8(metaSai->getAlias(&st, i)).trimmed();
        if (nome.isEmpty())
            nome = QString::fromUtf8(metaSai->getField(&st, i)).trimmed();
        // Nome repetido ganha sufixo _1, _2..., como nos conjuntos de dados do projeto.
        QString unico = nome;
        for (int k = 1; Nomes.contains(unico, Qt::CaseInsensitive); ++k)
            unico = nome + "_" + QString::number(k);
        Nomes << unico;
    }
    TamSai = metaSai->getMessageLength(&st);
    Cmd = std::move(cmd);
}

// Executa o comando preparado. Com res, le todas as linhas para a memoria.
int Comando::Roda(Estado& st, IAttachment* att, ITransaction* tra, const QList<TParametro>& valores,
                  Resultado* res) {
    Entrada ent;
    MontaEntrada(st, att, tra, MetaEnt.get(), valores, &ent, &EntradaAnterior);
    void* bufEnt = ent.Meta ? ent.Buffer.data() : nullptr;
    const unsigned nSai = unsigned(Cols.size());
    QByteArray bufSai(int(TamSai), '\0');
    auto leLinha = [&]() {
        QList<QVariant> linha;
        linha.reserve(int(nSai));
        for (const Coluna& c : Cols)
            linha << LeCampo(st, att, tra, c, bufSai.constData());
        return linha;
    };
    QList<QList<QVariant>> linhas;
    if (Tipo == isc_info_sql_stmt_select || Tipo == isc_info_sql_stmt_select_for_upd) {
        Ref<IResultSet> cursor(Cmd->openCursor(&st, tra, ent.Meta.get(), bufEnt, MetaSai.get(), 0));
        while (cursor->fetchNext(&st, bufSai.data()) == IStatus::RESULT_OK) {
            if (res)
                linhas << leLinha();
        }
        cursor->close(&st);
        cursor.Solta();
    } else {
        Cmd->execute(&st, tra, ent.Meta.get(), bufEnt, nSai ? MetaSai.get() : nullptr,
                     nSai ? bufSai.data() : nullptr);
        if (res && nSai)
            linhas << leLinha();
    }
    const ISC_UINT64 afetadas = Cmd->getAffectedRecords(&st);
    if (res) {
        res->Colunas = Nomes;
        res->Linhas = std::move(linhas);
    }
    return afetadas > ISC_UINT64(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                  : int(afetadas);
}

// Solta o comando sem deixar escapar erro: a conexao pode ja estar perdida.
void Comando::Libera() {
    EntradaAnterior = EntradaGuardada();
    MetaEnt = Ref<IMessageMetadata>();
    MetaSai = Ref<IMessageMetadata>();
    Cols.clear();
    Nomes.clear();
    Tipo = 0;
    Escreve = false;
    TamSai = 0;
    Dono = nullptr;
    Geracao = 0;
    if (!Cmd)
        return;
    IStatement* cmd = Cmd.get();
    Cmd.Solta();
    IStatus* s = Mestre()->getStatus();
    CheckStatusWrapper w(s);
    cmd->free(&w);
    if (w.getState() & IStatus::STATE_ERRORS)
        cmd->release();
    s->dispose();
}

// Comando avulso: preparado, rodado e solto na hora, sem passar pelo guardado.
int Executa(TConexao::Impl* d, const QString& sql, const QList<TParametro>& valores, Resultado* res) {
    Estado st;
    TransacaoAvulsa avulsa;
    if (!d->Tra)
        avulsa.Inicia(st, d->Att, false);
    ITransaction* tra = d->Tra ? d->Tra : avulsa.Tra;
    Comando c;
    d->Prepara(st, c, tra, sql);
    if (c.MudaEsquema())
        d->SoltaPreparados();
    const int afetadas = c.Roda(st, d->Att, tra, valores, res);
    c.Libera();
    avulsa.Confirma(st);
    return afetadas;
}

} // namespace BancoInterno

using namespace BancoInterno;

// ===========================================================================
// Guardado de comandos da conexao

void TConexao::Impl::Prepara(Estado& st, Comando& c, ITransaction* tra, const QString& sql) {
    ++Preparos;
    c.Prepara(st, Att, tra, sql);
    c.Dono = this;
    c.Geracao = Geracao;
    c.PreparadoEm = Relogio::Agora().toMSecsSinceEpoch();
}

std::shared_ptr<Comando> TConexao::Impl::Procura(const QString& sql) {
    const auto it = PorTexto.constFind(sql);
    if (it == PorTexto.cend())
        return nullptr;
    const Lista::iterator item = it.value();
    if (!Vale(**item)) {
        Guardados.erase(item);
        PorTexto.erase(it);
        return nullptr;
    }
    Guardados.splice(Guardados.begin(), Guardados, item);
    return *item;
}

void TConexao::Impl::Usa(const std::shared_ptr<Comando>& c) {
    const auto it = PorTexto.constFind(c->Sql);
    if (it != PorTexto.cend() && it.value()->get() == c.get())
        Guardados.splice(Guardados.begin(), Guardados, it.value());
}

void TConexao::Impl::Registra(const std::shared_ptr<Comando>& c) {
    std::erase_if(Preparados, [](const std::weak_ptr<Comando>& w) { return w.expired(); });
    Preparados.push_back(c);
}

void TConexao::Impl::Guarda(const std::shared_ptr<Comando>& c) {
    Registra(c);
    const auto antigo = PorTexto.constFind(c->Sql);
    if (antigo != PorTexto.cend()) {
        Guardados.erase(antigo.value());
        PorTexto.erase(antigo);
    }
    Guardados.push_front(c);
    PorTexto.insert(c->Sql, Guardados.begin());
    // O que sai so e solto quando a ultima consulta que o usa o larga.
    while (int(Guardados.size()) > LimiteGuardados) {
        PorTexto.remove(Guardados.back()->Sql);
        Guardados.pop_back();
    }
}

void TConexao::Impl::Esquece(const Comando& c) {
    const auto it = PorTexto.constFind(c.Sql);
    if (it != PorTexto.cend() && it.value()->get() == &c) {
        Guardados.erase(it.value());
        PorTexto.erase(it);
    }
}

void TConexao::Impl::SoltaPreparados(const Comando* fica) {
    PorTexto.clear();
    Guardados.clear();
    // Os que ainda estao presos a consultas: a consulta ve que nao vale mais
    // e prepara de novo na conexao que tiver.
    std::vector<std::weak_ptr<Comando>> restam;
    for (const std::weak_ptr<Comando>& w : Preparados) {
        const std::shared_ptr<Comando> c = w.lock();
        if (c && c.get() == fica)
            restam.push_back(w);
        else if (c && c->Dono == this && c->Geracao == Geracao)
            c->Libera();
    }
    Preparados = std::move(restam);
}

// ===========================================================================
// TConsulta

// O texto da consulta ja convertido e o comando em que ela rodou por ultimo
// (o mesmo que outras consultas desse texto na conexao usam).
struct TConsulta::Preparado {
    QString Sql; // com ? no lugar dos nomes
    QStringList NomesParam;
    std::shared_ptr<Comando> Cmd;

    int Executa(TConexao::Impl* d, const QList<TParametro>& params, Resultado* res);
};

TConsulta::TConsulta(TConexao* conexao) : Cn(conexao), Prep(std::make_unique<Preparado>()) {}

TConsulta::~TConsulta() = default;

void TConsulta::DefineConexao(TConexao* conexao) {
    Fecha();
    Prep->Cmd.reset();
    Cn = conexao;
}

void TConsulta::DefineSQL(const QString& sql) {
    Fecha();
    QStringList nomes;
    const QString convertido = ConverteParametros(sql, &nomes);
    if (sql != Texto)
        Prep->Cmd.reset();
    Texto = sql;
    Prep->Sql = convertido;
    Prep->NomesParam = nomes;
    // Valores ja atribuidos a nomes que continuam no texto sao mantidos.
    QList<TParametro> antigos = std::move(Params);
    Params.clear();
    for (const QString& nome : nomes) {
        bool existe = false;
        for (const TParametro& p : std::as_const(Params))
            existe = existe || p.Nome.compare(nome, Qt::CaseInsensitive) == 0;
        if (existe)
            continue;
        TParametro p;
        p.Nome = nome;
        for (const TParametro& a : std::as_const(antigos))
            if (a.Nome.compare(nome, Qt::CaseInsensitive) == 0)
                p.Valor = a.Valor;
        Params << p;
    }
}

TParametro& TConsulta::ParamByName(const QString& nome) {
    for (TParametro& p : Params)
        if (p.Nome.compare(nome, Qt::CaseInsensitive) == 0)
            return p;
    throw EFrentix(QStringLiteral("Parâmetro '%1' não encontrado.").arg(nome));
}

// Valores na ordem das ocorrencias no texto (nomes repetidos repetem o valor).
static QList<TParametro> ValoresNaOrdem(const QStringList& nomes, const QList<TParametro>& params) {
    QList<TParametro> valores;
    for (const QString& nome : nomes) {
        const TParametro* achado = nullptr;
        for (const TParametro& p : std::as_const(params))
            if (p.Nome.compare(nome, Qt::CaseInsensitive) == 0)
                achado = &p;
        if (!achado)
            throw EFrentix(QStringLiteral("Parâmetro '%1' não encontrado.").arg(nome));
        valores << *achado;
    }
    return valores;
}

int TConsulta::Preparado::Executa(TConexao::Impl* d, const QList<TParametro>& params, Resultado* res) {
    const QList<TParametro> valores = ValoresNaOrdem(NomesParam, params);
    return Protegido([&] {
        Estado st;
        // O comando da consulta so vale na conexao e geracao em que foi
        // preparado; senao serve o guardado da conexao, se houver.
        if (Cmd && (!d->Vale(*Cmd) || Cmd->Sql != Sql))
            Cmd.reset();
        if (Cmd)
            d->Usa(Cmd);
        else
            Cmd = d->Procura(Sql);
        for (int tentativa = 0;; ++tentativa) {
            TransacaoAvulsa avulsa;
            ITransaction* tra = d->Tra;
            try {
                // Fora de transacao: select numa somente leitura; antes do
                // primeiro preparo o tipo nao e conhecido e o preparo so le.
                if (!tra) {
                    avulsa.Inicia(st, d->Att, !Cmd || !Cmd->Escreve);
                    tra = avulsa.Tra;
                }
                if (!Cmd) {
                    auto novo = std::make_shared<Comando>();
                    d->Prepara(st, *novo, tra, Sql);
                    // Mudanca de esquema nao se repete: nao ocupa o guardado.
                    if (novo->MudaEsquema())
                        d->Registra(novo);
                    else
                        d->Guarda(novo);
                    Cmd = std::move(novo);
                    if (avulsa.Tra && Cmd->Escreve) {
                        avulsa.Confirma(st);
                        avulsa.Inicia(st, d->Att, false);
                        tra = avulsa.Tra;
                    }
                }
                if (Cmd->MudaEsquema())
                    d->SoltaPreparados(Cmd.get());
                const int afetadas = Cmd->Roda(st, d->Att, tra, valores, res);
                avulsa.Confirma(st);
                return afetadas;
            } catch (const FbException& e) {
                // Select que grava: a somente leitura e desfeita e ele roda de
                // novo numa de escrita, daqui em diante sempre.
                const ISC_STATUS* v = e.getStatus()->getErrors();
                if (tentativa == 0 && avulsa.Tra && avulsa.Leitura && Cmd && v[0] == isc_arg_gds &&
                    v[1] == isc_read_only_trans) {
                    Cmd->Escreve = true;
                    continue;
                }
                // Depois de outro erro do servidor o preparo nao e reaproveitado
                // (nem pelas outras consultas do mesmo texto).
                if (Cmd) {
                    d->Esquece(*Cmd);
                    Cmd->Libera();
                    Cmd.reset();
                }
                throw;
            }
        }
    });
}

void TConsulta::Abre() {
    Fecha();
    Reabre();
}

void TConsulta::Reabre() {
    ExigeConexao(Cn);
    Resultado res;
    Prep->Executa(Cn->Interno(), Params, &res);
    Colunas = res.Colunas;
    Linhas = std::move(res.Linhas);
    Atual = 0;
    Aberta = true;
}

int TConsulta::ExecSQL() {
    ExigeConexao(Cn);
    return Prep->Executa(Cn->Interno(), Params, nullptr);
}

void TConsulta::Fecha() {
    Colunas.clear();
    Linhas.clear();
    Atual = 0;
    Aberta = false;
}

bool TConsulta::TemCampo(const QString& nome) const {
    return Colunas.contains(nome.trimmed(), Qt::CaseInsensitive);
}

TCampo TConsulta::FieldByName(const QString& nome) const {
    const QString procurado = nome.trimmed();
    for (int i = 0; i < Colunas.size(); ++i) {
        if (Colunas[i].compare(procurado, Qt::CaseInsensitive) == 0) {
            // Sem linha corrente (vazia ou no fim) o campo vale NULL.
            if (Atual < Linhas.size())
                return TCampo(Colunas[i], Linhas[Atual].value(i));
            return TCampo(Colunas[i], QVariant());
        }
    }
    throw EFrentix(QStringLiteral("Campo '%1' não encontrado.").arg(nome));
}
