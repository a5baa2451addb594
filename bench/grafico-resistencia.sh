#!/usr/bin/env bash
# Grafico do frentix-resistencia: RSS (MB, eixo da esquerda) e p99 do tick (ms,
# eixo da direita) contra as vendas gravadas, das amostras do csv.
#   bash bench/grafico-resistencia.sh amostras.csv resistencia.png
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "uso: $0 AMOSTRAS.csv SAIDA.png" >&2
  exit 2
fi
CSV="$1"
PNG="$2"
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "grafico-resistencia: sem gnuplot (apt-get install gnuplot-nox)" >&2
  exit 3
fi
[ -r "$CSV" ] || { echo "grafico-resistencia: nao li $CSV" >&2; exit 2; }

# Colunas pelo nome: o csv pode ganhar colunas no fim.
coluna() {
  head -n1 "$CSV" | tr ',' '\n' | grep -nx "$1" | cut -d: -f1 || true
}
X="$(coluna vendas_gravadas)"
RSS="$(coluna rss_kb)"
P99="$(coluna tick_p99_ms)"
PERT="$(coluna perturbacao)"
if [ -z "$X" ] || [ -z "$RSS" ] || [ -z "$P99" ]; then
  echo "grafico-resistencia: $CSV sem as colunas vendas_gravadas, rss_kb e tick_p99_ms" >&2
  exit 2
fi
# Uma faixa de pelo menos 4 MB no eixo do RSS: o gnuplot esticaria 100 kB ate
# a altura toda, e a meta e de 2 MB.
FAIXA="$(awk -F, -v c="$RSS" 'NR > 1 && $c != "" { v = $c / 1024; if (n++ == 0 || v < lo) lo = v; if (v > hi) hi = v }
  END { if (n == 0) { print "*:*"; exit } a = int(lo) - 1; b = int(hi) + 2; if (b - a < 4) b = a + 4; print a ":" b }' "$CSV")"
# Sem nenhum p99 (programa sem os numeros do tick) o gnuplot recusaria o eixo
# vazio: so a curva do RSS.
TEM_P99="$(awk -F, -v c="$P99" 'NR > 1 && $c != "" { print "s"; exit }' "$CSV")"

DADOS="'$CSV' every ::1"
CURVAS="$DADOS using $X:(\$$RSS/1024.0) with linespoints pt 7 ps 0.6 lw 2 title 'RSS (MB)'"
if [ -n "$TEM_P99" ]; then
  VERDE="lc rgb '#2e8b57'"
  CURVAS+=", $DADOS using $X:$P99 axes x1y2 with lines lw 1 $VERDE title 'p99 do tick no minuto (ms)'"
  if [ -n "$PERT" ]; then
    # Cheio: minuto sem trava nem queda (o que a meta do p99 usa); vazio: com.
    CURVAS+=", $DADOS using $X:(strcol($PERT) eq '' ? \$$P99 : NaN) axes x1y2 with points pt 5 ps 0.9"
    CURVAS+=" $VERDE title 'minuto limpo'"
    CURVAS+=", $DADOS using $X:(strcol($PERT) ne '' ? \$$P99 : NaN) axes x1y2 with points pt 4 ps 0.9"
    CURVAS+=" $VERDE title 'minuto com trava ou queda'"
  fi
fi

gnuplot <<EOF
set terminal pngcairo size 1100,600 font "DejaVu Sans,10"
set output '$PNG'
set datafile separator ','
set datafile missing ''
set title "frentix-resistencia: $(basename "$(dirname "$(readlink -f "$CSV")")")"
set xlabel 'vendas gravadas'
set ylabel 'RSS (MB)'
set ytics nomirror
set yrange [$FAIXA]
set grid
set key top left
$(if [ -n "$TEM_P99" ]; then
    printf "set y2label 'p99 do tick (ms)'\nset y2tics\nset y2range [0:*]\n"
  else
    printf "set label 1 'sem p99 do tick no SituacaoFrentix.json' at graph 0.5, graph 0.95 center\n"
  fi)
plot $CURVAS
EOF
echo "grafico-resistencia: $PNG"
