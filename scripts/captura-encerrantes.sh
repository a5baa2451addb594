#!/usr/bin/env bash
# Tira a foto do dialogo "Tirar Encerrantes" numa tela virtual (Xvfb): posto de
# demonstracao temporario, vendas na pista simulada, leitura de todos os bicos
# e algumas linhas marcadas. O programa roda inteiro, dirigido pelo xdotool.
#   bash scripts/captura-encerrantes.sh [SAIDA.png] [PASTA_DOS_BINARIOS]
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SAIDA="$(realpath -m "${1:-$RAIZ/docs/tirar-encerrantes.png}")"
BIN="$(realpath -m "${2:-$RAIZ/build/bin}")"

for p in xdotool xvfb imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
done

TMP="$(mktemp -d)"
# O Frentix termina pelo menu da bandeja; aqui ele e o Xvfb sao encerrados a
# forca. Sem o KILL um programa preso no SIGTERM segura a trava do Firebird
# embarcado (/tmp/firebird) e para todo outro uso do banco na maquina.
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
# Pista sem vendas sorteadas: so as de baixo mexem nos totalizadores.
export DURAVANTEC_ESTADO="$TMP/posto/estado.ini"
unset DURAVANTEC_CENARIO
./duravantec-sim reinicia >/dev/null
./duravantec-sim demo off >/dev/null
./duravantec-sim abastece 004 12.345 >/dev/null
./duravantec-sim abastece 068 30.5 >/dev/null
./duravantec-sim abastece 132 41.75 >/dev/null
./duravantec-sim abastece 005 8.2 >/dev/null
./duravantec-sim abastece 133 25 >/dev/null

export DISPLAY=":96"
Xvfb "$DISPLAY" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1.5

espera_janela() {
  local nome="$1" j=""
  for _ in $(seq 1 60); do
    j="$(xdotool search --onlyvisible --name "$nome" 2>/dev/null | head -1 || true)"
    [ -n "$j" ] && { echo "$j"; return 0; }
    sleep 0.5
  done
  echo "captura-encerrantes: janela '$nome' nao apareceu" >&2
  return 1
}

# Clique num ponto da janela (coordenadas do dialogo).
clica() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.7; }

# Separador decimal de um posto brasileiro (a virgula).
LC_ALL=pt_BR.UTF-8 LANG=pt_BR.UTF-8 ./frentix >/dev/null 2>&1 &
PRINCIPAL=""
for _ in $(seq 1 60); do
  PRINCIPAL="$(xdotool search --name "Comunica" 2>/dev/null | head -1 || true)"
  [ -n "$PRINCIPAL" ] && break
  sleep 0.5
done
[ -n "$PRINCIPAL" ] || { echo "captura-encerrantes: janela principal nao apareceu" >&2; exit 1; }
xdotool windowmap "$PRINCIPAL" windowactivate "$PRINCIPAL" 2>/dev/null || true
sleep 1.5
# Os abastecimentos da fila sao capturados (um por segundo) antes do dialogo.
sleep 6
# Botao "Tirar Encerrantes" da barra da janela principal.
clica "$PRINCIPAL" 60 12
DIALOGO="$(espera_janela "Tirar Encerrantes")"
xdotool windowactivate --sync "$DIALOGO" 2>/dev/null || true
sleep 0.7
clica "$DIALOGO" 71 382   # Marcar Todos
clica "$DIALOGO" 275 382  # Tirar Encerrantes das Bombas Selecionadas (le todos e desmarca)
sleep 1
# Marca os bicos 01, 02, 03 e 07 pelo teclado (espaco na linha focada).
clica "$DIALOGO" 30 28
xdotool key space Down space Down space Down Down Down Down space
sleep 1
mkdir -p "$(dirname "$SAIDA")"
import -window "$DIALOGO" "$SAIDA"
echo "captura-encerrantes: $SAIDA"
