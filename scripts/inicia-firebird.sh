#!/usr/bin/env bash
# Garante um servidor Firebird 3 ouvindo em 127.0.0.1:3050 (modo servidor dos
# testes). Pode ser chamado quantas vezes quiser: so inicia quando ninguem
# ouve na porta, e espera ate o servidor aceitar conexoes (no maximo ~30 s).
set -u

PORTA=3050
FBGUARD="${FBGUARD:-/usr/sbin/fbguard}"
SENHA_ARQ=/etc/firebird/3.0/SYSDBA.password

ouvindo() {
  # Abre e fecha uma conexao TCP; falha quando ninguem ouve.
  (exec 3<>"/dev/tcp/127.0.0.1/$PORTA") 2>/dev/null
}

senha() {
  [ -r "$SENHA_ARQ" ] || return 1
  sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$SENHA_ARQ" | head -n1
}

# Porta aberta nao basta: o servidor tem de responder ao gerenciador de servicos.
aceita() {
  ouvindo || return 1
  local s
  s="$(senha)" || return 0
  [ -n "$s" ] || return 0
  command -v fbsvcmgr >/dev/null 2>&1 || return 0
  fbsvcmgr "localhost/$PORTA:service_mgr" -user SYSDBA -password "$s" -info_server_version >/dev/null 2>&1
}

if ouvindo; then
  echo "inicia-firebird: ja ha um servidor ouvindo em 127.0.0.1:$PORTA"
else
  if [ ! -x "$FBGUARD" ]; then
    echo "inicia-firebird: $FBGUARD nao encontrado (pacote firebird3.0-server)" >&2
    exit 1
  fi
  echo "inicia-firebird: iniciando $FBGUARD -daemon -forever"
  if [ "$(id -u)" -eq 0 ]; then
    "$FBGUARD" -daemon -forever
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo -n "$FBGUARD" -daemon -forever
  else
    "$FBGUARD" -daemon -forever
  fi
fi

for _ in $(seq 1 60); do
  if aceita; then
    echo "inicia-firebird: servidor aceitando conexoes em 127.0.0.1:$PORTA"
    exit 0
  fi
  sleep 0.5
done
echo "inicia-firebird: o servidor nao aceitou conexoes em 127.0.0.1:$PORTA em 30 s" >&2
exit 1
