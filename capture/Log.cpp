/*
 * Appends one text line per fueling to a file named after the day, and error lines to a second
 * file, while keeping the day's latest lines in memory for a listener that follows them through
 * signals. GravaLog formats a fueling, puts it on disk and only then updates memory and emits.
 * Both logs write through AcrescentaLinha, which opens and closes the file for each line and
 * leaves the raw write to AcrescentaDuravel. Durable appends also record the size reached, which
 * TamanhoDuravel reports. MontaCabecalhoLog rebuilds the in-memory lines and the total from
 * today's file.
 */
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Pastas.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Um escritor por arquivo: a captura e a janela gravam de threads diferentes.
QMutex TravaLog;
// Apart from TravaLog, so an error line does not wait for a day-log write that is still syncing.
QMutex TravaLogErro;
// Tamanho de cada arquivo ate onde o disco confirmou (fdatasync).
QMutex TravaDuravel;
// Keyed by absolute path, so relative and absolute spellings of one file meet in the same entry.
QHash<QString, qint64> Duravel;
// Read by GravaLog alone: error lines go without fdatasync whatever its value.
bool SincronizaLogDoDia = true;

void RegistraDuravel(const QString& caminho, qint64 tamanho) {
    const QMutexLocker vez(&TravaDuravel);
    Duravel[QFileInfo(caminho).absoluteFilePath()] = tamanho;
}
} // namespace

bool AcrescentaDuravel(int fd, const QByteArray& bytes, bool sincroniza) {
    struct stat antes {};
    // The size before the write is the point to go back to; a pipe or device has no such size, so
    // only a regular file is ever cut back.
    const bool comum = ::fstat(fd, &antes) == 0 && S_ISREG(antes.st_mode);
    qint64 feito = 0;
    while (feito < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + feito, static_cast<size_t>(bytes.size() - feito));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in. The code is saved because
            // fstat and ftruncate below may overwrite it before the caller reads it.
            const int e = n < 0 ? errno : EIO;
            // Sem meia linha: quem le por linha nao acha um pedaco, e a
            // proxima tentativa escreve a linha inteira.
            struct stat depois {};
            // With 1000 bytes before and 40 of 90 written, a size of 1040 means the tail is ours
            // and the file returns to 1000. Any other size means someone else wrote meanwhile, and
            // cutting would take their bytes.
            if (comum && feito > 0 && ::fstat(fd, &depois) == 0 && depois.st_size == antes.st_size + feito)
                (void)!::ftruncate(fd, antes.st_size);
            errno = e;
            return false;
        }
        feito += n;
    }
    return !sincroniza || ::fdatasync(fd) == 0;
}

void SincronizaPastaDe(const QString& caminho) {
    const QByteArray pasta = QFile::encodeName(QFileInfo(caminho).absolutePath());
    const int fd = ::open(pasta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

qint64 TamanhoDuravel(const QString& caminho) {
    const QMutexLocker vez(&TravaDuravel);
    return Duravel.value(QFileInfo(caminho).absoluteFilePath(), 0);
}

void TLogOperacao::DefineSincronia(bool sincroniza) {
    SincronizaLogDoDia = sincroniza;
}

QByteArray ParaWindows1252(const QString& texto) {
    QStringEncoder enc("windows-1252");
    if (enc.isValid())
        return enc.encode(texto);
    // Reached when Qt has no windows-1252 codec; Latin-1 matches it except in 0x80 to 0x9F, so
    // accented Portuguese letters keep the same bytes.
    return texto.toLatin1();
}

QString DeWindows1252(const QByteArray& bytes) {
    QStringDecoder dec("windows-1252");
    if (dec.isValid())
        return dec.decode(bytes);
    return QString::fromLatin1(bytes);
}

QString UmaLinha(const QString& texto) {
    // Mensagens de varias linhas (as do Firebird, a da partida) viram uma
    // entrada so: quem le o log por linha ve data e hora em todas.
    static const QRegularExpression noFim(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+$"));
    // CR LF comes first in the alternation so that the pair yields one separator, not two.
    // Trailing breaks are removed beforehand, or the line would end in a loose " - ": "a\r\nb\n"
    // becomes "a - b".
    static const QRegularExpression quebra(QStringLiteral("\\r\\n|[\\r\\n\\x{2028}\\x{2029}]"));
    QString r = texto;
    r.remove(noFim);
    r.replace(quebra, QStringLiteral(" - "));
    return r;
}

void AcrescentaLinha(const QString& caminho, const QString& texto, bool duravel) {
    const QString linha = UmaLinha(texto);
    const QByteArray nome = QFile::encodeName(caminho);
    // Must be asked before the open, since O_CREAT makes the file exist.
    const bool novo = duravel && !QFileInfo::exists(caminho);
    // Reads errno when called, so call it right after the failing operation, before anything else
    // can change errno.
    const auto erro = [&caminho](const QString& modelo) {
        return EFrentix(modelo.arg(caminho, QString::fromLocal8Bit(std::strerror(errno))));
    };
    const int fd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw erro(QStringLiteral("Não foi possível abrir o arquivo %1: %2"));
    const QByteArray bytes = ParaWindows1252(linha) + "\r\n";
    if (!AcrescentaDuravel(fd, bytes, duravel)) {
        // Built before the close, which could replace the errno that explains the failure.
        const EFrentix e = erro(QStringLiteral("Não foi possível gravar o arquivo %1: %2"));
        ::close(fd);
        throw e;
    }
    if (duravel) {
        if (novo)
            SincronizaPastaDe(caminho);
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            RegistraDuravel(caminho, st.st_size);
    }
    if (::close(fd) != 0)
        throw erro(QStringLiteral("Não foi possível fechar o arquivo %1: %2"));
}

namespace {
// The caller must hold TravaLogErro; file errors go up as EFrentix.
void EscreveLogErro(const QString& mensagem) {
    const QDateTime agora = Relogio::Agora();
    const QString linha = agora.toString(QStringLiteral("dd/MM/yy")) + QLatin1Char(' ') +
                          HoraParaTexto(agora.time()) + QLatin1Char(' ') + mensagem;
    AcrescentaLinha(TLogOperacao::CaminhoLogErro(), linha);
}
} // namespace

void GravaLogErro(const QString& mensagem) {
    const QMutexLocker vez(&TravaLogErro);
    EscreveLogErro(mensagem);
}

void GravaLogErroSemFalha(const QString& mensagem) {
    try {
        GravaLogErro(mensagem);
    } catch (...) {
        // Sem log de erros (disco cheio): a caixa, o diario ou a situacao ainda contam.
    }
}

// esperaMs limits the wait for the lock, not the write that follows. False covers both a lock not
// obtained and a write that failed.
bool GravaLogErroSeLivre(const QString& mensagem, int esperaMs) {
    if (!TravaLogErro.tryLock(esperaMs))
        return false;
    // The lock is already held from tryLock, and locking again through a QMutexLocker would hang
    // on this non-recursive mutex. The destructor unlocks on both returns below.
    struct Solta {
        ~Solta() { TravaLogErro.unlock(); }
    } solta;
    try {
        EscreveLogErro(mensagem);
    } catch (...) {
        return false;
    }
    return true;
}

QString TLogOperacao::NomeArquivoDoDia(const QDate& dia) {
    // The slashes of the date must go, or they would be read as folders in the path.
    return QStringLiteral("LogFrentix") + SubstituiTexto(DataParaTexto(dia), QStringLiteral("/"), QString());
}

QString TLogOperacao::CaminhoArquivoDoDia(const QDate& dia) {
    return QDir(PastaExecutavel()).filePath(NomeArquivoDoDia(dia));
}

QString TLogOperacao::CaminhoLogErro() {
    return QDir(PastaExecutavel()).filePath(QStringLiteral("LogErroConcentrador"));
}

QStringList TLogOperacao::LinhasDoCabecalho(const QDate& dia) {
    return {
        QStringLiteral("                 ARQUIVO DE LOG DO CONCENTRADOR DURAVANTEC  -  ") +
            DataParaTexto(dia),
        QString(92, QLatin1Char('=')),
        QStringLiteral(
            "DATA         HORA       BICO       LITRAGEM         VALOR UNIT        TOTAL  SEQ  ID   CANAL"),
        QStringLiteral(
            "----------   --------   -----   -----------        -----------  -----------  ---  ---  -----")};
}

// The parameters come as volume, total, unit price, but the columns print volume, unit price,
// total, as in the header. Swapping two arguments still compiles, since all three are double.
QString TLogOperacao::MontaLinha(const QString& data, const QString& hora, const QString& codBico,
                                 double volume, double valor, double precoUnit, const QString& sequencia,
                                 const QString& numero, const QString& canal) {
    return QLatin1Char(' ') + data + Espacos(3) + hora + Espacos(3) + codBico + Espacos(3) +
           FormataValor(QStringLiteral("######0.000"), volume) + Espacos(5) +
           FormataValor(QStringLiteral("######0.000"), precoUnit) + Espacos(5) +
           FormataValor(QStringLiteral("#######0.00"), valor) + Espacos(2) + CompletaZeros(sequencia, 3) +
           Espacos(1) + CompletaZeros(numero, 3) + Espacos(4) + canal;
}

// The header goes to the screen only and is not written to the file, so each file line counts as
// one fueling. With no file for today, Linhas and Total stay as they were; LimpaVisualizaLog is
// what empties them.
void TLogOperacao::MontaCabecalhoLog() {
    const QDate hoje = Relogio::Hoje();
    Cabecalho = LinhasDoCabecalho(hoje);
    emit CabecalhoMudou(Cabecalho);
    QFile f(CaminhoArquivoDoDia(hoje));
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly))
        throw EFrentix(
            QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(f.fileName(), f.errorString()));
    QString texto = DeWindows1252(f.readAll());
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Without this, split would return an empty last item and the total would be one too high:
    // "a\nb\n" would give three lines instead of two.
    if (texto.endsWith(QLatin1Char('\n')))
        texto.chop(1);
    Linhas = texto.isEmpty() ? QStringList() : texto.split(QLatin1Char('\n'));
    // Counted before the trim: a file of 1500 lines gives Total 1500, while Linhas keeps the last
    // 1000.
    Total = int(Linhas.size());
    if (Linhas.size() > LinhasNaTela)
        Linhas.remove(0, Linhas.size() - LinhasNaTela);
    emit VisualizaLogCarregado(Linhas);
    emit VisualizaLogChange(TextoTotal());
}

// Clears only the memory and the screen: the day's file and the stored warnings remain.
void TLogOperacao::LimpaVisualizaLog() {
    Linhas.clear();
    Total = 0;
    emit VisualizaLogCarregado(Linhas);
    emit VisualizaLogChange(TextoTotal());
}

QString TLogOperacao::TextoTotal() const {
    return QStringLiteral("Total de Abastecimentos: ") + QString::number(Total);
}

// If the append throws, the line is neither shown nor counted. The signals go out with TravaLog
// held, so a directly connected slot must not call GravaLog, or it would block on its own lock.
void TLogOperacao::GravaLog(const QString& data, const QString& hora, const QString& codBico, double volume,
                            double valor, double precoUnit, const QString& sequencia, const QString& numero,
                            const QString& canal) {
    const QMutexLocker vez(&TravaLog);
    // AcrescentaLinha joins breaks too, but doing it here keeps the line in memory equal to the
    // one on file.
    const QString linha =
        UmaLinha(MontaLinha(data, hora, codBico, volume, valor, precoUnit, sequencia, numero, canal));
    // No disco antes de o diario marcar a venda como gravada: depois da
    // marca, nada mais escreve esta linha.
    AcrescentaLinha(CaminhoArquivoDoDia(Relogio::Hoje()), linha, SincronizaLogDoDia);
    Linhas.append(linha);
    ++Total;
    if (Linhas.size() > LinhasNaTela)
        Linhas.removeFirst();
    emit LinhaAdicionada(linha);
    emit VisualizaLogChange(TextoTotal());
}

// Opens with the same date and time spacing as MontaLinha, so warnings line up with fuelings. Kept
// in its own list, it leaves Linhas and Total untouched and does not survive a restart.
void TLogOperacao::MostraAviso(const QString& texto) {
    const QDateTime agora = Relogio::Agora();
    const QString linha = QLatin1Char(' ') + DataParaTexto(agora.date()) + Espacos(3) +
                          HoraParaTexto(agora.time()) + Espacos(3) + QStringLiteral("ATENÇÃO: ") + texto;
    ListaAvisos.append(linha);
    if (ListaAvisos.size() > LinhasNaTela)
        ListaAvisos.removeFirst();
    emit AvisoAdicionado(linha);
}
