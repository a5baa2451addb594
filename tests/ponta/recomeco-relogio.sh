#!/usr/bin/env bash
# Ponta a ponta do recomeco depois do acerto do relogio: o lancador de
# verdade (pacotes/frentix) roda o frentix de verdade numa tela virtual
# (Xvfb); o operador acerta o relogio pela janela; o programa sai com 10 e o
# lancador o sobe de novo na hora, sem contar queda; uma venda feita depois
# e gravada uma vez so. No modo "sinal", com a caixa de sucesso aberta chega
# um SIGTERM (logout, desligamento): fim pedido, status 0, e o lancador
# termina junto em vez de subir o programa de novo.
#   bash tests/ponta/recomeco-relogio.sh [PASTA_DOS_BINARIOS] [recomeco|sinal]
# Sai com 0 quando tudo confere; a primeira falha diz o que faltou.
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$(realpath -m "${1:-$RAIZ/build-testes/bin}")"
MODO="${2:-recomeco}"
case "$MODO" in
  recomeco) NOME=recomeco-relogio ;;
  sinal) NOME=recomeco-relogio-sinal ;;
  *)
    echo "recomeco-relogio: modo desconhecido '$MODO' (recomeco ou sinal)" >&2
    exit 2
    ;;
esac

# shellcheck source=scripts/tela-virtual.sh
source "$RAIZ/scripts/tela-virtual.sh"

COMECO=$(date +%s)
passo() { echo "$NOME: [$(( $(date +%s) - COMECO ))s] $*"; }
falha() {
  echo "$NOME: FALHOU: $*" >&2
  exit 1
}
agora_ms() { echo $(( $(date +%s%N) / 1000000 )); }
ms_em_s() { printf '%d,%03d s' $(( $1 / 1000 )) $(( $1 % 1000 )); }

# Root instala o que falta; sem as ferramentas o teste nao prova nada.
tela_ferramentas || true
for f in Xvfb xdotool import isql-fb pgrep; do
  command -v "$f" >/dev/null || falha "falta o comando $f (xdotool, xvfb, imagemagick, firebird3.0-utils, procps)"
done
for f in frentix libduravantec.so duravantec-sim; do
  [ -x "$BIN/$f" ] || [ -f "$BIN/$f" ] || falha "$BIN/$f nao existe (compile antes)"
done

LANCADOR=""
XVFB=""
PROGRAMAS=""

# Lancador primeiro (ele repassa o TERM ao programa); o que sobrar sai a
# forca: um frentix vivo segura o banco embarcado e a trava do posto.
limpa() {
  local rc=$? p
  set +e
  trap - EXIT INT TERM HUP
  if [ -n "$LANCADOR" ]; then
    PROGRAMAS="$PROGRAMAS $(pgrep -P "$LANCADOR" -x frentix 2>/dev/null)"
    kill -TERM "$LANCADOR" 2>/dev/null
  fi
  for _ in $(seq 1 100); do
    local vivo=""
    for p in $LANCADOR $PROGRAMAS; do
      kill -0 "$p" 2>/dev/null && vivo=1
    done
    [ -z "$vivo" ] && break
    sleep 0.1
  done
  # So o que ainda e frentix: um pid que ja terminou pode ser de outro.
  for p in $PROGRAMAS; do
    [ "$(ps -o comm= -p "$p" 2>/dev/null)" = frentix ] && kill -9 "$p" 2>/dev/null
  done
  [ -n "$LANCADOR" ] && kill -9 "$LANCADOR" 2>/dev/null
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null && wait "$XVFB" 2>/dev/null
  [ "$rc" -ne 0 ] && [ -n "${TMP:-}" ] && [ -f "$TMP/lancador.log" ] && {
    echo "$NOME: saida do lancador:" >&2
    sed 's/^/    /' "$TMP/lancador.log" >&2
  }
  [ "$rc" -ne 0 ] && [ -n "${TMP:-}" ] && [ -d "$TMP/posto" ] && {
    echo "$NOME: concentrador simulado:" >&2
    (cd "$TMP/posto" && ./duravantec-sim estado 2>&1 | grep -E "^(Porta|Rel|Fila|Chamadas)" | sed 's/^/    /') >&2
    [ -f "$TMP/posto/LogErroConcentrador" ] && {
      echo "$NOME: fim do log de erros:" >&2
      iconv -f CP1252 -t UTF-8 "$TMP/posto/LogErroConcentrador" | tail -5 | sed 's/^/    /' >&2
    }
  }
  [ -n "${TMP:-}" ] && rm -rf "$TMP"
  exit "$rc"
}

# Posto novo numa pasta temporaria (entra nela); a limpeza e a deste teste.
tela_posto
trap limpa EXIT
trap 'exit 1' INT TERM HUP
POSTO="$TMP/posto"
./duravantec-sim reinicia >/dev/null
./duravantec-sim demo off >/dev/null

sim_valor() { ./duravantec-sim valor "$1" "$2" 2>/dev/null || echo 0; }

# Com o programa parado, o banco embarcado pode ser lido por outro processo.
conta_mvabast() {
  local saida
  saida="$(printf 'SET HEADING OFF;\nSELECT COUNT(*) FROM MVABAST;\n' |
    isql-fb -q -user SYSDBA -password masterkey "$POSTO/posto.fdb" 2>&1)" ||
    falha "isql-fb nao leu $POSTO/posto.fdb: $saida"
  saida="$(echo "$saida" | tr -d ' \r' | grep -E '^[0-9]+$' | head -1)"
  [ -n "$saida" ] || falha "isql-fb nao devolveu a contagem de MvAbast"
  echo "$saida"
}

# Linhas do log do dia (uma por venda gravada), somando os dias: a virada da
# meia-noite no meio do teste troca o arquivo.
linhas_log_dia() {
  local n=0 a
  for a in "$POSTO"/LogFrentix[0-9]*; do
    [ -f "$a" ] || continue
    n=$(( n + $(grep -c $'\r$' "$a" || true) ))
  done
  echo "$n"
}

MVABAST_ANTES="$(conta_mvabast)"
LOG_ANTES="$(linhas_log_dia)"
passo "posto em $POSTO: MvAbast com $MVABAST_ANTES linha(s), log do dia com $LOG_ANTES"

# Tela livre: outra rodada ou outro teste pode estar com a sua.
for n in $(seq 90 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  tela_sobe ":$n"
  XVFB=$!
  for _ in $(seq 1 50); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  if kill -0 "$XVFB" 2>/dev/null && xdotool getdisplaygeometry >/dev/null 2>&1; then
    break
  fi
  kill "$XVFB" 2>/dev/null || true
  XVFB=""
done
[ -n "$XVFB" ] || falha "nenhuma tela virtual livre entre :90 e :199"
passo "tela virtual $DISPLAY"

FRENTIX_PROGRAMA="$POSTO" FRENTIX_POSTO="$POSTO" sh "$RAIZ/pacotes/frentix" >"$TMP/lancador.log" 2>&1 &
LANCADOR=$!

# O frentix filho do lancador; $1 = pid a ignorar (o programa anterior).
filho() { pgrep -P "$LANCADOR" -x frentix 2>/dev/null | grep -vx "${1:-0}" | head -1 || true; }

# Partida: o programa e a porta aberta (a do concentrador simulado).
PROG1=""
for _ in $(seq 1 600); do
  kill -0 "$LANCADOR" 2>/dev/null || falha "o lancador terminou na partida"
  [ -n "$PROG1" ] || PROG1="$(filho)"
  [ -n "$PROG1" ] && [ "$(sim_valor concentrador porta_aberta)" = S ] && break
  sleep 0.1
done
[ -n "$PROG1" ] || falha "o lancador nao subiu o frentix em 60 s"
[ "$(sim_valor concentrador porta_aberta)" = S ] || falha "o frentix (pid $PROG1) nao abriu a porta em 60 s"
PROGRAMAS="$PROG1"
passo "frentix pid $PROG1 sob o lancador pid $LANCADOR, porta aberta"

PRINCIPAL="$(tela_principal)" || falha "a janela principal nao apareceu"
tela_janela "Comunica" visivel >/dev/null || falha "a janela principal nao ficou visivel"

# Botoes de uma caixa de mensagem, pela borda de baixo e da direita: a
# largura muda com o texto, os botoes ficam no mesmo lugar relativo.
geometria() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  echo "$WIDTH $HEIGHT"
}
visivel() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }

# Clique que nao pegou (janela ainda montando) e repetido; o modal da
# caixa ja aberta segura um clique a mais.
SETCLOCK_ANTES="$(sim_valor chamadas SetClock)"
CONFIRMA=""
for _ in 1 2 3; do
  tela_clica "$PRINCIPAL" 315 12
  for _ in $(seq 1 50); do
    CONFIRMA="$(visivel Confirma)"
    [ -n "$CONFIRMA" ] && break 2
    sleep 0.1
  done
done
[ -n "$CONFIRMA" ] || falha "o botao 'Alterar Data/Hora' nao abriu a caixa 'Confirmação'"
sleep 0.5
read -r L A <<<"$(geometria "$CONFIRMA")"
passo "caixa 'Confirmação' aberta (${L}x$A); clica 'Sim'"

INFORMA=""
for _ in 1 2 3; do
  tela_clica "$CONFIRMA" $(( L - 138 )) $(( A - 24 ))
  for _ in $(seq 1 300); do
    INFORMA="$(visivel Informa)"
    [ -n "$INFORMA" ] && break 2
    [ -z "$(visivel Confirma)" ] && [ -n "$(visivel Erro)" ] &&
      falha "o acerto do relogio deu erro em vez de sucesso"
    sleep 0.1
  done
  [ -n "$(visivel Confirma)" ] || break
done
[ -n "$INFORMA" ] || falha "a caixa de sucesso do acerto do relogio nao apareceu"
sleep 0.5
read -r L A <<<"$(geometria "$INFORMA")"

SETCLOCK_DEPOIS="$(sim_valor chamadas SetClock)"
[ "$SETCLOCK_DEPOIS" -eq $(( SETCLOCK_ANTES + 1 )) ] ||
  falha "SetClock chamado $SETCLOCK_ANTES vez(es) antes e $SETCLOCK_DEPOIS depois: esperado um acerto"
passo "relogio do concentrador acertado (SetClock $SETCLOCK_ANTES -> $SETCLOCK_DEPOIS, argumento $(sim_valor argumentos SetClock))"
kill -0 "$PROG1" 2>/dev/null || falha "o frentix terminou antes do OK da caixa de sucesso"

# O sinal com a caixa aberta vale mais que o recomeco do acerto: o programa
# sai com 0 e o lancador, que so volta com status 10 ou queda, termina.
if [ "$MODO" = sinal ]; then
  [ -n "$(visivel Informa)" ] || falha "a caixa de sucesso fechou antes do SIGTERM"
  passo "SIGTERM ao frentix (pid $PROG1) com a caixa de sucesso aberta"
  SINAL="$(agora_ms)"
  kill -TERM "$PROG1"
  FIM1=""
  while [ $(( $(agora_ms) - SINAL )) -lt 5000 ]; do
    kill -0 "$PROG1" 2>/dev/null || { FIM1="$(agora_ms)"; break; }
    sleep 0.02
  done
  [ -n "$FIM1" ] || falha "o frentix (pid $PROG1) nao terminou 5 s depois do SIGTERM com a caixa de sucesso aberta"
  passo "o frentix (pid $PROG1) terminou $(ms_em_s $(( FIM1 - SINAL ))) depois do SIGTERM"
  # Status 10 sobe outro na hora e uma queda em 2 s: 10 s sem filho novo bastam.
  NOVO=""
  for _ in $(seq 1 100); do
    NOVO="$(filho "$PROG1")"
    [ -n "$NOVO" ] && break
    kill -0 "$LANCADOR" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$NOVO" ]; then
    PROGRAMAS="$PROG1 $NOVO"
    falha "o lancador subiu o frentix de novo (pid $NOVO) depois do SIGTERM: $(tail -1 "$TMP/lancador.log")"
  fi
  kill -0 "$LANCADOR" 2>/dev/null && falha "o lancador segue rodando 10 s depois do fim do frentix"
  # Com 0 ou 1 o lancador sai com o status do programa.
  STATUS_LANCADOR=0
  wait "$LANCADOR" || STATUS_LANCADOR=$?
  LANCADOR=""
  [ "$STATUS_LANCADOR" -eq 0 ] || falha "o frentix terminou com $STATUS_LANCADOR depois do SIGTERM (esperado 0)"
  ! grep -q "pediu para recomecar" "$TMP/lancador.log" || falha "o lancador viu o status 10 do recomeco"
  ! grep -q "volta em" "$TMP/lancador.log" || falha "o lancador contou o fim como queda"
  passo "o lancador terminou com 0 e nao subiu outro frentix"
  echo "$NOME: OK em $(( $(date +%s) - COMECO )) s; fim depois do SIGTERM: $(ms_em_s $(( FIM1 - SINAL )))"
  exit 0
fi

passo "clica 'OK'"
# Fim do primeiro: medido daqui, o recomeco tem 10 s para abrir a porta.
# Clique sem a pausa do tela_clica: o novo sobe em menos de 1 s. A contagem
# de aberturas vem de antes do clique pelo mesmo motivo.
ABERTURAS="$(sim_valor chamadas InicializaSerial)"
FIM1=""
for _ in 1 2 3; do
  xdotool mousemove --window "$INFORMA" $(( L - 52 )) $(( A - 24 )) click 1
  for _ in $(seq 1 750); do
    if ! kill -0 "$PROG1" 2>/dev/null; then
      FIM1="$(agora_ms)"
      break 2
    fi
    sleep 0.02
  done
  [ -n "$(visivel Informa)" ] || break
done
[ -n "$FIM1" ] || falha "o frentix (pid $PROG1) nao terminou em 15 s depois do OK"
passo "o primeiro frentix (pid $PROG1) terminou"

# O novo conta quando abriu a porta de novo: uma abertura a mais que as do
# primeiro e a porta aberta. Espera alem dos 10 s so para dizer quanto levou.
PROG2=""
ABRIU=""
while [ $(( $(agora_ms) - FIM1 )) -lt 60000 ]; do
  [ -n "$PROG2" ] || PROG2="$(filho "$PROG1")"
  if [ -n "$PROG2" ] && [ "$(sim_valor chamadas InicializaSerial)" -gt "$ABERTURAS" ] &&
    [ "$(sim_valor concentrador porta_aberta)" = S ]; then
    ABRIU="$(agora_ms)"
    break
  fi
  kill -0 "$LANCADOR" 2>/dev/null || break
  sleep 0.02
done
kill -0 "$LANCADOR" 2>/dev/null || falha "o lancador terminou depois do acerto do relogio"
[ -n "$PROG2" ] || falha "nenhum frentix novo sob o lancador 60 s depois do fim do primeiro"
PROGRAMAS="$PROG1 $PROG2"
[ -n "$ABRIU" ] || falha "o frentix novo (pid $PROG2) nao abriu a porta em 60 s"
RECOMECO=$(( ABRIU - FIM1 ))
passo "frentix novo pid $PROG2 com a porta aberta $(ms_em_s "$RECOMECO") depois do fim do primeiro"
[ "$RECOMECO" -le 10000 ] || falha "o recomeco levou $(ms_em_s "$RECOMECO"), mais que 10 s"
kill -0 "$PROG2" 2>/dev/null || falha "o frentix novo (pid $PROG2) ja terminou"

# Status 10 e volta sem queda: a linha do recomeco, nenhuma de queda.
grep -q "pediu para recomecar" "$TMP/lancador.log" ||
  falha "o lancador nao viu o status 10 (sem 'pediu para recomecar' na saida dele)"
! grep -q "volta em" "$TMP/lancador.log" || falha "o lancador contou o fim como queda"
if [ -f "$POSTO/LogErroConcentrador" ] &&
  iconv -f CP1252 -t UTF-8 "$POSTO/LogErroConcentrador" | grep -q "reiniciado pelo lan"; then
  falha "o log de erros tem a linha de queda do lancador"
fi
passo "o lancador (pid $LANCADOR) segue rodando e nao contou queda"

# Uma venda depois do recomeco: gravada uma vez so.
./duravantec-sim abastece 004 5 >/dev/null || falha "duravantec-sim abastece 004 5 falhou"
GRAVADA=""
for _ in $(seq 1 600); do
  [ "$(linhas_log_dia)" -ge $(( LOG_ANTES + 1 )) ] && { GRAVADA=1; break; }
  kill -0 "$PROG2" 2>/dev/null || falha "o frentix novo terminou antes de gravar a venda"
  sleep 0.1
done
[ -n "$GRAVADA" ] || falha "a venda do bico 004 nao chegou ao log do dia em 60 s"
passo "venda gravada: $(iconv -f CP1252 -t UTF-8 "$POSTO"/LogFrentix[0-9]* | tail -1 | tr -s ' \r' ' ')"

kill -TERM "$LANCADOR"
for _ in $(seq 1 300); do
  kill -0 "$LANCADOR" 2>/dev/null || kill -0 "$PROG2" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$PROG2" 2>/dev/null && falha "o frentix (pid $PROG2) nao terminou 30 s depois do SIGTERM no lancador"
kill -0 "$LANCADOR" 2>/dev/null && falha "o lancador nao terminou 30 s depois do SIGTERM"
STATUS_LANCADOR=0
wait "$LANCADOR" || STATUS_LANCADOR=$?
LANCADOR=""
[ "$STATUS_LANCADOR" -eq 0 ] || falha "o lancador terminou com $STATUS_LANCADOR depois do SIGTERM (esperado 0)"
passo "lancador e programa terminados pelo SIGTERM"

LOG_DEPOIS="$(linhas_log_dia)"
[ "$LOG_DEPOIS" -eq $(( LOG_ANTES + 1 )) ] ||
  falha "o log do dia tem $LOG_DEPOIS linha(s), esperado $(( LOG_ANTES + 1 ))"
MVABAST_DEPOIS="$(conta_mvabast)"
[ "$MVABAST_DEPOIS" -eq $(( MVABAST_ANTES + 1 )) ] ||
  falha "MvAbast tem $MVABAST_DEPOIS linha(s), esperado $(( MVABAST_ANTES + 1 )) (a venda uma vez so)"
passo "MvAbast: $MVABAST_ANTES -> $MVABAST_DEPOIS linha(s)"

echo "$NOME: OK em $(( $(date +%s) - COMECO )) s; recomeco (fim do primeiro ate a porta aberta pelo novo): $(ms_em_s "$RECOMECO")"
