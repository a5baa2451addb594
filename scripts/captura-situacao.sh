#!/usr/bin/env bash
# Tira a foto da janela principal com a situacao da captura em problema e a
# dica do painel de situacao aberta (a mesma da bandeja), numa tela virtual
# (Xvfb) sem area de notificacao: um bico despejou sem venda e o concentrador
# parou de responder ha mais de 30 s.
#   bash scripts/captura-situacao.sh [SAIDA.png] [PASTA_DOS_BINARIOS]
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SAIDA="$(realpath -m "${1:-$RAIZ/docs/situacao-problema.png}")"
BIN="$(realpath -m "${2:-$RAIZ/build/bin}")"

for p in xdotool xvfb imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
done

TMP="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$TMP"' EXIT
bash "$RAIZ/scripts/cria-posto-demo.sh" "$TMP/posto" "$BIN" >/dev/null
cd "$TMP/posto"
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
INI
export DURAVANTEC_CENARIO="$TMP/posto/cenario.ini" DURAVANTEC_ESTADO="$TMP/posto/estado.ini"
./duravantec-sim reinicia >/dev/null
./duravantec-sim abastece 004 12.345 >/dev/null
./duravantec-sim abastece 068 30.5 >/dev/null
./duravantec-sim avulso 004 4.2 >/dev/null
./duravantec-sim abastece 004 8.2 >/dev/null

export DISPLAY=":96"
Xvfb "$DISPLAY" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1.5
./frentix >/dev/null 2>&1 &
JANELA=""
for _ in $(seq 1 60); do
  JANELA="$(xdotool search --name "Comunica" 2>/dev/null | head -1 || true)"
  [ -n "$JANELA" ] && break
  sleep 0.5
done
[ -n "$JANELA" ] || { echo "captura-situacao: janela nao apareceu" >&2; exit 1; }
xdotool windowmap "$JANELA" 2>/dev/null || true
# Os tres abastecimentos (um por segundo), depois o concentrador calado por mais de 30 s.
sleep 5
./duravantec-sim falha LeAbastecimento 100000 >/dev/null
sleep 33
# O ponteiro sobre o painel de situacao (canto direito da barra) abre a dica.
eval "$(xdotool getwindowgeometry --shell "$JANELA")"
xdotool mousemove "$((X + WIDTH - 30))" "$((Y + HEIGHT - 9))"
sleep 0.3
xdotool mousemove "$((X + WIDTH - 28))" "$((Y + HEIGHT - 8))"
sleep 2
mkdir -p "$(dirname "$SAIDA")"
# Tela inteira recortada: a dica e uma janela propria, fora da janela principal.
ESQ=$((X > 20 ? X - 20 : 0))
import -window root -crop "$((1024 - ESQ))x$((HEIGHT + 90))+$ESQ+$Y" +repage "$SAIDA"
echo "captura-situacao: $SAIDA"
