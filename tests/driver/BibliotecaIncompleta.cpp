// Biblioteca de concentrador de proposito incompleta: exporta so a abertura e
// o fechamento da porta. Serve para provar que a carga aceita nomes ausentes
// e que chamar uma entrada ausente vira erro com o nome dela.
#include "driver/EntradasDuravantec.h"

#include <type_traits>

#define EXPORTA extern "C" __attribute__((visibility("default")))

// Porta 1 abre; as outras devolvem lixo nos bytes altos com o byte baixo
// zero, que precisa ser lido como falha.
EXPORTA std::int32_t InicializaSerial(std::uint8_t porta) {
    return porta == 1 ? 0x7F000001 : 0x100;
}

EXPORTA std::int32_t FechaSerial(void) {
    return 1;
}

static_assert(std::is_same_v<decltype(&InicializaSerial), TDvInicializaSerial>);
static_assert(std::is_same_v<decltype(&FechaSerial), TDvFechaSerial>);
