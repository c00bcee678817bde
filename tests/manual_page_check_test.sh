#!/bin/sh
# Shows that manual_page_check.sh finds each fault it checks for: the page
# installed from a build, checked as it is and then with one fault at a
# time put in by sed.
#     manual_page_check_test.sh SOURCE_DIR BUILD_DIR VERSION
set -eu
source=$1
build=$2
version=$3
fail() { echo "manual page check test: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR="$scratch/tree" cmake --install "$build" --prefix /opt/z > "$scratch/install.log" 2>&1 ||
  fail "installing failed: $(cat "$scratch/install.log")"
installed="$scratch/tree/opt/z/share/man/man1/sendword.1.gz"
check() { sh "$source/tests/manual_page_check.sh" "$1" /opt/z/bin/sendword /opt/z/lib/sendword "$version" \
  "$source/packaging/debian/changelog"; }
check "$installed" || fail "the page as installed does not pass"

gzip -dc "$installed" > "$scratch/good.1"
tab=$(printf '\t')
while IFS=$tab read -r expected edit; do
  sed "$edit" "$scratch/good.1" > "$scratch/bad.1"
  ! cmp -s "$scratch/good.1" "$scratch/bad.1" || fail "the edit '$edit' changed nothing"
  if check "$scratch/bad.1" 2> "$scratch/err"; then
    fail "a page with the edit '$edit' passed"
  fi
  grep -qF "$expected" "$scratch/err" || fail "the edit '$edit' was not found as '$expected', but: $(cat "$scratch/err")"
done << 'ROWS'
man warns	/^\.SH FILES$/i .XX
wider than 80 columns	$a .EX\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n.EE
the footer is not	/^\.TH/s/"sendword [^"]*"/"sendword 9.9.9"/
the footer is not	/^\.TH/s/ [0-9]\{4\}-[0-9][0-9]-[0-9][0-9] / 2000-01-01 /
a section of its own: THE LP GROUP	/^\.SH "SEE ALSO"$/i .SH "THE LP GROUP"
in that order	s/^\.SH EXAMPLES$/.SH NOTES/
in that order	/^\.SH "SEE ALSO"$/,$d
FILES does not list /opt/z/lib/sendword/grant-port-access	s|^\.I /opt/z/lib/sendword/grant\\-port\\-access$|.I /opt/z/lib/sendword/grant|
paths into another library folder: /usr/lib/sendword/ppdev/libinpout32.so	/^\.SH DESCRIPTION$/a /usr/lib/sendword/ppdev/libinpout32.so
another program: /usr/bin/sendword	/^\.SH DESCRIPTION$/a /usr/bin/sendword
it does not name the program	s|/opt/z/bin/sendword|sendword|g
ROWS
echo "manual page check test: passed"
