// Medidas do ciclo de leitura no banco embarcado (escritas forcadas do banco,
// como vem de fabrica): tick sem abastecimento, tick que grava um
// abastecimento e espelho do status de 48 letras, com o MvAbast com 1.000 e
// 1.000.000 de linhas. Ao lado de cada medida, no mesmo processo, o custo nu
// do Firebird para o mesmo trabalho (API nativa, comando preparado uma vez),
// para que cada numero seja uma razao.
//
//   frentix-bench [--ticks N] [--rodadas R] [--linhas 1000,1000000] [--cache PASTA] [--fonte PASTA]
//
// O processo principal prepara os bancos (o de 1.000.000 fica guardado no
// cache entre execucoes) e roda as medidas em processos filhos (--medir
// BANCO), cada um num posto proprio numa pasta temporaria: R rodadas de N/R
// ticks por medida, alternando os tamanhos.
#include "tests/suporte/MotorTeste.h"
#include "capture/Log.h"
#include "capture/StatusBicos.h"
#include "common/Erro.h"
#include "common/Pastas.h"
#include "common/Regional.h"
#include "common/Rotinas.h"
#include "tests/suporte/BancoTeste.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <stdexcept>
#include <vector>

using namespace Firebird;

namespace {

// In a child process this stream carries the tab-separated lines that the parent parses; in the
// parent it carries the report. Progress and errors go to the other stream, so they do not mix
// with the data.
QTextStream Saida(stdout);
QTextStream Aviso(stderr);

// ------------------------------------------------------------------ estatistica

struct Serie {
    // Samples in milliseconds, in the order they were taken. Percentil sorts a copy, so the order
    // here stays.
    std::vector<double> Ms;
    // With 5 samples, p = 0.5 gives ceil(2.5) - 1 = 2, the third smallest; with 4 samples it gives
    // index 1, the lower of the two middle ones, with no averaging. For p = 0.99, fewer than 100
    // samples give index n - 1, so the p99 is then simply the largest sample. An empty series
    // gives 0.
    double Percentil(double p) const {
        if (Ms.empty())
            return 0;
        std::vector<double> v = Ms;
        std::sort(v.begin(), v.end());
        // Posto mais proximo: o menor valor com pelo menos p das amostras ate ele.
        const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
        return v[std::min(i, v.size() - 1)];
    }
    double Mediana() const { return Percentil(0.5); }
    double P99() const { return Percentil(0.99); }
};

// O driver de verdade com as leituras de abastecimento cronometradas: o tick
// menos o tempo dentro da biblioteca e a parte do programa, no mesmo tick.
class LeituraCronometrada : public TConcentrador {
public:
    // Keeps a borrowed pointer: the real driver must outlive this wrapper, and whoever installed
    // the wrapper puts the real one back.
    explicit LeituraCronometrada(TConcentrador* real) : Real(real) {}
    TConcentrador* Real;
    // Nanoseconds spent in the two fueling reads since construction. Nothing resets it, so a
    // caller keeps the value from before a tick and subtracts it afterwards.
    qint64 NsLeitura = 0;
    QByteArray GetLeStatus() override { return Real->GetLeStatus(); }
    QByteArray FGetStStatusBico() override { return Real->FGetStStatusBico(); }
    void FBloqueiaBico(const QByteArray& codigo) override { Real->FBloqueiaBico(codigo); }
    void FLiberaBico(const QByteArray& codigo) override { Real->FLiberaBico(codigo); }
    void GetLeVisualizacao(std::intptr_t valor) override { Real->GetLeVisualizacao(valor); }
    // Both forms of the fueling read add to the same counter, so the split of a tick holds
    // whichever of them the core calls. The other methods pass straight through and their time
    // stays on the program's side.
    void GetLeAbastecimento(FuelingRecord& registro) override {
        QElapsedTimer t;
        t.start();
        Real->GetLeAbastecimento(registro);
        NsLeitura += t.nsecsElapsed();
    }
    void GetLeAbastecimentoFID(FuelingRecordFid& registro) override {
        QElapsedTimer t;
        t.start();
        Real->GetLeAbastecimentoFID(registro);
        NsLeitura += t.nsecsElapsed();
    }
    TotalizerRecord ConsultaEncerrante(const QByteArray& codigo) override {
        return Real->ConsultaEncerrante(codigo);
    }
    void LerEncerrante(std::intptr_t modo, const QByteArray& codigo, int& naoUsado) override {
        Real->LerEncerrante(modo, codigo, naoUsado);
    }
    void AlteraPrecoBico(const QByteArray& codigo, double preco, std::uint8_t valor) override {
        Real->AlteraPrecoBico(codigo, preco, valor);
    }
    void PCarregaDllConcentrador() override { Real->PCarregaDllConcentrador(); }
    bool InicializaSerial(std::uint8_t porta) override { return Real->InicializaSerial(porta); }
    double PrecoUnitario(const QByteArray& codigo) override { return Real->PrecoUnitario(codigo); }
    void FinalizaSerial() override { Real->FinalizaSerial(); }
    void AcertaDataHora() override { Real->AcertaDataHora(); }
};

// Uma linha do tamanho da entrada do diario e o fdatasync dela: a outra metade
// do piso de uma venda gravada uma vez so.
class DiarioNu {
public:
    explicit DiarioNu(const QString& caminho) {
        // O_CLOEXEC keeps this descriptor out of the simulator processes started during the
        // measures. When the open fails the constructor throws, so the destructor does not run and
        // nothing invalid is closed.
        Fd = ::open(QFile::encodeName(caminho).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (Fd < 0)
            throw std::runtime_error("nao abriu o arquivo do diario nu");
    }
    ~DiarioNu() { ::close(Fd); }
    void Acrescenta() {
        // 421 bytes with the line break, built once so that the timed call pays only for the write
        // and the fdatasync. A short write counts as a failure, since the sample would then stand
        // for less work than the others.
        static const QByteArray linha = QByteArray(420, 'x') + '\n';
        if (::write(Fd, linha.constData(), size_t(linha.size())) != linha.size() || ::fdatasync(Fd) != 0)
            throw std::runtime_error("diario nu nao gravou");
    }

private:
    int Fd = -1;
};

// Uses the steady clock, so an adjustment of the system time during a measure cannot distort it.
// The result is in fractional milliseconds. An exception from f goes through and leaves no sample.
template <typename F> double Cronometra(F&& f) {
    const auto ini = std::chrono::steady_clock::now();
    f();
    const auto fim = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(fim - ini).count();
}

// ------------------------------------------------------------------ Firebird nu

const unsigned char DescritorTransacao[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                            isc_tpb_rec_version, isc_tpb_wait};

// Buffer de entrada de um comando, montado pelos metadados do proprio comando.
class Entrada {
public:
    // The buffer starts zeroed, and a zero null indicator means "not null"; a parameter left unset
    // would therefore go to the database as a zero value, not as NULL. The metadata is only
    // borrowed from FirebirdNu and must live longer than this object.
    Entrada(ThrowStatusWrapper& st, IMessageMetadata* meta) : St(st), Meta(meta) {
        Buf.assign(meta->getMessageLength(&st), 0);
    }
    // A VARYING field is a two-byte length followed by the bytes, without a terminator: "001" is
    // stored as the number 3 and then three characters.
    void Texto(unsigned i, const QByteArray& t) {
        Confere(i, SQL_VARYING);
        Nulo(i, false);
        auto* p = Buf.data() + Meta->getOffset(&St, i);
        const auto n = static_cast<ISC_USHORT>(t.size());
        std::memcpy(p, &n, sizeof n);
        std::memcpy(p + sizeof n, t.constData(), n);
    }
    void Double(unsigned i, double v) {
        Confere(i, SQL_DOUBLE);
        Nulo(i, false);
        // Copied with memcpy because the offset comes from the metadata and the byte buffer is not
        // a typed object; the same holds for the other setters.
        std::memcpy(Buf.data() + Meta->getOffset(&St, i), &v, sizeof v);
    }
    void Inteiro(unsigned i, int v) {
        Confere(i, SQL_LONG);
        Nulo(i, false);
        const ISC_LONG x = v;
        std::memcpy(Buf.data() + Meta->getOffset(&St, i), &x, sizeof x);
    }
    void Data(unsigned i, const QDate& d) {
        Confere(i, SQL_TIMESTAMP); // DATE do dialeto 1
        Nulo(i, false);
        // The time part stays zero, which is midnight; the time of the sale travels in its own
        // text column.
        ISC_TIMESTAMP ts{};
        ts.timestamp_date = fb_get_master_interface()->getUtilInterface()->encodeDate(
            static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
            static_cast<unsigned>(d.day()));
        std::memcpy(Buf.data() + Meta->getOffset(&St, i), &ts, sizeof ts);
    }
    // The setters call this with false before storing a value. Called directly with true, it
    // writes -1 and the database ignores the value bytes, which is how CODFID is sent. No type
    // check is needed in that case.
    void Nulo(unsigned i, bool nulo) {
        const ISC_SHORT n = nulo ? -1 : 0;
        std::memcpy(Buf.data() + Meta->getNullOffset(&St, i), &n, sizeof n);
    }
    void* Dados() { return Buf.data(); }

private:
    void Confere(unsigned i, unsigned tipo) {
        // The lowest bit of a Firebird type code only says that the field accepts NULL: 448 and
        // 449 are both VARYING. Masking it lets the same setter serve both kinds. A changed column
        // type stops the benchmark here instead of writing bytes in the wrong layout.
        if ((Meta->getType(&St, i) & ~1u) != tipo)
            throw std::runtime_error("tipo inesperado no parametro " + std::to_string(i));
    }
    ThrowStatusWrapper& St;
    IMessageMetadata* Meta;
    std::vector<unsigned char> Buf;
};

// Uma conexao propria pela API nativa, com os dois comandos preparados uma vez.
class FirebirdNu {
public:
    // Opens a second attachment to the same database file that the core under test is using, so
    // both sides of each ratio work on the same tables. Both statements are prepared here, outside
    // the timed calls. St throws on an error, so a failed step leaves through an exception.
    explicit FirebirdNu(const QString& banco) : St(fb_get_master_interface()->getStatus()) {
        IMaster* m = fb_get_master_interface();
        IXpbBuilder* dpb = m->getUtilInterface()->getXpbBuilder(&St, IXpbBuilder::DPB, nullptr, 0);
        // Dialect 1 makes a DATE column carry a timestamp, and Entrada::Data depends on that
        // layout.
        dpb->insertInt(&St, isc_dpb_sql_dialect, 1);
        dpb->insertString(&St, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&St, isc_dpb_password, "masterkey");
        dpb->insertString(&St, isc_dpb_lc_ctype, "UTF8");
        const QByteArray caminho = banco.toUtf8();
        Prov = m->getDispatcher();
        Att = Prov->attachDatabase(&St, caminho.constData(), dpb->getBufferLength(&St), dpb->getBuffer(&St));
        // The parameter block is needed only for the attach call.
        dpb->dispose();
        // Preparing needs a transaction, but a prepared statement belongs to the attachment. This
        // one can be committed at once, and the statements then run in the other transactions
        // opened later.
        ITransaction* t = Inicia();
        Insere =
            Att->prepare(&St, t, 0,
                         "INSERT INTO MVABAST (DATA, HORA, CODBICO, COMBUSTIVEL, LITRAGEM, VALOR, CODPROD, "
                         "CODGRADE, CODFID, PRECOUNIT, DESCONTO, EMITIDO, ID, SEQUENCIA, ENCERRANTEFINAL) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         1, IStatement::PREPARE_PREFETCH_METADATA);
        Atualiza = Att->prepare(&St, t, 0, "UPDATE BOMBAS SET STATUSBICO = ? WHERE CODCONCENTRADOR = ?", 1,
                                IStatement::PREPARE_PREFETCH_METADATA);
        t->commit(&St);
        // Kept for the life of the connection, because each Entrada reads offsets and types from
        // it. The prefetch flag used above brings this data along with the prepare.
        MetaInsere = Insere->getInputMetadata(&St);
        MetaAtualiza = Atualiza->getInputMetadata(&St);
    }
    // Statements go before the attachment they belong to, and the provider after that. Errors are
    // swallowed because an exception leaving a destructor during another failure would end the
    // process.
    ~FirebirdNu() {
        try {
            MetaInsere->release();
            MetaAtualiza->release();
            Insere->free(&St);
            Atualiza->free(&St);
            Att->detach(&St);
        } catch (...) {
        }
        Prov->release();
        St.dispose();
    }

    // Um insert e o commit, com valores como os de um abastecimento.
    void InsereEConfirma(int k) {
        // Building the buffer is part of the timed work, as the core also fills its parameters for
        // each sale. The SQL itself is not prepared again.
        Entrada e(St, MetaInsere);
        // Each k gives a new combination of date, time and nozzle: k = 10 gives 2001-01-02,
        // 00:02:00 and nozzle 03. The year keeps these rows apart from the filler rows, which
        // begin in 2020, and from the other insert measures, which begin in 2002 and 2003.
        e.Data(0, QDate(2001, 1, 1).addDays(k / 8));
        e.Texto(1, QTime(0, 0).addSecs(k % 8 * 60).toString("hh:mm:ss").toLatin1());
        e.Texto(2, QByteArray("0") + QByteArray::number(k % 8 + 1));
        e.Texto(3, "GASOLINA COMUM");
        e.Double(4, 10.5);
        e.Double(5, 60.8895);
        e.Texto(6, "001");
        e.Texto(7, "01A");
        e.Nulo(8, true);
        e.Double(9, 5.799);
        e.Double(10, 0);
        e.Texto(11, "N");
        // The filler rows use Ids 0 to 9999 with sequences of 99 or less, so this pair of Id and
        // sequence does not meet theirs.
        e.Inteiro(12, 50000 + k);
        e.Inteiro(13, 5000);
        e.Double(14, 10010.5);
        ITransaction* t = Inicia();
        // The transaction is an argument of each execute, which is what lets one prepared
        // statement serve a new transaction per sale. No output buffers are passed, since an
        // insert returns no row.
        Insere->execute(&St, t, MetaInsere, e.Dados(), nullptr, nullptr);
        t->commit(&St);
    }

    // Os mesmos 128 updates do espelho, numa transacao.
    void Atualiza128(const QByteArray& letras) {
        // One transaction holds the whole batch, so there is a single commit for up to 128
        // updates. A status of 48 letters is cut to the first 32 positions; a shorter one gives
        // fewer updates.
        ITransaction* t = Inicia();
        for (int p = 1; p <= std::min<int>(32, static_cast<int>(letras.size())); ++p) {
            // Position p belongs to the channel numbered p + 3, padded to three digits: p = 1 asks
            // for "004" and p = 32 for "035". The codes of that channel all receive the same
            // letter, number p - 1 of the string.
            const TCanal canal = CanalDoBico(CompletaZeros(QString::number(p + 3), 3));
            for (const QString& codigo : canal.Codigo) {
                Entrada e(St, MetaAtualiza);
                e.Texto(0, letras.mid(p - 1, 1));
                e.Texto(1, codigo.toLatin1());
                Atualiza->execute(&St, t, MetaAtualiza, e.Dados(), nullptr, nullptr);
            }
        }
        t->commit(&St);
    }

private:
    // Read-write, read committed with record versions, and waiting on a lock conflict instead of
    // failing at once. The caller must commit what it receives; there is no rollback path here,
    // since an error ends the measure.
    ITransaction* Inicia() {
        return Att->startTransaction(&St, sizeof DescritorTransacao, DescritorTransacao);
    }
    // Shared by the calls of this class, and by the Entrada objects, to report errors, so one
    // FirebirdNu must stay in one thread.
    ThrowStatusWrapper St;
    IProvider* Prov = nullptr;
    IAttachment* Att = nullptr;
    IStatement* Insere = nullptr;
    IStatement* Atualiza = nullptr;
    IMessageMetadata* MetaInsere = nullptr;
    IMessageMetadata* MetaAtualiza = nullptr;
};

// ------------------------------------------------------------------ posto

void Grava(const QString& caminho, const QByteArray& conteudo) {
    QFile f(caminho);
    // A partial write is treated like a failed open, since a station with half a configuration
    // file would measure something else.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conteudo) != conteudo.size())
        throw std::runtime_error(("nao gravou " + caminho).toStdString());
}

// Runs the simulator that sits beside this executable. It inherits the DURAVANTEC variables set by
// PreparaPosto, so that must come first; otherwise the fueling would not go to this station's
// queue. A start that fails, a run over 30 seconds and a non-zero exit code all raise the same
// exception, with the simulator's own error text.
QString RodaSim(const QStringList& argumentos) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/duravantec-sim", argumentos);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error(("duravantec-sim " + argumentos.join(' ') + ": " +
                                  QString::fromLocal8Bit(p.readAllStandardError()))
                                     .toStdString());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Sends the raw samples, not the percentiles, because the parent joins several rounds and a p99
// cannot be rebuilt from the p99 of each round. The line has exactly three tab-separated fields,
// so a name must not contain a tab. Four decimals keep a tenth of a microsecond.
void Resultado(const QString& nome, const Serie& s) {
    QStringList v;
    for (double ms : s.Ms)
        v << QString::number(ms, 'f', 4);
    Saida << "AMOSTRAS\t" << nome << '\t' << v.join(',') << Qt::endl;
}

// Processo filho: um posto numa pasta temporaria sobre uma copia do banco.
// Posto temporario com uma copia do banco, cenario sem demonstracao e os
// arquivos de configuracao; a pasta corrente e a do executavel viram a dele.
std::unique_ptr<QTemporaryDir> PreparaPosto(const QString& bancoOrigem) {
    // The folder is deleted when this object is destroyed, so the caller holds it for as long as
    // the database and the core are in use.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/frentix-bench-XXXXXX");
    QTemporaryDir& pasta = *dir;
    const QString banco = pasta.filePath("posto.fdb");
    if (!QFile::copy(bancoOrigem, banco))
        throw std::runtime_error("nao copiou o banco");
    // The copy takes over the permissions of the cached file; the core needs to write to it.
    QFile::setPermissions(banco, QFile::ReadOwner | QFile::WriteOwner);
    Grava(pasta.filePath("cenario.ini"), BancoTeste::CenarioPosto().toUtf8());
    Grava(pasta.filePath("caminho.ini"),
          QString("[DATABASEESTOQUE]\r\nCAMINHO=%1\r\nUSUARIO=SYSDBA\r\nSENHA=masterkey\r\n")
              .arg(banco)
              .toLocal8Bit());
    // Without FID, the core's sales match the bare insert, which sends CODFID as NULL.
    Grava(pasta.filePath("KalvaneECF.INI"), "[POSTO]\r\nUSA_FID=N\r\n");
    // The library loaded in this process and the simulator commands started by RodaSim must see
    // the same scenario and the same state file: that shared state is the queue through which a
    // fueling gets from one to the other. Both variables are therefore set before the core starts.
    qputenv("DURAVANTEC_CENARIO", pasta.filePath("cenario.ini").toLocal8Bit());
    qputenv("DURAVANTEC_ESTADO", pasta.filePath("duravantec-estado.ini").toLocal8Bit());
    // Logs e opcoes na pasta do posto, nunca na pasta dos binarios.
    DefinePastaExecutavel(pasta.path());
    // The program looks for caminho.ini in the current folder, so this has to happen before
    // Inicializa. It changes the whole process, one reason why the measures run in a child and not
    // in the parent.
    QDir::setCurrent(pasta.path());

    return dir;
}

// Takes "ticks" samples of each measure on one copy of the database and prints them as INFO,
// PAGINAS and AMOSTRAS lines for Principal. The loops run one after the other on the same core,
// and each loop alternates a measure with its reference, so a slow moment of the machine touches
// both. Any failure leaves by exception and makes the child exit with an error, so that partial
// numbers are not mixed into the report.
int Mede(const QString& bancoOrigem, int ticks) {
    // Declared first so that it is destroyed last: the folder goes away only after the core and
    // the connections have let go of the files in it.
    const auto posto = PreparaPosto(bancoOrigem);
    QTemporaryDir& pasta = *posto;
    const QString banco = pasta.filePath("posto.fdb");
    TMotorTeste nucleo;
    if (!nucleo.Inicializa())
        throw std::runtime_error(("partida: " + nucleo.ErroPartida).toStdString());
    nucleo.LeConcentrador.stop(); // os ticks sao chamados aqui, um a um

    TConsulta q(&nucleo.Cn);
    // Reads what the database really has, not what the command line asked for: the parent prints
    // these values as the conditions of the test, and results with forced writes off could not be
    // compared.
    q.DefineSQL("Select MON$FORCED_WRITES FW, MON$PAGE_SIZE PS, (Select Count(*) From MvAbast) N, "
                "(Select VisualizaStatusBomba From ParaPosto) V From MON$DATABASE");
    q.Abre();
    const int linhas = q.FieldByName("N").AsInteger();
    Saida << "INFO\tescritas_forcadas\t" << q.FieldByName("FW").AsInteger() << Qt::endl;
    Saida << "INFO\tpagina\t" << q.FieldByName("PS").AsInteger() << Qt::endl;
    Saida << "INFO\tlinhas_mvabast\t" << linhas << Qt::endl;
    Saida << "INFO\tvisualizastatusbomba\t" << q.FieldByName("V").AsString() << Qt::endl;

    FirebirdNu nu(banco);
    DiarioNu diarioNu(pasta.filePath("diario-nu"));
    // As leituras da biblioteca cronometradas dentro do proprio tick; o driver
    // de verdade volta antes do fim (o nucleo fecha a porta por ele).
    LeituraCronometrada cronometro(nucleo.Motor.Concentrador);
    nucleo.DefineDriver(&cronometro);
    // Puts the real driver back even when a measure throws. Being declared after the core and the
    // wrapper, it is destroyed before both, while its two references are still good.
    struct Devolve {
        TMotorTeste& N;
        TConcentrador* Real;
        ~Devolve() { N.DefineDriver(Real); }
    } devolve{nucleo, cronometro.Real};
    // Adds the word "tick" and the full error text, so that a failure in the middle of thousands
    // of ticks can be told from one at start-up.
    auto tick = [&] {
        try {
            nucleo.LeConcentradorTimer();
        } catch (const std::exception& e) {
            throw std::runtime_error(("tick: " + TextoDoErro(e)).toStdString());
        }
    };
    // Turns run and thrown away at the start of each loop, so that caches and first-time work do
    // not enter the samples: 100 ticks mean 120 turns and 100 samples.
    const int aquecimento = 20;
    FuelingRecord registro{};
    // Um abastecimento por minuto no posto: hora e bico nunca repetem juntos,
    // como na pista (muitos no mesmo segundo fariam a unicidade andar segundo a segundo).
    const char* canais[] = {"04", "05", "44", "45", "84", "85", "C4", "C5"};
    const QString hoje = QDate::currentDate().toString("dd/MM/yyyy");
    // For i = 9 this queues channel 05, 14.25 litres, nine minutes after "inicio" and a totalizer
    // of 20009. Each block of calls gets its own start time: at 100 ticks per round the first one
    // queues 4 x 120 = 480 fuelings, from 00:00 to 07:59, and the next begins at 08:00.
    auto enfileira = [&](int i, const QTime& inicio) {
        RodaSim({"cru", "--canal", canais[i % 8], "--litros", QString::number(5 + i % 30) + ".25", "--preco",
                 "5.799", "--data", hoje, "--hora", inicio.addSecs(60 * i).toString("hh:mm:ss"),
                 "--encerrante", QString::number(20000 + i)});
    };

    // (a) tick sem abastecimento / a chamada da biblioteca sozinha.
    Serie tickVazio, leituraNua;
    // The queue is empty here, so the tick only asks and finds nothing. The library call alone
    // follows in the same turn, as the part of that time the program cannot avoid.
    for (int i = 0; i < aquecimento + ticks; ++i) {
        const double t = Cronometra(tick);
        const double n = Cronometra([&] { nucleo.Concentrador->GetLeAbastecimento(registro); });
        if (i >= aquecimento) {
            tickVazio.Ms.push_back(t);
            leituraNua.Ms.push_back(n);
        }
    }

    // Para entender o tick que grava: as mesmas pecas pelo gateway do banco.
    TConsulta consulta(&nucleo.Cn);
    TConsulta insere(&nucleo.Cn);
    auto consultaAvulsa = [&] {
        // Como o IdValido: fora de transacao, cada comando e preparado e confirma sozinho.
        consulta.Fecha();
        // Setting the SQL again on each call keeps the preparation inside the measure. Id 77777 is
        // above the filler's highest, 9999, so this times a search that finds no sale, the usual
        // case for a new one.
        consulta.DefineSQL("Select Id\nFrom  MvAbast\nWhere Id  = :PId And\nSequencia = :PSequencia");
        consulta.ParamByName("PId") = 77777;
        consulta.ParamByName("PSequencia") = 100;
        consulta.Abre();
    };
    // Lives outside the lambda because two callers share it: the timed loop and, later, the page
    // count. After 120 timed inserts the page count goes on at 120 and still writes new rows.
    int k = 0;
    auto insereGateway = [&] {
        IniciaTransacao(nucleo.Cn);
        // The text comes from the capture itself, so this measure follows the program when its
        // insert changes. The values mirror those of InsereEConfirma, with their own year and Id
        // range, which leaves the gateway and the repeated preparation as the difference between
        // the two.
        insere.DefineSQL(TCaptura::SqlInsereAbastecimento());
        insere.ParamByName("PData") = QDate(2002, 1, 1).addDays(k / 8);
        insere.ParamByName("PHora") = QTime(0, 0).addSecs(k % 8 * 60).toString("hh:mm:ss");
        insere.ParamByName("PCodBico") = QString("0%1").arg(k % 8 + 1);
        insere.ParamByName("PCombustivel") = QString("GASOLINA COMUM");
        insere.ParamByName("PLitragem") = 10.5;
        insere.ParamByName("PValor") = 60.8895;
        insere.ParamByName("PCodProd") = QString("001");
        insere.ParamByName("PCodGrade") = QString("01A");
        insere.ParamByName("PCodFid").DefineNulo();
        insere.ParamByName("PPrecoUnit") = 5.799;
        insere.ParamByName("PDesconto") = 0.0;
        insere.ParamByName("PEmitido") = QString("N");
        insere.ParamByName("PId") = 60000 + k;
        insere.ParamByName("PSequencia") = 5001;
        insere.ParamByName("PEncerranteFinal") = 10010.5;
        insere.ExecSQL();
        ConfirmaTransacao(nucleo.Cn);
        ++k;
    };
    Serie consultaGw, insereGw;
    for (int i = 0; i < aquecimento + ticks; ++i) {
        const double c = Cronometra(consultaAvulsa);
        const double g = Cronometra(insereGateway);
        if (i >= aquecimento) {
            consultaGw.Ms.push_back(c);
            insereGw.Ms.push_back(g);
        }
    }

    // (b) tick que grava um abastecimento / um insert e o commit. Cada volta
    // mede o mesmo tick com o diario inteiro, sem o fdatasync, sem diario e
    // com a linha do dia sem fdatasync, alternados para que a carga da
    // maquina caia igual nos quatro.
    Serie tickGrava, tickSemSincronia, tickSemDiario, tickLogSemSincronia, insereNu, fdatasyncNu,
        leiturasDoTick, programaDoTick;
    // Os passos que o diario nomeia, cada um sem o tempo dentro da biblioteca.
    const std::vector<QByteArray> passos{"diario", "antes do commit", "depois do commit",
                                         "depois do log do dia", "depois do fim"};
    // One series more than there are names: passo_0 to passo_4 end at the named steps, and passo_5
    // is what remains of the tick after the last one.
    std::vector<Serie> porPasso(passos.size() + 1);
    // Counts the warm-up turns too, since the check after the loop expects a saved sale from each
    // tick that ran.
    int gravados = 0;
    // A single counter for the whole loop, so that the four variants of a turn get four different
    // minutes and none is taken for a repetition of another.
    int enfileirados = 0;
    for (int i = 0; i < aquecimento + ticks; ++i) {
        // The index is the variant: 0 complete, 1 journal without sync, 2 no journal, 3 complete
        // journal with an unsynced day log. The array "tempos" uses the same index, so the
        // rotation of the order does not matter when the samples are stored. The inner k below is
        // this index and hides the insert counter of the same name.
        const TDiario::Modo modos[] = {TDiario::Modo::Completo, TDiario::Modo::SemSincronia,
                                       TDiario::Modo::Desligado, TDiario::Modo::Completo};
        double tempos[4] = {0, 0, 0, 0};
        double leituras = 0;
        std::vector<double> passosMs(passos.size() + 1, 0);
        for (int m = 0; m < 4; ++m) {
            const int k = (i + m) % 4; // a ordem gira a cada volta
            // Both settings are static and outlast the tick, so each variant sets both and
            // inherits nothing from the one before.
            TDiario::DefineModo(modos[k]);
            TLogOperacao::DefineSincronia(k != 3);
            // Queued outside the timed part: starting the simulator process costs time that is not
            // the program's.
            enfileira(enfileirados++, QTime(0, 0));
            // The day log gains one line per saved sale, so comparing the count before and after
            // shows whether the tick did the work being timed.
            const int antes = nucleo.Log()->TotalDeLinhas();
            const qint64 leituraAntes = cronometro.NsLeitura;
            QElapsedTimer relogio;
            qint64 ultimoNs = 0, ultimaLeitura = leituraAntes;
            std::size_t proximo = 0;
            // Only the complete variant is split into steps; the other three run without the
            // callback, so its cost is not in them.
            if (k == 0)
                nucleo.Captura.Passo = [&](const char* passo) {
                    // Only the next expected name is accepted. A repeated or unknown step is
                    // ignored, and if one is left out "proximo" stays on it and the check after
                    // the tick fails, so a time cannot end up under the wrong step.
                    if (proximo >= passos.size() || passos[proximo] != passo)
                        return;
                    // Time since the previous mark, minus what the library took in between: a
                    // stretch of 5 ms with 2 ms of reading counts as 3 ms. Both marks then move
                    // forward together, so neither kind of time is counted twice.
                    const qint64 agora = relogio.nsecsElapsed();
                    passosMs[proximo++] =
                        double(agora - ultimoNs - (cronometro.NsLeitura - ultimaLeitura)) / 1e6;
                    ultimoNs = agora;
                    ultimaLeitura = cronometro.NsLeitura;
                };
            relogio.start();
            tempos[k] = Cronometra(tick);
            const qint64 fimNs = relogio.nsecsElapsed();
            // The callback refers to variables of this turn, so it is removed before they go out
            // of scope.
            nucleo.Captura.Passo = {};
            if (k == 0) {
                // Difference of the running counter, in milliseconds: only the reads made within
                // this tick.
                leituras = double(cronometro.NsLeitura - leituraAntes) / 1e6;
                // From the last named step to the end of the tick, again without the library.
                passosMs.back() = double(fimNs - ultimoNs - (cronometro.NsLeitura - ultimaLeitura)) / 1e6;
                if (proximo != passos.size())
                    throw std::runtime_error("o tick que grava nao passou por todos os passos do diario");
            }
            // Exactly one line more is required. The lost turn is not reported here; the total
            // after the loop shows it.
            if (nucleo.Log()->TotalDeLinhas() == antes + 1)
                ++gravados;
        }
        // Back to the program's normal way of working, on which the measures below depend.
        TDiario::DefineModo(TDiario::Modo::Completo);
        TLogOperacao::DefineSincronia(true);
        // The two halves of the floor are taken in the same turn as the ticks they are compared
        // with, under the same load.
        const double n = Cronometra([&] { nu.InsereEConfirma(i); });
        const double f = Cronometra([&] { diarioNu.Acrescenta(); });
        if (i >= aquecimento) {
            tickGrava.Ms.push_back(tempos[0]);
            tickSemSincronia.Ms.push_back(tempos[1]);
            tickSemDiario.Ms.push_back(tempos[2]);
            tickLogSemSincronia.Ms.push_back(tempos[3]);
            insereNu.Ms.push_back(n);
            fdatasyncNu.Ms.push_back(f);
            leiturasDoTick.Ms.push_back(leituras);
            // Subtracted tick by tick, so the median is taken over real differences and is not a
            // difference of two medians.
            programaDoTick.Ms.push_back(tempos[0] - leituras);
            for (std::size_t p = 0; p < porPasso.size(); ++p)
                porPasso[p].Ms.push_back(passosMs[p]);
        }
    }
    // With 100 ticks this expects 480. A tick that saved nothing would look fast and pull the
    // median down, so the whole child fails.
    if (gravados != 4 * (aquecimento + ticks))
        throw std::runtime_error("nem todo tick gravou o seu abastecimento");

    // O tick que grava em partes: a leitura com um abastecimento na fila, o
    // decodificador inteiro, e as etapas do decodificador uma a uma.
    Serie leituraCheia, processa, idValido, localizaBico, gravaConfirma;
    for (int i = 0; i < aquecimento + ticks; ++i) {
        enfileira(i, QTime(8, 0));
        // This read takes the queued fueling out and fills "registro", which the next line
        // decodes; the order of the two cannot change. The tick is not used here, so that each
        // part is timed alone.
        const double l = Cronometra([&] { nucleo.Concentrador->GetLeAbastecimento(registro); });
        const double p = Cronometra([&] { nucleo.ProcessaAbastecimento(registro); });
        // Asks for the number after the one just saved, so the search does not hit that sale.
        const double v = Cronometra([&] { nucleo.Captura.IdValido(registro.NumeroAbast + 1); });
        const double b = Cronometra([&] { nucleo.Captura.LocalizaBico(); });
        const double g = Cronometra([&] {
            // Dates from 2003 and Ids from 70000 keep these sales apart from the other inserts: i
            // = 9 gives 2003-01-02 at 00:01:00. Building the structure is inside the measure but
            // costs little beside the database.
            TVendaMvAbast venda{QDate(2003, 1, 1).addDays(i / 8).toString("dd/MM/yyyy"),
                                QTime(0, 0).addSecs(i % 8 * 60).toString("hh:mm:ss"),
                                "01",
                                "GASOLINA COMUM",
                                "001",
                                "01A",
                                QString(),
                                10.5,
                                60.8895,
                                5.799,
                                0,
                                10010.5,
                                70000 + i,
                                "004"};
            // The transaction is opened and confirmed here because GravaAbastecimento is called
            // without ProcessaAbastecimento around it.
            IniciaTransacao(nucleo.Cn);
            nucleo.GravaAbastecimento(venda);
            ConfirmaTransacao(nucleo.Cn);
        });
        if (i >= aquecimento) {
            leituraCheia.Ms.push_back(l);
            processa.Ms.push_back(p);
            idValido.Ms.push_back(v);
            localizaBico.Ms.push_back(b);
            gravaConfirma.Ms.push_back(g);
        }
    }

    // (c) espelho do status / 128 updates numa transacao.
    const QByteArray letras = nucleo.Concentrador->GetLeStatus();
    Saida << "INFO\tletras_status\t" << letras.size() << Qt::endl;
    Serie espelho, updatesNus, updatesGw, statusNu;
    // The letters were read once, before the loop, and feed both the bare updates and those of the
    // gateway, so these two write the same content. The mirror does its own reading, and the
    // status call is timed alone to show how much of the mirror that is.
    for (int i = 0; i < aquecimento + ticks; ++i) {
        const double t = Cronometra([&] { nucleo.AtualizaStatusBicos(); });
        const double n = Cronometra([&] { nu.Atualiza128(letras); });
        // As mesmas 128 gravacoes pelo gateway, sem o concentrador.
        const double g = Cronometra([&] { GravaStatusBicos(nucleo.Cn, QString::fromLatin1(letras)); });
        const double l = Cronometra([&] { nucleo.Concentrador->GetLeStatus(); });
        if (i >= aquecimento) {
            espelho.Ms.push_back(t);
            updatesNus.Ms.push_back(n);
            updatesGw.Ms.push_back(g);
            statusNu.Ms.push_back(l);
        }
    }

    // Paginas gravadas no disco por operacao (todas as conexoes do banco):
    // com escritas forcadas, cada uma e uma gravacao sincrona. Num disco lento
    // de posto e isto que manda na razao.
    TConsulta io(&nucleo.Cn);
    // Firebird keeps one snapshot of the monitoring tables per transaction, so the query is closed
    // and opened again to see fresh counters. Group 0 is the database as a whole, which takes in
    // the pages written by the bare connection too.
    auto paginas = [&] {
        io.Fecha();
        io.DefineSQL("Select MON$PAGE_WRITES W From MON$IO_STATS Where MON$STAT_GROUP = 0");
        io.Abre();
        return io.FieldByName("W").AsInteger();
    };
    // Reading the counter may itself write pages. Two readings in a row show how many, and
    // porOperacao takes that off once, since one reading falls inside its interval.
    const int leituraDeIo = [&] {
        const int a = paginas();
        const int b = paginas();
        return b - a;
    }();
    // If a reading costs 1 page and the counter goes from 100 to 251 over 50 operations, the
    // result is (151 - 1) / 50 = 3.00 pages each.
    auto porOperacao = [&](const QString& nome, int vezes, const std::function<void(int)>& f) {
        const int antes = paginas();
        for (int i = 0; i < vezes; ++i)
            f(i);
        const int depois = paginas();
        Saida << "PAGINAS\t" << nome << '\t'
              << QString::number(double(depois - antes - leituraDeIo) / vezes, 'f', 2) << Qt::endl;
    };
    const int vezes = 50;
    porOperacao("consulta_gateway", vezes, [&](int) { consultaAvulsa(); });
    // The timed loop used k from 0 upwards; starting at 100000 gives new dates and Ids instead of
    // repeating its rows.
    porOperacao("insere_nu", vezes, [&](int i) { nu.InsereEConfirma(100000 + i); });
    porOperacao("insere_gateway", vezes, [&](int) { insereGateway(); });
    {
        // Fila montada antes: a contagem pega so os ticks.
        for (int i = 0; i < vezes; ++i)
            enfileira(i, QTime(16, 0));
        porOperacao("tick_grava", vezes, [&](int) { tick(); });
    }
    porOperacao("espelho", vezes, [&](int) { nucleo.AtualizaStatusBicos(); });
    porOperacao("updates_nus", vezes, [&](int) { nu.Atualiza128(letras); });

    // These names are the keys of the parent's tables. A name that differs from the tables raises
    // no error there: the lookup creates an empty measure, and the report shows 0.000 and a dash
    // for the ratio.
    Resultado("tick_vazio", tickVazio);
    Resultado("leitura_nua", leituraNua);
    Resultado("tick_grava", tickGrava);
    Resultado("tick_grava_sem_fdatasync", tickSemSincronia);
    Resultado("tick_grava_sem_diario", tickSemDiario);
    Resultado("tick_grava_log_sem_fdatasync", tickLogSemSincronia);
    Resultado("insere_nu", insereNu);
    Resultado("fdatasync_nu", fdatasyncNu);
    Resultado("leituras_do_tick", leiturasDoTick);
    Resultado("programa_do_tick", programaDoTick);
    for (std::size_t p = 0; p < porPasso.size(); ++p)
        Resultado(QString("passo_%1").arg(p), porPasso[p]);
    Resultado("espelho", espelho);
    Resultado("updates_nus", updatesNus);
    Resultado("leitura_cheia", leituraCheia);
    Resultado("processa", processa);
    Resultado("idvalido", idValido);
    Resultado("localizabico", localizaBico);
    Resultado("grava_confirma", gravaConfirma);
    Resultado("consulta_gateway", consultaGw);
    Resultado("insere_gateway", insereGw);
    Resultado("updates_gateway", updatesGw);
    Resultado("lestatus_nu", statusNu);
    // Steps out of the station's folder before it is deleted on return.
    QDir::setCurrent(QDir::tempPath());
    return 0;
}

// ------------------------------------------------------------------ bancos

QString RodaIsql(const QString& script) {
    // The options make isql quiet, stop it at the first error and join its messages to the normal
    // output, so a script that fails halfway does not go on building an incomplete database.
    QProcess p;
    p.start("isql-fb", {"-q", "-b", "-m"});
    if (!p.waitForStarted(10000))
        throw std::runtime_error("isql-fb nao iniciou");
    p.write(script.toUtf8());
    // Closing the input marks the end of the script; without it isql would wait for more commands
    // and the next line would not return. That wait has no limit, because filling a million rows
    // can take long.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QString saida = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // A good script prints nothing except the dialect 1 warnings about DATE, which are left out
    // here. Any other line counts as an error, even with exit code 0.
    QString erros;
    for (const QString& l : saida.split('\n'))
        if (!l.trimmed().isEmpty() && !l.contains("SQL warning code = 301") &&
            !l.contains("DATE data type is now called TIMESTAMP"))
            erros += l + '\n';
    if (p.exitCode() != 0 || !erros.trimmed().isEmpty())
        throw std::runtime_error(("isql-fb: " + erros).toStdString());
    return saida;
}

// MvAbast com n linhas antigas: 5.000 por dia, 8 bicos, Id de 0 a 9999 e
// sequencias 99 para baixo; a sequencia corrente do posto e 100.
QString ScriptDoBanco(const QString& destino, const QString& fonte, int n) {
    // Dialect 1 divides integers as floating point and CAST rounds, so 4999 / 5000 would become
    // day 1; taking the remainder off first makes each division exact. K = 12345 gives day 2
    // (2020-01-03), J = 293 x 120 = 35160 seconds (09:46:00), nozzle 02, Id 2345 and sequence 98.
    // Eight consecutive rows share one time, one per nozzle. SET TERM is needed because the block
    // contains semicolons.
    return QString("SET SQL DIALECT 1;\n"
                   "CREATE DATABASE '%1' DEFAULT CHARACTER SET WIN1252;\n"
                   "INPUT '%2/db/schema.sql';\n"
                   "INPUT '%2/db/demo.sql';\n"
                   "SET TERM ^;\n"
                   "EXECUTE BLOCK AS\n"
                   "DECLARE K INTEGER = 0;\n"
                   "DECLARE D INTEGER;\n"
                   "DECLARE J INTEGER;\n"
                   "DECLARE B INTEGER;\n"
                   "BEGIN\n"
                   "  WHILE (K < %3) DO BEGIN\n"
                   "    D = CAST((K - MOD(K, 5000)) / 5000 AS INTEGER);\n"
                   "    J = CAST((MOD(K, 5000) - MOD(K, 8)) / 8 AS INTEGER) * 120;\n"
                   "    B = MOD(K, 8) + 1;\n"
                   "    INSERT INTO MVABAST (DATA, HORA, CODBICO, COMBUSTIVEL, LITRAGEM, VALOR, CODPROD, "
                   "CODGRADE,\n"
                   "      CODFID, PRECOUNIT, DESCONTO, EMITIDO, ID, SEQUENCIA, ENCERRANTEFINAL)\n"
                   "    VALUES (CAST('2020-01-01' AS DATE) + :D,\n"
                   "      LPAD(CAST((:J - MOD(:J, 3600)) / 3600 AS INTEGER), 2, '0') || ':' ||\n"
                   "      LPAD(CAST((MOD(:J, 3600) - MOD(:J, 60)) / 60 AS INTEGER), 2, '0') || ':00',\n"
                   "      '0' || :B, 'GASOLINA COMUM', 20, 115.98, '001', '01A', NULL, 5.799, 0, 'S',\n"
                   "      MOD(:K, 10000), 99 - CAST((:K - MOD(:K, 10000)) / 10000 AS INTEGER), 10000 + :K);\n"
                   "    K = K + 1;\n"
                   "  END\n"
                   "END^\n"
                   "SET TERM ;^\n"
                   "COMMIT;\n"
                   "UPDATE PARAPOSTO SET SEQUENCIAABAST = 100, VISUALIZASTATUSBOMBA = 'N';\n"
                   "COMMIT;\n")
        .arg(destino, fonte)
        .arg(n);
}

QString BancoNoCache(const QString& cache, const QString& fonte, int n) {
    // O nome leva um resumo do esquema, dos dados e do script: mudou, refaz.
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const char* arq : {"db/schema.sql", "db/demo.sql"}) {
        QFile f(fonte + "/" + arq);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(("sem " + fonte + "/" + arq).toStdString());
        h.addData(f.readAll());
    }
    // Fixed letters stand in for the two folders, so moving the cache or the sources does not
    // change the name, while a new row count or another script does.
    h.addData(ScriptDoBanco("X", "Y", n).toUtf8());
    const QString nome =
        QString("mvabast-%1-%2.fdb").arg(n).arg(QString::fromLatin1(h.result().toHex().left(10)));
    const QString caminho = QDir(cache).filePath(nome);
    // The name already ties the file to its content, so it is reused without being opened or
    // checked. The measures work on copies and leave it as it is.
    if (QFile::exists(caminho)) {
        Aviso << "banco do cache: " << caminho << Qt::endl;
        return caminho;
    }
    QDir().mkpath(cache);
    // Built under another name and renamed only when complete: an interrupted run leaves a ".novo"
    // behind, which cannot be taken for a finished database. That leftover is removed first
    // because CREATE DATABASE refuses an existing file.
    const QString temporario = caminho + ".novo";
    QFile::remove(temporario);
    Aviso << "criando " << caminho << " (" << n << " linhas)..." << Qt::endl;
    const double ms = Cronometra([&] { RodaIsql(ScriptDoBanco(temporario, fonte, n)); });
    Aviso << "  criado em " << QString::number(ms / 1000.0, 'f', 1) << " s" << Qt::endl;
    if (!QFile::rename(temporario, caminho))
        throw std::runtime_error("nao renomeou o banco do cache");
    return caminho;
}

// Summary of one measure over the samples of all rounds together. The zeros are what the tables
// show for a name that no child sent.
struct Medida {
    int Amostras = 0;
    double Mediana = 0;
    double P99 = 0;
};

// Three decimals below 10 and one from there on: 0.1234 becomes 0.123 and 12.34 becomes 12.3.
QString Ms(double v) {
    return QString::number(v, 'f', v < 10 ? 3 : 1);
}
// A dash stands for a reference of zero, such as a measure that did not arrive.
QString Razao(double a, double b) {
    return b > 0 ? QString::number(a / b, 'f', 2) + "×" : "-";
}

// The parent's side: reads the options, prepares the databases, runs one child per size and round,
// joins their samples and prints the tables and the goals. It measures nothing itself, as
// PreparaPosto changes the environment and the current folder of its process. A goal that is not
// met only shows in the text; the exit code stays 0.
int Principal(const QStringList& args) {
    int ticks = 400;
    int rodadas = 4;
    QList<int> tamanhos{1000, 1000000};
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/frentix-bench";
    QString fonte = QStringLiteral(FRENTIX_FONTE);
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        // The next argument, or empty at the end of the list; each option that uses it also skips
        // it.
        const QString v = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == "--ticks") {
            ticks = v.toInt();
            ++i;
        } else if (a == "--linhas") {
            // The list given replaces the default sizes and does not add to them.
            tamanhos.clear();
            for (const QString& s : v.split(','))
                tamanhos << s.toInt();
            ++i;
        } else if (a == "--rodadas") {
            // At least one round, since the number of samples per round is divided by it.
            rodadas = std::max(1, v.toInt());
            ++i;
        } else if (a == "--cache") {
            cache = v;
            ++i;
        } else if (a == "--fonte") {
            fonte = v;
            ++i;
        } else {
            Aviso << "uso: frentix-bench [--ticks N] [--rodadas R] [--linhas 1000,1000000] [--cache PASTA] "
                     "[--fonte PASTA]"
                  << Qt::endl;
            return 1;
        }
    }
    // Only a warning, as a short run is still useful to try things out; its p99 rests on very few
    // samples.
    if (ticks < 300)
        Aviso << "aviso: menos de 300 ticks por medida" << Qt::endl;

    // Rodadas alternando os tamanhos (e a ordem a cada rodada): a deriva da
    // maquina cai igual nos dois lados da comparacao.
    std::map<int, std::map<QString, Serie>> series;
    std::map<int, std::map<QString, QString>> infos;
    // Sum and number of rounds, since the page counts arrive as one average per child, unlike the
    // timings.
    std::map<int, std::map<QString, std::pair<double, int>>> somaPaginas;
    std::map<int, QString> bancos;
    // All databases are ready before the first round, so creating one does not disturb a measure.
    for (int n : tamanhos)
        bancos[n] = BancoNoCache(cache, fonte, n);
    // Rounded up, so the total is not below what was asked: 400 in 4 rounds gives 100 each, and
    // 401 gives 101 each, 404 in all.
    const int porRodada = (ticks + rodadas - 1) / rodadas;
    for (int r = 0; r < rodadas; ++r) {
        QList<int> ordem = tamanhos;
        if (r % 2 == 1)
            std::reverse(ordem.begin(), ordem.end());
        for (int n : ordem) {
            Aviso << "rodada " << r + 1 << "/" << rodadas << ": " << n << " linhas no MvAbast, " << porRodada
                  << " ticks por medida..." << Qt::endl;
            QProcess filho;
            // The child's warnings go straight to the terminal, while its standard output stays
            // captured for parsing.
            filho.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            filho.start(QCoreApplication::applicationFilePath(),
                        {"--medir", bancos[n], "--ticks", QString::number(porRodada)});
            filho.waitForFinished(-1);
            const QString saida = QString::fromUtf8(filho.readAllStandardOutput());
            // One failed child ends the benchmark: a report with fewer samples for one size would
            // compare unequal things.
            if (filho.exitStatus() != QProcess::NormalExit || filho.exitCode() != 0)
                throw std::runtime_error(("medida falhou:\n" + saida).toStdString());
            for (const QString& l : saida.split('\n')) {
                const QStringList c = l.split('\t');
                if (c.size() == 3 && c[0] == "AMOSTRAS") {
                    // Appended to what earlier rounds sent, so the percentiles further down are
                    // taken over all the samples of a size.
                    for (const QString& v : c[2].split(',', Qt::SkipEmptyParts))
                        series[n][c[1]].Ms.push_back(v.toDouble());
                } else if (c.size() == 3 && c[0] == "INFO") {
                    // The last round's value stays; these describe the database, which is copied
                    // from the same file each time.
                    infos[n][c[1]] = c[2];
                } else if (c.size() == 3 && c[0] == "PAGINAS") {
                    auto& p = somaPaginas[n][c[1]];
                    p.first += c[2].toDouble();
                    ++p.second;
                }
            }
        }
    }
    std::map<int, std::map<QString, Medida>> todas;
    std::map<int, std::map<QString, QString>> paginas;
    for (const auto& [n, porNome] : series)
        for (const auto& [nome, serie] : porNome)
            todas[n][nome] = Medida{static_cast<int>(serie.Ms.size()), serie.Mediana(), serie.P99()};
    for (const auto& [n, porNome] : somaPaginas)
        for (const auto& [nome, soma] : porNome)
            paginas[n][nome] = QString::number(soma.first / soma.second, 'f', 2);

    Saida << "Maquina: " << QSysInfo::prettyProductName() << ", kernel " << QSysInfo::kernelVersion()
          << Qt::endl;
    // One count serves for the whole report, because a child sends the same number of samples for
    // each measure.
    Saida << "Amostras por medida: " << todas[tamanhos.front()]["tick_vazio"].Amostras << " (" << rodadas
          << " rodadas alternando os tamanhos)" << Qt::endl;
    for (int n : tamanhos) {
        Saida << "MvAbast " << infos[n]["linhas_mvabast"] << " linhas: escritas forcadas "
              << (infos[n]["escritas_forcadas"] == "1" ? "ligadas" : "DESLIGADAS") << ", pagina "
              << infos[n]["pagina"] << ", status com " << infos[n]["letras_status"] << " letras" << Qt::endl;
    }
    Saida << Qt::endl;
    Saida << "| Medida | MvAbast | mediana ms | p99 ms | custo nu | nu mediana ms | nu p99 ms | razao "
             "mediana | "
             "razao p99 |"
          << Qt::endl;
    Saida << "|---|---:|---:|---:|---|---:|---:|---:|---:|" << Qt::endl;
    // Each row sets a measure against its reference, both by the names used in Mede. The tick that
    // saves appears three times, against the bare insert, itself without the journal and itself
    // with an unsynced day log, so that the cost of each part can be read separately.
    const struct {
        const char* Medida;
        const char* Nu;
        const char* Titulo;
        const char* TituloNu;
    } pares[] = {{"tick_vazio", "leitura_nua", "(a) tick sem abastecimento", "LeAbastecimento sozinho"},
                 {"tick_grava", "insere_nu", "(b) tick que grava um abastecimento", "1 insert + commit"},
                 {"tick_grava", "tick_grava_sem_diario", "(b) tick que grava, com o diario",
                  "o mesmo tick sem diario"},
                 {"tick_grava_sem_fdatasync", "tick_grava_sem_diario",
                  "(b) tick que grava, diario sem fdatasync", "o mesmo tick sem diario"},
                 {"tick_grava", "tick_grava_log_sem_fdatasync",
                  "(b) tick que grava, linha do dia com fdatasync",
                  "o mesmo tick, linha do dia sem fdatasync"},
                 {"espelho", "updates_nus", "(c) espelho do status, 48 letras", "128 updates + commit"}};
    for (const auto& p : pares)
        for (int n : tamanhos) {
            const Medida& m = todas[n][p.Medida];
            const Medida& b = todas[n][p.Nu];
            Saida << "| " << p.Titulo << " | " << n << " | " << Ms(m.Mediana) << " | " << Ms(m.P99) << " | "
                  << p.TituloNu << " | " << Ms(b.Mediana) << " | " << Ms(b.P99) << " | "
                  << Razao(m.Mediana, b.Mediana) << " | " << Razao(m.P99, b.P99) << " |" << Qt::endl;
        }
    Saida << Qt::endl;

    // Onde vai o tempo: as pecas de cada medida, cada uma sozinha.
    Saida << "| Peca | MvAbast | mediana ms | p99 ms |" << Qt::endl;
    Saida << "|---|---:|---:|---:|" << Qt::endl;
    // Leading spaces in a title mark a part of the row above it, so the indented rows are not to
    // be added to the total.
    const struct {
        const char* Nome;
        const char* Titulo;
    } pecas[] = {{"leitura_nua", "LeAbastecimento da biblioteca simulada, fila vazia"},
                 {"leitura_cheia", "LeAbastecimento da biblioteca simulada, um abastecimento na fila"},
                 {"processa", "ProcessaAbastecimento (decodifica, confere, grava, log, commit)"},
                 {"idvalido", "  IdValido (select fora de transacao)"},
                 {"localizabico", "  LocalizaBico (select com dois joins, fora de transacao)"},
                 {"grava_confirma", "  inicia + GravaAbastecimento (unicidade, insert, log) + commit"},
                 {"consulta_gateway", "1 select fora de transacao pelo gateway (como o IdValido)"},
                 {"insere_gateway", "insert + commit pelo gateway (inicia, prepara, executa, confirma)"},
                 {"insere_nu", "insert + commit pela API nativa, comando ja preparado"},
                 {"lestatus_nu", "LeStatus da biblioteca simulada"},
                 {"updates_gateway", "128 updates + commit pelo gateway (GravaStatusBicos)"},
                 {"updates_nus", "128 updates + commit pela API nativa, comando ja preparado"}};
    for (const auto& p : pecas)
        for (int n : tamanhos) {
            const Medida& m = todas[n][p.Nome];
            Saida << "| " << p.Titulo << " | " << n << " | " << Ms(m.Mediana) << " | " << Ms(m.P99) << " |"
                  << Qt::endl;
        }
    Saida << Qt::endl;

    // O tick que grava contra o piso de uma venda gravada uma vez so: um insert
    // e o commit nus (comando preparado uma vez) e o fdatasync de uma linha do
    // diario. As leituras da biblioteca ficam de fora, medidas dentro do tick.
    Saida << "| Tick que grava contra o piso | MvAbast | mediana ms | p99 ms |" << Qt::endl;
    Saida << "|---|---:|---:|---:|" << Qt::endl;
    const struct {
        const char* Nome;
        const char* Titulo;
    } piso[] = {{"tick_grava", "tick inteiro"},
                {"leituras_do_tick", "  leituras da biblioteca dentro do tick (a venda e a seguinte, vazia)"},
                {"programa_do_tick", "  parte do programa (tick menos as leituras)"},
                {"passo_0", "    ate \"diario\" (decodifica, entrada do diario com fdatasync)"},
                {"passo_1", "    ate \"antes do commit\" (confere, bico, duplicidade, sequencia, insert)"},
                {"passo_2", "    ate \"depois do commit\" (commit)"},
                {"passo_3", "    ate \"depois do log do dia\""},
                {"passo_4", "    ate \"depois do fim\" (fim da entrada no diario)"},
                {"passo_5", "    resto do tick (continuidade, leitura seguinte sem a biblioteca, situacao)"},
                {"insere_nu", "insert + commit nus, comando preparado uma vez"},
                {"fdatasync_nu", "uma linha do diario com fdatasync"}};
    for (const auto& p : piso)
        for (int n : tamanhos) {
            const Medida& m = todas[n][p.Nome];
            Saida << "| " << p.Titulo << " | " << n << " | " << Ms(m.Mediana) << " | " << Ms(m.P99) << " |"
                  << Qt::endl;
        }
    for (int n : tamanhos) {
        // The least one durable sale can cost: one insert with its commit and one synced line.
        // Only medians are added; the sum of two p99 values is not the p99 of the sum, so that
        // cell stays blank.
        const double chao = todas[n]["insere_nu"].Mediana + todas[n]["fdatasync_nu"].Mediana;
        Saida << "| piso (insert + commit nus + fdatasync nu, medianas) | " << n << " | " << Ms(chao)
              << " | |" << Qt::endl;
    }
    Saida << Qt::endl;

    Saida << "| Paginas gravadas no banco por operacao |";
    for (int n : tamanhos)
        Saida << " MvAbast " << n << " |";
    Saida << Qt::endl << "|---|";
    for (std::size_t i = 0; i < static_cast<std::size_t>(tamanhos.size()); ++i)
        Saida << "---:|";
    Saida << Qt::endl;
    const struct {
        const char* Nome;
        const char* Titulo;
    } escritas[] = {{"tick_grava", "(b) tick que grava um abastecimento"},
                    {"insere_nu", "1 insert + commit, API nativa"},
                    {"insere_gateway", "1 insert + commit, gateway"},
                    {"consulta_gateway", "1 select fora de transacao, gateway"},
                    {"espelho", "(c) espelho do status, 48 letras"},
                    {"updates_nus", "128 updates + commit, API nativa"}};
    for (const auto& e : escritas) {
        Saida << "| " << e.Titulo << " |";
        for (int n : tamanhos)
            Saida << " " << paginas[n][e.Nome] << " |";
        Saida << Qt::endl;
    }
    Saida << Qt::endl;

    // Atraso acumulado: 1.000 na fila, o timer de verdade, ate o ultimo no banco.
    Aviso << "atraso acumulado: 1000 abastecimentos na fila..." << Qt::endl;
    QProcess atraso;
    atraso.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Uses the first size only, in a process of its own, because it also builds a station around
    // itself.
    atraso.start(QCoreApplication::applicationFilePath(), {"--atraso", bancos[tamanhos.front()], "1000"});
    atraso.waitForFinished(-1);
    // Both stay 0 if the child prints no ATRASO line, and the first goal below is then not met.
    double vendasPorSegundo = 0;
    double bibliotecaPorSegundo = 0;
    for (const QString& l : QString::fromUtf8(atraso.readAllStandardOutput()).split('\n')) {
        const QStringList c = l.split('\t');
        // Fields after the tag: sales that reached the log, seconds for the core, for the bare
        // inserts and for the library alone. 1000 sales in 8 seconds are 125 per second.
        if (c.size() == 5 && c[0] == "ATRASO") {
            const int n = c[1].toInt();
            const double s = c[2].toDouble(), nu = c[3].toDouble(), bib = c[4].toDouble();
            vendasPorSegundo = n / s;
            bibliotecaPorSegundo = n / bib;
            Saida << "| Atraso acumulado (MvAbast " << tamanhos.front()
                  << ") | vendas | segundos | vendas/s |" << Qt::endl
                  << "|---|---:|---:|---:|" << Qt::endl
                  << "| fila do simulador ate o MvAbast, timer de verdade | " << n << " | "
                  << QString::number(s, 'f', 2) << " | " << QString::number(n / s, 'f', 1) << " |" << Qt::endl
                  << "| insert + commit nus (API nativa), o limite | " << n << " | "
                  << QString::number(nu, 'f', 2) << " | " << QString::number(n / nu, 'f', 1) << " |"
                  << Qt::endl
                  << "| LeAbastecimento nus com a mesma fila, o limite do simulador | " << n << " | "
                  << QString::number(bib, 'f', 2) << " | " << QString::number(n / bib, 'f', 1) << " |"
                  << Qt::endl
                  << Qt::endl;
        }
    }

    // Metas.
    auto meta = [&](const QString& texto, bool ok, const QString& numeros) {
        // Only prints the verdict and its numbers; the result is not kept.
        Saida << (ok ? "[cumprida] " : "[NAO cumprida] ") << texto << ": " << numeros << Qt::endl;
    };
    meta("atraso acumulado >= 100 vendas/s", vendasPorSegundo >= 100,
         QString::number(vendasPorSegundo, 'f', 1));
    meta("atraso acumulado >= 90% do que a biblioteca sozinha entrega",
         vendasPorSegundo >= 0.9 * bibliotecaPorSegundo,
         QString("%1 contra %2 vendas/s (%3%)")
             .arg(vendasPorSegundo, 0, 'f', 1)
             .arg(bibliotecaPorSegundo, 0, 'f', 1)
             .arg(bibliotecaPorSegundo > 0 ? 100 * vendasPorSegundo / bibliotecaPorSegundo : 0, 0, 'f', 0));
    for (int n : tamanhos) {
        const Medida& d = todas[n]["tick_grava"];
        const Medida& s = todas[n]["tick_grava_sem_diario"];
        const Medida& f = todas[n]["tick_grava_sem_fdatasync"];
        // The two differences split the journal's cost. With medians of 3.8 complete, 3.5 without
        // fdatasync and 3.0 without journal, the ratio is 1.27 and the goal is met, with 0.3 ms
        // for the fdatasync and 0.5 ms for the rest.
        meta(QString("tick que grava com o diario <= 1,3x o mesmo tick sem diario (%1 linhas, mediana)")
                 .arg(n),
             d.Mediana <= 1.3 * s.Mediana,
             Razao(d.Mediana, s.Mediana) + QString("; fdatasync %1 ms, resto do diario %2 ms")
                                               .arg(Ms(d.Mediana - f.Mediana), Ms(f.Mediana - s.Mediana)));
        const Medida& t = todas[n]["tick_grava"];
        const Medida& b = todas[n]["insere_nu"];
        meta(QString("tick que grava <= 1,5x insert+commit (%1 linhas, mediana)").arg(n),
             t.Mediana <= 1.5 * b.Mediana, Razao(t.Mediana, b.Mediana));
        const double chao = todas[n]["insere_nu"].Mediana + todas[n]["fdatasync_nu"].Mediana;
        // The simulated library's own time is left out of this goal, since it belongs to neither
        // the program nor the floor.
        const Medida& prog = todas[n]["programa_do_tick"];
        meta(QString("tick que grava, sem as leituras da biblioteca, <= 1,5x o piso (insert+commit nus + "
                     "fdatasync; %1 linhas, mediana)")
                 .arg(n),
             prog.Mediana <= 1.5 * chao,
             Razao(prog.Mediana, chao) + QString(" (%1 contra %2 ms)").arg(Ms(prog.Mediana), Ms(chao)));
        const Medida& e = todas[n]["espelho"];
        const Medida& u = todas[n]["updates_nus"];
        meta(QString("espelho <= 2x o custo nu (%1 linhas, mediana)").arg(n), e.Mediana <= 2 * u.Mediana,
             Razao(e.Mediana, u.Mediana));
        // The one goal set in absolute time and not as a ratio.
        meta(QString("espelho p99 < 100 ms (%1 linhas)").arg(n), e.P99 < 100, Ms(e.P99) + " ms");
    }
    if (tamanhos.size() >= 2) {
        // Taken by position, so the sizes in --linhas are expected from small to large. With a
        // single size there is nothing to compare and the block is skipped.
        const int menor = tamanhos.front();
        const int maior = tamanhos.back();
        for (const char* m : {"tick_vazio", "tick_grava", "espelho"}) {
            const Medida& a = todas[menor][m];
            const Medida& b = todas[maior][m];
            meta(QString("%1 com %2 linhas <= 1,2x com %3 (mediana; p99 %4)")
                     .arg(m)
                     .arg(maior)
                     .arg(menor)
                     .arg(Razao(b.P99, a.P99)),
                 b.Mediana <= 1.2 * a.Mediana, Razao(b.Mediana, a.Mediana));
        }
    }
    return 0;
}

} // namespace

// Atraso acumulado: N abastecimentos na fila do simulador, o timer de verdade
// ligado, e o tempo ate o ultimo chegar ao MvAbast; ao lado, N insert+commit nus.
int MedeAtraso(const QString& bancoOrigem, int n) {
    const auto posto = PreparaPosto(bancoOrigem);
    const QString banco = posto->filePath("posto.fdb");
    const char* canais[] = {"04", "05", "44", "45", "84", "85", "C4", "C5"};
    const QString hoje = QDate::currentDate().toString("dd/MM/yyyy");
    // The whole queue is ready before the core starts, so the simulator's start-up time stays out
    // of the measure. Seven seconds between fuelings keep the times distinct: for 1000 of them the
    // last is 999 x 7 = 6993 seconds, 01:56:33.
    for (int i = 0; i < n; ++i)
        RodaSim({"cru", "--canal", canais[i % 8], "--litros", QString::number(5 + i % 30) + ".25", "--preco",
                 "5.799", "--data", hoje, "--hora", QTime(0, 0).addSecs(i * 7 % 86400).toString("hh:mm:ss"),
                 "--encerrante", QString::number(30000 + i), "--numero", QString::number(i % 10000)});
    TMotorTeste nucleo;
    if (!nucleo.Inicializa())
        throw std::runtime_error(("partida: " + nucleo.ErroPartida).toStdString());
    // Lines written during start-up are left out of the count.
    const int antes = nucleo.Log()->TotalDeLinhas();
    QElapsedTimer relogio;
    relogio.start();
    // The core's reading timer fires only while an event loop runs, so here the program works at
    // its own pace instead of being called tick by tick.
    QEventLoop laco;
    QTimer vigia;
    // Looks every 5 ms whether the last sale has been logged, which is also about the precision of
    // the result. After 600000 ms, ten minutes, it gives up, and the count below shows how many
    // arrived.
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        if (nucleo.Log()->TotalDeLinhas() - antes >= n || relogio.elapsed() > 600000)
            laco.quit();
    });
    vigia.start(5);
    laco.exec();
    const double segundos = relogio.elapsed() / 1000.0;
    const int gravados = nucleo.Log()->TotalDeLinhas() - antes;
    // From here on the core must take nothing: the second queue has to be emptied by the direct
    // calls alone.
    nucleo.LeConcentrador.stop();
    FirebirdNu nu(banco);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        nu.InsereEConfirma(100000 + i);
    const double nus = t.elapsed() / 1000.0;
    // O outro limite: a biblioteca simulada regrava o estado inteiro (a fila
    // toda) a cada chamada. A mesma fila de novo, esvaziada so por ela.
    for (int i = 0; i < n; ++i)
        RodaSim({"cru", "--canal", canais[i % 8], "--litros", "10.25", "--preco", "5.799", "--data", hoje,
                 "--hora", QTime(0, 0).addSecs(i * 7 % 86400).toString("hh:mm:ss"), "--encerrante",
                 QString::number(90000 + i), "--numero", QString::number(i % 10000)});
    FuelingRecord registro{};
    QElapsedTimer b;
    // Started after the queue is full, so only the n reads are timed and not the simulator
    // commands that filled it.
    b.start();
    for (int i = 0; i < n; ++i)
        nucleo.Concentrador->GetLeAbastecimento(registro);
    const double biblioteca = b.elapsed() / 1000.0;
    Saida << "ATRASO\t" << gravados << "\t" << segundos << "\t" << nus << "\t" << biblioteca << Qt::endl;
    // The line above is printed in either case, so the parent still gets the numbers when some
    // sales did not arrive in time.
    return gravados == n ? 0 : 1;
}

// One executable plays three parts. The two internal modes must be the first argument, which is
// how Principal starts its children; anything else goes to Principal, which rejects unknown
// options with exit code 1. An exception from any mode ends here with its text on the error stream
// and exit code 2.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Regional::Fixa();
    const QStringList args = app.arguments();
    try {
        if (args.size() >= 3 && args[1] == "--atraso")
            return MedeAtraso(args[2], args.size() >= 4 ? args[3].toInt() : 1000);
        if (args.size() >= 3 && args[1] == "--medir") {
            // indexOf gives -1 when the option is absent, and an option without a value is caught
            // by the size test; both fall back to 400.
            const int i = static_cast<int>(args.indexOf("--ticks"));
            return Mede(args[2], i > 0 && i + 1 < args.size() ? args[i + 1].toInt() : 400);
        }
        return Principal(args);
    } catch (const std::exception& e) {
        Aviso << "frentix-bench: " << QString::fromUtf8(e.what()) << Qt::endl;
        return 2;
    }
}
