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

# The sender's own instructions per message byte beside the bare loop's.
# callgrind counts every instruction a function executes and charges it to
# that function (its self cost) and to every function below which it runs
# (their inclusive cost); the call instruction is the caller's, the callee's
# ret the callee's. So a send's own cost is exact as the inclusive cost of
# SendBytes (or BareSend) less the inclusive cost of the port's entries,
# which only they call: what the function and all it inlines execute, the
# port left out, as it is the same for both. Each message is two calls, the
# length byte and the word, so the fixed cost of a call is in the figures.
repeats=1000
profile=$(mktemp)
trap 'rm -f "$profile"' EXIT

# Inclusive instructions of the functions whose names start with $1, clones
# included, in the profile.
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$profile" |
    awk -v name="$1" '{ field = $0; sub(/^[^:]*:/, "", field); sub(/^\(anonymous namespace\)::/, "", field) }
      index(field, name "(") == 1 { gsub(/,/, "", $1); total += $1 } END { print total + 0 }'
}

# The own instructions per message byte of one send function, and its
# port's, as "own port".
per_byte() {
  local mode=$1 function=$2 length=$3
  valgrind --tool=callgrind --callgrind-out-file="$profile" $build/bench/send_loop "$mode" "$length" $repeats \
    > /dev/null 2>&1 || { echo "send_loop $mode $length failed (or made other accesses than the handshake's)" >&2; exit 1; }
  local all port bytes=$((repeats * (length + 1)))
  all=$(inclusive "$function")
  port=$(($(inclusive AtOnceInp32) + $(inclusive AtOnceOut32)))
  echo "$(echo "scale=2; ($all - $port) / $bytes" | bc) $(echo "scale=2; $port / $bytes" | bc)"
}

echo "Own instructions per message byte, the port's entries left out; port answering at once; $repeats messages:"
printf '%8s %12s %12s %8s %12s\n' length sender bare ratio port
for length in 1 16 99; do
  read -r sender port_s < <(per_byte sender SendBytes $length)
  read -r bare port_b < <(per_byte bare BareSend $length)
  [ "$port_s" = "$port_b" ] || { echo "the port's entries cost $port_s in the sender and $port_b in the bare loop" >&2; exit 1; }
  printf '%8s %12s %12s %8s %12s\n' $length "$sender" "$bare" "$(echo "scale=3; $sender / $bare" | bc)" "$port_s"
done

word=$(mktemp)
trap 'rm -f "$profile" "$word"' EXIT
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
