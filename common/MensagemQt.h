#pragma once
#include <QString>
// Instala as caixas reais (QMessageBox) como exibidor das mensagens.
namespace MensagemQt {
void Instala();
QString TituloPadrao(int icone);
} // namespace MensagemQt
