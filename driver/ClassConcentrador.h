/*
 * Lets the program drive a pump controller through one base class: a driver overrides what it
 * supports, and whatever it leaves out does nothing or answers a fixed neutral value.
 * LerEncerrante returns nothing; a driver leaves its result in a field of this class.
 */
#pragma once
// Driver abstrato do concentrador: as quinze operacoes com padroes neutros.
#include "driver/Registros.h"

#include <QByteArray>
#include <cstdint>

class TConcentrador {
public:
    virtual ~TConcentrador() = default;

    virtual QByteArray GetLeStatus() { return {}; }
    virtual QByteArray FGetStStatusBico() { return QByteArrayLiteral("F"); }
    virtual void FBloqueiaBico(const QByteArray& codigo) {}
    virtual void FLiberaBico(const QByteArray& codigo) {}
    virtual void GetLeVisualizacao(std::intptr_t valor) {}
    virtual void GetLeAbastecimento(FuelingRecord& registro) {}
    virtual void GetLeAbastecimentoFID(FuelingRecordFid& registro) {}
    virtual TotalizerRecord ConsultaEncerrante(const QByteArray& codigo) { return TotalizerRecord{}; }
    virtual void LerEncerrante(std::intptr_t modo, const QByteArray& codigo, int& naoUsado) {}
    virtual void AlteraPrecoBico(const QByteArray& codigo, double preco, std::uint8_t valor) {}
    virtual void PCarregaDllConcentrador() {}
    virtual bool InicializaSerial(std::uint8_t porta) { return true; }
    virtual double PrecoUnitario(const QByteArray& codigo) { return 0.0; }
    virtual void FinalizaSerial() {}
    virtual void AcertaDataHora() {}

    // Overwritten by each reading, so copy it right after LerEncerrante and before asking for
    // another nozzle.
    TotalizerRecord UltimoEncerrante{};
};
