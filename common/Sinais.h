#pragma once
// Fim do programa pedido por sinal (TERM, INT, HUP: desligamento da maquina,
// Ctrl+C). O tratador so marca e escreve um byte num par de sockets; quem
// fecha a janela e o laco de mensagens, ao ler o byte.
namespace Sinais {
// Instala o tratador dos tres sinais (cria o par na primeira vez).
void Instala();
// Poe o tratador de volta se ja foi instalado: o cliente do Firebird poe os
// seus ao conectar. Sem Instala antes (testes), nada muda.
void Reafirma();
// Lado de leitura do par (-1 antes de Instala).
int Descritor();
bool FimPedido();
// Dorme ate o prazo ou ate chegar um sinal.
void Dorme(int milissegundos);
} // namespace Sinais
