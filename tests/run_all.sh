#!/usr/bin/env bash
# Builds every configuration and runs the whole test suite: the Linux build,
# then the 32-bit Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

if ! command -v i686-w64-mingw32-g++-posix > /dev/null || ! command -v wine > /dev/null; then
  # CI must run everything; a newcomer without the cross tools still gets the Linux results.
  if [ -n "${CI:-}" ]; then
    echo "run_all: the mingw-w64 cross compiler or Wine is missing" >&2
    exit 1
  fi
  echo "run_all: skipping the Windows build (install g++-mingw-w64-i686 and wine32 to run it)" >&2
  exit 0
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/sendword-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2> /dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i > /dev/null 2>&1
wineserver -w

cmake --preset windows
cmake --build --preset windows -j"$jobs"
ctest --preset windows -j"$jobs"
