// Biblioteca do concentrador minima, no lugar da simulada: abre a porta,
// entrega as vendas da fila (MINIMA_VENDAS, todas do bico 004, hoje) e nada
// mais. Marca a abertura da porta no arquivo MINIMA_MARCA.
#include "driver/Registros.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
int Entregues = 0;

template <std::size_t N> void Poe(TextoCurto<N>& campo, const char* texto) {
    const std::size_t n = std::min<std::size_t>(std::strlen(texto), N);
    campo.Tamanho = static_cast<std::uint8_t>(n);
    std::memcpy(campo.Caracteres, texto, n);
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t InicializaSerial(std::uint8_t) {
    if (const char* marca = std::getenv("MINIMA_MARCA")) {
        if (FILE* f = std::fopen(marca, "w"))
            std::fclose(f);
    }
    return 1;
}

__attribute__((visibility("default"))) std::int32_t FechaSerial() {
    return 1;
}

__attribute__((visibility("default"))) std::int32_t LeAbastecimento(FuelingRecord* r) {
    std::memset(r, 0, sizeof *r);
    const char* total = std::getenv("MINIMA_VENDAS");
    if (!total || Entregues >= std::atoi(total))
        return 1;
    ++Entregues;
    const std::time_t agora = std::time(nullptr) - 60 + Entregues;
    std::tm t{};
    localtime_r(&agora, &t);
    char data[16], hora[16];
    std::strftime(data, sizeof data, "%d/%m/%Y", &t);
    std::strftime(hora, sizeof hora, "%H:%M:%S", &t);
    r->Valido = 1;
    r->Litros = 10.0;
    r->PrecoLitro = 50000; // 5,000
    r->Dinheiro = 500000;  // 50,00
    Poe(r->Canal, "04");
    Poe(r->DataAbast, data);
    Poe(r->HoraAbast, hora);
    r->NumeroAbast = Entregues;
    r->EncerranteAbast = 1000.0 + 10.0 * Entregues;
    return 1;
}

} // extern "C"
