#!/bin/sh
# Installs each port library choice into a scratch prefix and checks that
# the installed program finds it by itself, and that LD_LIBRARY_PATH still wins.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

for choice in simulated ppdev direct; do
  rm -rf "$prefix/$choice"
  cmake -D SENDWORD_PORT_LIBRARY=$choice "$build" > /dev/null
  cmake --install "$build" --prefix "$prefix/$choice" > /dev/null
  [ -x "$prefix/$choice/bin/sendword" ] || fail "$choice: no bin/sendword"
  [ -f "$prefix/$choice/lib/sendword/libinpout32.so" ] || fail "$choice: no lib/sendword/libinpout32.so"
  # With no word the library is bound (status 2, not 4) and the port never touched (not 7).
  status=0
  env -u LD_LIBRARY_PATH "$prefix/$choice/bin/sendword" < /dev/null 2> /dev/null || status=$?
  [ "$status" = 2 ] || fail "$choice: an empty input gave status $status, not 2"
done
cmake -D SENDWORD_PORT_LIBRARY=ppdev "$build" > /dev/null

status=0
echo word | LD_LIBRARY_PATH="$build/lacks-out32" "$prefix/simulated/bin/sendword" 2> /dev/null || status=$?
[ "$status" = 4 ] || fail "LD_LIBRARY_PATH did not take precedence (status $status)"

record="$prefix/record"
echo word | SENDWORD_SIM_RECORD="$record" "$prefix/simulated/bin/sendword"
grep -qx 'text: word' "$record" || fail "the installed simulated device did not receive the word"
echo "install test: passed"
