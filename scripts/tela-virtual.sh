# Apoio das fotos sob Xvfb (captura-*.sh), lido com "source" depois de
# NOME, RAIZ e BIN definidos: ferramentas, posto de demonstracao temporario,
# tela virtual e espera de janelas.

# xdotool, Xvfb e o import do ImageMagick; instala so quando root.
tela_ferramentas() {
  local p
  for p in xdotool xvfb imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      { [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
  done
}

# O Frentix termina pelo menu da bandeja; aqui ele e o Xvfb saem a forca.
# Sem o KILL um programa preso no SIGTERM segura a trava do Firebird
# embarcado (/tmp/firebird) e para todo outro uso do banco na maquina.
tela_encerra() {
  local p
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  sleep 2
  for p in $(jobs -p); do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}

# Cria o posto de demonstracao em $TMP/posto e entra nele.
tela_posto() {
  TMP="$(mktemp -d)"
  trap tela_encerra EXIT
  trap 'exit 1' INT TERM HUP
  bash "$RAIZ/scripts/cria-posto-demo.sh" "$TMP/posto" "$BIN" >/dev/null
  cd "$TMP/posto"
  export DURAVANTEC_ESTADO="$TMP/posto/estado.ini"
  unset DURAVANTEC_CENARIO
}

# Sobe o Xvfb na tela $1 (1024x640).
tela_sobe() {
  export DISPLAY="$1"
  Xvfb "$DISPLAY" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
  sleep 1.5
}

# Id da primeira janela com o titulo $1 (so as visiveis com "visivel" em $2),
# em ate 30 s.
tela_janela() {
  local nome="$1" j="" opcoes=()
  [ "${2:-}" = visivel ] && opcoes=(--onlyvisible)
  for _ in $(seq 1 60); do
    j="$(xdotool search "${opcoes[@]}" --name "$nome" 2>/dev/null | head -1 || true)"
    [ -n "$j" ] && { echo "$j"; return 0; }
    sleep 0.5
  done
  echo "$NOME: janela '$nome' nao apareceu" >&2
  return 1
}

# A janela principal do programa, no mapa e ativa.
tela_principal() {
  local j
  j="$(tela_janela "Comunica")" || return 1
  xdotool windowmap "$j" windowactivate "$j" 2>/dev/null || true
  echo "$j"
}

# Clique num ponto da janela (coordenadas da janela).
tela_clica() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.7; }
