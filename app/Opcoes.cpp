#include "app/Opcoes.h"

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
                          "  --help     mostra esta ajuda e termina\n";
} // namespace

bool AtendeOpcoes(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Frentix %s\n", VersaoPrograma);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Ajuda, stdout);
            return true;
        }
    }
    return false;
}
