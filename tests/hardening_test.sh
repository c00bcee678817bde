#!/bin/sh
# Checks with Debian's hardening-check that each shipped binary is built as
# Debian's hardening expects: the program position independent, stack
# protection, read-only relocations and immediate binding, and fortified
# libc calls wherever it makes one that can be (a binary that makes none is
# "unknown", which passes). First shows, on a small program built without
# each of these in turn, that the check finds that one missing.
#     hardening_test.sh CC PROGRAM LIBRARY...
set -eu
cc=$1
program=$2
shift 2

fail() { echo "hardening test: $*" >&2; exit 1; }
if ! command -v hardening-check > /dev/null; then
  [ -z "${CI:-}" ] || fail "hardening-check is missing (package devscripts)"
  echo "hardening test: skipped: hardening-check is missing (install devscripts to run it)" >&2
  exit 77
fi

# Prints what FILE lacks, one property a line; KIND: program or library
# (for which hardening-check ignores position independence).
lacking() {
  report=$(hardening-check "$1" 2>&1 || true)
  for property in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
    verdict=$(printf '%s\n' "$report" | sed -n "s/^ $property: //p")
    case "$property:$2:$verdict" in
      *:yes*) ;;
      "Position Independent Executable:library:no, regular shared library (ignored)") ;;
      "Fortify Source functions:"*":unknown, no protectable libc functions used") ;;
      *) echo "$property: ${verdict:-not in the report}" ;;
    esac
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A local array and a copy into it: what the canary and fortify are for.
cat > "$scratch/fixture.c" << 'FIXTURE'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv)
{
    char name[64];
    strcpy(name, argc > 0 ? argv[0] : "");
    puts(name);
    return 0;
}
FIXTURE
hardened="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIE -pie -Wl,-z,relro,-z,now"
while IFS=: read -r property flags; do
  # Later options win: each row takes one property back.
  "$cc" $hardened $flags -o "$scratch/fixture" "$scratch/fixture.c" 2> "$scratch/cc.log" ||
    fail "the fixture with '$flags' did not build: $(cat "$scratch/cc.log")"
  found=$(lacking "$scratch/fixture" program | sed 's/:.*//')
  [ "$found" = "$property" ] ||
    fail "the fixture built with '${flags:-all the hardening}' should lack ${property:-nothing}, but lacks: ${found:-nothing}"
done << 'ROWS'
:
Position Independent Executable:-no-pie
Stack protected:-fno-stack-protector
Fortify Source functions:-U_FORTIFY_SOURCE
Read-only relocations:-Wl,-z,norelro
Immediate binding:-Wl,-z,lazy
ROWS

status=0
for binary in "$program" "$@"; do
  kind=library
  [ "$binary" != "$program" ] || kind=program
  missing=$(lacking "$binary" $kind)
  if [ -n "$missing" ]; then
    echo "hardening test: $binary lacks:" >&2
    printf '%s\n' "$missing" | sed 's/^/  /' >&2
    status=1
  fi
  hardening-check "$binary" || true  # the whole report, for the log
done
[ $status = 0 ] || exit 1
echo "hardening test: passed"
