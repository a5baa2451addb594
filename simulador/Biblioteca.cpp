// Concentrador Duravantec simulado: os 22 pontos de entrada da biblioteca
// libduravantec.so sobre o modelo da pista (Modelo.h).
//
// Falha de uma chamada (comando "falha" da ferramenta, ou estado ilegivel):
// a entrada lanca std::runtime_error com mensagem que cita o ponto de entrada.
// Biblioteca e programa sao C++ com o mesmo runtime, entao a excecao atravessa
// a funcao extern "C" e o driver a converte no erro do programa.
#include "driver/EntradasDuravantec.h"
#include "simulador/Modelo.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <fcntl.h>
#include <unistd.h>

using namespace Simulador;

#define DURAVANTEC_EXPORTA extern "C" __attribute__((visibility("default")))

namespace {

// Conta a chamada, guarda os argumentos, avanca a demonstracao e roda o corpo;
// uma falha pendente consome uma vez e lanca depois de gravar o estado. Uma
// trava pendente prende esta chamada (como um driver serial parado) sem a
// trava do arquivo de estado, para a ferramenta e as outras chamadas seguirem;
// passado o tempo, a chamada segue como qualquer outra.
template <class Corpo> void Executa(const char* nome, const QByteArray& argumentos, Corpo&& corpo) {
    const QString chave = QLatin1String(nome);
    bool falhou = false;
    int presa = 0;
    const auto passo = [&](Estado& estado) {
        AvancaDemo(estado);
        const auto falha = estado.Falhas.find(chave);
        const auto depois = estado.FalhasDepois.find(chave);
        if (falha != estado.Falhas.end() && depois != estado.FalhasDepois.end() && depois->second > 0) {
            // A falha espera a vez dela: esta chamada ainda da certo.
            if (--depois->second == 0)
                estado.FalhasDepois.erase(depois);
        } else if (falha != estado.Falhas.end() && falha->second > 0) {
            if (--falha->second == 0)
                estado.Falhas.erase(falha);
            falhou = true;
            return;
        }
        corpo(estado);
    };
    ComEstado([&](Estado& estado) {
        estado.Chamadas[chave] += 1;
        estado.Argumentos[chave] = argumentos;
        const auto trava = estado.Travas.find(chave);
        if (trava != estado.Travas.end()) {
            presa = trava->second;
            estado.Travas.erase(trava);
            return;
        }
        passo(estado);
    });
    if (presa > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(presa));
        ComEstado(passo);
    }
    if (falhou)
        throw std::runtime_error(std::string("Falha simulada no concentrador em ") + nome);
}

QByteArray TextoSeguro(const char* texto) {
    return texto ? QByteArray(texto) : QByteArray();
}

QByteArray NumeroTexto(double valor) {
    return QByteArray::number(valor, 'g', QLocale::FloatingPointShortest);
}

template <std::size_t N> void CopiaTexto(TextoCurto<N>& destino, const QByteArray& texto) {
    const auto tamanho = std::min<std::size_t>(N, static_cast<std::size_t>(texto.size()));
    destino.Tamanho = static_cast<std::uint8_t>(tamanho);
    std::memcpy(destino.Caracteres, texto.constData(), tamanho);
}

template <class Registro> void PreencheComum(Registro& r, const Abastecimento& a) {
    r.Valido = static_cast<std::uint8_t>(a.Valido);
    r.Dinheiro = a.Dinheiro;
    r.Litros = a.Litros;
    r.PrecoLitro = a.PrecoLitro;
    CopiaTexto(r.Canal, a.Canal);
    CopiaTexto(r.DataAbast, a.Data);
    CopiaTexto(r.HoraAbast, a.Hora);
    r.NumeroAbast = a.Numero;
    r.EncerranteAbast = a.Encerrante;
}

// Com DURAVANTEC_ENTREGAS, cada entrega deixa uma linha "ms;pid;numero;canal;encerrante":
// quem mata o processo sabe o que saiu da fila para ele e quando.
void AnotaEntrega(const Abastecimento& a) {
    const QByteArray caminho = qgetenv("DURAVANTEC_ENTREGAS");
    if (caminho.isEmpty())
        return;
    const int fd = ::open(caminho.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const QByteArray linha = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ';' +
                             QByteArray::number(::getpid()) + ';' + QByteArray::number(a.Numero) + ';' +
                             a.Canal + ';' + NumeroTexto(a.Encerrante) + '\n';
    (void)!::write(fd, linha.constData(), static_cast<size_t>(linha.size()));
    ::close(fd);
}

// Entrega o mais antigo da fila; sem nenhum, o registro vai todo zerado (Valido 0).
template <class Registro> std::int32_t EntregaAbastecimento(Estado& estado, Registro* registro) {
    std::memset(registro, 0, sizeof(Registro));
    if (estado.Fila.empty())
        return 0;
    const Abastecimento a = estado.Fila.front();
    estado.Fila.pop_front();
    AnotaEntrega(a);
    PreencheComum(*registro, a);
    if constexpr (std::is_same_v<Registro, FuelingRecordFid>)
        CopiaTexto(registro->CodigoFid, a.Fid);
    return 1;
}

Bico* BicoHexa(Estado& estado, const char* codigo) {
    const int c = CodigoHexadecimal(TextoSeguro(codigo));
    const auto it = estado.Bicos.find(c);
    return it == estado.Bicos.end() ? nullptr : &it->second;
}

// Texto do preco com o separador do cenario, ou o do locale do processo: e o
// mesmo que o programa leu na partida, entao ele converte sem erro.
QByteArray TextoPreco(const Estado& estado, const Bico& bico) {
    if (!bico.TextoPpl.isEmpty())
        return bico.TextoPpl;
    QString separador = estado.Separador;
    if (separador.isEmpty())
        separador = QLocale::system().decimalPoint();
    QString texto = QString::number(bico.Preco, 'f', 3);
    texto.replace(QLatin1Char('.'), separador);
    return texto.toLatin1();
}

// Leitura do encerrante: responde so no modo "L" e para bico do cenario; o
// codigo e o decimal guardado em Bombas e volta como foi pedido.
std::int32_t Encerrante(Estado& estado, TotalizerRecord* registro, char modo, const char* codigo) {
    const QByteArray texto = TextoSeguro(codigo);
    const auto it = estado.Bicos.find(CodigoDecimal(texto));
    if (modo != 'L' || it == estado.Bicos.end() || !registro)
        return 0;
    std::memset(registro, 0, sizeof(TotalizerRecord));
    CopiaTexto(registro->Bico, texto);
    registro->Encerrante = it->second.Encerrante;
    return 1;
}

} // namespace

DURAVANTEC_EXPORTA std::int32_t FechaSerial(void) {
    Executa("FechaSerial", {}, [](Estado& e) { e.PortaAberta = false; });
    return 1;
}

DURAVANTEC_EXPORTA std::int32_t InicializaSerial(std::uint8_t porta) {
    std::int32_t resultado = 0;
    Executa("InicializaSerial", QByteArray::number(porta), [&](Estado& e) {
        // So a porta do cenario existe: outra porta falha como no posto.
        if (porta == e.Porta && !e.PortaDesligada) {
            e.PortaAberta = true;
            resultado = 1;
        }
    });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t SetClock(const char* texto) {
    const QByteArray t = TextoSeguro(texto);
    Executa("SetClock", t, [&](Estado& e) {
        e.AcertosRelogio += 1;
        e.UltimoTextoRelogio = t;
        if (t.trimmed().toUpper() == "AUTO") {
            e.Deslocamento = 0;
            return;
        }
        // Tambem aceita uma data e hora explicita; qualquer outro texto e ignorado.
        const QDateTime pedido =
            QDateTime::fromString(QString::fromLatin1(t.trimmed()), QStringLiteral("dd/MM/yyyy hh:mm:ss"));
        if (pedido.isValid())
            e.Deslocamento = QDateTime::currentDateTime().secsTo(pedido);
    });
    return 1;
}

DURAVANTEC_EXPORTA std::int32_t LeStatus(std::uint8_t* status) {
    Executa("LeStatus", {}, [&](Estado& e) {
        for (int p = 0; p < QuantidadePosicoes; ++p)
            status[p] = static_cast<std::uint8_t>(e.Status[p]);
    });
    return 1;
}

DURAVANTEC_EXPORTA std::int32_t LeAbastecimento(FuelingRecord* registro) {
    std::int32_t resultado = 0;
    Executa("LeAbastecimento", {}, [&](Estado& e) { resultado = EntregaAbastecimento(e, registro); });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t LeAbastecimentoFid(FuelingRecordFid* registro) {
    std::int32_t resultado = 0;
    Executa("LeAbastecimentoFid", {}, [&](Estado& e) { resultado = EntregaAbastecimento(e, registro); });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t ConsultaEncerrante(TotalizerRecord* registro, std::intptr_t modo,
                                                   const char* codigo) {
    // O modo chega como codigo do caractere (76) ou como endereco de um texto.
    // Valores pequenos demais para endereco valem como nenhum modo.
    char caractere = 0;
    if (modo >= 0 && modo < 256)
        caractere = static_cast<char>(modo);
    else if (modo >= 4096)
        caractere = *reinterpret_cast<const char*>(modo);
    std::int32_t resultado = 0;
    Executa("ConsultaEncerrante", QByteArray("modo=") + caractere + " codigo=" + TextoSeguro(codigo),
            [&](Estado& e) { resultado = Encerrante(e, registro, caractere, codigo); });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t AlteraPreco(const char* codigo, double preco, std::uint8_t valor) {
    std::int32_t resultado = 0;
    Executa("AlteraPreco", TextoSeguro(codigo) + ' ' + NumeroTexto(preco) + ' ' + QByteArray::number(valor),
            [&](Estado& e) {
                if (Bico* b = BicoHexa(e, codigo)) {
                    b->Preco = preco;
                    resultado = 1;
                }
            });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t Preset(const char* codigo, double quantidade, std::uint8_t tipo) {
    // A pista simulada nao predetermina: so registra o pedido.
    std::int32_t resultado = 0;
    Executa("Preset", TextoSeguro(codigo) + ' ' + NumeroTexto(quantidade) + ' ' + QByteArray::number(tipo),
            [&](Estado& e) { resultado = BicoHexa(e, codigo) ? 1 : 0; });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t LePPL(const char* codigo, char* texto, std::int32_t tamanho) {
    std::int32_t resultado = 0;
    Executa("LePPL", TextoSeguro(codigo), [&](Estado& e) {
        if (!texto || tamanho <= 0)
            return;
        texto[0] = 0;
        if (Bico* b = BicoHexa(e, codigo)) {
            const QByteArray t = TextoPreco(e, *b).left(tamanho - 1);
            std::memcpy(texto, t.constData(), static_cast<std::size_t>(t.size()) + 1);
            resultado = 1;
        }
    });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t LeStringAb(char* texto, std::int32_t tamanho) {
    std::int32_t resultado = 0;
    Executa("LeStringAb", {}, [&](Estado& e) {
        if (!texto || tamanho <= 0)
            return;
        QByteArray t;
        if (!e.Fila.empty()) {
            const Abastecimento& a = e.Fila.front();
            t = a.Canal + ';' + NumeroTexto(a.Litros) + ';' + QByteArray::number(a.Dinheiro) + ';' +
                QByteArray::number(a.PrecoLitro) + ';' + a.Data + ';' + a.Hora + ';' +
                QByteArray::number(a.Numero) + ';' + NumeroTexto(a.Encerrante);
            resultado = 1;
        }
        t = t.left(tamanho - 1);
        std::memcpy(texto, t.constData(), static_cast<std::size_t>(t.size()) + 1);
    });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t CobLeSTEncerrante(TotalizerRecord* registro, const char* codigo) {
    std::int32_t resultado = 0;
    Executa("CobLeSTEncerrante", TextoSeguro(codigo),
            [&](Estado& e) { resultado = Encerrante(e, registro, 'L', codigo); });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t WriteSerial(const char* texto, std::int32_t tamanho) {
    const QByteArray t = texto && tamanho > 0 ? QByteArray(texto, tamanho) : QByteArray();
    Executa("WriteSerial", t, [](Estado&) {});
    return static_cast<std::int32_t>(t.size());
}

DURAVANTEC_EXPORTA std::int32_t RefEncerrante(const char* codigo, double* encerrante) {
    std::int32_t resultado = 0;
    Executa("RefEncerrante", TextoSeguro(codigo), [&](Estado& e) {
        if (Bico* b = BicoHexa(e, codigo); b && encerrante) {
            *encerrante = b->Encerrante;
            resultado = 1;
        }
    });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t RefAltPreco(const char* codigo, double preco, std::uint8_t valor,
                                            std::uint8_t* saida) {
    std::int32_t resultado = 0;
    Executa("RefAltPreco", TextoSeguro(codigo) + ' ' + NumeroTexto(preco) + ' ' + QByteArray::number(valor),
            [&](Estado& e) {
                Bico* b = BicoHexa(e, codigo);
                if (b)
                    b->Preco = preco;
                resultado = b ? 1 : 0;
                // Byte de saida: 1 quando o bico aceitou o preco.
                if (saida)
                    *saida = static_cast<std::uint8_t>(resultado);
            });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t LeAbFix(FuelingRecord* registro) {
    std::int32_t resultado = 0;
    Executa("LeAbFix", {}, [&](Estado& e) { resultado = EntregaAbastecimento(e, registro); });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t Incrementa(void) {
    std::int32_t restantes = 0;
    Executa("Incrementa", {}, [&](Estado& e) {
        if (!e.Fila.empty())
            e.Fila.pop_front();
        restantes = static_cast<std::int32_t>(e.Fila.size());
    });
    return restantes;
}

DURAVANTEC_EXPORTA std::int32_t LeStStatus(std::uint8_t* status) {
    Executa("LeStStatus", {}, [&](Estado& e) {
        // Um byte por bico do cenario, em ordem de codigo: o status da posicao dele.
        std::memset(status, 0, QuantidadeStStatus);
        int i = 0;
        for (const auto& [codigo, bico] : e.Bicos) {
            if (i >= QuantidadeStStatus)
                break;
            const int p = Posicao(codigo);
            status[i++] = p <= QuantidadePosicoes ? static_cast<std::uint8_t>(e.Status[p - 1]) : 0;
        }
    });
    return 1;
}

DURAVANTEC_EXPORTA std::int32_t LeVisualizacao(std::intptr_t valor) {
    Executa("LeVisualizacao", QByteArray::number(static_cast<qlonglong>(valor)), [](Estado&) {});
    return 1;
}

DURAVANTEC_EXPORTA std::int32_t RefLePPL(const char* codigo, const char** texto) {
    // Texto da biblioteca, valido ate a proxima chamada; quem chama nao libera.
    static QByteArray resposta;
    Executa("RefLePPL", TextoSeguro(codigo), [&](Estado& e) {
        const Bico* b = BicoHexa(e, codigo);
        resposta = b ? TextoPreco(e, *b) : QByteArray();
    });
    if (texto)
        *texto = resposta.constData();
    return resposta.isEmpty() ? 0 : 1;
}

DURAVANTEC_EXPORTA std::int32_t BloqueiaBico(const char* codigo) {
    std::int32_t resultado = 0;
    Executa("BloqueiaBico", TextoSeguro(codigo), [&](Estado& e) {
        const int c = CodigoHexadecimal(TextoSeguro(codigo));
        if (!e.Bicos.count(c))
            return;
        e.Status[Posicao(c) - 1] = 5;
        resultado = 1;
    });
    return resultado;
}

DURAVANTEC_EXPORTA std::int32_t AutoLibera(const char* codigo) {
    std::int32_t resultado = 0;
    Executa("AutoLibera", TextoSeguro(codigo), [&](Estado& e) {
        const int c = CodigoHexadecimal(TextoSeguro(codigo));
        if (!e.Bicos.count(c))
            return;
        // Solta so o bloqueio; outro status (abastecendo, erro) fica.
        int& status = e.Status[Posicao(c) - 1];
        if (status == 5)
            status = 0;
        resultado = 1;
    });
    return resultado;
}

// As definicoes acima seguem as declaracoes do programa.
static_assert(std::is_same_v<decltype(&FechaSerial), TDvFechaSerial>);
static_assert(std::is_same_v<decltype(&InicializaSerial), TDvInicializaSerial>);
static_assert(std::is_same_v<decltype(&SetClock), TDvSetClock>);
static_assert(std::is_same_v<decltype(&LeStatus), TDvLeStatus>);
static_assert(std::is_same_v<decltype(&LeAbastecimento), TDvLeAbastecimento>);
static_assert(std::is_same_v<decltype(&LeAbastecimentoFid), TDvLeAbastecimentoFid>);
static_assert(std::is_same_v<decltype(&ConsultaEncerrante), TDvConsultaEncerrante>);
static_assert(std::is_same_v<decltype(&AlteraPreco), TDvAlteraPreco>);
static_assert(std::is_same_v<decltype(&Preset), TDvPreset>);
static_assert(std::is_same_v<decltype(&LePPL), TDvLePPL>);
static_assert(std::is_same_v<decltype(&LeStringAb), TDvLeStringAb>);
static_assert(std::is_same_v<decltype(&CobLeSTEncerrante), TDvCobLeSTEncerrante>);
static_assert(std::is_same_v<decltype(&WriteSerial), TDvWriteSerial>);
static_assert(std::is_same_v<decltype(&RefEncerrante), TDvRefEncerrante>);
static_assert(std::is_same_v<decltype(&RefAltPreco), TDvRefAltPreco>);
static_assert(std::is_same_v<decltype(&LeAbFix), TDvLeAbFix>);
static_assert(std::is_same_v<decltype(&Incrementa), TDvIncrementa>);
static_assert(std::is_same_v<decltype(&LeStStatus), TDvLeStStatus>);
static_assert(std::is_same_v<decltype(&LeVisualizacao), TDvLeVisualizacao>);
static_assert(std::is_same_v<decltype(&RefLePPL), TDvRefLePPL>);
static_assert(std::is_same_v<decltype(&BloqueiaBico), TDvBloqueiaBico>);
static_assert(std::is_same_v<decltype(&AutoLibera), TDvAutoLibera>);
