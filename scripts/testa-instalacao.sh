#!/usr/bin/env bash
# Teste de instalacao dos pacotes, como num posto:
#   bash scripts/testa-instalacao.sh PASTA_DOS_DEB
# Instala frentix e frentix-simulador com apt-get, cria um posto de
# demonstracao com o frentix-posto numa pasta temporaria, roda o programa
# instalado sob Xvfb como um usuario sem privilegios (nobody, nos grupos
# frentix e firebird), faz o simulador vender e espera a linha no log do dia
# em /opt/frentix. No fim purga os dois pacotes e devolve a maquina como achou
# (pacotes, grupo frentix). Precisa de root.
set -euo pipefail

DEBS="$(cd "${1:?informe a pasta dos .deb}" && pwd)"
INICIO=$(date +%s)
USUARIO=nobody
GRUPO_USUARIO=nogroup

falha() {
  echo "testa-instalacao: FALHOU: $*" >&2
  exit 1
}
passo() { echo "testa-instalacao: $*"; }

[ "$(id -u)" -eq 0 ] || falha "precisa rodar como root (instala pacotes)"
if dpkg-query -W -f='${Status}' frentix 2>/dev/null | grep -q "installed"; then
  falha "o frentix ja esta instalado nesta maquina; o teste nao mexe num posto de verdade"
fi
[ ! -e /opt/frentix ] || falha "/opt/frentix ja existe"

FRENTIX_DEB=$(ls "$DEBS"/frentix_*.deb)
SIMULADOR_DEB=$(ls "$DEBS"/frentix-simulador_*.deb)

instalados() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ {print $2}' | sort
}
ANTES="$(instalados)"
GRUPO_EXISTIA=$(getent group frentix >/dev/null && echo 1 || true)

TMP=$(mktemp -d /tmp/frentix-instalacao-XXXXXX)
chmod 755 "$TMP"
PROGRAMA_PID=""
XVFB_PID=""

limpa() {
  local rc=$?
  set +e
  [ -n "$PROGRAMA_PID" ] && kill "$PROGRAMA_PID" 2>/dev/null && sleep 1 && kill -9 "$PROGRAMA_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  if dpkg-query -W frentix frentix-simulador >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq frentix-simulador frentix >/dev/null 2>&1
  fi
  # O que a instalacao trouxe de dependencia sai tambem.
  local novos
  novos=$(comm -13 <(echo "$ANTES") <(instalados))
  if [ -n "$novos" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $novos >/dev/null 2>&1
  fi
  if [ -z "$GRUPO_EXISTIA" ] && getent group frentix >/dev/null; then
    groupdel frentix
  fi
  rm -rf "$TMP"
  exit $rc
}
trap limpa EXIT

passo "instalando $(basename "$FRENTIX_DEB") e $(basename "$SIMULADOR_DEB")"
(cd "$DEBS" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  "./$(basename "$FRENTIX_DEB")" "./$(basename "$SIMULADOR_DEB")" >"$TMP/apt.log" 2>&1) ||
  { cat "$TMP/apt.log" || true; falha "apt-get install"; }

# O que o pacote pos no lugar.
[ "$(stat -c '%U:%G %a' /opt/frentix)" = "root:frentix 3775" ] ||
  falha "/opt/frentix: $(stat -c '%U:%G %a' /opt/frentix), esperado root:frentix 3775"
[ "$(stat -c '%U:%G %a' /var/lib/frentix/posto)" = "root:frentix 2775" ] ||
  falha "/var/lib/frentix/posto: $(stat -c '%U:%G %a' /var/lib/frentix/posto)"
for arq in /opt/frentix/frentix /opt/frentix/libduravantec.so /opt/frentix/duravantec-sim \
  /usr/bin/frentix /usr/bin/frentix-posto /usr/bin/duravantec-sim /etc/xdg/autostart/frentix.desktop \
  /usr/share/applications/frentix.desktop /usr/share/icons/hicolor/scalable/apps/frentix.svg \
  /usr/share/doc/frentix/schema.sql /usr/share/doc/frentix/README.md; do
  [ -e "$arq" ] || falha "$arq nao foi instalado"
done
[ "$(frentix --version)" = "Frentix v14.10a" ] || falha "frentix --version: $(frentix --version)"

como_usuario() {
  setpriv --reuid="$USUARIO" --regid="$GRUPO_USUARIO" --groups=frentix,firebird \
    env HOME="$TMP/casa" XDG_RUNTIME_DIR="$TMP/casa/run" LC_ALL=C.UTF-8 FRENTIX_POSTO="$TMP/posto" "$@"
}
install -d -o "$USUARIO" "$TMP/casa"
install -d -m 700 -o "$USUARIO" "$TMP/casa/run"
install -d -m 2775 -g frentix "$TMP/posto" "$TMP/postos"

passo "criando o posto de demonstracao em $TMP/posto como $USUARIO"
como_usuario frentix-posto --demo
[ -f "$TMP/posto/caminho.ini" ] || falha "caminho.ini nao criado"
[ -f "$TMP/posto/posto.fdb" ] || falha "banco nao criado"
[ "$(readlink "$TMP/posto/KalvaneECF.INI")" = /opt/frentix/KalvaneECF.INI ] || falha "atalho KalvaneECF.INI"
grep -q "USA_FID=N" /opt/frentix/KalvaneECF.INI || falha "KalvaneECF.INI"
como_usuario duravantec-sim demo off >/dev/null
[ -f "$TMP/posto/duravantec-estado.ini" ] || falha "a pista do simulador nao ficou na pasta do posto"

# Inicio automatico: fora do grupo frentix o lancador nao sobe o programa
# (sem tela, o programa nem poderia subir: sairia com erro).
FORA=$(setpriv --reuid="$USUARIO" --regid="$GRUPO_USUARIO" --clear-groups \
  env -u DISPLAY HOME="$TMP/casa" FRENTIX_POSTO="$TMP/posto" timeout 20 frentix --sessao 2>&1) ||
  falha "frentix --sessao fora do grupo: $FORA"
[ -z "$FORA" ] || falha "frentix --sessao fora do grupo: $FORA"
grep -q "^Exec=frentix --sessao$" /etc/xdg/autostart/frentix.desktop || falha "entrada de inicio automatico"

passo "rodando o frentix instalado sob Xvfb"
exec 3>"$TMP/tela"
Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 1280x800x24 >"$TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$TMP/tela" ] && break; sleep 0.1; done
[ -s "$TMP/tela" ] || falha "Xvfb nao subiu"
TELA=":$(cat "$TMP/tela")"

como_usuario env DISPLAY="$TELA" frentix >"$TMP/programa.log" 2>&1 &
PROGRAMA_PID=$!

porta_aberta() { [ "$(como_usuario duravantec-sim valor concentrador porta_aberta 2>/dev/null)" = S ]; }
for _ in $(seq 300); do porta_aberta && break; kill -0 "$PROGRAMA_PID" 2>/dev/null || break; sleep 0.2; done
porta_aberta || { cat "$TMP/programa.log" /opt/frentix/LogErroConcentrador 2>/dev/null || true; falha "o programa nao abriu a porta"; }

passo "vendendo 12,5 litros no bico 004 do simulador"
como_usuario duravantec-sim abastece 004 12.5 >/dev/null
LOG=""
for _ in $(seq 150); do
  LOG=/opt/frentix/LogFrentix$(date +%d%m%Y)
  grep -qE "^ [0-9/]{10}   [0-9:]{8}   01 +12\.500 +5\.799 +72\.49  [0-9]{3} [0-9]{3}    004" "$LOG" 2>/dev/null && break
  sleep 0.2
done
LINHA=$(grep -E "   01 +12\.500 " "$LOG" 2>/dev/null | tr -d '\r' || true)
[ -n "$LINHA" ] || { cat "$TMP/programa.log" || true; falha "a venda nao chegou ao log do dia"; }
passo "no log do dia ($LOG): $LINHA"
[ "$(stat -c '%U:%G' "$LOG")" = "$USUARIO:frentix" ] || falha "log com dono $(stat -c '%U:%G' "$LOG")"
[ "$(( 0$(stat -c '%a' "$LOG") & 020 ))" -ne 0 ] || falha "log sem escrita para o grupo"
if [ -s /opt/frentix/LogErroConcentrador ]; then
  cat /opt/frentix/LogErroConcentrador
  falha "erros no LogErroConcentrador"
fi

kill -TERM "$PROGRAMA_PID"
for _ in $(seq 100); do kill -0 "$PROGRAMA_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PROGRAMA_PID" 2>/dev/null && falha "o programa nao terminou com SIGTERM"
PROGRAMA_PID=""

passo "frentix-posto: banco vazio, --fid, servidor da retaguarda"
KALVANE="$(cat /opt/frentix/KalvaneECF.INI)"
como_usuario frentix-posto "$TMP/postos/vazio" --vazio >/dev/null
[ "$(cat /opt/frentix/KalvaneECF.INI)" = "$KALVANE" ] || falha "KalvaneECF.INI mudou sem --fid"
CONTA=$(printf 'SELECT COUNT(*) FROM BOMBAS;\n' |
  como_usuario isql-fb -q -u SYSDBA -p masterkey "$TMP/postos/vazio/posto.fdb" | tr -d ' \n' || true)
[[ "$CONTA" =~ ^COUNT=+0$ ]] || falha "banco vazio com Bombas: $CONTA"
como_usuario frentix-posto "$TMP/postos/vazio" --fid S --caminho servidor:/var/lib/kalvane/Kalvane.fdb \
  --senha segredo >/dev/null
grep -q "USA_FID=S" /opt/frentix/KalvaneECF.INI || falha "--fid S nao gravou"
[ "$(tr -d '\r' <"$TMP/postos/vazio/caminho.ini")" = "$(printf '[DATABASEESTOQUE]\nCAMINHO=servidor:/var/lib/kalvane/Kalvane.fdb\nUSUARIO=SYSDBA\nSENHA=segredo')" ] ||
  falha "caminho.ini do servidor: $(cat "$TMP/postos/vazio/caminho.ini")"

passo "purgando os pacotes"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq frentix-simulador frentix >"$TMP/apt.log" 2>&1 ||
  { cat "$TMP/apt.log" || true; falha "apt-get purge"; }
for arq in /opt/frentix /usr/bin/frentix /usr/bin/frentix-posto /usr/bin/duravantec-sim \
  /etc/xdg/autostart/frentix.desktop /etc/default/frentix /var/lib/frentix; do
  [ ! -e "$arq" ] || falha "$arq ficou depois do purge"
done
! dpkg-statoverride --list /opt/frentix >/dev/null || falha "dpkg-statoverride de /opt/frentix ficou"

# A limpeza de sempre, agora conferida.
trap - EXIT
(limpa)
[ "$(instalados)" = "$ANTES" ] || falha "a lista de pacotes instalados mudou"
[ -n "$GRUPO_EXISTIA" ] || ! getent group frentix >/dev/null || falha "o grupo frentix ficou"
passo "ok em $(( $(date +%s) - INICIO )) s"
