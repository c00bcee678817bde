#!/usr/bin/env bash
# Instruction counts under callgrind, which stay the same on a busy machine:
# the sender's own cost per message byte beside the bare handshake's, and a
# whole run of sendword beside a minimal C program, with peak memory and
# where the difference goes.
#
# callgrind counts every instruction a process executes and charges it to
# the function executing it (its self cost) and to every function below
# which it runs (their inclusive cost); a call instruction is the caller's,
# the callee's ret the callee's. All figures below are such counts, or
# differences of them, so they are exact for this build: no sampling, no
# timing.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench > /dev/null
cmake --build --preset bench -j"$(nproc)" > /dev/null
build=build/bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command under callgrind, standard input from $INPUT (or /dev/null),
# keeps its profile in $scratch/$1 and prints its total. A failing command
# ends the script, unless ANY_STATUS is set.
profile() {
  local name=$1
  shift
  local status=0
  valgrind --tool=callgrind --callgrind-out-file="$scratch/$name" "$@" < "${INPUT:-/dev/null}" \
    > /dev/null 2> "$scratch/$name.log" || status=$?
  # Annotated once, as the first inclusive of this profile asks.
  rm -f "$scratch/$name.annotated"
  if [ $status -ne 0 ] && [ -z "${ANY_STATUS:-}" ]; then
    echo "$* failed (status $status):" >&2
    cat "$scratch/$name.log" >&2
    exit 1
  fi
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$scratch/$name.log"
}

# The inclusive instructions, in profile $1, of the functions named $2 (a C
# or C++ name without its parameters; a symbol version such as @@GLIBC_2.34
# and clones count as the name), in the object whose path contains $3.
inclusive() {
  [ -e "$scratch/$1.annotated" ] ||
    callgrind_annotate --inclusive=yes --threshold=100 "$scratch/$1" > "$scratch/$1.annotated"
  awk -v name="$2" -v object="${3:-}" '
      $2 ~ /^\(/ && $1 ~ /^[0-9,]+$/ {
        line = $0
        sub(/^ *[0-9,]+ +\([^)]*\) +/, "", line)  # the count and its share
        sub(/^[^:]*:/, "", line)                   # the source file
        where = line
        sub(/ \[[^]]*\]$/, "", line)               # the object
        sub(/^.* \[/, "", where)
        sub(/^\(anonymous namespace\)::/, "", line)
        if (line !~ /^\(/)                          # (below main) keeps its brackets
          sub(/[(@].*$/, "", line)                 # parameters, version, clone
        if (line == name && index(where, object) > 0) {
          gsub(/,/, "", $1)
          total += $1
        }
      }
      END { print total + 0 }' "$scratch/$1.annotated"
}

# Peak resident memory in KiB.
peak_kib() {
  { /usr/bin/time -f %M "$@" < "${INPUT:-/dev/null}" 2>&1 > /dev/null || true; } | tail -n 1
}

ratio() {
  echo "scale=3; $1 / $2" | bc
}

# The sender's own instructions per message byte beside the bare loop's:
# the inclusive cost of SendBytes (or BareSend) less that of the port's
# entries, which only they call. That is what the function and all it
# inlines execute, the port left out, as it is the same for both (the port
# column; the two must agree, or the accesses differ). Each message is two
# calls, the length byte and the word, so the fixed cost of a call is in
# the figures.
repeats=1000
echo "Own instructions per message byte, the port's entries left out; port answering at once; $repeats messages:"
printf '%8s %12s %12s %8s %12s\n' length sender bare ratio port
for length in 1 16 99; do
  row=()
  for mode in sender bare; do
    profile $mode $build/bench/send_loop $mode $length $repeats > /dev/null
    function=SendBytes
    [ $mode = sender ] || function=BareSend
    all=$(inclusive $mode $function)
    port=$(($(inclusive $mode AtOnceInp32) + $(inclusive $mode AtOnceOut32)))
    bytes=$((repeats * (length + 1)))
    row+=("$(echo "scale=2; ($all - $port) / $bytes" | bc)" "$(echo "scale=2; $port / $bytes" | bc)")
  done
  if [ "${row[1]}" != "${row[3]}" ]; then
    echo "the port's entries cost ${row[1]} a byte in the sender and ${row[3]} in the bare loop" >&2
    exit 1
  fi
  printf '%8s %12s %12s %8s %12s\n' $length "${row[0]}" "${row[2]}" "$(ratio "${row[0]}" "${row[2]}")" "${row[1]}"
done

echo a > "$scratch/a"
echo
echo "A whole one-letter run on the simulated device:"
printf '%-16s %14s %14s\n' program instructions peak-KiB
for program in $build/sendword $build/bench/minimal_sender $build/bench/nothing; do
  printf '%-16s %14s %14s\n' "$(basename "$program")" \
    "$(INPUT=$scratch/a LD_LIBRARY_PATH=$PWD/$build/sim profile run "$program")" \
    "$(INPUT=$scratch/a LD_LIBRARY_PATH=$PWD/$build/sim peak_kib "$program")"
done

# The program as installed (its RUNPATH written by the install), beside
# the same with no RUNPATH at all (the same file's length of path, so that
# nothing else differs), and the minimal C program; all with the port
# library that does nothing and the word "hello".
DESTDIR=$scratch/install cmake --install $build > /dev/null
installed=$(find "$scratch/install" -path '*/bin/sendword')
mkdir "$scratch/with" "$scratch/none"
cp "$installed" "$scratch/with/sendword"
cp "$installed" "$scratch/none/sendword"
echo "file(RPATH_REMOVE FILE \"$scratch/none/sendword\")" > "$scratch/no_runpath.cmake"
cmake -P "$scratch/no_runpath.cmake" > /dev/null
echo hello > "$scratch/hello"
export INPUT=$scratch/hello LD_LIBRARY_PATH=$PWD/$build/minimal
ours=$(profile ours "$scratch/with/sendword")
least=$(profile least $build/bench/minimal_sender)
unpathed=$(profile unpathed "$scratch/none/sendword")
echo
echo "A whole run of \"hello\" with a port library that does nothing ($build/minimal):"
printf '%-36s %14s %14s\n' program instructions peak-KiB
printf '%-36s %14s %14s\n' "sendword as installed" "$ours" "$(peak_kib "$scratch/with/sendword")"
printf '%-36s %14s %14s\n' "minimal_sender" "$least" "$(peak_kib $build/bench/minimal_sender)"
printf '%-36s %14s\n' ratio "$(ratio "$ours" "$least")"

# Where the difference goes. Before the program's entry the dynamic loader
# runs: it maps the libraries and binds every imported symbol (immediate
# binding, -z now); the RUNPATH's share is the difference from the same
# file without one. Then the C runtime's start, main, and exit.
prog_ours=$scratch/with/sendword
prog_least=$PWD/$build/bench/minimal_sender
entry_ours=$(inclusive ours '(below main)' "$prog_ours")
entry_least=$(inclusive least '(below main)' "$prog_least")
entry_unpathed=$(inclusive unpathed '(below main)' "$scratch/none/sendword")
main_ours=$(inclusive ours main "$prog_ours")
main_least=$(inclusive least main "$prog_least")
imports_ours=$(readelf --dyn-syms -W "$prog_ours" | awk '$7 == "UND" && $8 != ""' | wc -l)
imports_least=$(readelf --dyn-syms -W "$prog_least" | awk '$7 == "UND" && $8 != ""' | wc -l)
row() {
  printf '%-62s %10s %10s %10s\n' "$1" "$2" "$3" "$(($2 - $3))"
}
echo
echo "Where the instructions go (sendword as installed, minimal_sender, difference):"
row "the whole run" "$ours" "$least"
row "  the loader before the entry" $((ours - entry_ours)) $((least - entry_least))
row "    of which the RUNPATH (decomposed, searched for libc)" $((ours - entry_ours - unpathed + entry_unpathed)) 0
row "    the rest: binding the imports ($imports_ours and $imports_least symbols) and all else" \
  $((unpathed - entry_unpathed)) $((least - entry_least))
row "  the C runtime's start and exit" $((entry_ours - main_ours)) $((entry_least - main_least))
row "  main" "$main_ours" "$main_least"
signals=$(($(inclusive ours CatchInterrupts) + $(inclusive ours IgnoreBrokenPipe) + $(inclusive ours CatchEarlyInterrupts)))
bind_ours=$(inclusive ours BindPortAccess)
bind_least=$(($(inclusive least dlopen) + $(inclusive least dlsym)))
word_ours=$(inclusive ours ReadWord)
word_least=$(inclusive least __isoc99_scanf)
send_ours=$(inclusive ours SendBytes)
send_least=$(inclusive least Send)
row "    catching the signals that would stop the send" "$signals" 0
row "    binding the port library (BindPortAccess; dlopen and dlsym)" "$bind_ours" "$bind_least"
row "    reading the word (ReadWord; scanf)" "$word_ours" "$word_least"
row "    sending it (SendBytes; Send, each twice)" "$send_ours" "$send_least"
row "    the rest of main" $((main_ours - signals - bind_ours - word_ours - send_ours)) \
  $((main_least - bind_least - word_least - send_least))
