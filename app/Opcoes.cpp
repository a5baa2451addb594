/*
 * Answers the options that need neither window nor database: prints the reply to standard output
 * and returns the exit code, or nothing when the program should go on. Arguments are read left to
 * right and the first known one decides. The capture status is read from a file beside the
 * executable, so it can be asked from any folder.
 */
#include "app/Opcoes.h"
#include "capture/Saude.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace {
const char* const Ajuda = "Uso: frentix [--version | --help]\n"
                          "\n"
                          "Comunicador do concentrador Duravantec: captura os abastecimentos para o banco\n"
                          "do posto e fica como ícone na área de notificação. Não recebe argumentos para\n"
                          "trabalhar: roda na pasta do posto, onde fica o caminho.ini. A biblioteca\n"
                          "libduravantec.so, o KalvaneECF.INI e os logs (LogFrentixddmmaaaa,\n"
                          "LogErroConcentrador) ficam na pasta do executável.\n"
                          "\n"
                          "  --version  mostra a versão e termina\n"
                          "  --help     mostra esta ajuda e termina\n"
                          "  --situacao [--json]\n"
                          "             a situação da captura numa linha, para o monitoramento\n"
                          "             (Zabbix, Nagios): sai com 0 normal, 1 problema, 2 parada ou\n"
                          "             programa fora do ar, 3 sem o arquivo de situação\n";

// Sem QCoreApplication (e sem tela): a pasta do executavel vem do proprio
// processo.
int Situacao(bool json) {
    // The link in /proc is resolved to the real binary, so a start through a symbolic link still
    // finds the folder where the program lives; the outer QFileInfo only cuts off the file name.
    const QString pasta = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
    const TLeituraSaude l =
        LeSaude(QDir(pasta).filePath(QLatin1String(NomeArquivoSaude)), QDateTime::currentDateTime());
    const QByteArray saida = json ? l.Json : l.Linha.toUtf8();
    std::fwrite(saida.constData(), 1, static_cast<std::size_t>(saida.size()), stdout);
    std::fputc('\n', stdout);
    return static_cast<int>(l.Codigo);
}
} // namespace

std::optional<int> AtendeOpcoes(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Frentix %s\n", VersaoPrograma);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Ajuda, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--situacao") == 0) {
            bool json = false;
            // The search starts again at 1, so "--json --situacao" and "--situacao --json" give
            // the same answer.
            for (int j = 1; j < argc; ++j)
                json = json || std::strcmp(argv[j], "--json") == 0;
            return Situacao(json);
        }
    }
    return std::nullopt;
}
