#!/usr/bin/env bash
# Tira a foto do dialogo "Tirar Encerrantes" numa tela virtual (Xvfb): posto de
# demonstracao temporario, vendas na pista simulada, leitura de todos os bicos
# e algumas linhas marcadas. O programa roda inteiro, dirigido pelo xdotool.
#   bash scripts/captura-encerrantes.sh [SAIDA.png] [PASTA_DOS_BINARIOS]
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SAIDA="$(realpath -m "${1:-$RAIZ/docs/tirar-encerrantes.png}")"
BIN="$(realpath -m "${2:-$RAIZ/build/bin}")"

NOME=captura-encerrantes
# shellcheck source=tela-virtual.sh
source "$RAIZ/scripts/tela-virtual.sh"
tela_ferramentas

tela_posto
# Pista sem vendas sorteadas: so as de baixo mexem nos totalizadores.
./duravantec-sim reinicia >/dev/null
./duravantec-sim demo off >/dev/null
./duravantec-sim abastece 004 12.345 >/dev/null
./duravantec-sim abastece 068 30.5 >/dev/null
./duravantec-sim abastece 132 41.75 >/dev/null
./duravantec-sim abastece 005 8.2 >/dev/null
./duravantec-sim abastece 133 25 >/dev/null

tela_sobe ":96"

# Separador decimal de um posto brasileiro (a virgula).
LC_ALL=pt_BR.UTF-8 LANG=pt_BR.UTF-8 ./frentix >/dev/null 2>&1 &
PRINCIPAL="$(tela_principal)"
sleep 1.5
# Os abastecimentos da fila sao capturados (um por segundo) antes do dialogo.
sleep 6
# Botao "Tirar Encerrantes" da barra da janela principal.
tela_clica "$PRINCIPAL" 60 12
DIALOGO="$(tela_janela "Tirar Encerrantes" visivel)"
xdotool windowactivate --sync "$DIALOGO" 2>/dev/null || true
sleep 0.7
tela_clica "$DIALOGO" 71 382   # Marcar Todos
tela_clica "$DIALOGO" 275 382  # Tirar Encerrantes das Bombas Selecionadas (le todos e desmarca)
sleep 1
# Marca os bicos 01, 02, 03 e 07 pelo teclado (espaco na linha focada).
tela_clica "$DIALOGO" 30 28
xdotool key space Down space Down space Down Down Down Down space
sleep 1
mkdir -p "$(dirname "$SAIDA")"
import -window "$DIALOGO" "$SAIDA"
echo "captura-encerrantes: $SAIDA"
