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

NOME=captura-situacao
# shellcheck source=tela-virtual.sh
source "$RAIZ/scripts/tela-virtual.sh"
tela_ferramentas

tela_posto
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
export DURAVANTEC_CENARIO="$TMP/posto/cenario.ini"
./duravantec-sim reinicia >/dev/null
./duravantec-sim abastece 004 12.345 >/dev/null
./duravantec-sim abastece 068 30.5 >/dev/null
./duravantec-sim avulso 004 4.2 >/dev/null
./duravantec-sim abastece 004 8.2 >/dev/null

tela_sobe ":96"
./frentix >/dev/null 2>&1 &
JANELA="$(tela_principal)"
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
