#!/usr/bin/env bash
# Roda o Frentix no posto de demonstracao (a pasta e a pasta corrente, onde
# fica o caminho.ini). Sem tela, usa uma tela virtual (Xvfb).
set -euo pipefail
PASTA="$(cd "${1:?informe a pasta do posto}" && pwd)"
cd "$PASTA"
echo "frentix: rodando em $PASTA (logs: $PASTA/LogFrentix*, $PASTA/LogErroConcentrador)"
echo "frentix: para ver um abastecimento na hora: $PASTA/duravantec-sim abastece 004 12.5"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "frentix: sem tela; usando Xvfb"
  exec xvfb-run -a -s "-screen 0 1280x800x24" ./frentix
fi
exec ./frentix
