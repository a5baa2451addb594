#pragma once
// Driver dos concentradores Duravantec: cada operacao e uma adaptacao fina de
// um ponto de entrada da biblioteca libduravantec.so, carregada em tempo de
// execucao.
#include "driver/ClassConcentrador.h"
#include "driver/EntradasDuravantec.h"

#include <QByteArray>
#include <QString>
#include <array>

// Dona da biblioteca carregada: o handle fica aberto ate o fim do processo
// (nunca dlclose) e a tabela guarda os 22 enderecos na ordem do driver.
class TBibliotecaDuravantec {
public:
    // Carrega o arquivo (nome simples usa a busca padrao; o executavel tem
    // RUNPATH $ORIGIN). Uma instancia por arquivo, viva pelo processo todo.
    // Levanta EFrentix com a mensagem de biblioteca nao encontrada.
    static TBibliotecaDuravantec* Carrega(const QString& arquivo);

    void* Endereco(EntradaDuravantec entrada) const { return Enderecos[static_cast<std::size_t>(entrada)]; }

private:
    TBibliotecaDuravantec() = default;
    void* Handle = nullptr;
    std::array<void*, QuantidadeEntradasDuravantec> Enderecos{};
};

class TDuravantec : public TConcentrador {
public:
    // O arquivo pode ser um caminho completo (testes); padrao "libduravantec.so".
    explicit TDuravantec(QString arquivo = ArquivoPadrao());

    static QString ArquivoPadrao();
    static void DefineArquivoPadrao(const QString& arquivo);

    QByteArray GetLeStatus() override;
    QByteArray FGetStStatusBico() override;
    void FBloqueiaBico(const QByteArray& codigo) override;
    void FLiberaBico(const QByteArray& codigo) override;
    void GetLeVisualizacao(std::intptr_t valor) override;
    void GetLeAbastecimento(FuelingRecord& registro) override;
    void GetLeAbastecimentoFID(FuelingRecordFid& registro) override;
    TotalizerRecord ConsultaEncerrante(const QByteArray& codigo) override;
    void LerEncerrante(std::intptr_t modo, const QByteArray& codigo, int& naoUsado) override;
    void AlteraPrecoBico(const QByteArray& codigo, double preco, std::uint8_t valor) override;
    void PCarregaDllConcentrador() override;
    bool InicializaSerial(std::uint8_t porta) override;
    double PrecoUnitario(const QByteArray& codigo) override;
    void FinalizaSerial() override;
    void AcertaDataHora() override;

    // Codigo decimal em texto -> hexadecimal maiusculo de pelo menos dois
    // digitos; levanta EConversao quando o texto nao e inteiro.
    static QByteArray CodigoHexadecimal(const QByteArray& codigo);
    // Codigos de status 0..6 viram "LPFCABE"; acima de 6, SemLetra no mesmo lugar.
    static constexpr char SemLetra = '?';
    static QByteArray LetrasDeStatus(const std::uint8_t* codigos, std::size_t quantidade);

private:
    template <EntradaDuravantec E, class... Args> std::int32_t Chama(Args... args);

    QString Arquivo;
    TBibliotecaDuravantec* Biblioteca = nullptr;
};
