#include "app/Comunicador.h"
#include "driver/ClassDuravantec.h"

// O driver da estacao e sempre o Duravantec; fica vivo ate o fim do processo.
TConcentrador* TComunicador::CriaDriverPadrao() { return new TDuravantec(); }
