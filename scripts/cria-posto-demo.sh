#!/usr/bin/env bash
# Cria um posto de demonstracao do zero numa pasta:
#   bash scripts/cria-posto-demo.sh PASTA [PASTA_DOS_BINARIOS] [--recria]
# A pasta recebe o executavel, a biblioteca do concentrador simulado e a
# ferramenta duravantec-sim (os logs ficam ao lado do executavel), o banco
# embarcado posto.fdb (esquema + dados de demonstracao), caminho.ini e
# KalvaneECF.INI. Um banco ja existente e mantido, a menos de --recria.
set -euo pipefail

RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PASTA="${1:?informe a pasta do posto}"
BIN="${2:-$RAIZ/build/bin}"
RECRIA=""
[ "${3:-}" = "--recria" ] && RECRIA=1

mkdir -p "$PASTA"
PASTA="$(cd "$PASTA" && pwd)"

for arq in frentix libduravantec.so duravantec-sim; do
  if [ -e "$BIN/$arq" ]; then
    cp -f "$BIN/$arq" "$PASTA/"
  else
    echo "cria-posto-demo: $BIN/$arq nao existe (compile antes)" >&2
    exit 1
  fi
done

# O resto e o frentix-posto, com a pasta do programa sendo a do proprio posto.
bash "$RAIZ/pacotes/frentix-posto" "$PASTA" --demo --fid N --programa "$PASTA" ${RECRIA:+--recria}
