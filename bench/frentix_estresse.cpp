// Estresse do frentix de verdade: a biblioteca simulada recebe abastecimentos
// num ritmo constante enquanto o programa e morto com SIGKILL em momentos
// sorteados e reiniciado, N vezes. No fim o programa roda sem mortes ate a
// fila do concentrador esvaziar, e os abastecimentos que a biblioteca
// entregou sao comparados com as linhas do MvAbast.
//
//   frentix-estresse [--ciclos N] [--curto] [--disco-cheio] [--servico] [--semente S]
//                    [--janela MS] [--intervalo MS] [--fila-max N] [--manter]
//
// --servico: quem captura (e morre) e o frentix-captura, o servico sem tela,
// com o soquete na pasta do posto.
//
// --disco-cheio: a pasta do programa (executavel, biblioteca, logs) fica num
// tmpfs pequeno que um arquivo de enchimento lota e esvazia em momentos
// sorteados; o banco e o estado do simulador ficam no disco normal.
//
// Saida: 0 sem perdas nem duplicados; 1 com perdas ou duplicados; 2 erro de
// uso ou do posto; 3 o tmpfs nao pode ser montado; 130 interrompido.
#include "capture/Captura.h"
#include "capture/Diario.h"
#include "common/Banco.h"
#include "common/Ini.h"
#include "tests/suporte/BancoTeste.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

QTextStream Saida(stdout);
QTextStream Aviso(stderr);

volatile std::sig_atomic_t Interrompido = 0;
void AoSinal(int) {
    Interrompido = 1;
}

struct ErroPosto : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Interrupcao {};

constexpr int SaidaPerdas = 1;
constexpr int SaidaErro = 2;
constexpr int SaidaSemTmpfs = 3;
constexpr qint64 LimiteEntregaMs = 1000;

struct Opcoes {
    int Ciclos = 1000;
    bool DiscoCheio = false;
    quint64 Semente = 0;
    int JanelaMs = 3000;    // morte sorteada entre 0 e isto depois da porta aberta
    int IntervaloMs = 2000; // um abastecimento a cada intervalo
    int FilaMax = 10;       // acima disto o alimentador espera (a drenagem no fim e de 1 por segundo)
    bool Manter = false;
    bool Servico = false; // o frentix-captura no lugar da janela que captura
};

struct Venda {
    int Numero = 0;
    int Bico = 0; // codigo decimal do concentrador
    double Litros = 0;
    double Encerrante = 0;
    bool SemBico = false; // codigo sem linha em Bombas: so pode terminar no arquivo de rejeitados
};

// Canal sem bico no posto (006): a venda tem dinheiro e vai para o arquivo de rejeitados.
constexpr int CodigoSemBico = 6;

const char* const Bicos[] = {"004", "005", "068", "069", "132", "133", "196", "197"};

void Grava(const QString& caminho, const QByteArray& conteudo) {
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conteudo) != conteudo.size())
        throw ErroPosto(("nao gravou " + caminho).toStdString());
}

QString Duracao(qint64 ms) {
    const qint64 s = ms / 1000;
    return QStringLiteral("%1m%2s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Posto numa pasta temporaria so. A pasta do programa (executavel ao lado da
// biblioteca, logs) e "programa/"; o caminho.ini, o banco e os arquivos do
// simulador ficam na raiz, no disco normal.
class Estresse {
public:
    explicit Estresse(const Opcoes& o)
        : Op(o), Sorteio(o.Semente), Raiz(QDir::tempPath() + "/frentix-estresse-XXXXXX") {}
    ~Estresse() { Limpa(); }

    int Roda();
    void Limpa();

private:
    Opcoes Op;
    std::mt19937_64 Sorteio;
    QTemporaryDir Raiz;
    QString Bin = QCoreApplication::applicationDirPath();
    QString Programa; // pasta do programa
    QString Banco;
    bool Montado = false;
    std::unique_ptr<QProcess> Frentix;

    std::vector<Venda> Vendas;
    QFile ArquivoVendas;
    qint64 ProximaVenda = 0;
    int VendasAdiadas = 0; // vezes que a fila estava cheia na hora marcada

    // Disco cheio
    bool Cheio = false;
    qint64 ProximaTroca = 0;
    int VezesCheio = 0;
    qint64 MsCheio = 0;
    qint64 InicioCheio = 0;

    // Vendas que a biblioteca tirou da fila para um processo morto antes de
    // chegarem ao diario dele: (codigo, encerrante em milesimos) -> ms da entrega ao SIGKILL.
    std::map<std::pair<int, qint64>, qint64> NaEntrega;
    int EntregasAosMortos = 0; // vendas entregues a processos mortos com SIGKILL
    int EntregasForaDoDiario = 0;

    int BaseSeriais = 0;
    int PartidasFalhas = 0;
    int SaidasSozinhas = 0;
    QElapsedTimer Relogio;

    QString Caminho(const QString& a) const { return Raiz.filePath(a); }
    QString Executavel() const {
        return Op.Servico ? QStringLiteral("frentix-captura") : QStringLiteral("frentix");
    }
    QProcessEnvironment Ambiente() const;
    void MontaPosto();
    QString Sim(const QStringList& args) const;
    TIniFile EstadoSim() const;
    int Chamadas(const TIniFile& e, const QString& entrada) const {
        return e.LeTexto("chamadas", entrada).toInt();
    }

    double Uniforme(double a, double b) { return std::uniform_real_distribution<double>(a, b)(Sorteio); }
    void Servico();
    void Espera(qint64 ms);
    void Alimenta();
    // Guarda a venda posta na fila e a anota em vendas.csv.
    void Anota(const Venda& v);
    void Enche();
    void Esvazia();

    void Inicia();
    bool EsperaPorta(int prazoMs);
    void Mata();
    void ConfereEntregas(qint64 pid, qint64 msMorte);
    bool Termina(int prazoMs);
    void Drena();
    int Compara(qint64 msCiclos, int ciclosFeitos);
};

QProcessEnvironment Estresse::Ambiente() const {
    QProcessEnvironment a = BancoTeste::AmbientePosto(Raiz.path());
    a.insert("DURAVANTEC_ENTREGAS", Raiz.filePath("entregas.txt"));
    if (Op.Servico) {
        a.insert("FRENTIX_SOQUETE", Raiz.filePath("captura.sock"));
        a.remove("DISPLAY");
        a.remove("QT_QPA_PLATFORM");
    }
    return a;
}

void Estresse::MontaPosto() {
    if (!Raiz.isValid())
        throw ErroPosto("pasta temporaria");
    Raiz.setAutoRemove(!Op.Manter);
    Programa = Caminho("programa");
    QDir().mkpath(Programa);
    const QStringList binarios{Executavel(), "libduravantec.so"};
    qint64 tamanho = 0;
    for (const QString& b : binarios) {
        const QFileInfo fi(Bin + "/" + b);
        if (!fi.exists())
            throw ErroPosto(
                ("falta " + fi.filePath() + " (compile os alvos frentix e duravantec)").toStdString());
        tamanho += fi.size();
    }
    if (!QFileInfo::exists(Bin + "/duravantec-sim"))
        throw ErroPosto("falta duravantec-sim ao lado do frentix-estresse");
    if (Op.DiscoCheio) {
        // Os binarios mais 8 MiB: sobra para logs, e o enchimento lota o resto.
        const qint64 mib = tamanho / (1 << 20) + 9;
        const QByteArray opcoes = QStringLiteral("size=%1m,mode=0755").arg(mib).toLatin1();
        if (::mount("tmpfs", QFile::encodeName(Programa).constData(), "tmpfs", 0, opcoes.constData()) != 0) {
            Aviso << "frentix-estresse: nao foi possivel montar um tmpfs em " << Programa << ": "
                  << std::strerror(errno) << " (precisa de root ou CAP_SYS_ADMIN)\n";
            Aviso.flush();
            throw SaidaSemTmpfs;
        }
        Montado = true;
    }
    for (const QString& b : binarios)
        if (!QFile::copy(Bin + "/" + b, Programa + "/" + b))
            throw ErroPosto(("nao copiou " + b).toStdString());
    QFile::setPermissions(Programa + "/" + Executavel(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Grava(Programa + "/KalvaneECF.INI", "[POSTO]\r\nUSA_FID=N\r\n");

    Banco = BancoTeste::CriaBanco(Raiz.path(), true);
    Grava(Caminho("caminho.ini"),
          QString("[DATABASEESTOQUE]\r\nCAMINHO=%1\r\nUSUARIO=SYSDBA\r\nSENHA=masterkey\r\n")
              .arg(Banco)
              .toLocal8Bit());
    Grava(Caminho("cenario.ini"), BancoTeste::CenarioPosto().toUtf8());

    ArquivoVendas.setFileName(Caminho("vendas.csv"));
    if (!ArquivoVendas.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ErroPosto("vendas.csv");
    ArquivoVendas.write("numero;bico;litros;encerrante\n");
}

QString Estresse::Sim(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(Ambiente());
    p.setWorkingDirectory(Raiz.path());
    p.start(Bin + "/duravantec-sim", args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw ErroPosto(("duravantec-sim falhou: " + args.join(' ') + "\n" +
                         QString::fromLocal8Bit(p.readAllStandardError()))
                            .toStdString());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TIniFile Estresse::EstadoSim() const {
    // O simulador troca o arquivo inteiro por rename: ler sem trava e seguro.
    for (int tentativa = 0;; ++tentativa) {
        try {
            return TIniFile(Caminho("duravantec-estado.ini"));
        } catch (const std::exception&) {
            if (tentativa >= 20)
                throw;
            QThread::msleep(5);
        }
    }
}

// Chamado a cada poucos milissegundos em toda espera: alimenta a fila e
// troca o disco entre cheio e livre na hora marcada.
void Estresse::Servico() {
    if (Interrompido)
        throw Interrupcao{};
    const qint64 agora = Relogio.elapsed();
    if (ProximaVenda >= 0 && agora >= ProximaVenda) {
        Alimenta();
        ProximaVenda += Op.IntervaloMs;
        if (ProximaVenda < agora) // atrasos (partida lenta) nao viram rajadas
            ProximaVenda = agora + Op.IntervaloMs;
    }
    if (Op.DiscoCheio && ProximaTroca >= 0 && agora >= ProximaTroca) {
        if (Cheio)
            Esvazia();
        else
            Enche();
        // Cheio ou livre por 0 a 8 s: as trocas caem em qualquer ponto do ciclo.
        ProximaTroca = Relogio.elapsed() + static_cast<qint64>(Uniforme(0, 8000));
    }
}

void Estresse::Espera(qint64 ms) {
    QDeadlineTimer prazo(ms);
    do {
        Servico();
        const qint64 resta = prazo.remainingTime();
        if (resta > 0)
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(resta, 5)));
    } while (!prazo.hasExpired());
}

void Estresse::Alimenta() {
    if (EstadoSim().LeTexto("concentrador", "fila").toInt() >= Op.FilaMax) {
        ++VendasAdiadas;
        return;
    }
    const int sorteado = std::uniform_int_distribution<int>(0, 8)(Sorteio);
    const int centavos = std::uniform_int_distribution<int>(50, 6000)(Sorteio);
    const QString litros = QString::number(centavos / 100.0, 'f', 2);
    if (sorteado == 8) {
        // Uma em nove: bico desconhecido, com encerrante proprio (unico) para achar a linha.
        Venda v;
        v.SemBico = true;
        v.Bico = CodigoSemBico;
        v.Litros = centavos / 100.0;
        v.Encerrante = 900000.0 + 10.0 * static_cast<double>(Vendas.size());
        const QString saida = Sim({"cru", "--canal", "06", "--litros", litros, "--encerrante",
                                   QString::number(v.Encerrante, 'f', 3)});
        static const QRegularExpression reCru("Registro cru (\\d+) na fila");
        const auto m = reCru.match(saida);
        if (!m.hasMatch())
            throw ErroPosto(("saida inesperada do duravantec-sim: " + saida).toStdString());
        v.Numero = m.captured(1).toInt();
        Anota(v);
        return;
    }
    const QString bico = Bicos[sorteado];
    const QString saida = Sim({"abastece", bico, litros});
    static const QRegularExpression re("Abastecimento (\\d+) na fila: bico (\\d+) \\(canal \\w+\\) ([0-9.]+) "
                                       "l, valor [0-9.]+, encerrante ([0-9.]+)");
    const auto m = re.match(saida);
    if (!m.hasMatch())
        throw ErroPosto(("saida inesperada do duravantec-sim: " + saida).toStdString());
    Venda v;
    v.Numero = m.captured(1).toInt();
    v.Bico = m.captured(2).toInt();
    v.Litros = m.captured(3).toDouble();
    v.Encerrante = m.captured(4).toDouble();
    Anota(v);
}

void Estresse::Anota(const Venda& v) {
    Vendas.push_back(v);
    ArquivoVendas.write(QStringLiteral("%1;%2;%3;%4%5\n")
                            .arg(v.Numero)
                            .arg(v.Bico, 3, 10, QLatin1Char('0'))
                            .arg(v.Litros, 0, 'f', 3)
                            .arg(v.Encerrante, 0, 'f', 3)
                            .arg(v.SemBico ? QStringLiteral(";sem bico") : QString())
                            .toLatin1());
    ArquivoVendas.flush();
}

// Lota o tmpfs: blocos grandes, depois pequenos, ate ENOSPC em 1 byte.
void Estresse::Enche() {
    const QByteArray nome = QFile::encodeName(Programa + "/enchimento");
    const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ErroPosto(std::string("enchimento: ") + std::strerror(errno));
    static const std::vector<char> zeros(1 << 20, 'x');
    for (std::size_t bloco = zeros.size(); bloco > 0; bloco /= 16) {
        while (::write(fd, zeros.data(), bloco) > 0) {
        }
        if (errno != ENOSPC && errno != EINTR) {
            const int e = errno;
            ::close(fd);
            throw ErroPosto(std::string("enchimento: ") + std::strerror(e));
        }
    }
    ::close(fd);
    Cheio = true;
    ++VezesCheio;
    InicioCheio = Relogio.elapsed();
}

void Estresse::Esvazia() {
    if (!Cheio)
        return;
    if (!QFile::remove(Programa + "/enchimento"))
        throw ErroPosto("nao apagou o enchimento");
    Cheio = false;
    MsCheio += Relogio.elapsed() - InicioCheio;
}

void Estresse::Inicia() {
    BaseSeriais = Chamadas(EstadoSim(), "InicializaSerial");
    Frentix = std::make_unique<QProcess>();
    Frentix->setProcessEnvironment(Ambiente());
    Frentix->setWorkingDirectory(Raiz.path()); // o caminho.ini vem da pasta corrente
    Frentix->setProcessChannelMode(QProcess::MergedChannels);
    Frentix->setStandardOutputFile(Caminho("frentix-saida.txt"), QIODevice::Append);
    Frentix->start(Programa + "/" + Executavel(), {});
    if (!Frentix->waitForStarted(10000))
        throw ErroPosto("frentix nao iniciou");
}

// Espera o frentix abrir a porta serial (fim da partida); false se ele sair
// ou o prazo vencer.
bool Estresse::EsperaPorta(int prazoMs) {
    QDeadlineTimer prazo(prazoMs);
    for (;;) {
        Servico();
        const TIniFile e = EstadoSim();
        if (Chamadas(e, "InicializaSerial") > BaseSeriais && e.LeTexto("concentrador", "porta_aberta") == "S")
            return true;
        if (Frentix->state() == QProcess::NotRunning || prazo.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

void Estresse::Mata() {
    if (!Frentix || Frentix->state() == QProcess::NotRunning)
        return;
    const qint64 pid = Frentix->processId();
    const qint64 msMorte = QDateTime::currentMSecsSinceEpoch();
    Frentix->kill();
    if (!Frentix->waitForFinished(20000))
        throw ErroPosto("frentix nao morreu com SIGKILL em 20 s");
    ConfereEntregas(pid, msMorte);
}

// A biblioteca tira a venda da fila ao entrega-la; se o SIGKILL cai antes da
// entrada no diario, nada do lado do programa sabe dela. Aqui se anota cada
// venda entregue ao processo morto que nao esta no diario que ele deixou.
void Estresse::ConfereEntregas(qint64 pid, qint64 msMorte) {
    std::set<std::pair<int, qint64>> noDiario;
    QFile diario(Programa + "/" + TDiario::NomeArquivo());
    if (diario.open(QIODevice::ReadOnly)) {
        for (const QByteArray& linha : diario.readAll().split('\n')) {
            const QList<QByteArray> campos = linha.split(';');
            if (campos.size() < 5 || campos[1] != "ENTRADA")
                continue;
            const QByteArray cru = QByteArray::fromHex(campos[4]);
            if (cru.size() != static_cast<int>(sizeof(FuelingRecord)))
                continue;
            const TLeitura r = DecodificaRegistro(cru, false);
            noDiario.insert({r.Canal.toInt(nullptr, 16), std::llround(r.Encerrante * 1000)});
        }
    }
    QFile entregas(Caminho("entregas.txt"));
    if (!entregas.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& linha : entregas.readAll().split('\n')) {
        const QList<QByteArray> c = linha.trimmed().split(';');
        if (c.size() < 5 || c[1].toLongLong() != pid)
            continue;
        const std::pair<int, qint64> chave{c[3].toInt(nullptr, 16), std::llround(c[4].toDouble() * 1000)};
        ++EntregasAosMortos;
        if (!noDiario.count(chave)) {
            ++EntregasForaDoDiario;
            NaEntrega[chave] = msMorte - c[0].toLongLong();
        }
    }
}

bool Estresse::Termina(int prazoMs) {
    if (!Frentix || Frentix->state() == QProcess::NotRunning)
        return true;
    Frentix->terminate();
    return Frentix->waitForFinished(prazoMs);
}

// Sem alimentar e sem mortes: o frentix le ate a fila esvaziar e mais dois
// ticks inteiros (a leitura vazia e o espelho do status fecham cada tick).
void Estresse::Drena() {
    ProximaVenda = -1;
    ProximaTroca = -1;
    Esvazia();
    for (int tentativa = 1;; ++tentativa) {
        Inicia();
        if (!EsperaPorta(60000)) {
            Mata();
            if (tentativa >= 5)
                throw ErroPosto("drenagem: o frentix nao partiu");
            continue;
        }
        const TIniFile e0 = EstadoSim();
        int fila = e0.LeTexto("concentrador", "fila").toInt();
        // Ticks mortos no meio deixaram leituras sem espelho: conta a partir daqui.
        const int baseLeituras = Chamadas(e0, "LeAbastecimento");
        const int baseStatus = Chamadas(e0, "LeStatus");
        QDeadlineTimer semAndar(30000); // nenhuma leitura em 30 s: reinicia
        int leiturasFilaVazia = -1;
        bool pronto = false;
        while (Frentix->state() != QProcess::NotRunning) {
            Espera(20);
            const TIniFile e = EstadoSim();
            const int agora = e.LeTexto("concentrador", "fila").toInt();
            const int leituras = Chamadas(e, "LeAbastecimento");
            if (agora != fila) {
                fila = agora;
                semAndar.setRemainingTime(30000);
            }
            if (fila == 0 && leiturasFilaVazia < 0)
                leiturasFilaVazia = leituras;
            if (leiturasFilaVazia >= 0 && leituras >= leiturasFilaVazia + 2 &&
                Chamadas(e, "LeStatus") - baseStatus == leituras - baseLeituras) {
                pronto = true;
                break;
            }
            if (semAndar.hasExpired())
                break;
        }
        if (pronto) {
            if (!Termina(30000)) {
                Aviso << "frentix-estresse: o frentix nao fechou com SIGTERM em 30 s; SIGKILL\n";
                Mata();
            }
            return;
        }
        const TIniFile e = EstadoSim();
        Aviso << "frentix-estresse: drenagem parada com " << fila << " na fila (leituras "
              << Chamadas(e, "LeAbastecimento") - baseLeituras << ", status "
              << Chamadas(e, "LeStatus") - baseStatus << "); reiniciando o frentix\n";
        Aviso.flush();
        Mata();
        if (tentativa >= 5)
            throw ErroPosto("drenagem: a fila nao esvaziou");
    }
}

int Estresse::Compara(qint64 msCiclos, int ciclosFeitos) {
    const TIniFile e = EstadoSim();
    const int naFila = e.LeTexto("concentrador", "fila").toInt();
    const int entregues = static_cast<int>(Vendas.size()) - naFila; // a fila guarda os mais novos

    TConexao cn;
    cn.DefineParam("Database", Banco);
    cn.DefineParam("User_Name", "SYSDBA");
    cn.DefineParam("Password", "masterkey");
    cn.Conecta();
    TConsulta q(&cn);
    std::map<int, QString> bicoDoCodigo;
    q.DefineSQL("Select CodBico, CodConcentrador From Bombas");
    q.Abre();
    for (; !q.Eof(); q.Proximo())
        bicoDoCodigo[q.FieldByName("CodConcentrador").AsString().toInt()] =
            q.FieldByName("CodBico").AsString();
    // Linhas por (CodBico, encerrante em milesimos).
    std::map<std::pair<QString, qint64>, int> linhas;
    int totalLinhas = 0;
    q.Fecha();
    q.DefineSQL("Select CodBico, EncerranteFinal From MvAbast");
    q.Abre();
    for (; !q.Eof(); q.Proximo()) {
        ++linhas[{q.FieldByName("CodBico").AsString(),
                  std::llround(q.FieldByName("EncerranteFinal").AsFloat() * 1000)}];
        ++totalLinhas;
    }
    q.Fecha();
    cn.Desconecta();
    // Arquivo de rejeitados: (codigo do concentrador, encerrante em milesimos) do registro cru.
    std::map<std::pair<int, qint64>, int> rejeitados;
    int totalRejeitados = 0;
    {
        QFile csv(Programa + "/" + TCaptura::NomeArquivoRejeitados());
        if (csv.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> linhasCsv = csv.readAll().split('\n');
            for (int i = 0; i < linhasCsv.size(); ++i) {
                const QList<QByteArray> campos = linhasCsv[i].trimmed().split(';');
                if (campos.size() < 2)
                    continue;
                const QByteArray cru = QByteArray::fromHex(campos.last());
                if (cru.size() != static_cast<int>(sizeof(FuelingRecord)))
                    continue;
                const TLeitura r = DecodificaRegistro(cru, false);
                bool ok = false;
                const int codigo = r.Canal.toInt(&ok, 16);
                ++rejeitados[{ok ? codigo : -1, std::llround(r.Encerrante * 1000)}];
                ++totalRejeitados;
            }
        }
    }

    int gravadas = 0, perdidas = 0, duplicadas = 0, noArquivo = 0;
    QStringList exemplosPerdidas;
    // Perdida sem passar pelo programa: entregue a um processo morto antes do diario.
    int naEntrega = 0;
    qint64 maiorEntrega = 0;
    QStringList exemplosNaEntrega;
    const auto perdida = [&](const Venda& v, const QString& texto) {
        const auto e = NaEntrega.find({v.Bico, std::llround(v.Encerrante * 1000)});
        if (e != NaEntrega.end()) {
            ++naEntrega;
            maiorEntrega = std::max(maiorEntrega, e->second);
            exemplosNaEntrega
                << texto + QStringLiteral(": entregue %1 ms antes do SIGKILL, fora do diario").arg(e->second);
            return;
        }
        ++perdidas;
        if (exemplosPerdidas.size() < 10)
            exemplosPerdidas << texto;
    };
    for (int i = 0; i < entregues; ++i) {
        const Venda& v = Vendas[static_cast<std::size_t>(i)];
        if (v.SemBico) {
            auto r = rejeitados.find({v.Bico, std::llround(v.Encerrante * 1000)});
            const int n = r == rejeitados.end() ? 0 : r->second;
            if (n == 0) {
                perdida(v, QStringLiteral("numero %1 sem bico (canal 06) encerrante %2")
                               .arg(v.Numero)
                               .arg(v.Encerrante, 0, 'f', 3));
            } else {
                ++noArquivo;
                duplicadas += n - 1;
                rejeitados.erase(r);
            }
            continue;
        }
        auto it = linhas.find({bicoDoCodigo[v.Bico], std::llround(v.Encerrante * 1000)});
        const int n = it == linhas.end() ? 0 : it->second;
        if (n == 0) {
            perdida(v, QStringLiteral("numero %1 bico %2 %3 l encerrante %4")
                           .arg(v.Numero)
                           .arg(v.Bico, 3, 10, QLatin1Char('0'))
                           .arg(v.Litros, 0, 'f', 2)
                           .arg(v.Encerrante, 0, 'f', 3));
        } else {
            ++gravadas;
            duplicadas += n - 1;
            linhas.erase(it);
        }
    }
    int estranhas = 0;
    for (const auto& [chave, n] : linhas)
        estranhas += n;
    int rejeitadosEstranhos = 0;
    for (const auto& [chave, n] : rejeitados)
        rejeitadosEstranhos += n;

    Saida << "\nfrentix-estresse " << (Op.DiscoCheio ? "--disco-cheio " : "")
          << (Op.Servico ? "--servico " : "") << "--ciclos " << Op.Ciclos << " --semente " << Op.Semente
          << "\n";
    Saida << "  ciclos (SIGKILL):        " << ciclosFeitos << "\n";
    Saida << "  duracao dos ciclos:      " << Duracao(msCiclos) << "\n";
    Saida << "  duracao total:           " << Duracao(Relogio.elapsed()) << "\n";
    Saida << "  postos na fila:          " << Vendas.size() << " (adiados com a fila cheia: " << VendasAdiadas
          << ")\n";
    Saida << "  ainda na fila:           " << naFila << "\n";
    Saida << "  partidas sem porta:      " << PartidasFalhas << ", saidas sozinhas: " << SaidasSozinhas
          << "\n";
    if (Op.DiscoCheio)
        Saida << "  disco cheio:             " << VezesCheio << " vezes, " << Duracao(MsCheio)
              << " ao todo\n";
    Saida << "  linhas no MvAbast:       " << totalLinhas
          << " (sem abastecimento correspondente: " << estranhas << ")\n";
    Saida << "  linhas nos rejeitados:   " << totalRejeitados
          << " (sem abastecimento correspondente: " << rejeitadosEstranhos << ")\n";
    Saida << "  ENTREGUES " << entregues << "  GRAVADOS " << gravadas << "  NOS REJEITADOS " << noArquivo
          << "  PERDIDOS " << perdidas << "  DUPLICADOS " << duplicadas << "\n";
    for (const QString& x : exemplosPerdidas)
        Saida << "  perdido: " << x << "\n";
    Saida << "  entregas a processos mortos: " << EntregasAosMortos
          << " (fora do diario: " << EntregasForaDoDiario << ")\n";
    Saida << "  PERDIDOS NA ENTREGA " << naEntrega
          << " (a biblioteca tirou da fila e o SIGKILL veio antes da entrada no diario)\n";
    for (const QString& x : exemplosNaEntrega)
        Saida << "  na entrega: " << x << "\n";
    if (Op.Manter)
        Saida << "  pasta mantida: " << Raiz.path() << "\n";
    Saida.flush();
    // Uma venda lida e segurada fora do diario por mais que a janela da
    // chamada ate a entrada (que e de milissegundos) e falha do programa.
    const bool entregaLonga = maiorEntrega > LimiteEntregaMs;
    if (entregaLonga)
        Saida << "  entrega fora do diario por " << maiorEntrega << " ms (mais que " << LimiteEntregaMs
              << " ms)\n";
    return perdidas > 0 || duplicadas > 0 || estranhas > 0 || rejeitadosEstranhos > 0 || naFila > 0 ||
                   entregaLonga
               ? SaidaPerdas
               : 0;
}

int Estresse::Roda() {
    Relogio.start();
    MontaPosto();
    Saida << "frentix-estresse: " << Op.Ciclos << " ciclos" << (Op.DiscoCheio ? " com disco cheio" : "")
          << (Op.Servico ? " do frentix-captura" : "") << ", semente " << Op.Semente << ", morte entre 0 e "
          << Op.JanelaMs << " ms depois da porta aberta, "
          << "um abastecimento a cada " << Op.IntervaloMs << " ms\n  posto em " << Raiz.path() << "\n";
    Saida.flush();
    ProximaVenda = 0;
    ProximaTroca = Op.DiscoCheio ? static_cast<qint64>(Uniforme(0, 8000)) : -1;
    int feitos = 0;
    while (feitos < Op.Ciclos) {
        Inicia();
        if (!EsperaPorta(30000)) {
            if (Frentix->state() == QProcess::NotRunning)
                ++SaidasSozinhas;
            else
                ++PartidasFalhas;
            Mata();
            // A causa costuma estar na ultima linha do log de erros.
            QFile log(Programa + "/LogErroConcentrador");
            QString ultima;
            if (log.open(QIODevice::ReadOnly))
                ultima = QString::fromLatin1(log.readAll()).trimmed().split("\r\n").last();
            Aviso << "frentix-estresse: partida sem porta aberta no ciclo " << feitos + 1
                  << "; ultima linha do LogErroConcentrador: " << (ultima.isEmpty() ? "(nenhuma)" : ultima)
                  << "\n";
            Aviso.flush();
            if (PartidasFalhas + SaidasSozinhas > Op.Ciclos / 10 + 5)
                throw ErroPosto("o frentix falhou na partida vezes demais (veja frentix-saida.txt)");
            continue;
        }
        Espera(static_cast<qint64>(Uniforme(0, Op.JanelaMs)));
        if (Frentix->state() == QProcess::NotRunning)
            ++SaidasSozinhas;
        Mata();
        ++feitos;
        if (feitos % 50 == 0 || feitos == Op.Ciclos) {
            const int fila = EstadoSim().LeTexto("concentrador", "fila").toInt();
            Saida << "  ciclo " << feitos << "/" << Op.Ciclos << ": " << Vendas.size()
                  << " na fila ate agora, " << (static_cast<int>(Vendas.size()) - fila) << " entregues, "
                  << fila << " esperando";
            if (Op.DiscoCheio)
                Saida << ", disco cheio " << VezesCheio << " vezes";
            Saida << ", " << Duracao(Relogio.elapsed()) << "\n";
            Saida.flush();
        }
    }
    const qint64 msCiclos = Relogio.elapsed();
    Saida << "  drenando a fila sem mortes...\n";
    Saida.flush();
    Drena();
    return Compara(msCiclos, feitos);
}

void Estresse::Limpa() {
    if (Frentix && Frentix->state() != QProcess::NotRunning) {
        Frentix->kill();
        Frentix->waitForFinished(20000);
    }
    Frentix.reset();
    if (ArquivoVendas.isOpen())
        ArquivoVendas.close();
    if (Montado) {
        // O tmpfs some ao desmontar: com --manter os logs vao para a raiz.
        if (Op.Manter) {
            QFile::remove(Programa + "/enchimento");
            const QDir pasta(Programa);
            QDir().mkpath(Caminho("logs-do-programa"));
            for (const QString& nome : pasta.entryList({"Log*"}, QDir::Files))
                QFile::copy(pasta.filePath(nome), Caminho("logs-do-programa/" + nome));
        }
        const QByteArray alvo = QFile::encodeName(Programa);
        if (::umount(alvo.constData()) != 0 && ::umount2(alvo.constData(), MNT_DETACH) != 0)
            Aviso << "frentix-estresse: nao desmontou " << Programa << ": " << std::strerror(errno) << "\n";
        Montado = false;
    }
}

[[noreturn]] void Uso(const QString& erro) {
    Aviso << "frentix-estresse: " << erro << "\n"
          << "uso: frentix-estresse [--ciclos N] [--curto] [--disco-cheio] [--servico] [--semente S] "
             "[--janela MS]\n"
          << "                      [--intervalo MS] [--fila-max N] [--manter]\n";
    Aviso.flush();
    std::exit(SaidaErro);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Opcoes op;
    op.Semente = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    const QStringList a = app.arguments();
    auto numero = [&](int& i) {
        if (i + 1 >= a.size())
            Uso("falta o valor de " + a[i]);
        bool ok = false;
        const qlonglong v = a[++i].toLongLong(&ok);
        if (!ok || v < 0)
            Uso("valor invalido: " + a[i]);
        return v;
    };
    for (int i = 1; i < a.size(); ++i) {
        if (a[i] == "--ciclos")
            op.Ciclos = static_cast<int>(numero(i));
        else if (a[i] == "--curto")
            op.Ciclos = 30;
        else if (a[i] == "--disco-cheio")
            op.DiscoCheio = true;
        else if (a[i] == "--servico")
            op.Servico = true;
        else if (a[i] == "--semente")
            op.Semente = static_cast<quint64>(numero(i));
        else if (a[i] == "--janela")
            op.JanelaMs = std::max(1, static_cast<int>(numero(i)));
        else if (a[i] == "--intervalo")
            op.IntervaloMs = std::max(50, static_cast<int>(numero(i)));
        else if (a[i] == "--fila-max")
            op.FilaMax = std::max(1, static_cast<int>(numero(i)));
        else if (a[i] == "--manter")
            op.Manter = true;
        else
            Uso("opcao desconhecida: " + a[i]);
    }

    struct sigaction sa = {};
    sa.sa_handler = AoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // so marca; o laco ve a marca a cada 5 ms
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);

    Estresse e(op);
    try {
        return e.Roda();
    } catch (const Interrupcao&) {
        Aviso << "frentix-estresse: interrompido; limpando\n";
        Aviso.flush();
        e.Limpa();
        return 130;
    } catch (int codigo) {
        e.Limpa();
        return codigo;
    } catch (const std::exception& x) {
        Aviso << "frentix-estresse: " << x.what() << "\n";
        Aviso.flush();
        e.Limpa();
        return SaidaErro;
    }
}
