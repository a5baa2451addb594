#!/usr/bin/env bash
# Tira a foto da janela principal numa tela virtual (Xvfb), num posto de
# demonstracao temporario com alguns abastecimentos ja capturados.
#   bash scripts/captura-janela.sh [SAIDA.png] [PASTA_DOS_BINARIOS]
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SAIDA="$(realpath -m "${1:-$RAIZ/docs/janela-principal.png}")"
BIN="$(realpath -m "${2:-$RAIZ/build/bin}")"

NOME=captura-janela
# shellcheck source=tela-virtual.sh
source "$RAIZ/scripts/tela-virtual.sh"
tela_ferramentas

tela_posto
# Cenario sem abastecimentos aleatorios: a foto mostra so os de baixo.
cat > cenario.ini <<'INI'
[concentrador]
porta=1
demo=N
[bico 004]
preco=5.799
encerrante=10000
[bico 068]
preco=5.999
encerrante=20000
[bico 005]
preco=5.799
encerrante=15000
[bico 132]
preco=3.899
encerrante=30000
INI
export DURAVANTEC_CENARIO="$TMP/posto/cenario.ini"
./duravantec-sim reinicia >/dev/null
./duravantec-sim abastece 004 12.345 >/dev/null
./duravantec-sim abastece 068 30.5 >/dev/null
./duravantec-sim abastece 005 8.2 >/dev/null
./duravantec-sim abastece 132 41.75 >/dev/null

tela_sobe ":97"
./frentix >/dev/null 2>&1 &
JANELA="$(tela_principal)"
# Espera a captura dos quatro abastecimentos (um por segundo).
sleep 7
mkdir -p "$(dirname "$SAIDA")"
import -window "$JANELA" "$SAIDA"
echo "captura-janela: $SAIDA"
