#!/usr/bin/env bash
# Installs what the whole suite needs when it is missing, builds every
# configuration and runs the whole test suite: the Linux build, the same
# under the sanitizers with a bounded fuzz run, the 32-bit Windows build
# under Wine, and a build of the benchmarks (not run: they measure, and
# would only slow the suite).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
. tools/packages.sh
install_missing $suite_packages

# A workflow preset: configure, build and (but for bench) test.
run_preset() {
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs cmake --workflow --preset "$1"
}

# CI must run everything; a newcomer without some tools still gets the rest.
missing() {
  if [ -n "${CI:-}" ]; then
    echo "run_all: $1 is missing" >&2
    exit 1
  fi
  echo "run_all: skipping the $2 (install $1 to run it)" >&2
}

run_preset default
# The build leaves the reference receiver out where the AVR tool chain or
# simavr is missing, and names what it lacked.
receiver_missing=$(sed -n 's/^SENDWORD_RECEIVER_MISSING:INTERNAL=//p' build/default/CMakeCache.txt)
if [ -n "$receiver_missing" ]; then
  missing "$receiver_missing" "reference receiver's firmware and its tests"
fi

if command -v clang++ > /dev/null; then
  run_preset sanitize
else
  missing clang "sanitizer build and fuzz run"
fi

# The shipped program (win32-threads flavour) with its end-to-end table under
# Wine as XP and as 10, in prefixes of its build tree; the unit tests
# (posix-threads flavour, for GoogleTest) in a fresh prefix of their own.
if command -v i686-w64-mingw32-g++-win32 > /dev/null && command -v i686-w64-mingw32-g++-posix > /dev/null &&
  command -v wine > /dev/null; then
  if ! command -v x86_64-w64-mingw32-gcc > /dev/null; then
    missing gcc-mingw-w64-x86-64-win32 "end-to-end row with a 64-bit inpout32.dll"
  fi
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/sendword-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  stop_wine() {
    for prefix in "$WINEPREFIX" build/windows/wine/winxp build/windows/wine/win10; do
      WINEPREFIX=$prefix wineserver -k 2> /dev/null || true
    done
    rm -rf "$WINEPREFIX"
  }
  trap stop_wine EXIT
  sh tests/wine_prefix.sh win10 "$WINEPREFIX"
  started=$(date +%s)
  run_preset windows
  run_preset windows-unit
  echo "run_all: the Windows builds and tests took $(($(date +%s) - started)) s"
else
  missing "g++-mingw-w64-i686-win32, g++-mingw-w64-i686-posix and wine32" "Windows builds"
fi

if pkg-config --exists benchmark 2> /dev/null || [ -e /usr/include/benchmark/benchmark.h ]; then
  run_preset bench
else
  missing libbenchmark-dev "benchmarks' build"
fi
