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

NOME=captura-dialogos
# shellcheck source=tela-virtual.sh
source "$RAIZ/scripts/tela-virtual.sh"
tela_ferramentas

tela_posto
./duravantec-sim reinicia >/dev/null
./duravantec-sim demo off >/dev/null
# Posicao 1 bloqueada: os bicos 004, 068, 132 e 196 aparecem marcados.
./duravantec-sim status 1 B >/dev/null

tela_sobe ":95"

foto() {
  mkdir -p "$SAIDA"
  import -window "$1" "$SAIDA/$2"
  echo "captura-dialogos: $SAIDA/$2"
}

# Separador decimal de um posto brasileiro (a virgula).
LC_ALL=pt_BR.UTF-8 LANG=pt_BR.UTF-8 ./frentix >/dev/null 2>&1 &
PRINCIPAL="$(tela_principal)"
sleep 2

# Botao "Alterar Preços"; um preco digitado e arredondado pelo Enter.
tela_clica "$PRINCIPAL" 190 12
PRECOS="$(tela_janela "Alterar Pre" visivel)"
xdotool windowactivate --sync "$PRECOS" 2>/dev/null || true
sleep 0.7
tela_clica "$PRECOS" 360 48   # preco do bico 02
xdotool type --delay 80 "6,0995"
xdotool key Return
sleep 1
foto "$PRECOS" alterar-precos.png
xdotool key Escape       # fecha sem gravar
sleep 1

# Botao "Alterar Data/Hora": a pergunta de confirmacao.
tela_clica "$PRINCIPAL" 315 12
CONFIRMA="$(tela_janela "Confirma" visivel)"
sleep 0.7
foto "$CONFIRMA" acerto-relogio.png
# Botao "Não" (sem gerenciador de janelas a caixa nao recebe o teclado).
tela_clica "$CONFIRMA" 437 91
sleep 1

# Botao "Bloquear/Desbloquear Bico"; a linha selecionada e a do bico 05.
tela_clica "$PRINCIPAL" 465 12
BLOQUEIO="$(tela_janela "Bloqueia e Desbloqueia" visivel)"
xdotool windowactivate --sync "$BLOQUEIO" 2>/dev/null || true
sleep 0.7
tela_clica "$BLOQUEIO" 100 30
xdotool key Down Down Down Down
sleep 1
foto "$BLOQUEIO" bloqueia-bico.png
