#!/usr/bin/env bash
# Tira as fotos de tres janelas do operador numa tela virtual (Xvfb), num
# posto de demonstracao temporario, com o programa inteiro dirigido pelo
# xdotool: "Alterar Preços" (docs/alterar-precos.png), a confirmacao do
# acerto do relogio (docs/acerto-relogio.png) e "Bloqueia e Desbloqueia" com
# a posicao 1 bloqueada (docs/bloqueia-bico.png).
#   bash scripts/captura-dialogos.sh [PASTA_DE_SAIDA] [PASTA_DOS_BINARIOS]
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SAIDA="$(realpath -m "${1:-$RAIZ/docs}")"
BIN="$(realpath -m "${2:-$RAIZ/build/bin}")"

for p in xdotool xvfb imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
done

TMP="$(mktemp -d)"
# Como no captura-encerrantes.sh: o programa e o Xvfb saem a forca no fim, com
# KILL de reserva para nao deixar a trava do Firebird embarcado presa.
encerra() {
  local p
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  sleep 2
  for p in $(jobs -p); do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap encerra EXIT
trap 'exit 1' INT TERM HUP
bash "$RAIZ/scripts/cria-posto-demo.sh" "$TMP/posto" "$BIN" >/dev/null
cd "$TMP/posto"
export DURAVANTEC_ESTADO="$TMP/posto/estado.ini"
unset DURAVANTEC_CENARIO
./duravantec-sim reinicia >/dev/null
./duravantec-sim demo off >/dev/null
# Posicao 1 bloqueada: os bicos 004, 068, 132 e 196 aparecem marcados.
./duravantec-sim status 1 B >/dev/null

export DISPLAY=":95"
Xvfb "$DISPLAY" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1.5

espera_janela() {
  local nome="$1" j=""
  for _ in $(seq 1 60); do
    j="$(xdotool search --onlyvisible --name "$nome" 2>/dev/null | head -1 || true)"
    [ -n "$j" ] && { echo "$j"; return 0; }
    sleep 0.5
  done
  echo "captura-dialogos: janela '$nome' nao apareceu" >&2
  return 1
}

clica() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.7; }

foto() {
  mkdir -p "$SAIDA"
  import -window "$1" "$SAIDA/$2"
  echo "captura-dialogos: $SAIDA/$2"
}

# Separador decimal de um posto brasileiro (a virgula).
LC_ALL=pt_BR.UTF-8 LANG=pt_BR.UTF-8 ./frentix >/dev/null 2>&1 &
PRINCIPAL=""
for _ in $(seq 1 60); do
  PRINCIPAL="$(xdotool search --name "Comunica" 2>/dev/null | head -1 || true)"
  [ -n "$PRINCIPAL" ] && break
  sleep 0.5
done
[ -n "$PRINCIPAL" ] || { echo "captura-dialogos: janela principal nao apareceu" >&2; exit 1; }
xdotool windowmap "$PRINCIPAL" windowactivate "$PRINCIPAL" 2>/dev/null || true
sleep 2

# Botao "Alterar Preços"; um preco digitado e arredondado pelo Enter.
clica "$PRINCIPAL" 190 12
PRECOS="$(espera_janela "Alterar Pre")"
xdotool windowactivate --sync "$PRECOS" 2>/dev/null || true
sleep 0.7
clica "$PRECOS" 360 48   # preco do bico 02
xdotool type --delay 80 "6,0995"
xdotool key Return
sleep 1
foto "$PRECOS" alterar-precos.png
xdotool key Escape       # fecha sem gravar
sleep 1

# Botao "Alterar Data/Hora": a pergunta de confirmacao.
clica "$PRINCIPAL" 315 12
CONFIRMA="$(espera_janela "Confirma")"
sleep 0.7
foto "$CONFIRMA" acerto-relogio.png
# Botao "Não" (sem gerenciador de janelas a caixa nao recebe o teclado).
clica "$CONFIRMA" 437 91
sleep 1

# Botao "Bloquear/Desbloquear Bico"; a linha selecionada e a do bico 05.
clica "$PRINCIPAL" 465 12
BLOQUEIO="$(espera_janela "Bloqueia e Desbloqueia")"
xdotool windowactivate --sync "$BLOQUEIO" 2>/dev/null || true
sleep 0.7
clica "$BLOQUEIO" 100 30
xdotool key Down Down Down Down
sleep 1
foto "$BLOQUEIO" bloqueia-bico.png
