#pragma once
// --version e --help: atendidos antes de qualquer janela ou banco.

// Texto de versao do programa (o mesmo do titulo da janela).
inline constexpr const char* VersaoPrograma = "v14.10a";

// Devolve true quando um argumento pediu versao ou ajuda (ja impressa na
// saida padrao): o programa termina com 0. Qualquer outro argumento e
// ignorado, como sempre foi.
bool AtendeOpcoes(int argc, const char* const* argv);
