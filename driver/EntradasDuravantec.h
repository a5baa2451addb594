#pragma once
// Declaracoes proprias dos 22 pontos de entrada da biblioteca libduravantec.so,
// na ordem da tabela do driver. Convencao de chamada C; textos sao cadeias de
// 8 bits terminadas em zero. A biblioteca simulada confere as suas definicoes
// contra estes tipos, entao programa e biblioteca nao divergem.
//
// Falhas dentro de uma chamada: a biblioteca (C++, mesmo runtime do programa)
// lanca std::exception com mensagem em portugues que cita o ponto de entrada;
// a excecao atravessa a funcao extern "C" e o driver a converte em EFrentix.
#include "driver/Registros.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- usados pelo programa
typedef std::int32_t (*TDvFechaSerial)(void);
// Resultado booleano no byte baixo; os bytes altos nao contam.
typedef std::int32_t (*TDvInicializaSerial)(std::uint8_t porta);
// Texto "AUTO": relogio do concentrador tirado do relogio do computador.
typedef std::int32_t (*TDvSetClock)(const char* texto);
// Buffer de 48 bytes, um codigo de status por posicao.
typedef std::int32_t (*TDvLeStatus)(std::uint8_t* status);
typedef std::int32_t (*TDvLeAbastecimento)(FuelingRecord* registro);
typedef std::int32_t (*TDvLeAbastecimentoFid)(FuelingRecordFid* registro);
// Modo de leitura num valor do tamanho de ponteiro: o codigo do caractere (76)
// ou o endereco do texto "L"; a biblioteca aceita as duas formas.
typedef std::int32_t (*TDvConsultaEncerrante)(TotalizerRecord* registro, std::intptr_t modo,
                                              const char* codigo);
typedef std::int32_t (*TDvRefAltPreco)(const char* codigo, double preco, std::uint8_t valor,
                                       std::uint8_t* saida);
// Buffer de 100 bytes, um codigo de status por bico.
typedef std::int32_t (*TDvLeStStatus)(std::uint8_t* status);
typedef std::int32_t (*TDvLeVisualizacao)(std::intptr_t valor);
// A biblioteca aponta *texto para um texto seu; quem chama nunca libera.
typedef std::int32_t (*TDvRefLePPL)(const char* codigo, const char** texto);
// Codigo do bico em hexadecimal de pelo menos dois digitos.
typedef std::int32_t (*TDvBloqueiaBico)(const char* codigo);
typedef std::int32_t (*TDvAutoLibera)(const char* codigo);

// ---- ligados mas nunca chamados pelo programa; assinaturas escolhidas aqui
// Troca de preco sem byte de saida (codigo hexadecimal).
typedef std::int32_t (*TDvAlteraPreco)(const char* codigo, double preco, std::uint8_t valor);
// Predetermina o proximo abastecimento do bico: tipo 0 por valor, 1 por litros.
typedef std::int32_t (*TDvPreset)(const char* codigo, double quantidade, std::uint8_t tipo);
// Preco do bico como texto no buffer de quem chama (com terminador).
typedef std::int32_t (*TDvLePPL)(const char* codigo, char* texto, std::int32_t tamanho);
// Abastecimento mais antigo como texto de campos separados por ';', sem retira-lo.
typedef std::int32_t (*TDvLeStringAb)(char* texto, std::int32_t tamanho);
// Encerrante do bico (codigo como na consulta), sem modo.
typedef std::int32_t (*TDvCobLeSTEncerrante)(TotalizerRecord* registro, const char* codigo);
// Comando cru para a linha serial; devolve os bytes aceitos.
typedef std::int32_t (*TDvWriteSerial)(const char* texto, std::int32_t tamanho);
// Encerrante do bico (codigo hexadecimal) num double de quem chama.
typedef std::int32_t (*TDvRefEncerrante)(const char* codigo, double* encerrante);
// Leitura de abastecimento no leiaute fixo de 144 bytes.
typedef std::int32_t (*TDvLeAbFix)(FuelingRecord* registro);
// Avanca o ponteiro de leitura: descarta o abastecimento mais antigo.
typedef std::int32_t (*TDvIncrementa)(void);

} // extern "C"

// Posicoes na tabela de enderecos do driver.
enum class EntradaDuravantec : int {
    FechaSerial,
    InicializaSerial,
    SetClock,
    LeStatus,
    LeAbastecimento,
    LeAbastecimentoFid,
    ConsultaEncerrante,
    AlteraPreco,
    Preset,
    LePPL,
    LeStringAb,
    CobLeSTEncerrante,
    WriteSerial,
    RefEncerrante,
    RefAltPreco,
    LeAbFix,
    Incrementa,
    LeStStatus,
    LeVisualizacao,
    RefLePPL,
    BloqueiaBico,
    AutoLibera,
};

constexpr std::size_t QuantidadeEntradasDuravantec = 22;

inline constexpr const char* NomesEntradasDuravantec[QuantidadeEntradasDuravantec] = {
    "FechaSerial",
    "InicializaSerial",
    "SetClock",
    "LeStatus",
    "LeAbastecimento",
    "LeAbastecimentoFid",
    "ConsultaEncerrante",
    "AlteraPreco",
    "Preset",
    "LePPL",
    "LeStringAb",
    "CobLeSTEncerrante",
    "WriteSerial",
    "RefEncerrante",
    "RefAltPreco",
    "LeAbFix",
    "Incrementa",
    "LeStStatus",
    "LeVisualizacao",
    "RefLePPL",
    "BloqueiaBico",
    "AutoLibera",
};

// Tipo do endereco de cada posicao da tabela.
template <EntradaDuravantec E> struct TipoEntradaDuravantec;
#define FRENTIX_TIPO_ENTRADA(nome)                                                                           \
    template <> struct TipoEntradaDuravantec<EntradaDuravantec::nome> { using Tipo = TDv##nome; };
FRENTIX_TIPO_ENTRADA(FechaSerial)
FRENTIX_TIPO_ENTRADA(InicializaSerial)
FRENTIX_TIPO_ENTRADA(SetClock)
FRENTIX_TIPO_ENTRADA(LeStatus)
FRENTIX_TIPO_ENTRADA(LeAbastecimento)
FRENTIX_TIPO_ENTRADA(LeAbastecimentoFid)
FRENTIX_TIPO_ENTRADA(ConsultaEncerrante)
FRENTIX_TIPO_ENTRADA(AlteraPreco)
FRENTIX_TIPO_ENTRADA(Preset)
FRENTIX_TIPO_ENTRADA(LePPL)
FRENTIX_TIPO_ENTRADA(LeStringAb)
FRENTIX_TIPO_ENTRADA(CobLeSTEncerrante)
FRENTIX_TIPO_ENTRADA(WriteSerial)
FRENTIX_TIPO_ENTRADA(RefEncerrante)
FRENTIX_TIPO_ENTRADA(RefAltPreco)
FRENTIX_TIPO_ENTRADA(LeAbFix)
FRENTIX_TIPO_ENTRADA(Incrementa)
FRENTIX_TIPO_ENTRADA(LeStStatus)
FRENTIX_TIPO_ENTRADA(LeVisualizacao)
FRENTIX_TIPO_ENTRADA(RefLePPL)
FRENTIX_TIPO_ENTRADA(BloqueiaBico)
FRENTIX_TIPO_ENTRADA(AutoLibera)
#undef FRENTIX_TIPO_ENTRADA
