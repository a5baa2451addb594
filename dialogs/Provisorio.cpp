// Tratadores dos botoes ainda sem dialogo: cada dialogo traz o seu e tira daqui.
#include "app/Menu.h"
#include "common/Mensagem.h"

void TMenuPrin::SpeedButton2Click() { Mensagem::Informa(QStringLiteral("Em construção.")); }
