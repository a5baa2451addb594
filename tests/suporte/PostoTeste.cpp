#include "tests/suporte/PostoTeste.h"
#include "tests/suporte/BancoTeste.h"
#include "capture/Log.h"
#include "common/Pastas.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

PostoTeste::PostoTeste(bool demo) : Pasta(QDir::tempPath() + "/frentix-posto-XXXXXX") {
    QFile::setPermissions(Pasta.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::WriteOther | QFile::ExeOther);
    Banco = BancoTeste::CriaBanco(Pasta.path(), demo);
    DefinePastaExecutavel(Pasta.path());
    qputenv("DURAVANTEC_ESTADO", Caminho("duravantec-estado.ini").toLocal8Bit());
    qunsetenv("DURAVANTEC_CENARIO");
    PastaAnterior = QDir::currentPath();
    QDir::setCurrent(Pasta.path());
}

PostoTeste::~PostoTeste() { QDir::setCurrent(PastaAnterior); }

void PostoTeste::EscreveCaminhoIni() {
    QFile f(Caminho("caminho.ini"));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("caminho.ini");
    f.write(QString("[DATABASEESTOQUE]\r\nCAMINHO=%1\r\nUSUARIO=SYSDBA\r\nSENHA=masterkey\r\n").arg(Banco).toLocal8Bit());
}

void PostoTeste::EscreveOpcoes(const QString& usaFid) {
    QFile f(Caminho("KalvaneECF.INI"));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("KalvaneECF.INI");
    f.write(QString("[POSTO]\r\nUSA_FID=%1\r\n").arg(usaFid).toLocal8Bit());
}

void PostoTeste::Conecta(TComunicador& nucleo) {
    nucleo.CnKalvane.DefineParam("Database", Banco);
    nucleo.CnKalvane.DefineParam("User_Name", "SYSDBA");
    nucleo.CnKalvane.DefineParam("Password", "masterkey");
    nucleo.CnKalvane.Conecta();
    nucleo.AssociaConexao();
    nucleo.ParaPosto.Fecha();
    nucleo.ParaPosto.Abre();
    nucleo.SequenciaAbast.Fecha();
    nucleo.SequenciaAbast.Abre();
}

void PostoTeste::IniciaDriver(TComunicador& nucleo) {
    nucleo.Concentrador = TComunicador::CriaDriverPadrao();
    nucleo.Concentrador->PCarregaDllConcentrador();
    if (!nucleo.Concentrador->InicializaSerial(1))
        throw std::runtime_error("porta 1 recusada pelo simulador");
}

QString PostoTeste::Sim(const QStringList& argumentos) const {
    QProcess p;
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start(BancoTeste::Bin("duravantec-sim"), argumentos);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("duravantec-sim falhou: " + argumentos.join(' ') + "\n" +
                                  QString::fromLocal8Bit(p.readAllStandardError()))
                                     .toStdString());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void PostoTeste::Sql(const QString& sql) const { BancoTeste::ExecutaSql(Banco, sql); }

QString PostoTeste::Valor(const QString& select) const { return BancoTeste::ValorSql(Banco, select); }

QStringList PostoTeste::LinhasDoArquivo(const QString& nome) const {
    QFile f(Caminho(nome));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString texto = DeWindows1252(f.readAll());
    QStringList linhas = texto.split("\r\n");
    if (!linhas.isEmpty() && linhas.last().isEmpty())
        linhas.removeLast();
    return linhas;
}
