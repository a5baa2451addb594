/*
 * Decides which database the program connects to and reads the start-up options.
 * LeParametrosConexao prefers a caminho.ini in the current folder and otherwise calls
 * ParametrosDoAlias, which takes the caller's list and fills a blank server name from the aliases
 * file. The values land in the caller's TConexao, left disconnected; TentaAbrirConexao is a
 * separate step that comes afterwards. A missing aliases file or alias rises as EFrentix, while a
 * failed connection only gives false.
 */
#include "capture/Conexao.h"
#include "common/Banco.h"
#include "common/Erro.h"
#include "common/Ini.h"
#include "common/Mensagem.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"
#include "common/Sinais.h"
#include "common/Pastas.h"
#include "common/Vigia.h"

#include <QDir>
#include <QFile>

namespace {
// Only the first "=" splits the line, so "X=a=b" gives "a=b"; the first matching name wins. A
// missing name and an empty value both come back empty, and callers treat them alike.
QString ValorDaLista(const QStringList& lista, const QString& nome) {
    for (const QString& l : lista) {
        const int igual = l.indexOf(QLatin1Char('='));
        if (igual >= 0 && l.left(igual).compare(nome, Qt::CaseInsensitive) == 0)
            return l.mid(igual + 1);
    }
    return QString();
}
} // namespace

QString CaminhoArquivoAliases() {
    const QString env = qEnvironmentVariable("KALVANE_ALIASES");
    return env.isEmpty() ? QStringLiteral("/etc/kalvane/aliases.conf") : env;
}

QStringList ParametrosDoAliasRegistrado(const QString& alias) {
    const QString caminho = CaminhoArquivoAliases();
    if (!QFile::exists(caminho))
        throw EFrentix(QStringLiteral("Arquivo de aliases não encontrado: %1").arg(caminho));
    const TIniFile ini(caminho);
    if (!ini.TemSecao(alias))
        throw EFrentix(QStringLiteral("Alias '%1' não encontrado em %2").arg(alias, caminho));
    return ini.LeSecao(alias);
}

// Cuts a folder out of the first alias line, from the 1-based position inicio up to the alias
// name. With "SERVER NAME=/dados/Kalvane.gdb" and inicio 13, just past the "=", the name is found
// at 20, so 7 characters give "/dados/". If the name does not appear, p is 0 and the result is
// empty.
QString PastaDoAlias(const QString& alias, int inicio) {
    const QStringList params = ParametrosDoAliasRegistrado(alias);
    QString texto;
    for (const QString& l : params)
        texto += l + QLatin1Char('\n');
    const int p = static_cast<int>(texto.toUpper().indexOf(alias.toUpper())) + 1;
    const QString primeira = params.isEmpty() ? QString() : params.first();
    const int quantos = p - inicio;
    QString pedaco;
    if (quantos > 0 && inicio >= 1)
        pedaco = primeira.mid(inicio - 1, quantos);
    return Apara(pedaco);
}

void ParametrosDoAlias(TConexao& conexao, const QStringList& parametrosBanco) {
    QString servidor = ValorDaLista(parametrosBanco, QStringLiteral("SERVER NAME"));
    const QString usuario = ValorDaLista(parametrosBanco, QStringLiteral("USER NAME"));
    const QString senha = ValorDaLista(parametrosBanco, QStringLiteral("PASSWORD"));
    if (Apara(servidor).isEmpty())
        servidor = ValorDaLista(ParametrosDoAliasRegistrado(QStringLiteral("Kalvane")),
                                QStringLiteral("SERVER NAME"));
    if (Apara(servidor).isEmpty())
        servidor = PastaDoAlias(QStringLiteral("Kalvane"), 13) + QStringLiteral("Kalvane.gdb");
    conexao.DefineParam(QStringLiteral("DataBase"), servidor);
    conexao.DefineParam(QStringLiteral("User_Name"), usuario);
    conexao.DefineParam(QStringLiteral("Password"), senha);
}

QString ArquivoDeCaminho() {
    const QDir atual = QDir::current();
    for (const QString& nome : atual.entryList(QDir::Files | QDir::Hidden))
        if (nome.compare(QStringLiteral("caminho.ini"), Qt::CaseInsensitive) == 0)
            return atual.filePath(nome);
    return QString();
}

bool TentaAbrirConexao(TConexao& conexao) {
    // O cliente do Firebird troca os tratadores de sinal ao tentar conectar.
    struct Reafirma {
        // Being a destructor, it runs on the normal return and after the catch alike, so a failed
        // attempt is covered too.
        ~Reafirma() { Sinais::Reafirma(); }
    } reafirma;
    try {
        conexao.Conecta();
        return conexao.Conectado();
    } catch (...) {
        return false;
    }
}

void LeParametrosConexao(TConexao& conexao, const QStringList& parametrosBanco) {
    const QString caminho = ArquivoDeCaminho();
    conexao.Desconecta();
    if (caminho.isEmpty()) {
        ParametrosDoAlias(conexao, parametrosBanco);
        return;
    }
    const TIniFile ini(caminho);
    // An absent key still overwrites the parameter, with an empty string, so these three lines
    // leave no value from an earlier configuration behind.
    conexao.DefineParam(QStringLiteral("DataBase"), ini.LeTexto("DATABASEESTOQUE", "CAMINHO", QString()));
    conexao.DefineParam(QStringLiteral("User_Name"), ini.LeTexto("DATABASEESTOQUE", "USUARIO", QString()));
    conexao.DefineParam(QStringLiteral("Password"), ini.LeTexto("DATABASEESTOQUE", "SENHA", QString()));
}

TOpcoesPartida LeOpcoesPartida() {
    // Como as funcoes de INI do Windows: nome em qualquer caixa, arquivo
    // ilegivel so da os padroes.
    const TIniFile opcoes(ArquivoEmQualquerCaixa(PastaExecutavel(), QStringLiteral("KalvaneECF.INI")),
                          TIniFile::SeIlegivel::Padroes);
    TOpcoesPartida r;
    r.UsaFid = opcoes.LeTexto(QStringLiteral("POSTO"), QStringLiteral("USA_FID"), QStringLiteral("N")) ==
               QLatin1String("S");
    bool ok = false;
    const int limite =
        opcoes.LeTexto(QStringLiteral("POSTO"), QStringLiteral("LIMITE_BIBLIOTECA_TRAVADA"), QString())
            .trimmed()
            .toInt(&ok);
    // The setting is in seconds: "30" gives 30000. Empty, non-numeric, zero or negative text takes
    // the default, and 1000LL makes the product 64-bit so a large limit does not overflow int.
    r.LimiteBibliotecaMs = (ok && limite > 0 ? limite : TVigia::LimiteBibliotecaPadrao) * 1000LL;
    return r;
}
