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
RECRIA="${3:-}"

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

BANCO="$PASTA/posto.fdb"
if [ "$RECRIA" = "--recria" ]; then
  rm -f "$BANCO" "$PASTA/duravantec-estado.ini"
fi
if [ ! -f "$BANCO" ]; then
  isql-fb -q -b <<SQL 2>&1 | grep -v -E "SQL warning code = 301|DATE data type is now called TIMESTAMP" || true
SET SQL DIALECT 1;
CREATE DATABASE '$BANCO' DEFAULT CHARACTER SET WIN1252;
INPUT '$RAIZ/db/schema.sql';
INPUT '$RAIZ/db/demo.sql';
SQL
  if [ ! -f "$BANCO" ]; then
    echo "cria-posto-demo: o banco nao foi criado" >&2
    exit 1
  fi
  echo "cria-posto-demo: banco criado em $BANCO"
fi

printf '[DATABASEESTOQUE]\r\nCAMINHO=%s\r\nUSUARIO=SYSDBA\r\nSENHA=masterkey\r\n' "$BANCO" > "$PASTA/caminho.ini"
printf '[POSTO]\r\nUSA_FID=N\r\n' > "$PASTA/KalvaneECF.INI"
echo "cria-posto-demo: posto pronto em $PASTA"
