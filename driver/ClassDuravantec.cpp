#include "driver/ClassDuravantec.h"

#include "common/Erro.h"
#include "common/Rotinas.h"
#include "common/Vigia.h"

#include <QFile>
#include <QHash>
#include <cstring>
#include <dlfcn.h>
#include <exception>

namespace {

QString& ArquivoPadraoGlobal() {
    static QString arquivo = QStringLiteral("libduravantec.so");
    return arquivo;
}

// Bibliotecas ja carregadas, por nome de arquivo; nunca liberadas. A tabela
// tambem nao e destruida na saida: a biblioteca vive ate o fim do processo.
QHash<QString, TBibliotecaDuravantec*>& Carregadas() {
    static auto* tabela = new QHash<QString, TBibliotecaDuravantec*>;
    return *tabela;
}

const char* NomeEntrada(EntradaDuravantec entrada) {
    return NomesEntradasDuravantec[static_cast<std::size_t>(entrada)];
}

} // namespace

TBibliotecaDuravantec* TBibliotecaDuravantec::Carrega(const QString& arquivo) {
    if (auto achada = Carregadas().value(arquivo))
        return achada;
    const QByteArray nome = QFile::encodeName(arquivo);
    // dlmopen no espaco inicial e o proprio dlopen, mas sem o interceptador
    // do AddressSanitizer no meio: o chamador continua sendo o executavel e o
    // RUNPATH $ORIGIN dele vale na busca pelo nome simples.
    void* handle = dlmopen(LM_ID_BASE, nome.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        Levanta(QStringLiteral("Não foi possível carregar a biblioteca libduravantec.so !\n"
                               "O concentrador pode não funcionar corretamente."));
    auto* biblioteca = new TBibliotecaDuravantec;
    biblioteca->Handle = handle;
    // Nome ausente deixa a posicao vazia; a carga nao confere nada.
    for (std::size_t i = 0; i < QuantidadeEntradasDuravantec; ++i)
        biblioteca->Enderecos[i] = dlsym(handle, NomesEntradasDuravantec[i]);
    Carregadas().insert(arquivo, biblioteca);
    return biblioteca;
}

TDuravantec::TDuravantec(QString arquivo) : Arquivo(std::move(arquivo)) {}

QString TDuravantec::ArquivoPadrao() {
    return ArquivoPadraoGlobal();
}

void TDuravantec::DefineArquivoPadrao(const QString& arquivo) {
    ArquivoPadraoGlobal() = arquivo;
}

template <EntradaDuravantec E, class... Args> std::int32_t TDuravantec::Chama(Args... args) {
    using Tipo = typename TipoEntradaDuravantec<E>::Tipo;
    void* endereco = Biblioteca ? Biblioteca->Endereco(E) : nullptr;
    // Posicao vazia: erro com o nome em vez de saltar para o endereco nulo.
    if (!endereco)
        Levanta(QStringLiteral("A biblioteca libduravantec.so não tem o ponto de entrada %1.")
                    .arg(QLatin1String(NomeEntrada(E))));
    auto funcao = reinterpret_cast<Tipo>(endereco);
    // Chamada presa: o vigia ve qual ponto de entrada e ha quanto tempo.
    const PassoVigiado passo(TipoPasso::Biblioteca, NomeEntrada(E));
    // A biblioteca avisa falha lancando std::exception atraves da funcao C
    // (mesmo runtime C++); quem chama a operacao recebe sempre EFrentix.
    try {
        return funcao(args...);
    } catch (const std::exception& e) {
        throw EFrentix(QString::fromUtf8(e.what()));
    } catch (...) {
        throw EFrentix(QStringLiteral("Erro desconhecido na chamada %1 da biblioteca libduravantec.so.")
                           .arg(QLatin1String(NomeEntrada(E))));
    }
}

QByteArray TDuravantec::LetrasDeStatus(const std::uint8_t* codigos, std::size_t quantidade) {
    static constexpr char Letras[] = "LPFCABE";
    QByteArray texto;
    texto.reserve(static_cast<qsizetype>(quantidade));
    // O codigo sem letra ocupa o lugar dele: as letras seguintes ficam nos seus bicos.
    for (std::size_t i = 0; i < quantidade; ++i)
        texto.append(codigos[i] <= 6 ? Letras[codigos[i]] : SemLetra);
    return texto;
}

QByteArray TDuravantec::CodigoHexadecimal(const QByteArray& codigo) {
    const int valor = TextoParaInteiro(QString::fromLatin1(codigo));
    // Negativos saem como 32 bits sem sinal: o concentrador so conhece codigos positivos.
    return QByteArray::number(static_cast<quint32>(valor), 16).toUpper().rightJustified(2, '0');
}

QByteArray TDuravantec::GetLeStatus() {
    std::uint8_t buffer[TamanhoBufferStatus] = {};
    Chama<EntradaDuravantec::LeStatus>(buffer);
    return LetrasDeStatus(buffer, TamanhoBufferStatus);
}

QByteArray TDuravantec::FGetStStatusBico() {
    std::uint8_t buffer[TamanhoBufferStStatus] = {};
    Chama<EntradaDuravantec::LeStStatus>(buffer);
    // Os bytes zero fazem parte do texto.
    return QByteArray(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(TamanhoBufferStStatus));
}

void TDuravantec::FBloqueiaBico(const QByteArray& codigo) {
    const QByteArray hexa = CodigoHexadecimal(codigo);
    Chama<EntradaDuravantec::BloqueiaBico>(hexa.constData());
}

void TDuravantec::FLiberaBico(const QByteArray& codigo) {
    const QByteArray hexa = CodigoHexadecimal(codigo);
    Chama<EntradaDuravantec::AutoLibera>(hexa.constData());
}

void TDuravantec::GetLeVisualizacao(std::intptr_t valor) {
    Chama<EntradaDuravantec::LeVisualizacao>(valor);
}

void TDuravantec::GetLeAbastecimento(FuelingRecord& registro) {
    Chama<EntradaDuravantec::LeAbastecimento>(&registro);
}

void TDuravantec::GetLeAbastecimentoFID(FuelingRecordFid& registro) {
    Chama<EntradaDuravantec::LeAbastecimentoFid>(&registro);
}

TotalizerRecord TDuravantec::ConsultaEncerrante(const QByteArray& codigo) {
    static const char ModoLeitura[] = "L";
    TotalizerRecord registro{};
    Chama<EntradaDuravantec::ConsultaEncerrante>(&registro, reinterpret_cast<std::intptr_t>(ModoLeitura),
                                                 codigo.constData());
    return registro;
}

void TDuravantec::LerEncerrante(std::intptr_t modo, const QByteArray& codigo, int& naoUsado) {
    // Registro vazio a cada chamada: se a biblioteca nao escrever, a leitura
    // anterior nao reaparece como se fosse desta.
    TotalizerRecord registro{};
    Chama<EntradaDuravantec::ConsultaEncerrante>(&registro, modo, codigo.constData());
    std::memcpy(&UltimoEncerrante, &registro, sizeof(TotalizerRecord));
}

void TDuravantec::AlteraPrecoBico(const QByteArray& codigo, double preco, std::uint8_t valor) {
    std::uint8_t rascunho = 0;
    Chama<EntradaDuravantec::RefAltPreco>(codigo.constData(), preco, valor, &rascunho);
}

void TDuravantec::PCarregaDllConcentrador() {
    Biblioteca = nullptr;
    Biblioteca = TBibliotecaDuravantec::Carrega(Arquivo);
}

bool TDuravantec::InicializaSerial(std::uint8_t porta) {
    const std::int32_t resultado = Chama<EntradaDuravantec::InicializaSerial>(porta);
    return (static_cast<std::uint32_t>(resultado) & 0xFFu) != 0;
}

double TDuravantec::PrecoUnitario(const QByteArray& codigo) {
    const char* texto = nullptr;
    Chama<EntradaDuravantec::RefLePPL>(codigo.constData(), &texto);
    // O texto e da biblioteca: copiado aqui, nunca liberado.
    return TextoParaFloat(texto ? QString::fromLatin1(texto) : QString());
}

void TDuravantec::FinalizaSerial() {
    Chama<EntradaDuravantec::FechaSerial>();
}

void TDuravantec::AcertaDataHora() {
    Chama<EntradaDuravantec::SetClock>("AUTO");
}
