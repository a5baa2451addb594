/*
 * Describes, byte by byte, the fueling and totalizer records that cross the library boundary by
 * pointer. One-byte packing keeps the compiler from adding gaps, so each hole is spelled out as a
 * Reservado field, and the checks at the end stop the build if a size or offset moves.
 */
#pragma once
// Leiautes binarios trocados com a biblioteca do concentrador. Este cabecalho
// e o unico lugar que os define: a biblioteca simulada escreve e o
// decodificador do programa le por estas mesmas estruturas.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Texto com byte de comprimento seguido dos caracteres.
template <std::size_t N> struct TextoCurto {
    // Counts the characters in use, as there is no terminator to rely on. This byte adds one to
    // the size: TextoCurto<10> at offset 44 takes 11 bytes, up to 54, so the next field starts at
    // 55.
    std::uint8_t Tamanho;
    char Caracteres[N];
};

struct FuelingRecord {
    std::uint8_t Valido;         // 0
    std::uint8_t Reservado1[7];  // 1-7
    // Fixed point: 12.34 is stored as 123400.
    std::int64_t Dinheiro;       // 8: valor x 10000
    double Litros;               // 16
    std::int64_t PrecoLitro;     // 24: preco x 10000
    std::uint8_t Reservado2[9];  // 32-40
    TextoCurto<2> Canal;         // 41
    TextoCurto<10> DataAbast;    // 44: dd/mm/yyyy
    TextoCurto<8> HoraAbast;     // 55: hh:nn:ss
    std::uint8_t Reservado3[56]; // 64-119
    std::int32_t NumeroAbast;    // 120
    std::uint8_t Reservado4[4];  // 124-127
    double EncerranteAbast;      // 128
    std::uint8_t Reservado5[8];  // 136-143
};

struct FuelingRecordFid {
    std::uint8_t Valido; // 0
    std::uint8_t Reservado1[7];
    std::int64_t Dinheiro;   // 8
    double Litros;           // 16
    std::int64_t PrecoLitro; // 24
    std::uint8_t Reservado2[9];
    TextoCurto<2> Canal;         // 41
    TextoCurto<10> DataAbast;    // 44
    TextoCurto<8> HoraAbast;     // 55
    // Twenty bytes longer than in FuelingRecord, which moves NumeroAbast from 120 to 140; past
    // offset 64 the two records cannot be read through each other.
    std::uint8_t Reservado3[76]; // 64-139
    std::int32_t NumeroAbast;    // 140
    double EncerranteAbast;      // 144
    std::uint8_t Reservado4[2];  // 152-153
    TextoCurto<16> CodigoFid;    // 154
    std::uint8_t Reservado5[5];  // 171-175
};

struct TotalizerRecord {
    TextoCurto<7> Bico; // 0
    double Encerrante;  // 8
};

#pragma pack(pop)

static_assert(sizeof(FuelingRecord) == 144);
static_assert(offsetof(FuelingRecord, Dinheiro) == 8);
static_assert(offsetof(FuelingRecord, Litros) == 16);
static_assert(offsetof(FuelingRecord, PrecoLitro) == 24);
static_assert(offsetof(FuelingRecord, Canal) == 41);
static_assert(offsetof(FuelingRecord, DataAbast) == 44);
static_assert(offsetof(FuelingRecord, HoraAbast) == 55);
static_assert(offsetof(FuelingRecord, NumeroAbast) == 120);
static_assert(offsetof(FuelingRecord, EncerranteAbast) == 128);

static_assert(sizeof(FuelingRecordFid) == 176);
static_assert(offsetof(FuelingRecordFid, Dinheiro) == 8);
static_assert(offsetof(FuelingRecordFid, Litros) == 16);
static_assert(offsetof(FuelingRecordFid, PrecoLitro) == 24);
static_assert(offsetof(FuelingRecordFid, Canal) == 41);
static_assert(offsetof(FuelingRecordFid, DataAbast) == 44);
static_assert(offsetof(FuelingRecordFid, HoraAbast) == 55);
static_assert(offsetof(FuelingRecordFid, NumeroAbast) == 140);
static_assert(offsetof(FuelingRecordFid, EncerranteAbast) == 144);
static_assert(offsetof(FuelingRecordFid, CodigoFid) == 154);

static_assert(sizeof(TotalizerRecord) == 16);
static_assert(offsetof(TotalizerRecord, Encerrante) == 8);

// The driver hands buffers of exactly these sizes to the library, which gets no length argument,
// so they must not shrink below what it fills.
constexpr std::size_t TamanhoBufferStatus = 48;
constexpr std::size_t TamanhoBufferStStatus = 100;
