#!/usr/bin/env bash
# Ponta a ponta da janela que nunca espera o banco nem o concentrador: o
# frentix de verdade numa tela virtual (Xvfb, xdotool), o banco do posto no
# servidor Firebird de 127.0.0.1 e vendas chegando pelo duravantec-sim.
#   1. servidor parado (SIGSTOP): cada botao abre o seu dialogo ou caixa em
#      1 s, a barra de status se repinta depois de coberta, e os dialogos que
#      carregam do banco avisam "O banco de dados nao responde" em 30 s;
#   2. SIGTERM 1,5 s depois do clique em "Bloquear" termina em 5 s, e depois
#      do SIGCONT e de uma nova partida cada venda esta no MvAbast uma vez so;
#   3. dois cliques em "Bloquear" com 1 s entre eles abrem um dialogo so;
#   4. no passe de precos o Esc, o botao de fechar e um segundo OK nada fazem;
#   5. SIGTERM no meio do passe: Bombas.PrecoVenda igual ao preco da bomba;
#   6. a caixa de erro do preco aberta nao segura a gravacao das vendas.
#   bash tests/ponta/janela-banco-parado.sh [PASTA_DOS_BINARIOS]
# Sai com 0 quando tudo confere; a primeira falha diz o que faltou. Uma
# falha que nao impede os casos seguintes e contada e o teste segue.
set -euo pipefail
# Ponto decimal no programa (os precos digitados) e no printf do teste.
export LC_ALL=C.UTF-8
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$(realpath -m "${1:-$RAIZ/build-testes/bin}")"
NOME=janela-banco-parado

# shellcheck source=scripts/tela-virtual.sh
source "$RAIZ/scripts/tela-virtual.sh"

COMECO=$(date +%s)
passo() { echo "$NOME: [$(( $(date +%s) - COMECO ))s] $*"; }
falha() {
  echo "$NOME: FALHOU: $*" >&2
  exit 1
}
# Falha que deixa os outros casos rodarem; o fim sai com 1.
PROBLEMAS=()
problema() {
  echo "$NOME: FALHOU: $*" >&2
  PROBLEMAS+=("$*")
}
agora_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Root instala o que falta; sem as ferramentas o teste nao prova nada.
tela_ferramentas || true
for f in Xvfb xdotool import convert xmessage xwininfo isql-fb python3 pgrep; do
  command -v "$f" >/dev/null ||
    falha "falta o comando $f (xdotool, xvfb, imagemagick, x11-utils, firebird3.0-utils, python3, procps)"
done
for f in frentix libduravantec.so duravantec-sim; do
  [ -f "$BIN/$f" ] || falha "$BIN/$f nao existe (compile antes)"
done
bash "$RAIZ/scripts/inicia-firebird.sh" >/dev/null || falha "sem servidor Firebird em 127.0.0.1:3050"
SENHA="$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/firebird/3.0/SYSDBA.password 2>/dev/null |
  head -1)"
[ -n "$SENHA" ] || falha "sem a senha do SYSDBA do servidor (/etc/firebird/3.0/SYSDBA.password)"

TMP=""
XVFB=""
PROG=""
PROGRAMAS=""
SERVIDOR=""
VENDEDOR=""
COBERTURA=""

# O servidor volta a andar em qualquer fim: os outros testes usam o mesmo.
# Depois o frentix (TERM, e KILL se preso) e o Xvfb.
limpa() {
  local rc=$? p
  set +e
  trap - EXIT INT TERM HUP
  [ -n "$SERVIDOR" ] && kill -CONT "$SERVIDOR" 2>/dev/null
  [ -n "$TMP" ] && touch "$TMP/para-vendas"
  [ -n "$VENDEDOR" ] && kill "$VENDEDOR" 2>/dev/null && wait "$VENDEDOR" 2>/dev/null
  [ -n "$COBERTURA" ] && kill "$COBERTURA" 2>/dev/null
  for p in $PROGRAMAS; do
    [ "$(ps -o comm= -p "$p" 2>/dev/null)" = frentix ] && kill -TERM "$p" 2>/dev/null
  done
  for _ in $(seq 1 100); do
    local vivo=""
    for p in $PROGRAMAS; do
      programa_vivo "$p" && vivo=1
    done
    [ -z "$vivo" ] && break
    sleep 0.1
  done
  # So o que ainda e frentix: um pid que ja terminou pode ser de outro.
  for p in $PROGRAMAS; do
    [ "$(ps -o comm= -p "$p" 2>/dev/null)" = frentix ] && kill -9 "$p" 2>/dev/null
  done
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null && wait "$XVFB" 2>/dev/null
  if [ "$rc" -ne 0 ] && [ -n "$TMP" ] && [ -d "$TMP/posto" ]; then
    [ -f "$TMP/frentix.saida" ] && {
      echo "$NOME: fim da saida do frentix:" >&2
      tail -8 "$TMP/frentix.saida" | sed 's/^/    /' >&2
    }
    echo "$NOME: concentrador simulado:" >&2
    (cd "$TMP/posto" && ./duravantec-sim estado 2>&1 | grep -E "^(Porta|Fila|Chamadas|Falhas|Travas)" |
      sed 's/^/    /') >&2
    [ -f "$TMP/posto/LogErroConcentrador" ] && {
      echo "$NOME: fim do log de erros:" >&2
      iconv -f CP1252 -t UTF-8 "$TMP/posto/LogErroConcentrador" | tail -8 | sed 's/^/    /' >&2
    }
  fi
  [ -n "$TMP" ] && rm -rf "$TMP"
  exit "$rc"
}
trap limpa EXIT
trap 'exit 1' INT TERM HUP

# Processo filho vivo: terminado ele fica zumbi ate o wait, e o kill -0 ainda o acha.
programa_vivo() {
  local estado=""
  [ -r "/proc/$1/stat" ] || return 1
  read -r _ _ estado _ <"/proc/$1/stat" 2>/dev/null || return 1
  [ "$estado" != Z ]
}

# Posto numa pasta temporaria, com o banco no servidor: so assim o banco
# pode parar sem parar o programa. O servidor abre o arquivo com o usuario dele.
TMP="$(mktemp -d /tmp/frentix-janela-banco-XXXXXX)"
chmod 777 "$TMP"
POSTO="$TMP/posto"
mkdir -m 777 "$POSTO"
cp "$BIN/frentix" "$BIN/libduravantec.so" "$BIN/duravantec-sim" "$POSTO/"
BANCO="localhost:$POSTO/posto.fdb"
timeout 120 sh "$RAIZ/pacotes/frentix-posto" "$POSTO" --demo --fid N --programa "$POSTO" --caminho "$BANCO" \
  --senha "$SENHA" >"$TMP/posto.log" 2>&1 || falha "frentix-posto nao criou o posto: $(tail -3 "$TMP/posto.log")"
cd "$POSTO"
export DURAVANTEC_ESTADO="$POSTO/duravantec-estado.ini"
unset DURAVANTEC_CENARIO KALVANE_ALIASES QT_QPA_PLATFORM
./duravantec-sim reinicia >/dev/null
./duravantec-sim demo off >/dev/null

sim_valor() { ./duravantec-sim valor "$1" "$2" 2>/dev/null || echo 0; }

# Consulta no banco do posto; o prazo so protege o teste de um servidor parado.
sql() {
  printf 'SET HEADING OFF;\n%s\n' "$1" |
    ISC_USER=SYSDBA ISC_PASSWORD="$SENHA" timeout 30 isql-fb -q "$BANCO" 2>&1
}
numero_sql() {
  local saida
  saida="$(sql "$1")" || falha "isql-fb nao respondeu a '$1': $saida"
  saida="$(echo "$saida" | tr -d ' \r' | grep -E '^-?[0-9]+$' | head -1)"
  [ -n "$saida" ] || falha "isql-fb nao devolveu numero para '$1'"
  echo "$saida"
}
conta_mvabast() { numero_sql "SELECT COUNT(*) FROM MVABAST;"; }
# Precos de Bombas como "codconcentrador=preco", tres casas, na ordem do bico.
precos_banco() {
  sql "SELECT CODCONCENTRADOR, CAST(PRECOVENDA AS NUMERIC(9,3)) FROM BOMBAS ORDER BY CODBICO;" |
    awk 'NF == 2 && $1 ~ /^[0-9]+$/ { print $1 "=" $2 }'
}
# Os mesmos bicos, com o preco que a bomba (o simulador) recebeu.
BICOS=(004 068 132 196 005 069 133 197)
precos_bomba() {
  local b
  for b in "${BICOS[@]}"; do
    printf '%s=%.3f\n' "$b" "$(sim_valor "bico $b" preco)"
  done
}

# Vendas a cada 3 s; a saida do simulador diz o numero de cada uma.
vende() { ./duravantec-sim abastece "$1" "$2" >>"$TMP/vendas.txt" 2>&1 || true; }
vendedor() {
  set +e
  local i=0
  while [ ! -e "$TMP/para-vendas" ]; do
    vende "${BICOS[$(( i % 8 ))]}" $(( 5 + i % 20 ))
    i=$(( i + 1 ))
    for _ in 1 2 3 4 5 6; do
      [ -e "$TMP/para-vendas" ] && break
      sleep 0.5
    done
  done
}
inicia_vendas() {
  rm -f "$TMP/para-vendas"
  vendedor &
  VENDEDOR=$!
}
para_vendas() {
  touch "$TMP/para-vendas"
  if [ -n "$VENDEDOR" ]; then
    wait "$VENDEDOR" 2>/dev/null || true
  fi
  VENDEDOR=""
}
numeros_vendidos() { sed -n 's/^Abastecimento \([0-9]*\) na fila.*/\1/p' "$TMP/vendas.txt" 2>/dev/null | sort -n; }
vendidos() { numeros_vendidos | wc -l; }

# Cada venda feita esta no MvAbast uma vez so (o numero do concentrador,
# Id, dentro da sequencia do posto).
confere_vendas() {
  local quando="$1" n gravados distintos ids esperados
  n="$(vendidos)"
  gravados=-1
  for _ in $(seq 1 600); do
    gravados="$(conta_mvabast)"
    [ "$gravados" -ge "$n" ] && break
    programa_vivo "$PROG" || break
    sleep 0.1
  done
  distintos="$(numero_sql "SELECT COUNT(*) FROM (SELECT DISTINCT ID, SEQUENCIA FROM MVABAST);")"
  ids="$(sql "SELECT ID FROM MVABAST ORDER BY ID;" | tr -d ' \r' | grep -E '^[0-9]+$' | tr '\n' ' ')"
  esperados="$(numeros_vendidos | tr '\n' ' ')"
  passo "$quando: $n venda(s) feitas, $gravados no MvAbast, $distintos distinta(s); fila do concentrador $(sim_valor concentrador fila)"
  [ "$gravados" -eq "$n" ] || problema "$quando: MvAbast com $gravados linha(s) para $n venda(s) feitas"
  [ "$distintos" -eq "$gravados" ] || problema "$quando: $(( gravados - distintos )) venda(s) duplicada(s) no MvAbast"
  [ "$ids" = "$esperados" ] || problema "$quando: Id no MvAbast '$ids', vendidos '$esperados'"
}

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
passo "posto em $POSTO (banco $BANCO), tela virtual $DISPLAY"

# O botao de fechar da moldura: sem gerenciador de janelas ninguem manda o
# WM_DELETE_WINDOW, e o windowclose do xdotool destroi a janela por fora.
cat >"$TMP/moldura.py" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Cliente(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Evento(ctypes.Union):
    _fields_ = [("xclient", Cliente), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Evento)]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("sem tela")
janela = int(sys.argv[1], 0)
e = Evento()
e.xclient.type = 33  # ClientMessage
e.xclient.window = janela
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
if not x.XSendEvent(d, janela, 0, 0, ctypes.byref(e)):
    sys.exit("XSendEvent falhou")
x.XSync(d, 0)
x.XCloseDisplay(d)
PY
fecha_na_moldura() { python3 "$TMP/moldura.py" "$1" || falha "nao mandou o WM_DELETE_WINDOW a janela $1"; }

visivel() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
quantas() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
mapeada() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
geometria() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  echo "$WIDTH $HEIGHT"
}

# Clique medido: o ponteiro chega antes, o relogio comeca no clique.
CLIQUE=0
clica() {
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.3
  CLIQUE="$(agora_ms)"
  xdotool click 1
}
# Dorme ate o instante (ms do agora_ms).
espera_ate() {
  local r=$(( $1 - $(agora_ms) ))
  [ "$r" -gt 0 ] && sleep "$(printf '%d.%03d' $(( r / 1000 )) $(( r % 1000 )))"
  return 0
}
# A janela com o titulo, visivel, ate o limite depois do clique: JANELA e MS.
JANELA=""
MS=0
espera_janela() {
  local titulo="$1" limite="$2"
  JANELA=""
  while :; do
    JANELA="$(visivel "$titulo")"
    MS=$(( $(agora_ms) - CLIQUE ))
    [ -n "$JANELA" ] && return 0
    [ "$MS" -ge "$limite" ] && return 1
    sleep 0.02
  done
}
# A janela deixa a tela ate o limite (ms).
espera_sumir() {
  local fim=$(( $(agora_ms) + $2 ))
  while mapeada "$1"; do
    [ "$(agora_ms)" -ge "$fim" ] && return 1
    sleep 0.05
  done
}
tecla() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key "$2"
}
# OK de uma caixa de um botao e "Nao" da pergunta: o botao da direita.
clica_direita() {
  local l a
  read -r l a <<<"$(geometria "$1")"
  xdotool mousemove --window "$1" $(( l - 52 )) $(( a - 24 )) click 1
}
linhas_saida() { wc -l <"$TMP/frentix.saida"; }
# Caixa com o texto mostrada depois da linha $1 da saida (o rastro de cada caixa).
caixa_depois() { tail -n +"$(( $1 + 1 ))" "$TMP/frentix.saida" | grep -F "caixa aberta" | grep -qF "$2"; }

# Grade do dialogo de precos: ha texto na celula do preco da primeira linha.
grade_cheia() {
  local m
  m="$(import -window "$1" png:- 2>/dev/null |
    convert png:- -crop 80x14+323+20 +repage -colorspace gray -threshold 50% -format '%[fx:mean]' info: 2>/dev/null)" ||
    return 1
  awk -v m="$m" 'BEGIN { exit !(m < 0.99) }'
}
espera_grade() {
  for _ in $(seq 1 100); do
    grade_cheia "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Precos digitados na grade, do primeiro bico ao ultimo (o Enter desce uma linha).
digita_precos() {
  local j="$1" p
  shift
  xdotool windowfocus --sync "$j" 2>/dev/null || true
  xdotool mousemove --window "$j" 360 27 click 1
  sleep 0.3
  for p; do
    xdotool type --delay 30 "$p"
    xdotool key Return
  done
  sleep 0.3
}
BOTAO_OK=(314 219)

# Pixels magenta na barra de status da janela principal (a cor da cobertura).
magenta_na_barra() {
  import -window root png:- 2>/dev/null |
    convert png:- -crop "751x19+$PX+$(( PY + 428 ))" +repage -fuzz 8% -fill black +opaque magenta \
      -fill white -opaque magenta -format '%[fx:round(mean*w*h)]' info:
}
# Outra janela cobre a barra de status e sai: a barra tem de ser repintada
# pelo programa (a janela dele nao tem fundo, o X deixa o que havia).
confere_repintura() {
  local quando="$1" coberta=0 inicio n
  xmessage -bg magenta -fg magenta -xrm '*borderColor: magenta' \
    -geometry "761x40+$(( PX - 5 ))+$(( PY + 420 ))" "cobre" >/dev/null 2>&1 &
  COBERTURA=$!
  for _ in $(seq 1 50); do
    coberta="$(magenta_na_barra)"
    [ "$coberta" -ge 12000 ] && break
    sleep 0.1
  done
  if [ "$coberta" -lt 12000 ]; then
    kill "$COBERTURA" 2>/dev/null || true
    COBERTURA=""
    falha "$quando: a janela de cobertura nao cobriu a barra de status ($coberta pixels)"
  fi
  kill "$COBERTURA"
  wait "$COBERTURA" 2>/dev/null || true
  COBERTURA=""
  inicio="$(agora_ms)"
  while :; do
    n="$(magenta_na_barra)"
    [ "$n" -eq 0 ] && break
    [ $(( $(agora_ms) - inicio )) -ge 2000 ] && break
    sleep 0.05
  done
  if [ "$n" -eq 0 ]; then
    passo "$quando: barra de status repintada $(( $(agora_ms) - inicio )) ms depois de descoberta ($coberta pixels cobertos)"
  else
    problema "$quando: barra de status com $n pixels da janela que a cobria 2 s depois de descoberta"
  fi
}

# Partida direta (sem o lancador); espera a porta aberta e a janela no mapa.
inicia_frentix() {
  local aberturas
  aberturas="$(sim_valor chamadas InicializaSerial)"
  (cd "$POSTO" && LC_ALL=C.UTF-8 exec ./frentix) >>"$TMP/frentix.saida" 2>&1 &
  PROG=$!
  PROGRAMAS="$PROGRAMAS $PROG"
  for _ in $(seq 1 600); do
    programa_vivo "$PROG" || falha "o frentix (pid $PROG) terminou na partida"
    [ "$(sim_valor chamadas InicializaSerial)" -gt "$aberturas" ] &&
      [ "$(sim_valor concentrador porta_aberta)" = S ] && break
    sleep 0.1
  done
  [ "$(sim_valor concentrador porta_aberta)" = S ] || falha "o frentix (pid $PROG) nao abriu a porta em 60 s"
  PRINCIPAL="$(tela_principal)" || falha "a janela principal nao apareceu"
  for _ in $(seq 1 50); do
    mapeada "$PRINCIPAL" && break
    sleep 0.1
  done
  mapeada "$PRINCIPAL" || falha "a janela principal nao ficou visivel"
  eval "$(xwininfo -id "$PRINCIPAL" | sed -n 's/^ *Absolute upper-left X: *\([0-9-]*\)/PX=\1/p; s/^ *Absolute upper-left Y: *\([0-9-]*\)/PY=\1/p')"
  # O laco da janela ja roda quando ela responde ao mapa; um respiro para o primeiro desenho.
  sleep 0.5
}
# SIGTERM medido; FIM_MS e STATUS_FIM.
FIM_MS=0
STATUS_FIM=0
termina_frentix() {
  local inicio
  inicio="$(agora_ms)"
  kill -TERM "$PROG"
  while programa_vivo "$PROG"; do
    FIM_MS=$(( $(agora_ms) - inicio ))
    [ "$FIM_MS" -ge 15000 ] && break
    sleep 0.02
  done
  FIM_MS=$(( $(agora_ms) - inicio ))
  if programa_vivo "$PROG"; then
    kill -9 "$PROG" 2>/dev/null || true
    STATUS_FIM=137
    wait "$PROG" 2>/dev/null || true
    return
  fi
  STATUS_FIM=0
  wait "$PROG" 2>/dev/null || STATUS_FIM=$?
}
log_erros() {
  [ -f "$POSTO/LogErroConcentrador" ] || return 0
  iconv -f CP1252 -t UTF-8 "$POSTO/LogErroConcentrador" | tr -d '\r'
}

# Botoes da janela principal (x do meio de cada um, y = 12).
X_ENCERRANTES=63
X_PRECOS=189
X_RELOGIO=315
X_BLOQUEAR=465
T_PRECOS="Alterar Pre"
T_BLOQUEIO="Bloqueia e Desbloqueia"
NAO_RESPONDE="O banco de dados não responde. A janela será fechada sem gravar nada."

: >"$TMP/frentix.saida"
: >"$TMP/vendas.txt"
inicia_frentix
passo "frentix pid $PROG com a porta aberta; janela em $PX,$PY"

# Captura andando antes da parada: duas vendas gravadas.
inicia_vendas
for _ in $(seq 1 300); do
  [ "$(vendidos)" -ge 2 ] && [ "$(conta_mvabast)" -ge 2 ] && break
  sleep 0.1
done
[ "$(conta_mvabast)" -ge 2 ] || falha "as primeiras vendas nao chegaram ao MvAbast em 30 s"

# O processo que atende 127.0.0.1:3050; so ele para (o guardiao nao o sobe
# de novo enquanto ele nao termina).
SERVIDOR="$(ss -Hltnp 'sport = :3050' 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2 || true)"
[ -n "$SERVIDOR" ] || SERVIDOR="$(pgrep -x firebird || pgrep -x fbserver || true)"
SERVIDOR="$(echo "$SERVIDOR" | head -1)"
[ -n "$SERVIDOR" ] || falha "nao achou o processo do servidor Firebird em 127.0.0.1:3050"
# Parado por outro (outro teste no mesmo servidor) o caso nao prova nada.
grep -q '^State:[[:space:]]*[RSD]' "/proc/$SERVIDOR/status" ||
  falha "o servidor (pid $SERVIDOR) nao esta rodando: $(grep '^State' "/proc/$SERVIDOR/status" 2>&1)"
kill -STOP "$SERVIDOR" || falha "nao parou o servidor (pid $SERVIDOR)"
passo "=== caso 1: servidor Firebird (pid $SERVIDOR) parado com SIGSTOP, vendas a cada 3 s"

# Relogio: a pergunta nao depende do banco; "Nao" nao acerta nada.
SETCLOCK="$(sim_valor chamadas SetClock)"
clica "$PRINCIPAL" "$X_RELOGIO" 12
espera_janela "Confirma" 5000 || falha "o botao 'Alterar Data/Hora' nao abriu a pergunta em 5 s"
passo "Alterar Data/Hora: pergunta aberta em $MS ms"
[ "$MS" -le 1000 ] || problema "a pergunta do acerto do relogio levou $MS ms para abrir (mais que 1 s)"
PERGUNTA="$JANELA"
sleep 0.3
clica_direita "$PERGUNTA"
espera_sumir "$PERGUNTA" 3000 || falha "a pergunta do acerto do relogio nao fechou no 'Nao'"
[ "$(sim_valor chamadas SetClock)" -eq "$SETCLOCK" ] || problema "o 'Nao' da pergunta acertou o relogio"

# Encerrantes: abre na hora com o banco parado; a barra de status segue viva; Esc fecha.
clica "$PRINCIPAL" "$X_ENCERRANTES" 12
espera_janela "Tirar Encerrantes" 5000 || falha "o botao 'Tirar Encerrantes' nao abriu o dialogo em 5 s"
passo "Tirar Encerrantes: dialogo aberto em $MS ms"
[ "$MS" -le 1000 ] || problema "o dialogo 'Tirar Encerrantes' levou $MS ms para abrir (mais que 1 s)"
ENCERRANTES="$JANELA"
confere_repintura "com 'Tirar Encerrantes' carregando"
tecla "$ENCERRANTES" Escape
espera_sumir "$ENCERRANTES" 3000 || falha "o Esc nao fechou 'Tirar Encerrantes' carregando"
passo "Tirar Encerrantes fechado pelo Esc durante a carga"

# Precos: abre vazio na hora; 30 s sem banco, a caixa e o dialogo fecha.
ANTES="$(linhas_saida)"
clica "$PRINCIPAL" "$X_PRECOS" 12
espera_janela "$T_PRECOS" 5000 || falha "o botao 'Alterar Preços' nao abriu o dialogo em 5 s"
passo "Alterar Preços: dialogo aberto em $MS ms"
[ "$MS" -le 1000 ] || problema "o dialogo 'Alterar Preços' levou $MS ms para abrir (mais que 1 s)"
PRECOS="$JANELA"
sleep 0.5
grade_cheia "$PRECOS" && problema "a grade de 'Alterar Preços' tem precos com o banco parado"
confere_repintura "com 'Alterar Preços' esperando o banco"
espera_janela "Informa" 40000 || true
if [ -n "$JANELA" ]; then
  passo "Alterar Preços: caixa 'Informação' $MS ms depois do clique"
  caixa_depois "$ANTES" "$NAO_RESPONDE" || problema "a caixa depois de 30 s nao diz '$NAO_RESPONDE'"
  # O timer de 30 s do Qt e grosso (ate 5%); o clique e medido antes de sair.
  { [ "$MS" -ge 28500 ] && [ "$MS" -le 36000 ]; } ||
    problema "a caixa do banco parado veio $MS ms depois do clique em 'Alterar Preços' (esperado ~30 s)"
  mapeada "$PRECOS" && problema "'Alterar Preços' continua aberto com a caixa do banco parado"
  CAIXA="$JANELA"
  sleep 0.3
  clica_direita "$CAIXA"
  espera_sumir "$CAIXA" 3000 || falha "o OK nao fechou a caixa do banco parado"
else
  problema "'Alterar Preços' nao mostrou a caixa do banco parado em 40 s"
  fecha_na_moldura "$PRECOS"
  espera_sumir "$PRECOS" 3000 || falha "'Alterar Preços' nao fechou"
fi

# Bloquear: abre na hora; o segundo clique 1 s depois nao abre outro
# (caso 3); o dialogo tambem carrega do banco e avisa em 30 s.
passo "=== casos 1 e 3: 'Bloquear/Desbloquear Bico' com o banco parado, dois cliques"
ANTES="$(linhas_saida)"
clica "$PRINCIPAL" "$X_BLOQUEAR" 12
CLIQUE1="$CLIQUE"
espera_janela "$T_BLOQUEIO" 5000 || falha "o botao 'Bloquear/Desbloquear Bico' nao abriu o dialogo em 5 s"
passo "Bloqueia e Desbloqueia: dialogo aberto em $MS ms"
[ "$MS" -le 1000 ] || problema "o dialogo 'Bloqueia e Desbloqueia' levou $MS ms para abrir (mais que 1 s)"
BLOQUEIO="$JANELA"
espera_ate $(( CLIQUE1 + 1000 ))
CLIQUE2="$(agora_ms)"
xdotool mousemove --window "$PRINCIPAL" "$X_BLOQUEAR" 12 click 1
sleep 1
N="$(quantas "$T_BLOQUEIO")"
passo "dois cliques com $(( CLIQUE2 - CLIQUE1 )) ms entre eles: $N dialogo(s) 'Bloqueia e Desbloqueia' na tela 1 s depois do segundo"
[ "$N" -eq 1 ] || problema "dois cliques em 'Bloquear' abriram $N dialogos 'Bloqueia e Desbloqueia'"
CLIQUE="$CLIQUE1"
espera_janela "Informa" 36000 || true
if [ -n "$JANELA" ]; then
  passo "Bloqueia e Desbloqueia: caixa 'Informação' $MS ms depois do clique"
  caixa_depois "$ANTES" "$NAO_RESPONDE" || problema "a caixa do bloqueio nao diz '$NAO_RESPONDE'"
  mapeada "$BLOQUEIO" && problema "'Bloqueia e Desbloqueia' continua aberto com a caixa do banco parado"
  CAIXA="$JANELA"
  sleep 0.3
  clica_direita "$CAIXA"
  espera_sumir "$CAIXA" 3000 || falha "o OK nao fechou a caixa do banco parado"
  espera_sumir "$BLOQUEIO" 3000 || falha "'Bloqueia e Desbloqueia' nao fechou depois da caixa"
else
  problema "'Bloqueia e Desbloqueia' carregando sem banco nao mostrou '$NAO_RESPONDE' em 36 s (segue aberto: $(mapeada "$BLOQUEIO" && echo sim || echo nao))"
  # O botao de fechar livra a janela principal para o caso seguinte.
  fecha_na_moldura "$BLOQUEIO"
  espera_sumir "$BLOQUEIO" 3000 || falha "o botao de fechar nao fechou 'Bloqueia e Desbloqueia' carregando"
fi

# Caso 2: SIGTERM 1,5 s depois do clique em "Bloquear", banco ainda parado.
passo "=== caso 2: SIGTERM 1,5 s depois do clique em 'Bloquear', banco parado"
clica "$PRINCIPAL" "$X_BLOQUEAR" 12
espera_janela "$T_BLOQUEIO" 5000 || falha "o botao 'Bloquear/Desbloquear Bico' nao abriu o dialogo em 5 s"
passo "Bloqueia e Desbloqueia: dialogo aberto em $MS ms"
[ "$MS" -le 1000 ] || problema "o dialogo 'Bloqueia e Desbloqueia' levou $MS ms para abrir (mais que 1 s)"
espera_ate $(( CLIQUE + 1500 ))
LOG_ANTES="$(log_erros | wc -l)"
termina_frentix
passo "SIGTERM $(( FIM_MS )) ms ate o fim do frentix (status $STATUS_FIM)"
log_erros | tail -n +"$(( LOG_ANTES + 1 ))" | sed "s/^/$NOME:     log de erros: /"
[ "$STATUS_FIM" -ne 137 ] || falha "o frentix nao terminou 15 s depois do SIGTERM"
[ "$FIM_MS" -le 5000 ] || problema "o frentix levou $FIM_MS ms para terminar depois do SIGTERM (mais que 5 s)"
[ "$STATUS_FIM" -eq 0 ] || problema "o frentix terminou com $STATUS_FIM depois do SIGTERM (esperado 0)"

para_vendas
kill -CONT "$SERVIDOR"
numero_sql "SELECT 1 FROM RDB\$DATABASE;" >/dev/null
passo "servidor de volta (SIGCONT); $(vendidos) venda(s) feitas ate aqui"
inicia_frentix
passo "frentix novo pid $PROG com a porta aberta"
confere_vendas "depois da nova partida"

# Caso 4: passe lento (a primeira chamada de preco presa 4 s).
passo "=== caso 4: Esc, botao de fechar e segundo OK durante o passe de precos"
NOVOS4=(5.899 6.099 3.999 6.249 5.889 6.089 3.989 6.239)
clica "$PRINCIPAL" "$X_PRECOS" 12
espera_janela "$T_PRECOS" 5000 || falha "o botao 'Alterar Preços' nao abriu o dialogo em 5 s"
passo "Alterar Preços: dialogo aberto em $MS ms"
[ "$MS" -le 1000 ] || problema "o dialogo 'Alterar Preços' levou $MS ms para abrir (mais que 1 s)"
PRECOS="$JANELA"
espera_grade "$PRECOS" || falha "a grade de 'Alterar Preços' nao encheu em 10 s com o banco no ar"
digita_precos "$PRECOS" "${NOVOS4[@]}"
./duravantec-sim trava RefAltPreco 4 >/dev/null
PRECO0="$(sim_valor chamadas RefAltPreco)"
clica "$PRECOS" "${BOTAO_OK[@]}"
for _ in $(seq 1 100); do
  [ "$(sim_valor chamadas RefAltPreco)" -gt "$PRECO0" ] && break
  sleep 0.05
done
[ "$(sim_valor chamadas RefAltPreco)" -gt "$PRECO0" ] || falha "o OK nao comecou o passe de precos em 5 s"
passo "passe na bomba $(( $(agora_ms) - CLIQUE )) ms depois do OK; Esc, botao de fechar e OK de novo"
tecla "$PRECOS" Escape
fecha_na_moldura "$PRECOS"
xdotool mousemove --window "$PRECOS" "${BOTAO_OK[@]}" click 1
# As tres acoes cairam dentro do passe: a chamada presa ainda nao voltou.
[ "$(sim_valor chamadas RefAltPreco)" -eq $(( PRECO0 + 1 )) ] ||
  falha "o passe andou antes das teclas: a trava da bomba nao segurou a primeira chamada"
ESPERADO="$(for i in "${!BICOS[@]}"; do echo "${BICOS[$i]}=${NOVOS4[$i]}"; done)"
FIM_PASSE=""
FECHOU_NO_PASSE=""
for _ in $(seq 1 100); do
  mapeada "$PRECOS" || { FECHOU_NO_PASSE=1; break; }
  [ "$(precos_banco)" = "$ESPERADO" ] && { FIM_PASSE="$(agora_ms)"; break; }
  sleep 0.2
done
[ -z "$FECHOU_NO_PASSE" ] || problema "'Alterar Preços' fechou durante o passe (Esc ou botao de fechar)"
if [ -n "$FIM_PASSE" ]; then
  passo "passe gravado $(( FIM_PASSE - CLIQUE )) ms depois do OK"
  sleep 1
  if mapeada "$PRECOS"; then
    passo "'Alterar Preços' aberto durante todo o passe e 1 s depois dele"
  else
    problema "'Alterar Preços' fechou depois do passe sem nova tecla (Esc ou fechar guardado)"
  fi
  N="$(( $(sim_valor chamadas RefAltPreco) - PRECO0 ))"
  passo "chamadas de preco na bomba: $N para ${#BICOS[@]} bicos"
  [ "$N" -eq "${#BICOS[@]}" ] || problema "o passe fez $N chamadas de preco para ${#BICOS[@]} bicos (o segundo OK contou?)"
  [ "$(precos_bomba)" = "$ESPERADO" ] || problema "precos na bomba depois do passe: $(precos_bomba | tr '\n' ' ')"
elif [ -z "$FECHOU_NO_PASSE" ]; then
  problema "os precos novos nao chegaram a Bombas em 20 s: $(precos_banco | tr '\n' ' ')"
fi
if mapeada "$PRECOS"; then
  # Fora do passe o Esc volta a fechar.
  tecla "$PRECOS" Escape
  espera_sumir "$PRECOS" 3000 || falha "o Esc nao fechou 'Alterar Preços' depois do passe"
  passo "fora do passe o Esc fechou 'Alterar Preços'"
fi

# Caso 6: a chamada de preco do primeiro bico falha; com a caixa aberta, uma
# venda e gravada.
passo "=== caso 6: caixa do erro de preco aberta e vendas gravadas"
ANTES="$(linhas_saida)"
clica "$PRINCIPAL" "$X_PRECOS" 12
espera_janela "$T_PRECOS" 5000 || falha "o botao 'Alterar Preços' nao abriu o dialogo em 5 s"
passo "Alterar Preços: dialogo aberto em $MS ms"
[ "$MS" -le 1000 ] || problema "o dialogo 'Alterar Preços' levou $MS ms para abrir (mais que 1 s)"
PRECOS="$JANELA"
espera_grade "$PRECOS" || falha "a grade de 'Alterar Preços' nao encheu em 10 s com o banco no ar"
./duravantec-sim falha RefAltPreco 1 >/dev/null
clica "$PRECOS" "${BOTAO_OK[@]}"
espera_janela "Informa" 15000 || falha "a caixa do erro de preco nao apareceu em 15 s"
CAIXA="$JANELA"
passo "caixa do erro de preco $MS ms depois do OK"
caixa_depois "$ANTES" "Erro ao atualizar o preco na Bomba: ${BICOS[0]}" ||
  problema "a caixa nao diz 'Erro ao atualizar o preco na Bomba: ${BICOS[0]}': $(tail -1 "$TMP/frentix.saida")"
GRAVADOS="$(conta_mvabast)"
VENDA="$(agora_ms)"
vende 005 7
for _ in $(seq 1 300); do
  [ "$(conta_mvabast)" -gt "$GRAVADOS" ] && break
  sleep 0.1
done
if [ "$(conta_mvabast)" -gt "$GRAVADOS" ]; then
  passo "venda gravada $(( $(agora_ms) - VENDA )) ms depois de feita, com a caixa aberta"
else
  problema "com a caixa do erro de preco aberta a venda nao chegou ao MvAbast em 30 s"
fi
if mapeada "$CAIXA"; then
  passo "a caixa do erro de preco segue aberta, sem resposta"
else
  problema "a caixa do erro de preco fechou sozinha"
fi
clica_direita "$CAIXA"
espera_sumir "$CAIXA" 3000 || falha "o OK nao fechou a caixa do erro de preco"
# Fora do passe o botao de fechar fecha (a mesma mensagem que nada fez no passe).
fecha_na_moldura "$PRECOS"
if espera_sumir "$PRECOS" 3000; then
  passo "fora do passe o botao de fechar fechou 'Alterar Preços'"
else
  problema "o botao de fechar nao fechou 'Alterar Preços' fora do passe"
fi

# Caso 5: SIGTERM com a segunda chamada de preco presa; o que foi a bomba
# fica gravado, o resto nao.
passo "=== caso 5: SIGTERM no meio do passe de precos"
NOVOS5=(5.999 6.199 4.099 6.349 5.989 6.189 4.089 6.339)
mapeada "$PRECOS" && falha "'Alterar Preços' anterior ainda aberto"
clica "$PRINCIPAL" "$X_PRECOS" 12
espera_janela "$T_PRECOS" 5000 || falha "o botao 'Alterar Preços' nao abriu o dialogo em 5 s"
passo "Alterar Preços: dialogo aberto em $MS ms"
[ "$MS" -le 1000 ] || problema "o dialogo 'Alterar Preços' levou $MS ms para abrir (mais que 1 s)"
PRECOS="$JANELA"
espera_grade "$PRECOS" || falha "a grade de 'Alterar Preços' nao encheu em 10 s com o banco no ar"
digita_precos "$PRECOS" "${NOVOS5[@]}"
./duravantec-sim trava RefAltPreco 3 >/dev/null
PRECO0="$(sim_valor chamadas RefAltPreco)"
clica "$PRECOS" "${BOTAO_OK[@]}"
for _ in $(seq 1 100); do
  [ "$(sim_valor chamadas RefAltPreco)" -gt "$PRECO0" ] && break
  sleep 0.05
done
[ "$(sim_valor chamadas RefAltPreco)" -gt "$PRECO0" ] || falha "o OK nao comecou o passe de precos em 5 s"
# A segunda chamada tambem fica presa: o fim chega com um bico ja na bomba.
./duravantec-sim trava RefAltPreco 3 >/dev/null
for _ in $(seq 1 100); do
  [ "$(sim_valor chamadas RefAltPreco)" -gt $(( PRECO0 + 1 )) ] && break
  sleep 0.05
done
[ "$(sim_valor chamadas RefAltPreco)" -eq $(( PRECO0 + 2 )) ] ||
  falha "a segunda chamada de preco nao ficou presa (chamadas: $(( $(sim_valor chamadas RefAltPreco) - PRECO0 )))"
sleep 1.5
LOG_ANTES="$(log_erros | wc -l)"
termina_frentix
passo "SIGTERM no passe: $FIM_MS ms ate o fim do frentix (status $STATUS_FIM), $(( $(sim_valor chamadas RefAltPreco) - PRECO0 )) chamada(s) de preco"
log_erros | tail -n +"$(( LOG_ANTES + 1 ))" | sed "s/^/$NOME:     log de erros: /"
[ "$STATUS_FIM" -ne 137 ] || falha "o frentix nao terminou 15 s depois do SIGTERM"
[ "$FIM_MS" -le 5000 ] || problema "o frentix levou $FIM_MS ms para terminar depois do SIGTERM no passe (mais que 5 s)"
[ "$STATUS_FIM" -eq 0 ] || problema "o frentix terminou com $STATUS_FIM depois do SIGTERM no passe (esperado 0)"
BANCO_P="$(precos_banco)"
BOMBA_P="$(precos_bomba)"
NOVOS=0
for i in "${!BICOS[@]}"; do
  b="${BICOS[$i]}"
  pb="$(echo "$BANCO_P" | sed -n "s/^$b=//p")"
  pp="$(echo "$BOMBA_P" | sed -n "s/^$b=//p")"
  [ "$pb" = "$pp" ] || problema "bico $b: Bombas.PrecoVenda $pb, a bomba recebeu $pp"
  [ "$pp" = "${NOVOS5[$i]}" ] && NOVOS=$(( NOVOS + 1 ))
done
passo "depois do SIGTERM: $NOVOS bico(s) com o preco novo na bomba; banco: $(echo "$BANCO_P" | tr '\n' ' ')"
[ "$NOVOS" -ge 1 ] || problema "nenhum preco chegou a bomba antes do fim: o SIGTERM nao caiu no meio do passe"

confere_vendas "no fim"

if [ "${#PROBLEMAS[@]}" -gt 0 ]; then
  echo "$NOME: ${#PROBLEMAS[@]} verificacao(oes) falharam em $(( $(date +%s) - COMECO )) s; a primeira: ${PROBLEMAS[0]}" >&2
  exit 1
fi
echo "$NOME: OK em $(( $(date +%s) - COMECO )) s"
