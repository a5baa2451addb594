#pragma once
// Fim do programa pedido por sinal (TERM, INT, HUP: desligamento da maquina,
// Ctrl+C). Os sinais ficam bloqueados e chegam por um descritor (signalfd);
// quem fecha a janela e o laco de mensagens, ao ler o descritor.
namespace Sinais {
// Bloqueia os tres sinais e cria o descritor; antes de qualquer thread.
void Instala();
// Poe o tratador de volta se ja foi instalado: o cliente do Firebird poe os
// seus ao conectar. Sem Instala antes (testes), nada muda.
void Reafirma();
// O descritor (-1 antes de Instala).
int Descritor();
bool FimPedido();
// Le os sinais que chegaram (quem vigia o descritor chama ao acordar).
void Consome();
// Dorme ate o prazo ou ate chegar um sinal.
void Dorme(int milissegundos);
} // namespace Sinais
