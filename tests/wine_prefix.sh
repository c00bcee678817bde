#!/bin/sh
# Makes (or reuses) a Wine prefix that reports itself as the given Windows
# version, checks that it does, and leaves its server and services running
# for the tests (until `wineserver -k`, or a minute without a program):
#     wine_prefix.sh winxp|win10 DIR
set -eu
version=$1
export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $version in
  winxp) expected="Windows 5.1." ;;
  win10) expected="Windows 10.0." ;;
  *) echo "wine_prefix: unknown version $version" >&2; exit 2 ;;
esac
mkdir -p "$WINEPREFIX"
# Started here, the services hold no test's output pipes open: a test that
# reads a program's output to its end would otherwise wait for them to go.
# (A server already running for the prefix serves as well.)
wineserver -p60 < /dev/null > /dev/null 2>&1 || true
wineboot -i < /dev/null > /dev/null 2>&1
winecfg /v "$version" < /dev/null > /dev/null 2>&1
reported=$(wine cmd /c ver < /dev/null | tr -d '\r' | sed '/^$/d')
case $reported in
  *"$expected"*) echo "Wine prefix $WINEPREFIX: $reported" ;;
  *) echo "wine_prefix: $WINEPREFIX reports \"$reported\", not $expected" >&2; exit 1 ;;
esac
