#!/bin/sh
# The waveform of a real run goes through GTKWave's reader (vcd2fst) and
# back (fst2vcd) with every signal intact.
set -eu
sendword=$1
sim=$2
if ! command -v vcd2fst > /dev/null; then
  [ -z "${CI:-}" ] || { echo "gtkwave is missing" >&2; exit 1; }
  echo "gtkwave is not installed; skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo hi | LD_LIBRARY_PATH="$sim" SENDWORD_SIM_VCD="$work/run.vcd" "$sendword"
vcd2fst "$work/run.vcd" "$work/run.fst" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }
fst2vcd "$work/run.fst" > "$work/back.vcd"
for pin in pin2_D0 pin3_D1 pin4_D2 pin5_D3 pin6_D4 pin7_D5 pin8_D6 pin9_D7 pin14_AutoLF pin15_Error; do
  grep -q " $pin " "$work/back.vcd" || { echo "GTKWave lost $pin" >&2; exit 1; }
done
# As many value changes come back as went in.
changes() { grep -cE '^[01].$' "$1"; }
[ "$(changes "$work/run.vcd")" = "$(changes "$work/back.vcd")" ] || { echo "value changes differ" >&2; exit 1; }
echo "waveform read by GTKWave: passed"
