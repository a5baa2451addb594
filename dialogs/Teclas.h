#pragma once
// Codigos virtuais das teclas que os dialogos tratam (os da tabela do
// TFrmBasico, que o UltimaTecla guarda e os testes leem).
#include <cstdint>

namespace Tecla {
constexpr std::uint16_t Limpa = 12; // Clear: o controle nao reage a seta
constexpr std::uint16_t Enter = 13;
constexpr std::uint16_t Esc = 27;
constexpr std::uint16_t SetaAcima = 38;
constexpr std::uint16_t F1 = 112;
constexpr std::uint16_t F12 = 123;
constexpr std::uint16_t F24 = 135;
} // namespace Tecla
