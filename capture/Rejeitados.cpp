// Arquivo de rejeitados: a venda que nao tem lugar no MvAbast vai para uma
// linha do csv, no disco antes do fim da entrada, uma vez so.
#include "capture/CapturaInterna.h"
#include "capture/Log.h"
#include "common/Erro.h"
#include "common/Pastas.h"
#include "common/Relogio.h"
#include "common/Rotinas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using CapturaInterna::Valores;

namespace {

// Quotes a field only when it holds a semicolon, a quote or a line break, and doubles the inner
// quotes, so a;"b" becomes "a;""b""". Other values pass unchanged.
QString CampoCsv(const QString& valor) {
    if (!valor.contains(QLatin1Char(';')) && !valor.contains(QLatin1Char('"')) &&
        !valor.contains(QLatin1Char('\n')) && !valor.contains(QLatin1Char('\r')))
        return valor;
    QString v = valor;
    v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

} // namespace

QString TCaptura::NomeArquivoRejeitados() {
    return QStringLiteral("AbastecimentosRejeitados.csv");
}

// Last attempt to keep the queued sales that have no diary number: first the diary, then the csv,
// then the error log. An entry leaves Fila here only when its csv line was written; those the
// diary accepts, and those that reach only the log, stay in the queue.
void TCaptura::GuardaNoFim() {
    for (qsizetype i = 0; i < Fila.size(); ++i) {
        TEntradaDiario& e = Fila[i];
        if (e.Numero != 0)
            continue; // no diario: a proxima partida refaz
        // Decoded before the try because both fallbacks below need the values when the diary
        // throws.
        const TLeitura r = DecodificaRegistro(e.Registro, e.Fid);
        try {
            DiarioCaptura.Acrescenta(e, DescricaoCampos(e));
            continue;
        } catch (const std::exception&) {
        }
        QString erro;
        // Calls the writer directly instead of ParaOCsv, so the retry fields, CsvIndisponivel and
        // Termina are not touched here.
        if (EscreveRejeitado(e, r, MotivoFimSemDiario(), QString(), erro)) {
            LogErro(QStringLiteral("Abastecimento rejeitado: ") + MotivoFimSemDiario() + Valores(r));
            // The removal shifts the next entry into position i, so i steps back before the loop
            // advances it. Removing index 0 leaves i at -1 and then 0, which works because
            // qsizetype is signed. The reference e must not be used after this line.
            Fila.removeAt(i--);
            continue;
        }
        // Nem o arquivo de rejeitados: os valores ficam ao menos no log de erros.
        LogErro(QStringLiteral("Abastecimento perdido no fim do programa (sem diário nem arquivo de "
                               "rejeitados: %1):")
                    .arg(erro) +
                Valores(r));
    }
}

// The log line and the cashier warning are skipped when jaAvisado is true, but the entry goes on
// to the csv either way.
ResultadoCaptura TCaptura::Rejeita(TEntradaDiario& entrada, const TLeitura& r, const QString& motivo,
                                   const QString& caixa, bool jaAvisado, const QString& codBico) {
    if (!jaAvisado) {
        LogErro(QStringLiteral("Abastecimento rejeitado: ") + motivo + Valores(r));
        AvisaCaixa(caixa, true);
    }
    return ParaOCsv(entrada, r, motivo, codBico);
}

QString TCaptura::CaminhoRejeitados() {
    return QDir(PastaExecutavel()).filePath(NomeArquivoRejeitados());
}

// Returns Rejeitado once the line is on disk and the entry is finished. On failure it returns
// RejeitadosIndisponivel and the entry is not finished: it keeps its reason and nozzle code for
// another attempt.
ResultadoCaptura TCaptura::ParaOCsv(TEntradaDiario& entrada, const TLeitura& r, const QString& motivo,
                                    const QString& codBico) {
    // Decidido uma vez: as novas tentativas so escrevem o arquivo.
    entrada.AguardaCsv = true;
    entrada.MotivoCsv = motivo;
    entrada.BicoCsv = codBico;
    Marca("antes do csv");
    QString erro;
    if (!EscreveRejeitado(entrada, r, motivo, codBico, erro)) {
        // The flag limits the log and the warning to the first failure of a run of failures. The
        // next successful write clears it, so a later failure is announced again.
        if (!CsvIndisponivel) {
            CsvIndisponivel = true;
            const QString texto = QStringLiteral("Captura parada: o arquivo %1 não pode ser gravado. ")
                                      .arg(NomeArquivoRejeitados()) +
                                  erro;
            LogErro(texto + Valores(r));
            AvisaCaixa(texto, true);
        }
        return ResultadoCaptura::RejeitadosIndisponivel;
    }
    if (CsvIndisponivel) {
        CsvIndisponivel = false;
        LogErro(
            QStringLiteral("Arquivo %1 gravável de novo: captura retomada.").arg(NomeArquivoRejeitados()));
    }
    Marca("depois do csv");
    // Must come after the write. If the program stops between the two, a new attempt finds the
    // record through CsvTemRegistro and adds no second line.
    Termina(entrada, FimEntrada::Rejeitado, motivo);
    return ResultadoCaptura::Rejeitado;
}

// Looks for the record among the hex values already in the csv. They are cached in NoCsv, and the
// file is read again only when its size differs from the size last read.
bool TCaptura::CsvTemRegistro(const QByteArray& registro) {
    const QFileInfo info(CaminhoRejeitados());
    // So um arquivo comum: um dispositivo no lugar dele nao tem fim.
    if (!info.isFile())
        return false;
    if (info.size() != TamanhoCsvLido) {
        QFile f(info.filePath());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        NoCsv.clear();
        const QByteArray texto = f.readAll();
        for (const QByteArray& linha : texto.split('\n')) {
            // The raw record is the last column, so separators inside earlier fields do not
            // matter. trimmed removes the CR left by splitting on LF.
            const QByteArray hexa = linha.trimmed().split(';').last();
            // Only full records of 144 or 176 bytes count, that is 288 or 352 hex digits. This
            // skips the header, and a line cut short of those lengths does not pass for a saved
            // record.
            if (hexa.size() == 144 * 2 || hexa.size() == 176 * 2)
                NoCsv.insert(hexa.toLower());
        }
        // Stores the number of bytes really read, not the earlier info.size(), so a file that grew
        // in between is compared by what the cache holds.
        TamanhoCsvLido = texto.size();
    }
    return NoCsv.contains(registro.toHex());
}

// Returns true only after AcrescentaDuravel succeeds, whether the line is new or was already
// there. On false, erro has the path and the system message.
bool TCaptura::EscreveRejeitado(const TEntradaDiario& entrada, const TLeitura& r, const QString& motivo,
                                const QString& codBico, QString& erro) {
    const QString caminho = CaminhoRejeitados();
    const QByteArray nome = QFile::encodeName(caminho);
    struct stat antes {};
    // Has to be checked before open, since O_CREAT would make the file exist. The answer decides
    // the folder sync at the end.
    const bool novo = ::stat(nome.constData(), &antes) != 0;
    // O_APPEND puts the data at the end of the file, and read access is needed for the pread of
    // the last byte.
    const int fd = ::open(nome.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    const auto falha = [&](const QString& texto) {
        // The message is built before close, which could change errno.
        erro = texto.arg(caminho, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    if (fd < 0)
        return falha(QStringLiteral("Não foi possível abrir o arquivo %1: %2"));
    struct stat st {};
    const bool comum = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const qint64 tamanho = comum ? st.st_size : 0;
    QByteArray bytes;
    // Uma linha por registro: a de uma tentativa anterior so precisa chegar ao disco.
    if (!CsvTemRegistro(entrada.Registro)) {
        if (comum && tamanho == 0)
            bytes = ParaWindows1252(
                        QStringLiteral("Registrado em;Motivo;Canal;Bico;Data;Hora;Numero;Litros;Valor;"
                                       "PrecoUnit;Encerrante;CodFid;Registro")) +
                    "\r\n";
        // Starts as a line feed so that an empty file, a non-regular one or a failed pread adds no
        // line break. The header needs size 0 and this break needs size above 0, so one never
        // overwrites the other.
        char ultimo = '\n';
        if (comum && tamanho > 0 && ::pread(fd, &ultimo, 1, tamanho - 1) == 1 && ultimo != '\n')
            bytes = "\r\n"; // linha cortada por uma queda: a nova comeca na linha seguinte
        // Same order as the header columns. The record must stay last, because CsvTemRegistro
        // takes the last field of each line.
        const QStringList campos{Relogio::Agora().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
                                 motivo,
                                 r.Canal,
                                 codBico,
                                 r.Data,
                                 r.Hora,
                                 QString::number(r.Numero),
                                 FloatParaTexto(r.Litros),
                                 FloatParaTexto(r.Valor),
                                 FloatParaTexto(r.Preco),
                                 FloatParaTexto(r.Encerrante),
                                 r.UsaLeiauteFid ? r.Fid : QString(),
                                 QString::fromLatin1(entrada.Registro.toHex())};
        QStringList linha;
        for (const QString& c : campos)
            linha << CampoCsv(c);
        bytes += ParaWindows1252(UmaLinha(linha.join(QLatin1Char(';')))) + "\r\n";
    }
    // Uma linha de uma tentativa anterior (bytes vazio) so precisa chegar ao disco.
    if (!AcrescentaDuravel(fd, bytes, true))
        return falha(QStringLiteral("Não foi possível gravar o arquivo %1: %2"));
    ::close(fd);
    // Syncing a file does not by itself guarantee that its new name in the folder survives a power
    // cut.
    if (novo)
        SincronizaPastaDe(caminho);
    return true;
}
