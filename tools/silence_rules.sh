#!/usr/bin/env bash
# Shows that the tests notice when the simulated device stops checking any
# one of its rules: silences each rule's report in turn (its one Break call
# in device/ replaced by nothing), rebuilds, runs the fast tests, and prints
# every rule that no test noticed, then "K/M silenced rules caught". The
# sources are put back however it ends. Works in the checkout it lies in,
# with a build folder of its own.
#     bash tools/silence_rules.sh [BUILD_DIR]    (default build/silence)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/silence}
jobs=4
# The fast tests: all but those of a real kernel, an install, the package
# (and the reproducible builds of both), the fuzz run and the picture.
slow='^(real_kernel|install|debian_package|reproducible|read_word_fuzz|handshake_picture_fits)$'

sources=$(grep -l 'Break("' device/*.c device/*.cpp 2> /dev/null || true)
if [ -z "$sources" ]; then
  echo "silence_rules: no Break(\"...\") calls in device/" >&2
  exit 2
fi
saved=$(mktemp -d "${TMPDIR:-/tmp}/silence-rules.XXXXXX")
for file in $sources; do
  cp "$file" "$saved/"
done
# Puts back what differs, as a fresh copy (never cp -p): the build must see
# the file change again.
restore() {
  for file in $sources; do
    cmp -s "$saved/$(basename "$file")" "$file" || cp "$saved/$(basename "$file")" "$file"
  done
}
finish() {
  restore
  rm -rf "$saved"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

build_and_test() {
  cmake --build "$build" -j"$jobs" > "$saved/build.log" 2>&1 || return 2
  ctest --test-dir "$build" -j"$jobs" -E "$slow" > "$saved/test.log" 2>&1 || return 1
}

cmake -S . -B "$build" -D CMAKE_BUILD_TYPE=Release > /dev/null
if ! build_and_test; then
  echo "silence_rules: the fast tests fail with every rule in place; see $build" >&2
  tail -n 20 "$saved/test.log" "$saved/build.log" >&2
  exit 2
fi

# Each report must be one call on a line of its own, or silencing that line
# would not silence the rule.
calls=$(grep -h 'Break(' $sources | grep -vc '^[a-z].*Break(' || true)
reports=$(grep -h '^[[:space:]]*Break(".*);[[:space:]]*$' $sources | wc -l)
if [ "$calls" -ne "$reports" ]; then
  echo "silence_rules: $calls Break calls in device/, of which only $reports on a line of their own" >&2
  exit 2
fi

caught=0 rules=0
while IFS=: read -r file line _; do
  rules=$((rules + 1))
  text=$(sed -n "${line}s/^[[:space:]]*Break(\"\\([^\"]*\\)\".*/\\1/p" "$file")
  # The statement stays, so that the condition around it still parses.
  sed -i "${line}s/Break(.*);/(void)0;/" "$file"
  status=0
  build_and_test || status=$?
  restore
  case $status in
    0) echo "not caught: $text ($file:$line)" ;;
    1) caught=$((caught + 1)) ;;
    *)
      echo "silence_rules: the build fails with $file:$line silenced" >&2
      tail -n 20 "$saved/build.log" >&2
      exit 2
      ;;
  esac
done < <(grep -Hn '^[[:space:]]*Break(".*);[[:space:]]*$' $sources)

echo "$caught/$rules silenced rules caught"
[ "$caught" -eq "$rules" ]
