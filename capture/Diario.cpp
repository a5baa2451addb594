/*
 * Keeps an append-only text journal of captured records so that unfinished ones can be recovered
 * after a crash. Prepara opens the file and reserves room, Acrescenta writes a numbered entry, and
 * Encerra later adds a mark with the same number. Pendentes reads the file back, pairs entries
 * with marks and returns those left open; it also sets the next number, so it runs before the
 * first entry is written. The open count Abertas decides when the file may be emptied, and the
 * mode set by DefineModo is shared by all instances.
 */
#include "capture/Diario.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Pastas.h"
#include "common/Relogio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 Reserva = 64 * 1024;
TDiario::Modo ModoAtual = TDiario::Modo::Completo;
// Room is renewed before it runs out: a 10000-byte file is reserved up to 75536, and Prepara
// reserves again once the size passes 71440, when fewer than 4096 bytes are left.
constexpr qint64 FolgaMinima = 4 * 1024;

QString TextoErrno(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

QString Carimbo() {
    return Relogio::Agora().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

// Os campos decodificados sao so para quem le o arquivo: ASCII, sem ";" nem
// quebra, para a linha sair sem conversao entre a leitura e o disco.
QString Limpo(const QString& texto, bool soAscii = true) {
    // ";" becomes "\x3b" and keeps the field count of the line intact. The backslash is escaped
    // too, so text that already contained "\x3b" can be told apart from an escaped one.
    QString r;
    for (const QChar c : texto) {
        if (c == QLatin1Char(';') || c == QLatin1Char('\\') || c.unicode() < 32 || c.unicode() == 127 ||
            (soAscii && c.unicode() > 126))
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}
} // namespace

TDiario::TDiario(QString caminho) : Arquivo(std::move(caminho)) {
    if (Arquivo.isEmpty())
        Arquivo = QDir(PastaExecutavel()).filePath(NomeArquivo());
}

TDiario::~TDiario() {
    Fecha();
}

QString TDiario::NomeArquivo() {
    return QStringLiteral("DiarioAbastecimentos");
}

// Pendentes recognizes these exact words. Changing one without the other would make finished
// entries in existing files look open again.
QString TDiario::TextoDoFim(FimEntrada fim) {
    switch (fim) {
    case FimEntrada::Gravado:
        return QStringLiteral("GRAVADO");
    case FimEntrada::Descartado:
        return QStringLiteral("DESCARTADO");
    case FimEntrada::Rejeitado:
        break;
    }
    return QStringLiteral("REJEITADO");
}

void TDiario::Fecha() {
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
    // A reopened file may be a different one, so the old reservation must not count for it.
    Reservado = 0;
}

void TDiario::DefineModo(Modo modo) {
    ModoAtual = modo;
}

bool TDiario::Prepara() {
    if (ModoAtual == Modo::Desligado)
        return true;
    const QByteArray nome = QFile::encodeName(Arquivo);
    if (Fd < 0) {
        struct stat st {};
        // Checked before open, because O_CREAT would hide the difference. A new file needs its
        // folder synchronized for the name to survive a crash; an existing one may end in a torn
        // line that would merge with the next entry.
        const bool novo = ::stat(nome.constData(), &st) != 0;
        Fd = ::open(nome.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        if (Fd < 0) {
            UltimoErro =
                QStringLiteral("Não foi possível abrir o diário %1: %2").arg(Arquivo, TextoErrno(errno));
            return false;
        }
        if (!novo) {
            CortaPedaco();
        } else {
            SincronizaPastaDe(Arquivo);
        }
    }
    struct stat st {};
    if (::fstat(Fd, &st) != 0) {
        UltimoErro = QStringLiteral("Não foi possível ler o diário %1: %2").arg(Arquivo, TextoErrno(errno));
        Fecha();
        return false;
    }
    struct stat doNome {};
    if (::stat(nome.constData(), &doNome) != 0 || doNome.st_ino != st.st_ino || doNome.st_dev != st.st_dev) {
        // Apagado ou trocado por fora: abre o que esta no nome agora.
        Fecha();
        return Prepara();
    }
    if (Reservado < st.st_size + FolgaMinima) {
        // KEEP_SIZE reserves blocks past the end without changing the file size, so O_APPEND still
        // writes right after the last line and readers see no block of zeros.
        const int r = ::fallocate(Fd, FALLOC_FL_KEEP_SIZE, st.st_size, Reserva);
        if (r == 0) {
            Reservado = st.st_size + Reserva;
        } else if (errno == EOPNOTSUPP || errno == ENOSYS) {
            Reservado = st.st_size + FolgaMinima; // sistema de arquivos sem reserva: so tenta escrever
        } else {
            UltimoErro = QStringLiteral("Não há espaço para o diário %1: %2").arg(Arquivo, TextoErrno(errno));
            Fecha();
            return false;
        }
    }
    UltimoErro.clear();
    return true;
}

// Reads backwards in 4096-byte blocks and keeps everything up to the last line break. A file
// ending in "17;ENTR" after a break loses those 7 bytes; one with no break at all is emptied. A
// short or failed read leaves the file as it is.
void TDiario::CortaPedaco() {
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    // Volta ate o ultimo fim de linha; um pedaco de marca ou de entrada nao serve.
    qint64 fim = st.st_size;
    char bloco[4096];
    while (fim > 0) {
        const qint64 inicio = std::max<qint64>(0, fim - static_cast<qint64>(sizeof bloco));
        const ssize_t n = ::pread(Fd, bloco, static_cast<size_t>(fim - inicio), inicio);
        if (n != fim - inicio)
            return;
        qint64 i = n;
        while (i > 0 && bloco[i - 1] != '\n')
            --i;
        if (i > 0) {
            fim = inicio + i;
            break;
        }
        fim = inicio;
    }
    if (fim == st.st_size)
        return;
    if (::ftruncate(Fd, fim) == 0)
        ::fdatasync(Fd);
}

void TDiario::Escreve(const QByteArray& linha, bool sincroniza) {
    if (Fd < 0 && !Prepara())
        throw EFrentix(UltimoErro);
    if (!AcrescentaDuravel(Fd, linha, sincroniza)) {
        UltimoErro =
            QStringLiteral("Não foi possível gravar o diário %1: %2").arg(Arquivo, TextoErrno(errno));
        // Closing makes the next write go through Prepara again, which reopens the file and trims
        // a torn ending. The message is built first, while errno still belongs to the failed
        // write.
        Fecha();
        throw EFrentix(UltimoErro);
    }
}

void TDiario::Acrescenta(TEntradaDiario& entrada, const QString& campos) {
    if (ModoAtual == Modo::Desligado) {
        entrada.Numero = Proximo++;
        ++Abertas;
        return;
    }
    if (!Lido)
        Pendentes();
    const qint64 numero = Proximo;
    const QByteArray linha = QByteArray::number(numero) + ";ENTRADA;" + Carimbo().toLatin1() + ';' +
                             (entrada.Fid ? "F" : "P") + ';' + entrada.Registro.toHex() + ';' +
                             Limpo(campos).toLatin1() + '\n';
    // The number is assigned only after the write returns. If Escreve throws, the entry keeps 0,
    // which Encerra takes as nothing to mark, and Proximo and Abertas stay unchanged.
    entrada.Numero = 0;
    Escreve(linha, ModoAtual == Modo::Completo);
    entrada.Numero = numero;
    ++Proximo;
    ++Abertas;
}

bool TDiario::Encerra(const TEntradaDiario& entrada, FimEntrada fim, const QString& detalhe) {
    if (entrada.Numero <= 0)
        return true;
    if (Abertas > 0)
        --Abertas;
    if (ModoAtual == Modo::Desligado)
        return true;
    try {
        Escreve(QByteArray::number(entrada.Numero) + ';' + TextoDoFim(fim).toLatin1() + ';' +
                Carimbo().toLatin1() + ';' + ParaWindows1252(Limpo(detalhe, false)) + '\n');
    } catch (const std::exception&) {
        return false;
    }
    struct stat st {};
    if (Abertas == 0 && ::fstat(Fd, &st) == 0 && st.st_size > LimiteCompactacao) {
        // Nada aberto: o que terminou ja esta no banco ou nos logs.
        if (::ftruncate(Fd, 0) == 0)
            ::fdatasync(Fd);
        // Truncating also released the reserved blocks, so the next Prepara has to reserve again.
        Reservado = 0;
    }
    return true;
}

QList<TEntradaDiario> TDiario::Pendentes() {
    Lido = true;
    QList<TEntradaDiario> r;
    QFile f(Arquivo);
    // So um arquivo comum: um dispositivo no lugar dele nao tem fim.
    if (!QFileInfo(Arquivo).isFile() || !f.open(QIODevice::ReadOnly))
        return r;
    QMap<qint64, TEntradaDiario> abertas;
    qint64 maior = 0;
    // A file that ends in a line break yields an empty last piece, so dropping the last one loses
    // no complete line.
    const QList<QByteArray> linhas = f.readAll().split('\n');
    for (int i = 0; i < linhas.size(); ++i) {
        // A ultima linha sem fim de linha foi cortada por uma queda.
        if (i == linhas.size() - 1)
            break;
        // Splitting on ";" is reliable because Limpo escapes it inside the free-text fields. The
        // 19 characters checked next are the length of "dd/MM/yyyy hh:mm:ss".
        const QList<QByteArray> partes = linhas[i].trimmed().split(';');
        // Entrada: numero, ENTRADA, carimbo, leiaute, registro, campos. Marca:
        // numero, fim, carimbo, detalhe. Outra contagem e linha colada ou cortada.
        if (partes.size() < 3 || partes[2].size() != 19)
            continue;
        bool ok = false;
        const qint64 numero = partes[0].toLongLong(&ok);
        if (!ok || numero <= 0)
            continue;
        if (partes[1] == "ENTRADA") {
            if (partes.size() != 6 || (partes[3] != "F" && partes[3] != "P"))
                continue;
            TEntradaDiario e;
            e.Numero = numero;
            e.Fid = partes[3] == "F";
            e.Registro = QByteArray::fromHex(partes[4]);
            e.Retomada = true;
            e.Dia = QDate::fromString(QString::fromLatin1(partes[2].left(10)), QStringLiteral("dd/MM/yyyy"));
            // Both lengths are checked because fromHex skips invalid characters: a 144-byte record
            // must come from exactly 288 digits, a 176-byte one from 352.
            const int tamanho = e.Fid ? 176 : 144;
            if (e.Registro.size() != tamanho || partes[4].size() != tamanho * 2)
                continue;
            abertas.insert(numero, e);
            maior = std::max(maior, numero);
        } else if (partes.size() == 4 &&
                   (partes[1] == "GRAVADO" || partes[1] == "DESCARTADO" || partes[1] == "REJEITADO")) {
            abertas.remove(numero);
            maior = std::max(maior, numero);
        }
    }
    // Numbering never goes back. With entries 5 and 6 and a mark for 5, entry 6 is returned,
    // Abertas becomes 1 and the next number is 7. Finished numbers count towards the maximum, so a
    // new entry does not reuse one still in the file.
    Proximo = std::max(Proximo, maior + 1);
    for (const TEntradaDiario& e : abertas)
        r << e;
    Abertas = r.size();
    return r;
}
