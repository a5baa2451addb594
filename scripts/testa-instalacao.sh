#!/usr/bin/env bash
# Teste de instalacao dos pacotes, como num posto:
#   bash scripts/testa-instalacao.sh PASTA_DOS_DEB
# Instala frentix e frentix-simulador com apt-get, cria um posto de
# demonstracao com o frentix-posto numa pasta temporaria, roda o programa
# instalado sob Xvfb como um usuario sem privilegios (nobody, nos grupos
# frentix e firebird), faz o simulador vender e espera a linha no log do dia
# em /opt/frentix; essa parte e a do posto sem o servico (FRENTIX_SERVICO=N):
# a segunda partida, as quedas (SIGKILL, SIGSEGV) que o lancador traz de
# volta, os fins que nao voltam (SIGTERM no programa e no lancador), a espera
# depois de quatro quedas. Depois o servico do pacote: frentix-captura como o
# usuario frentix, como a unidade o sobe (sem systemd aqui: a volta depois do
# SIGKILL e feita a mao), a janela do lancador ligada a ele pelo soquete, a
# venda durante a queda do servico gravada uma vez. Por fim a queda de energia
# com o posto no servidor Firebird em 127.0.0.1 (programa, lancador e
# servidor mortos juntos; o servidor fica rodando no fim). No
# fim purga os dois pacotes e devolve a maquina como achou (pacotes, grupo
# frentix). Precisa de root.
set -euo pipefail

DEBS="$(cd "${1:?informe a pasta dos .deb}" && pwd)"
SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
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
USUARIO_EXISTIA=$(getent passwd frentix >/dev/null && echo 1 || true)

TMP=$(mktemp -d /tmp/frentix-instalacao-XXXXXX)
chmod 755 "$TMP"
PROGRAMA_PID=""
SERVICO_PID=""
XVFB_PID=""
# Sem o servico: a janela captura e o lancador a vigia. Vazio: o que o pacote diz.
MODO=N
SERVIDOR_PARADO=""

limpa() {
  local rc=$?
  set +e
  [ -n "$PROGRAMA_PID" ] && kill "$PROGRAMA_PID" 2>/dev/null && sleep 1 && kill -9 "$PROGRAMA_PID" 2>/dev/null
  [ -n "$SERVICO_PID" ] && kill -9 "$SERVICO_PID" 2>/dev/null
  rm -rf /run/frentix
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  # Os outros testes precisam do servidor: nunca fica parado por uma falha no meio da queda.
  [ -n "$SERVIDOR_PARADO" ] && bash "$SCRIPTS/inicia-firebird.sh" >/dev/null 2>&1
  if dpkg-query -W frentix frentix-simulador >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq frentix-simulador frentix >/dev/null 2>&1
  fi
  # O que a instalacao trouxe de dependencia sai tambem.
  local novos
  novos=$(comm -13 <(echo "$ANTES") <(instalados))
  if [ -n "$novos" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $novos >/dev/null 2>&1
  fi
  # O usuario do servico fica no purge (arquivos do posto podem ser dele); o teste o tira.
  if [ -z "$USUARIO_EXISTIA" ] && getent passwd frentix >/dev/null; then
    userdel frentix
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

# O servico da captura: usuario proprio, unidade valida e habilitada, travas do Firebird.
[ "$(/opt/frentix/frentix-captura --version)" = "frentix-captura v14.10a" ] || falha "frentix-captura --version"
[ "$(id -gn frentix)" = frentix ] || falha "usuario frentix sem o grupo frentix: $(id frentix)"
id -nG frentix | tr ' ' '\n' | grep -qx dialout || falha "usuario frentix fora do dialout: $(id frentix)"
if getent group firebird >/dev/null; then
  id -nG frentix | tr ' ' '\n' | grep -qx firebird || falha "usuario frentix fora do firebird: $(id frentix)"
fi
[ "$(getent passwd frentix | cut -d: -f7)" = /usr/sbin/nologin ] || falha "usuario frentix com shell"
[ "$(stat -c '%U:%G %a' /var/lib/frentix/firebird)" = "root:frentix 2770" ] ||
  falha "/var/lib/frentix/firebird: $(stat -c '%U:%G %a' /var/lib/frentix/firebird)"
UNIDADE=/lib/systemd/system/frentix-captura.service
[ -f "$UNIDADE" ] || falha "$UNIDADE nao foi instalada"
systemd-analyze verify "$UNIDADE" || falha "systemd-analyze verify $UNIDADE"
# Habilitado na instalacao: a captura sobe com a maquina, sem sessao nenhuma.
[ -L /etc/systemd/system/multi-user.target.wants/frentix-captura.service ] ||
  falha "frentix-captura.service nao habilitado na instalacao"
[ -f /var/lib/systemd/deb-systemd-helper-enabled/frentix-captura.service.dsh-also ] ||
  falha "estado da unidade nao registrado (deb-systemd-helper)"
grep -qx "FRENTIX_SERVICO=S" /etc/default/frentix || falha "/etc/default/frentix sem FRENTIX_SERVICO=S"
grep -qx "RuntimeDirectory=frentix" "$UNIDADE" && grep -qx "RuntimeDirectoryMode=0750" "$UNIDADE" &&
  grep -qx "Group=frentix" "$UNIDADE" || falha "pasta do soquete na unidade"
passo "servico: usuario frentix ($(id -nG frentix)), unidade valida; exposicao $(systemd-analyze security --offline=yes "$UNIDADE" 2>/dev/null | tail -1 | grep -o '[0-9][0-9.]* [A-Z]*' | head -1)"

como_usuario() {
  setpriv --reuid="$USUARIO" --regid="$GRUPO_USUARIO" --groups=frentix,firebird \
    env HOME="$TMP/casa" XDG_RUNTIME_DIR="$TMP/casa/run" TMPDIR="$TMP/casa/tmp" LC_ALL=C.UTF-8 \
    FRENTIX_POSTO="$TMP/posto" FRENTIX_SERVICO="$MODO" "$@"
}
install -d -o "$USUARIO" "$TMP/casa"
install -d -m 700 -o "$USUARIO" "$TMP/casa/run" "$TMP/casa/tmp"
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

# PROGRAMA_PID e o do lancador (/usr/bin/frentix); o programa e filho dele.
# Sem funcao no meio: o pid do fundo e o do proprio lancador (setpriv e env dao exec).
lanca() {
  setpriv --reuid="$USUARIO" --regid="$GRUPO_USUARIO" --groups=frentix,firebird \
    env HOME="$TMP/casa" XDG_RUNTIME_DIR="$TMP/casa/run" TMPDIR="$TMP/casa/tmp" LC_ALL=C.UTF-8 \
    FRENTIX_POSTO="$TMP/posto" FRENTIX_SERVICO="$MODO" DISPLAY="${2:-$TELA}" frentix >"$TMP/$1.log" 2>&1 &
  PROGRAMA_PID=$!
  LANCADOR_LOG="$TMP/$1.log"
}
lanca programa

chamadas() { como_usuario duravantec-sim valor chamadas "$1" 2>/dev/null || echo 0; }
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

# O programa regrava a situacao no tick seguinte ao da venda.
for _ in $(seq 50); do
  SITUACAO_RC=0
  SITUACAO=$(como_usuario frentix-posto situacao) || SITUACAO_RC=$?
  [[ "$SITUACAO" == *"última venda"* ]] && break
  sleep 0.2
done
[ "$SITUACAO_RC" -eq 0 ] || falha "frentix-posto situacao saiu com $SITUACAO_RC: $SITUACAO"
[[ "$SITUACAO" == "FRENTIX OK - captura normal, última venda "*" | vendas="*" pendentes=0" ]] ||
  falha "frentix-posto situacao: $SITUACAO"
como_usuario frentix-posto situacao --json | grep -q '"codigo":0,' || falha "frentix-posto situacao --json"
passo "frentix-posto situacao: $SITUACAO"

# --- o posto sem operador
filho() { pgrep -P "$PROGRAMA_PID" -x frentix 2>/dev/null | head -n 1 || true; }
# Sem os zumbis: o init de um conteiner pode demorar a recolher os orfaos da queda de energia.
vivos() { ps -e -o pid=,stat=,comm= | awk -v c="$1" '$3 == c && $2 !~ /^Z/ { print $1 }'; }
qualquer_frentix() { ps -u "$USUARIO" -o pid=,stat=,comm= 2>/dev/null | awk '$3 == "frentix" && $2 !~ /^Z/ { print $1 }' || true; }
# Espera um programa novo (outro pid) debaixo do lancador; devolve o pid.
espera_filho_novo() {
  local antigo="$1" prazo=$(($(date +%s%N) / 1000000 + $2 * 1000)) novo
  while [ $(($(date +%s%N) / 1000000)) -lt "$prazo" ]; do
    novo=$(filho)
    if [ -n "$novo" ] && [ "$novo" != "$antigo" ] && [ "$(ps -o stat= -p "$novo" | cut -c1)" != Z ]; then
      echo "$novo"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
espera_porta() { # quantas aberturas da porta, no total
  for _ in $(seq 300); do [ "$(chamadas InicializaSerial)" -ge "$1" ] && return 0; sleep 0.2; done
  return 1
}
espera_venda() { # litros como no log (7\.250)
  for _ in $(seq 150); do grep -qE "   [0-9]{2} +$1 " "$LOG" 2>/dev/null && return 0; sleep 0.2; done
  return 1
}
# O lancador termina com 0 e nenhum programa sobe durante 30 s.
nada_volta() {
  local rc=0
  for _ in $(seq 100); do kill -0 "$PROGRAMA_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$PROGRAMA_PID" 2>/dev/null && falha "$1: o lancador nao terminou"
  wait "$PROGRAMA_PID" || rc=$?
  PROGRAMA_PID=""
  [ "$rc" -eq 0 ] || falha "$1: o lancador saiu com $rc"
  for _ in $(seq 60); do
    [ -z "$(qualquer_frentix)" ] || falha "$1: um programa subiu de novo: $(qualquer_frentix)"
    sleep 0.5
  done
}
erros_de_reinicio() { iconv -f WINDOWS-1252 -t UTF-8 /opt/frentix/LogErroConcentrador 2>/dev/null | grep -c "reiniciado pelo lançador" || true; }

FILHO=$(filho)
[ -n "$FILHO" ] || falha "o programa nao e filho do lancador"

passo "segunda partida na mesma sessao: mostra a primeira e sai com 0"
SEGUNDA_RC=0
como_usuario env DISPLAY="$TELA" timeout 60 frentix >"$TMP/segunda.log" 2>&1 || SEGUNDA_RC=$?
[ "$SEGUNDA_RC" -eq 0 ] || { cat "$TMP/segunda.log"; falha "a segunda partida saiu com $SEGUNDA_RC"; }
[ "$(chamadas InicializaSerial)" = 1 ] || falha "o concentrador foi aberto $(chamadas InicializaSerial) vezes"
[ "$(filho)" = "$FILHO" ] || falha "a primeira copia nao e mais a que roda"
[ "$(qualquer_frentix | wc -l)" -eq 2 ] || falha "programas rodando: $(qualquer_frentix | tr '\n' ' ')"

ABERTURAS=1
for caso in "KILL 005 7.25 7\.250 9" "SEGV 068 8.75 8\.750 11"; do
  set -- $caso
  passo "SIG$1 no programa: outro processo em ate 10 s e a venda que ficou na fila"
  kill -"$1" "$FILHO"
  # A venda cai com o programa fora do ar: fica na fila do concentrador.
  como_usuario duravantec-sim abastece "$2" "$3" >/dev/null
  NOVO=$(espera_filho_novo "$FILHO" 10) || { cat "$LANCADOR_LOG"; falha "nenhum processo novo em 10 s depois do SIG$1"; }
  ABERTURAS=$((ABERTURAS + 1))
  espera_porta "$ABERTURAS" || falha "o programa novo nao abriu a porta"
  espera_venda "$4" || { cat "$LANCADOR_LOG"; tail -n 5 "$LOG"; falha "a venda de $3 litros nao chegou ao log do dia"; }
  [ "$(grep -cE "   [0-9]{2} +$4 " "$LOG")" -eq 1 ] || falha "a venda de $3 litros foi gravada mais de uma vez"
  iconv -f WINDOWS-1252 -t UTF-8 /opt/frentix/LogErroConcentrador | tr -d '\r' |
    grep -q "pelo sinal $5 (SIG$1); quedas na última hora: $((ABERTURAS - 1))$" ||
    { cat /opt/frentix/LogErroConcentrador; falha "sem a linha do reinicio no log de erros"; }
  FILHO=$NOVO
done
[ "$(erros_de_reinicio)" -eq 2 ] || falha "linhas de reinicio no log de erros: $(erros_de_reinicio)"

passo "SIGTERM no programa (o fim do Sair): nada volta em 30 s"
kill -TERM "$FILHO"
nada_volta "SIGTERM no programa"

passo "SIGTERM no lancador (fim da sessao): o programa termina e nada volta em 30 s"
lanca lancador-term
ABERTURAS=$((ABERTURAS + 1))
espera_porta "$ABERTURAS" || { cat "$LANCADOR_LOG"; falha "o programa nao abriu a porta"; }
kill -TERM "$PROGRAMA_PID"
nada_volta "SIGTERM no lancador"

passo "quatro quedas seguidas: o lancador espera para a quinta partida"
lanca lancador-quedas
FILHO=""
for i in 1 2 3 4; do
  NOVO=$(espera_filho_novo "$FILHO" 10) || { cat "$LANCADOR_LOG"; falha "queda $i: nenhum processo novo em 10 s"; }
  ABERTURAS=$((ABERTURAS + 1))
  espera_porta "$ABERTURAS" || falha "queda $i: o programa nao abriu a porta"
  kill -SEGV "$NOVO"
  FILHO=$NOVO
done
for _ in $(seq 50); do grep -q "4 queda(s)" "$LANCADOR_LOG" && break; sleep 0.1; done
ESPERA=$(sed -n 's/.*4 queda(s) na ultima hora; volta em \([0-9]*\) s$/\1/p' "$LANCADOR_LOG")
[ -n "$ESPERA" ] && [ "$ESPERA" -ge 40 ] || { cat "$LANCADOR_LOG"; falha "sem espera depois de quatro quedas"; }
for _ in $(seq 40); do
  [ -z "$(filho)" ] || falha "o programa voltou logo depois da quarta queda"
  sleep 0.5
done
passo "quatro quedas: a proxima partida em $ESPERA s; SIGTERM no lancador durante a espera"
kill -TERM "$PROGRAMA_PID"
nada_volta "SIGTERM na espera"
[ "$(erros_de_reinicio)" -eq 5 ] || falha "linhas de reinicio no log de erros: $(erros_de_reinicio)"

passo "sem a tela da sessao (fim da sessao sem sinal): o programa cai e nao volta"
SEM_TELA=99
while [ -e "/tmp/.X11-unix/X$SEM_TELA" ] || [ -e "/tmp/.X$SEM_TELA-lock" ]; do SEM_TELA=$((SEM_TELA - 1)); done
lanca lancador-sem-tela ":$SEM_TELA"
for _ in $(seq 150); do kill -0 "$PROGRAMA_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PROGRAMA_PID" 2>/dev/null && falha "sem tela: o lancador continua"
SEM_TELA_RC=0
wait "$PROGRAMA_PID" || SEM_TELA_RC=$?
PROGRAMA_PID=""
[ "$SEM_TELA_RC" -eq 1 ] || { cat "$LANCADOR_LOG"; falha "sem tela: o lancador saiu com $SEM_TELA_RC"; }
grep -q "nao existe mais: nao volta" "$LANCADOR_LOG" || { cat "$LANCADOR_LOG"; falha "sem tela: sem o aviso do lancador"; }
[ -z "$(qualquer_frentix)" ] || falha "sem tela: programa rodando: $(qualquer_frentix)"
[ "$(erros_de_reinicio)" -eq 5 ] || falha "sem tela: linhas de reinicio no log de erros: $(erros_de_reinicio)"

# --- o servico do pacote: a captura sem sessao, a janela so cliente
# Como a unidade o sobe: usuario frentix, o ambiente de /etc/default/frentix,
# a pasta do soquete de RuntimeDirectory=, UMask=0002.
sobe_servico() {
  install -d -m 0750 -o frentix -g frentix /run/frentix
  # shellcheck disable=SC2046
  setpriv --reuid=frentix --regid=frentix --init-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/var/lib/frentix \
    $(grep -E '^[A-Z_]+=' /etc/default/frentix) FRENTIX_POSTO="$TMP/posto" \
    sh -c 'umask 0002; exec /opt/frentix/frentix-captura' >>"$TMP/servico.log" 2>&1 &
  SERVICO_PID=$!
}
passo "servico: frentix-captura como o usuario frentix, sem sessao nem tela"
MODO=""
sobe_servico
ABERTURAS=$((ABERTURAS + 1))
espera_porta "$ABERTURAS" || { cat "$TMP/servico.log"; falha "o servico nao abriu a porta"; }
for _ in $(seq 50); do [ -S /run/frentix/captura.sock ] && break; sleep 0.1; done
[ "$(stat -c '%U:%G %a' /run/frentix/captura.sock)" = "frentix:frentix 660" ] ||
  falha "soquete: $(stat -c '%U:%G %a' /run/frentix/captura.sock 2>&1)"
# Fora do grupo frentix nem a pasta do soquete se abre (o connect precisa dela).
if setpriv --reuid="$USUARIO" --regid="$GRUPO_USUARIO" --clear-groups \
  stat /run/frentix/captura.sock >/dev/null 2>&1; then
  falha "soquete ao alcance de quem nao e do grupo frentix"
fi

passo "servico: a janela do lancador (FRENTIX_SERVICO=S do pacote) se liga e nao abre o concentrador"
lanca janela-cliente
sleep 5
kill -0 "$PROGRAMA_PID" 2>/dev/null || { cat "$LANCADOR_LOG"; falha "a janela cliente terminou"; }
[ "$(ps -o comm= -p "$PROGRAMA_PID")" = frentix ] || falha "o lancador ficou vigiando a janela cliente"
[ "$(chamadas InicializaSerial)" -eq "$ABERTURAS" ] || falha "a janela cliente abriu o concentrador"
como_usuario duravantec-sim abastece 004 3.25 >/dev/null
espera_venda "3\.250" || { cat "$TMP/servico.log"; falha "a venda do servico nao chegou ao log do dia"; }
for _ in $(seq 50); do
  SITUACAO=$(como_usuario frentix-posto situacao) && [[ "$SITUACAO" == "FRENTIX OK"* ]] && break
  sleep 0.2
done
[[ "$SITUACAO" == "FRENTIX OK"* ]] || falha "servico: frentix-posto situacao: $SITUACAO"

passo "servico: SIGKILL; a venda da queda fica na fila; a volta (Restart=) grava uma vez; a janela fica"
disown "$SERVICO_PID"
kill -KILL "$SERVICO_PID"
for _ in $(seq 50); do kill -0 "$SERVICO_PID" 2>/dev/null || break; sleep 0.1; done
como_usuario duravantec-sim abastece 068 4.75 >/dev/null
sleep 2
kill -0 "$PROGRAMA_PID" 2>/dev/null || falha "a janela caiu com o servico"
[ "$(chamadas InicializaSerial)" -eq "$ABERTURAS" ] || falha "a janela abriu o concentrador com o servico parado"
sobe_servico
ABERTURAS=$((ABERTURAS + 1))
espera_porta "$ABERTURAS" || { cat "$TMP/servico.log"; falha "o servico nao voltou"; }
espera_venda "4\.750" || { cat "$TMP/servico.log"; falha "a venda da queda do servico nao chegou ao log do dia"; }
[ "$(grep -cE "   [0-9]{2} +4\.750 " "$LOG")" -eq 1 ] || falha "a venda da queda do servico foi gravada mais de uma vez"

passo "servico: a janela fecha (SIGTERM) e a captura segue; SIGTERM no servico termina com 0"
kill -TERM "$PROGRAMA_PID"
for _ in $(seq 100); do kill -0 "$PROGRAMA_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PROGRAMA_PID" 2>/dev/null && falha "a janela cliente nao terminou com SIGTERM"
PROGRAMA_PID=""
como_usuario duravantec-sim abastece 005 5.125 >/dev/null
espera_venda "5\.125" || falha "sem a janela, a venda nao chegou ao log do dia"
kill -TERM "$SERVICO_PID"
SERVICO_RC=0
for _ in $(seq 150); do kill -0 "$SERVICO_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$SERVICO_PID" 2>/dev/null && falha "o servico nao terminou em 15 s (TimeoutStopSec=)"
wait "$SERVICO_PID" || SERVICO_RC=$?
SERVICO_PID=""
[ "$SERVICO_RC" -eq 0 ] || { cat "$TMP/servico.log"; falha "o servico saiu com $SERVICO_RC"; }
[ "$(como_usuario duravantec-sim valor concentrador porta_aberta)" = N ] || falha "o servico deixou a porta aberta"
rm -rf /run/frentix
MODO=N

# --- queda de energia: programa, lancador e servidor Firebird caem juntos; na
# volta o lancador sobe primeiro, o servidor 60 s depois e o concentrador 30 s
# depois do servidor. Toda venda feita antes e durante a queda fica gravada uma vez.
passo "queda de energia: o posto no servidor Firebird em 127.0.0.1"
bash "$SCRIPTS/inicia-firebird.sh" >"$TMP/firebird.log" 2>&1 || { cat "$TMP/firebird.log"; falha "o servidor Firebird nao subiu"; }
SENHA_FB=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/firebird/3.0/SYSDBA.password | head -n 1)
[ -n "$SENHA_FB" ] || falha "sem a senha do SYSDBA em /etc/firebird/3.0/SYSDBA.password"
# A pasta e do usuario firebird: o servidor cria o banco nela como no posto.
install -d -m 0770 -o firebird -g firebird "$TMP/servidor"
BANCO_QUEDA="$TMP/servidor/posto.fdb"
como_usuario frentix-posto --demo --caminho "localhost:$BANCO_QUEDA" --senha "$SENHA_FB" >/dev/null
[ -f "$BANCO_QUEDA" ] || falha "o servidor nao criou $BANCO_QUEDA"
chown firebird:firebird "$BANCO_QUEDA"
chmod 0660 "$BANCO_QUEDA"
no_servidor() { # uma consulta no banco do posto, pelo servidor; so o valor
  printf 'SET HEADING OFF;\n%s\n' "$1" |
    isql-fb -q -u SYSDBA -p "$SENHA_FB" "localhost:$BANCO_QUEDA" 2>&1 | tr -d ' \r\n'
}
[ "$(no_servidor 'SELECT COUNT(*) FROM MVABAST;')" = 0 ] || falha "banco do servidor com vendas"
ouvindo_servidor() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }
# Linhas do log do dia (de todos os dias: a queda pode passar da meia-noite) com os litros.
no_log() { cat /opt/frentix/LogFrentix* 2>/dev/null | tr -d '\r' | grep -cE "   [0-9]{2} +$1 " || true; }
agora_ms() { echo $(($(date +%s%N) / 1000000)); }
erros_com() { iconv -f WINDOWS-1252 -t UTF-8 /opt/frentix/LogErroConcentrador 2>/dev/null | grep -c "$1" || true; }
situacao() {
  SITUACAO_RC=0
  SITUACAO=$(como_usuario frentix-posto situacao) || SITUACAO_RC=$?
}
# bico, litros, litros como no log
GRAVADA_ANTES="004 3.125 3\.125"
NA_FILA_ANTES="069 4.375 4\.375|132 6.625 6\.625"
NA_QUEDA="005 9.875 9\.875|197 10.125 10\.125|068 11.375 11\.375"
TODAS="$GRAVADA_ANTES|$NA_FILA_ANTES|$NA_QUEDA"
abastece() {
  local venda
  while IFS= read -r venda; do
    set -- $venda
    como_usuario duravantec-sim abastece "$1" "$2" >/dev/null || falha "duravantec-sim abastece $1 $2"
  done < <(tr '|' '\n' <<<"$1")
}

ABERTURAS=$(chamadas InicializaSerial)
PORTA_NAO_ABRIU=$(erros_com "A porta COM1 do concentrador não abriu")
PORTA_ABRIU=$(erros_com "A porta COM1 do concentrador abriu depois de")
lanca queda
for _ in $(seq 300); do [ "$(chamadas InicializaSerial)" -gt "$ABERTURAS" ] && break; sleep 0.2; done
[ "$(chamadas InicializaSerial)" -gt "$ABERTURAS" ] || { cat "$LANCADOR_LOG"; falha "queda: o programa nao abriu a porta"; }
for _ in $(seq 100); do
  situacao
  [ "$SITUACAO_RC" -eq 0 ] && break
  sleep 0.2
done
[ "$SITUACAO_RC" -eq 0 ] || { cat "$LANCADOR_LOG"; falha "queda: o programa nao ficou capturando: $SITUACAO"; }

passo "queda: vendas na fila, SIGKILL no programa, no lancador e no servidor, concentrador desligado"
abastece "$GRAVADA_ANTES"
for _ in $(seq 150); do [ "$(no_log 3\.125)" -ge 1 ] && break; sleep 0.1; done
[ "$(no_log 3\.125)" -ge 1 ] || { cat "$LANCADOR_LOG"; falha "queda: a venda de antes da queda nao chegou ao log do dia"; }
FILHO=$(filho)
[ -n "$FILHO" ] || falha "queda: o programa nao e filho do lancador"
FIREBIRD=$(vivos fbguard; vivos firebird)
[ -n "$FIREBIRD" ] || falha "queda: o servidor Firebird nao e um processo desta maquina"
# As duas ultimas logo antes da queda: na fila ou no meio da gravacao.
abastece "$NA_FILA_ANTES"
# Sem o aviso do bash sobre o lancador morto por sinal.
disown "$PROGRAMA_PID"
SERVIDOR_PARADO=1
# O guarda primeiro, para ele nao subir o servidor de novo.
kill -KILL $FIREBIRD "$PROGRAMA_PID" "$FILHO" || true
PROGRAMA_PID=""
for _ in $(seq 100); do
  [ -z "$(vivos fbguard; vivos firebird)" ] && [ -z "$(qualquer_frentix)" ] && ! ouvindo_servidor && break
  sleep 0.1
done
[ -z "$(vivos fbguard; vivos firebird)" ] || falha "queda: o servidor continua rodando"
[ -z "$(qualquer_frentix)" ] || falha "queda: programa rodando: $(qualquer_frentix)"
! ouvindo_servidor || falha "queda: alguem ainda ouve em 127.0.0.1:3050"
como_usuario duravantec-sim porta desligada
abastece "$NA_QUEDA"
passo "queda: $(como_usuario duravantec-sim valor concentrador fila) venda(s) na fila do concentrador"

passo "volta da energia: o lancador primeiro; o banco 60 s depois; o concentrador 30 s depois do banco"
ABERTURAS=$(chamadas InicializaSerial)
VOLTA=$(agora_ms)
lanca queda-volta
VISTA=""
while [ "$(agora_ms)" -lt $((VOLTA + 60000)) ]; do
  situacao
  if [ "$SITUACAO_RC" -eq 2 ] && [[ "$SITUACAO" == "FRENTIX CRITICAL - "*"aguardando o banco de dados"* ]]; then
    VISTA="$SITUACAO"
  fi
  sleep 1
done
[ -n "$VISTA" ] || { cat "$LANCADOR_LOG"; falha "sem banco: a situacao nao disse que aguarda o banco: $SITUACAO ($SITUACAO_RC)"; }
passo "sem banco: $VISTA"
! ouvindo_servidor || falha "sem banco: outro processo subiu o servidor Firebird durante a queda"
[ -n "$(filho)" ] || { cat "$LANCADOR_LOG"; falha "sem banco: o programa nao esta rodando"; }
[ "$(chamadas InicializaSerial)" -eq "$ABERTURAS" ] || falha "sem banco: o concentrador foi chamado antes do banco"

SERVIDOR=$(agora_ms)
bash "$SCRIPTS/inicia-firebird.sh" >"$TMP/firebird.log" 2>&1 || { cat "$TMP/firebird.log"; falha "o servidor Firebird nao subiu"; }
SERVIDOR_PARADO=""
VISTA=""
# A partida tenta o banco a cada 7 s: a porta fechada aparece logo depois.
while [ "$(agora_ms)" -lt $((SERVIDOR + 60000)) ]; do
  situacao
  if [ "$SITUACAO_RC" -eq 2 ] && [[ "$SITUACAO" == "FRENTIX CRITICAL - "*"aguardando a porta do concentrador (a porta COM1 do concentrador não abriu)"* ]]; then
    VISTA="$SITUACAO"
    break
  fi
  sleep 1
done
[ -n "$VISTA" ] || { cat "$LANCADOR_LOG"; falha "sem concentrador: a situacao nao disse que aguarda a porta: $SITUACAO ($SITUACAO_RC)"; }
passo "sem concentrador: $VISTA"
while [ "$(agora_ms)" -lt $((SERVIDOR + 30000)) ]; do sleep 0.2; done
[ "$(grep -c "caixa aberta ([0-9]*): Impossível conectar ao banco de dados" "$LANCADOR_LOG")" -eq 1 ] ||
  { cat "$LANCADOR_LOG"; falha "a pergunta do banco nao apareceu uma vez"; }

# O que ja estava gravado antes da queda; o resto so entra com a porta aberta.
GRAVADAS_ANTES=$(no_servidor 'SELECT COUNT(*) FROM MVABAST;')
[[ "$GRAVADAS_ANTES" =~ ^[0-9]+$ ]] || falha "o banco do servidor nao respondeu: $GRAVADAS_ANTES"
como_usuario duravantec-sim porta ligada
LIGADA=$(agora_ms)
PRIMEIRA=""
TODAS_GRAVADAS=""
while [ "$(agora_ms)" -lt $((LIGADA + 120000)) ]; do
  GRAVADAS=$(no_servidor 'SELECT COUNT(*) FROM MVABAST;')
  [[ "$GRAVADAS" =~ ^[0-9]+$ ]] || GRAVADAS=0
  [ -n "$PRIMEIRA" ] || [ "$GRAVADAS" -le "$GRAVADAS_ANTES" ] || PRIMEIRA=$(agora_ms)
  [ "$GRAVADAS" -ge 6 ] && TODAS_GRAVADAS=$(agora_ms) && break
  sleep 0.1
done
[ -n "$TODAS_GRAVADAS" ] || { cat "$LANCADOR_LOG"; falha "volta: $GRAVADAS de 6 vendas no MvAbast em 120 s"; }
segundos() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }
passo "volta: $GRAVADAS_ANTES de 3 vendas gravadas antes da queda; primeira venda gravada $(segundos $((PRIMEIRA - LIGADA))) s depois da porta ligada, todas em $(segundos $((TODAS_GRAVADAS - LIGADA))) s"
# Uma venda repetida chegaria depois: espera um pouco antes de contar.
sleep 3
while IFS= read -r venda; do
  set -- $venda
  [ "$(no_log "$3")" -eq 1 ] || falha "volta: a venda de $2 litros no bico $1 esta $(no_log "$3") vezes no log do dia"
  NO_BANCO=$(no_servidor "SELECT COUNT(*) FROM MVABAST WHERE ABS(LITRAGEM - $2) < 0.0005;")
  [ "$NO_BANCO" = 1 ] || falha "volta: a venda de $2 litros no bico $1 esta $NO_BANCO vezes no MvAbast"
done < <(tr '|' '\n' <<<"$TODAS")
[ "$(no_servidor 'SELECT COUNT(*) FROM MVABAST;')" = 6 ] || falha "volta: MvAbast com $(no_servidor 'SELECT COUNT(*) FROM MVABAST;') vendas"
[ "$(no_servidor 'SELECT COUNT(*) FROM (SELECT DISTINCT CODBICO, DATA, ID FROM MVABAST);')" = 6 ] ||
  falha "volta: venda repetida pelo numero do concentrador"
[ "$(como_usuario duravantec-sim valor concentrador fila)" = 0 ] || falha "volta: vendas ficaram na fila do concentrador"
[ "$(erros_com "A porta COM1 do concentrador não abriu")" -eq $((PORTA_NAO_ABRIU + 1)) ] ||
  { cat /opt/frentix/LogErroConcentrador; falha "volta: a porta que nao abriu nao esta uma vez no log de erros"; }
[ "$(erros_com "A porta COM1 do concentrador abriu depois de")" -eq $((PORTA_ABRIU + 1)) ] ||
  { cat /opt/frentix/LogErroConcentrador; falha "volta: a porta que abriu nao esta uma vez no log de erros"; }
for _ in $(seq 50); do
  situacao
  [ "$SITUACAO_RC" -eq 0 ] && break
  sleep 0.2
done
[ "$SITUACAO_RC" -eq 0 ] || falha "volta: frentix-posto situacao: $SITUACAO"
passo "volta: 6 vendas gravadas uma vez cada; $SITUACAO"
kill -TERM "$PROGRAMA_PID"
for _ in $(seq 150); do kill -0 "$PROGRAMA_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PROGRAMA_PID" 2>/dev/null && falha "depois da queda: o lancador nao terminou com SIGTERM"
FIM_RC=0
wait "$PROGRAMA_PID" || FIM_RC=$?
PROGRAMA_PID=""
[ "$FIM_RC" -eq 0 ] || falha "depois da queda: o lancador saiu com $FIM_RC"
[ -z "$(qualquer_frentix)" ] || falha "depois da queda: programa rodando: $(qualquer_frentix)"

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
  /etc/xdg/autostart/frentix.desktop /etc/default/frentix /var/lib/frentix \
  /etc/systemd/system/multi-user.target.wants/frentix-captura.service; do
  [ ! -e "$arq" ] && [ ! -L "$arq" ] || falha "$arq ficou depois do purge"
done
! dpkg-statoverride --list /opt/frentix >/dev/null || falha "dpkg-statoverride de /opt/frentix ficou"

# A mesma limpeza da saida por erro, agora conferida.
trap - EXIT
(limpa)
[ "$(instalados)" = "$ANTES" ] || falha "a lista de pacotes instalados mudou"
[ -n "$GRUPO_EXISTIA" ] || ! getent group frentix >/dev/null || falha "o grupo frentix ficou"
[ -n "$USUARIO_EXISTIA" ] || ! getent passwd frentix >/dev/null || falha "o usuario frentix ficou"
passo "ok em $(( $(date +%s) - INICIO )) s"
