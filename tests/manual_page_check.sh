#!/bin/sh
# Checks an installed manual page: it renders with man --warnings silent
# and no line wider than 80 columns at MANWIDTH=80; its footer has the
# version and the date of the changelog's top entry; its sections are the
# conventional ones, with NAME, SYNOPSIS, DESCRIPTION, EXIT STATUS,
# ENVIRONMENT, FILES, EXAMPLES and SEE ALSO in that order; and it names the
# program and the library folder where they were installed, and no other.
#     manual_page_check.sh PAGE.gz PROGRAM LIBRARY_DIR VERSION CHANGELOG
set -eu
page=$1
program=$2
libdir=$3
version=$4
changelog=$5
fail() { echo "manual page check: $page: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" > "$scratch/page" 2> "$scratch/err" ||
  fail "man -l failed: $(cat "$scratch/err")"
[ ! -s "$scratch/err" ] || fail "man warns: $(cat "$scratch/err")"
wide=$(LC_ALL=C.UTF-8 grep -n '.\{81\}' "$scratch/page" || true)
[ -z "$wide" ] || fail "lines wider than 80 columns: $wide"

# The changelog's date as date(1) reads it, not as the build does.
date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)" +%F)
footer=$(grep -v '^$' "$scratch/page" | tail -n 1)
case $footer in
  "sendword $version "*" $date "*" SENDWORD(1)") ;;
  *) fail "the footer is not sendword $version, $date and SENDWORD(1): $footer" ;;
esac

# Headings: the lines that start at the margin, but the header and footer.
grep '^[^ ]' "$scratch/page" | sed '1d;$d' > "$scratch/headings"
while read -r heading; do
  case $heading in
    NAME | SYNOPSIS | CONFIGURATION | DESCRIPTION | OPTIONS | "EXIT STATUS" | "RETURN VALUE" | ERRORS | \
      ENVIRONMENT | FILES | ATTRIBUTES | VERSIONS | STANDARDS | HISTORY | NOTES | CAVEATS | BUGS | EXAMPLES | \
      AUTHORS | "REPORTING BUGS" | COPYRIGHT | "SEE ALSO") ;;
    *) fail "a section of its own: $heading" ;;
  esac
done < "$scratch/headings"
required="NAME SYNOPSIS DESCRIPTION EXIT_STATUS ENVIRONMENT FILES EXAMPLES SEE_ALSO"
[ "$(tr ' ' _ < "$scratch/headings" | grep -xF "$(echo "$required" | tr ' ' '\n')" | tr '\n' ' ')" = "$required " ] ||
  fail "the sections are not $required in that order: $(tr '\n' ',' < "$scratch/headings")"

# FILES lists the installed ones; every path into a library folder of
# sendword's is into this one, and every program path is the installed one.
for file in libinpout32.so direct/libinpout32.so ppdev/libinpout32.so simulated/libinpout32.so grant-port-access; do
  sed -n '/^FILES$/,/^[^ ]/p' "$scratch/page" | grep -qx "       $libdir/$file" ||
    fail "FILES does not list $libdir/$file"
done
grep -o '/[^ =]*/sendword/[^ ]*' "$scratch/page" | grep -v "^$libdir/" > "$scratch/elsewhere" &&
  fail "paths into another library folder: $(sort -u "$scratch/elsewhere" | tr '\n' ' ')"
grep -o '/[^ =]*/bin/sendword\b' "$scratch/page" | grep -vx "$program" > "$scratch/elsewhere" &&
  fail "another program: $(sort -u "$scratch/elsewhere" | tr '\n' ' ')"
grep -qF "$program" "$scratch/page" || fail "it does not name the program $program"
exit 0
