#!/usr/bin/env bash
# Instruction counts under callgrind, which stay the same on a busy machine:
# the sender per message byte beside the bare handshake, and a whole
# one-letter run of sendword beside a minimal C program, with peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench > /dev/null
cmake --build --preset bench -j"$(nproc)" > /dev/null
build=build/bench
export LD_LIBRARY_PATH=$PWD/$build/sim

# Instructions of one command, as callgrind totals them (whatever its status).
instructions() {
  { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 < "${INPUT:-/dev/null}" || true; } |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Peak resident memory in KiB.
peak_kib() {
  { /usr/bin/time -f %M "$@" < "${INPUT:-/dev/null}" 2>&1 > /dev/null || true; } | tail -n 1
}

repeats=1000
echo "Instructions per message byte, port answering at once (difference of $repeats messages and none):"
printf '%8s %12s %12s %8s\n' length sender bare ratio
for length in 1 16 99; do
  row=()
  for mode in sender bare; do
    none=$(instructions $build/bench/send_loop $mode $length 0)
    many=$(instructions $build/bench/send_loop $mode $length $repeats)
    row+=("$(echo "scale=2; ($many - $none) / ($repeats * ($length + 1))" | bc)")
  done
  printf '%8s %12s %12s %8s\n' "$length" "${row[0]}" "${row[1]}" "$(echo "scale=3; ${row[0]} / ${row[1]}" | bc)"
done

word=$(mktemp)
trap 'rm -f "$word"' EXIT
echo a > "$word"
echo
echo "A whole one-letter run on the simulated device:"
printf '%-16s %14s %14s\n' program instructions peak-KiB
for program in $build/sendword $build/bench/minimal_sender $build/bench/nothing; do
  printf '%-16s %14s %14s\n' "$(basename "$program")" "$(INPUT=$word instructions "$program")" \
    "$(INPUT=$word peak_kib "$program")"
done

echo
echo "Binding the port library and finding no word (standard input from /dev/null; no port access):"
printf '%-36s %14s %14s\n' program instructions peak-KiB
ours_i=$(LD_LIBRARY_PATH=$PWD/$build/ppdev instructions $build/sendword)
ours_m=$(LD_LIBRARY_PATH=$PWD/$build/ppdev peak_kib $build/sendword)
least_i=$(LD_LIBRARY_PATH=$PWD/$build/minimal instructions $build/bench/minimal_sender)
least_m=$(LD_LIBRARY_PATH=$PWD/$build/minimal peak_kib $build/bench/minimal_sender)
printf '%-36s %14s %14s\n' "sendword, ppdev library" "$ours_i" "$ours_m"
printf '%-36s %14s %14s\n' "minimal_sender, minimal C library" "$least_i" "$least_m"
printf '%-36s %14s %14s\n' ratio "$(echo "scale=3; $ours_i / $least_i" | bc)" "$(echo "scale=3; $ours_m / $least_m" | bc)"
