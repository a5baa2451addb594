/*
 * Builds real Firebird databases for the tests and talks to them by running isql-fb as a child
 * process. Every script goes through RodaIsql, which feeds it on standard input and turns a
 * failure into an exception. CriaBanco copies a model file that Modelo builds on first demand, so
 * the schema script need not run again for each test. The last functions produce the simulator
 * scenario and the environment for child processes.
 */
#include "tests/suporte/BancoTeste.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <stdexcept>

namespace BancoTeste {

QString Fonte(const QString& relativo) {
    return relativo.isEmpty() ? QStringLiteral(FRENTIX_FONTE)
                              : QStringLiteral(FRENTIX_FONTE) + "/" + relativo;
}

QString Bin(const QString& relativo) {
    return relativo.isEmpty() ? QStringLiteral(FRENTIX_BIN) : QStringLiteral(FRENTIX_BIN) + "/" + relativo;
}

static QString RodaIsql(const QString& banco, const QString& sql, bool conectar, QStringList extras = {}) {
    QProcess p;
    // -b makes isql stop at the first error; -e echoes the commands into the output, which is why
    // ValorSql has to filter them out.
    QStringList args{"-q", "-b", "-e", "-m"};
    if (banco.contains(':') && !banco.startsWith('/')) {
        args << "-user"
             << "SYSDBA"
             << "-password" << SenhaServidor();
    }
    args << extras;
    // A script that creates its own database runs with conectar=false, because there is nothing to
    // attach to yet.
    if (conectar)
        args << banco;
    p.start("isql-fb", args);
    if (!p.waitForStarted(10000))
        throw std::runtime_error("isql-fb nao iniciou");
    p.write(sql.toUtf8());
    // Gives isql its end of input. Without it the process would keep waiting for commands and the
    // wait below would run to its 120 s limit.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    QString saida = QString::fromUtf8(p.readAllStandardOutput());
    QString erros = QString::fromUtf8(p.readAllStandardError());
    // Avisos do dialeto 1 sobre DATE nao sao erro.
    QString errosReais;
    for (const QString& l : erros.split('\n')) {
        QString t = l.trimmed();
        if (t.isEmpty() || t.contains("SQL warning code = 301") ||
            t.contains("DATE data type is now called TIMESTAMP"))
            continue;
        errosReais += l + "\n";
    }
    // Text left on standard error fails the call even when the exit code is 0.
    if (p.exitCode() != 0 || !errosReais.trimmed().isEmpty())
        throw std::runtime_error(("isql-fb falhou: " + errosReais + saida).toStdString());
    return saida;
}

static QString Modelo(bool demo) {
    static QString modelos[2];
    // A reference into the static array, so assigning m below also fills the cache: index 0 is the
    // plain model, 1 the demo one.
    QString& m = modelos[demo ? 1 : 0];
    if (!m.isEmpty() && QFile::exists(m))
        return m;
    // Static, so both models share one folder that lasts until the process ends.
    static QTemporaryDir pasta(QDir::tempPath() + "/frentix-modelo-XXXXXX");
    m = pasta.path() + (demo ? "/modelo-demo.fdb" : "/modelo.fdb");
    QString sql = QString("SET SQL DIALECT 1;\nCREATE DATABASE '%1' DEFAULT CHARACTER SET WIN1252;\n"
                          "INPUT '%2';\n")
                      .arg(m, Fonte("db/schema.sql"));
    if (demo)
        sql += QString("INPUT '%1';\n").arg(Fonte("db/demo.sql"));
    RodaIsql(QString(), sql, false);
    return m;
}

QString CriaBanco(const QString& pasta, bool demo, const QString& nome) {
    QString destino = pasta + "/" + nome;
    // QFile::copy refuses to overwrite, so an older file of the same name has to go first.
    QFile::remove(destino);
    if (!QFile::copy(Modelo(demo), destino))
        throw std::runtime_error("nao copiou o banco modelo");
    // Lets a process under another account open the copy for reading and writing.
    QFile::setPermissions(destino, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                       QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);
    return destino;
}

void ExecutaSql(const QString& banco, const QString& sql) {
    QString texto = sql.trimmed();
    // Without the semicolon isql would read the COMMIT that follows as part of the last statement.
    if (!texto.endsWith(';'))
        texto += ";";
    RodaIsql(banco, "SET SQL DIALECT 1;\n" + texto + "\nCOMMIT;\n", true, {"-sql_dialect", "1"});
}

// Takes the first output line that is neither blank nor echo. "COUNT   3" has its first space at
// index 5, so the value is "3". NULL, a blank value and no row at all come back alike, as an empty
// string.
QString ValorSql(const QString& banco, const QString& select) {
    const QString script = "SET LIST ON;\n" + select + ";\n";
    QString saida = RodaIsql(banco, script, true, {"-sql_dialect", "1"});
    // O isql (-e) ecoa o script antes do resultado: essas linhas nao sao valor.
    QStringList eco;
    // Split by line and trimmed like the output, so a select written over several lines is
    // filtered too.
    for (const QString& l : script.split('\n'))
        eco << l.trimmed();
    // Com SET LIST ON cada linha e "NOME   valor".
    for (const QString& l : saida.split('\n')) {
        QString t = l.trimmed();
        if (t.isEmpty() || eco.contains(t))
            continue;
        int i = t.indexOf(QRegularExpression("\\s"));
        if (i < 0)
            return QString();
        QString v = t.mid(i).trimmed();
        return v == "<null>" ? QString() : v;
    }
    return QString();
}

QString SenhaServidor() {
    QFile f("/etc/firebird/3.0/SYSDBA.password");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QString texto = QString::fromUtf8(f.readAll());
    QRegularExpression re("ISC_PASSWORD=\"?([^\"\\n]*)\"?");
    auto m = re.match(texto);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool ServidorDisponivel() {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", 3050);
    // An open port is not enough: without the password RodaIsql could not log in.
    return s.waitForConnected(2000) && !SenhaServidor().isEmpty();
}

QString CenarioPosto() {
    QString cenario = "[concentrador]\nporta=1\ndemo=N\nproximo_numero=1\n";
    const char* bicos[][3] = {{"004", "5.799", "10000"}, {"005", "5.799", "15000"}, {"068", "5.999", "20000"},
                              {"069", "5.999", "25000"}, {"132", "3.899", "30000"}, {"133", "3.899", "35000"},
                              {"196", "6.149", "40000"}, {"197", "6.149", "45000"}};
    // The first row becomes [bico 004] with preco=5.799 and encerrante=10000.
    for (const auto& b : bicos)
        cenario += QString("[bico %1]\npreco=%2\nencerrante=%3\n").arg(b[0], b[1], b[2]);
    return cenario;
}

QProcessEnvironment AmbientePosto(const QString& pasta) {
    // A copy, so the changes reach only processes started with it and not the test itself.
    QProcessEnvironment a = QProcessEnvironment::systemEnvironment();
    a.insert("QT_QPA_PLATFORM", "offscreen");
    a.insert("LC_ALL", "C.UTF-8");
    a.insert("DURAVANTEC_CENARIO", QDir(pasta).filePath("cenario.ini"));
    a.insert("DURAVANTEC_ESTADO", QDir(pasta).filePath("duravantec-estado.ini"));
    a.remove("KALVANE_ALIASES");
    return a;
}

} // namespace BancoTeste
