#!/usr/bin/env bash
# Tira a foto da janela principal numa tela virtual (Xvfb), num posto de
# demonstracao temporario com alguns abastecimentos ja capturados.
#   bash scripts/captura-janela.sh [SAIDA.png] [PASTA_DOS_BINARIOS]
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SAIDA="$(realpath -m "${1:-$RAIZ/docs/janela-principal.png}")"
BIN="$(realpath -m "${2:-$RAIZ/build/bin}")"

for p in xdotool xvfb imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
done

TMP="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$TMP"' EXIT
bash "$RAIZ/scripts/cria-posto-demo.sh" "$TMP/posto" "$BIN" >/dev/null
cd "$TMP/posto"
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
export DURAVANTEC_CENARIO="$TMP/posto/cenario.ini" DURAVANTEC_ESTADO="$TMP/posto/estado.ini"
./duravantec-sim reinicia >/dev/null
./duravantec-sim abastece 004 12.345 >/dev/null
./duravantec-sim abastece 068 30.5 >/dev/null
./duravantec-sim abastece 005 8.2 >/dev/null
./duravantec-sim abastece 132 41.75 >/dev/null

export DISPLAY=":97"
Xvfb "$DISPLAY" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1.5
./frentix >/dev/null 2>&1 &
JANELA=""
for _ in $(seq 1 60); do
  JANELA="$(xdotool search --name "Comunica" 2>/dev/null | head -1 || true)"
  [ -n "$JANELA" ] && break
  sleep 0.5
done
[ -n "$JANELA" ] || { echo "captura-janela: janela nao apareceu" >&2; exit 1; }
xdotool windowmap "$JANELA" windowactivate "$JANELA" 2>/dev/null || true
# Espera a captura dos quatro abastecimentos (um por segundo).
sleep 7
mkdir -p "$(dirname "$SAIDA")"
import -window "$JANELA" "$SAIDA"
echo "captura-janela: $SAIDA"
