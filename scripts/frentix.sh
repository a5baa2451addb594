#!/usr/bin/env bash
# Preparacao, compilacao, demonstracao e testes do Frentix.
#   bash scripts/frentix.sh demo        instala o que falta, compila e roda no posto de demonstracao
#   bash scripts/frentix.sh testes      instala o que falta, compila com avisos como erros e roda os testes
#   bash scripts/frentix.sh sanitizadores   testes com AddressSanitizer e UndefinedBehaviorSanitizer
#   bash scripts/frentix.sh threads     testes da captura em thread propria com ThreadSanitizer
#   bash scripts/frentix.sh pacotes     pacotes .deb (Release), lintian e o teste de instalacao
#   bash scripts/frentix.sh arvores     so compila as arvores de sanitizadores, threads e pacotes
#   bash scripts/frentix.sh instala     so os pacotes Debian
#   bash scripts/frentix.sh compila [pasta] [opcoes do cmake]
#   bash scripts/frentix.sh estresse [opcoes]   SIGKILL em momentos sorteados (bench/README.md), build dos testes
#   bash scripts/frentix.sh resistencia [opcoes]   20.000 vendas sem nada crescer (bench/README.md), build Release
set -euo pipefail

RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

PACOTES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libgtest-dev
  xvfb xauth xdotool imagemagick fonts-dejavu-core x11-utils python3 faketime
)

como_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

instala() {
  local faltando=()
  for p in "${PACOTES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      faltando+=("$p")
    fi
  done
  if [ ${#faltando[@]} -eq 0 ]; then
    echo "frentix: pacotes ja instalados"
    return 0
  fi
  echo "frentix: instalando ${faltando[*]}"
  como_root apt-get update -qq
  como_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${faltando[@]}"
}

compila() {
  local pasta="${1:-$RAIZ/build}"
  shift || true
  cmake -S "$RAIZ" -B "$pasta" -G Ninja -DCMAKE_BUILD_TYPE="${TIPO:-RelWithDebInfo}" "$@" >/dev/null
  cmake --build "$pasta" -j "$JOBS"
}

# As arvores das rodadas com sanitizadores, com ThreadSanitizer e dos pacotes.
compila_asan() {
  TIPO=Debug compila "$RAIZ/build-asan" -DFRENTIX_WERROR=ON -DFRENTIX_SANITIZERS=ON
}

compila_tsan() {
  # So os alvos da rodada (testes-threads): a arvore toda com TSan pesaria no CI.
  cmake -S "$RAIZ" -B "$RAIZ/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFRENTIX_WERROR=ON \
    -DFRENTIX_TSAN=ON >/dev/null
  cmake --build "$RAIZ/build-tsan" -j "$JOBS" --target testes-threads
}

# Release com as opcoes de endurecimento do Debian.
compila_pacotes() {
  local flags ldflags
  flags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) \
$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
  ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
  TIPO=Release compila "$RAIZ/build-pacotes" -DFRENTIX_TESTES=OFF -DFRENTIX_WERROR=OFF \
    -DFRENTIX_SANITIZERS=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
}

# Pacotes frentix e frentix-simulador da compilacao Release, com as opcoes de
# endurecimento do Debian; lintian sem erros; depois o teste de instalacao.
pacotes() {
  local pasta="$RAIZ/build-pacotes"
  if ! dpkg-query -W -f='${Status}' lintian 2>/dev/null | grep -q "install ok installed"; then
    echo "frentix: instalando lintian"
    como_root apt-get update -qq
    como_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lintian
  fi
  compila_pacotes
  rm -rf "$pasta/pacotes-deb" "$pasta/_CPack_Packages"
  (cd "$pasta" && cpack -G DEB)
  local debs=("$pasta"/pacotes-deb/frentix_*.deb "$pasta"/pacotes-deb/frentix-simulador_*.deb)
  ls -l "${debs[@]}"
  # Erros reprovam; avisos e informacoes aparecem para quem le. Os suprimidos
  # (pacotes/lintian-*) trazem o motivo ao lado.
  lintian --fail-on error --display-info "${debs[@]}"
  echo "frentix: lintian sem erros"
  bash "$RAIZ/scripts/testa-instalacao.sh" "$pasta/pacotes-deb"
}

roda_testes() {
  local pasta="$1"
  shift
  # O servidor Firebird em 127.0.0.1 serve os testes de banco compartilhado.
  bash "$RAIZ/scripts/inicia-firebird.sh"
  ctest --test-dir "$pasta" --output-on-failure -j "$JOBS" --timeout 600 "$@"
}

case "${1:-}" in
  instala)
    instala ;;
  compila)
    shift; instala; compila "$@" ;;
  demo)
    instala
    compila "$RAIZ/build" -DFRENTIX_TESTES=OFF
    bash "$RAIZ/scripts/cria-posto-demo.sh" "$RAIZ/demo" "$RAIZ/build/bin"
    bash "$RAIZ/scripts/roda-demo.sh" "$RAIZ/demo" ;;
  testes)
    instala
    TIPO=Debug compila "$RAIZ/build-testes" -DFRENTIX_WERROR=ON
    roda_testes "$RAIZ/build-testes" ;;
  pacotes)
    instala
    pacotes ;;
  arvores)
    # So compila (sem rodar nada) as arvores de sanitizadores, threads e pacotes.
    instala
    compila_asan
    compila_tsan
    compila_pacotes ;;
  sanitizadores)
    instala
    compila_asan
    # Vazamentos das bibliotecas do Firebird e do Qt nao sao do programa.
    # Os cenarios de minutos (servidor parado) ficam so na rodada comum, e os
    # dos dialogos e da janela (rotulo janela: cada caso faz a partida inteira,
    # banco, biblioteca e porta) tambem: o codigo deles que toca a captura roda
    # aqui pelos testes das operacoes e do canal, e com TSan pelos do rotulo threads.
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      roda_testes "$RAIZ/build-asan" -LE "longo|janela" ;;
  threads)
    instala
    compila_tsan
    rm -f "$RAIZ/build-tsan/Testing/Temporary/LastTest.log"
    # Qt e Firebird do Debian nao sao instrumentados: tests/tsan.supp traz o
    # que cai dentro deles, cada linha com o motivo. O QProcess do Qt 6.4 cria
    # o filho com clone(CLONE_VM): o TSan do GCC 12 toma o pai por filho de
    # fork e mataria o teste na thread seguinte (die_after_fork=0 evita).
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$RAIZ/tests/tsan.supp" \
      roda_testes "$RAIZ/build-tsan" -L threads
    # Um relato num processo filho cujo codigo de saida ninguem olha tambem reprova.
    if grep -q "ThreadSanitizer" "$RAIZ/build-tsan/Testing/Temporary/LastTest.log"; then
      echo "frentix: relato do ThreadSanitizer (build-tsan/Testing/Temporary/LastTest.log)" >&2
      exit 1
    fi ;;
  estresse)
    shift
    instala
    # Mesma pasta e opcoes dos testes: no CI ja esta compilada.
    cmake -S "$RAIZ" -B "$RAIZ/build-testes" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFRENTIX_WERROR=ON >/dev/null
    cmake --build "$RAIZ/build-testes" -j "$JOBS" --target frentix-estresse
    "$RAIZ/build-testes/bin/frentix-estresse" "$@" ;;
  resistencia)
    shift
    instala
    if ! dpkg-query -W -f='${Status}' gnuplot-nox 2>/dev/null | grep -q "install ok installed"; then
      echo "frentix: instalando gnuplot-nox (grafico do frentix-resistencia)"
      como_root apt-get update -qq
      como_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gnuplot-nox
    fi
    # A arvore Release do frentix-bench; outra compilacao pode estar nela agora.
    flock /tmp/frentix-build.lock \
      cmake -S "$RAIZ" -B "$RAIZ/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    flock /tmp/frentix-build.lock ninja -C "$RAIZ/build-bench" -j "$JOBS" frentix-resistencia frentix duravantec \
      duravantec-sim
    bash "$RAIZ/scripts/inicia-firebird.sh"
    "$RAIZ/build-bench/bin/frentix-resistencia" "$@" ;;
  *)
    sed -n '2,11p' "$0"; exit 2 ;;
esac
