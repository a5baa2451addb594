#pragma once
// --version, --help e --situacao: atendidos antes de qualquer janela ou banco.
#include <optional>

// Texto de versao do programa (o mesmo do titulo da janela).
inline constexpr const char* VersaoPrograma = "v14.10a";

// Com um argumento de versao, ajuda ou situacao, a resposta ja impressa na
// saida padrao e o codigo de saida do programa (a situacao segue a convencao
// dos plugins de monitoramento: 0, 1, 2 ou 3). Sem eles, vazio: qualquer
// outro argumento e ignorado: um atalho com opcoes velhas ainda abre o programa.
std::optional<int> AtendeOpcoes(int argc, const char* const* argv);
