#!/bin/sh
# Builds the shipped artefacts twice, from two copies of the sources at
# different paths into build folders at different paths, without the tests
# (BUILD_TESTING=OFF, and neither GoogleTest nor Python may be looked for),
# and checks that the two are the same byte for byte: for linux, the
# installed tree (DESTDIR=... cmake --install) and the Debian package of a
# plain cpack -G DEB; for windows, what the windows preset builds
# (sendword.exe and the simulated device's DLL) and the release zip. The
# copies are of the working tree's files, tracked or not but not ignored,
# so that uncommitted work is what is tested.
#     reproducible_test.sh SOURCE_DIR linux|windows
set -eu
source=$1
target=$2
jobs=2  # as on CI's two cores, beside the other tests

fail() { echo "reproducible test: $*" >&2; exit 1; }
need() {
  command -v "$1" > /dev/null && return 0
  [ -z "${CI:-}" ] || fail "$1 is missing (package $2)"
  echo "reproducible test: skipped: $1 is missing (install $2 to run it)" >&2
  exit 77
}
case $target in
  linux) need dpkg-shlibdeps dpkg-dev && need file file ;;
  windows) need i686-w64-mingw32-g++-win32 g++-mingw-w64-i686-win32 ;;
  *) fail "no such target: $target (linux or windows)" ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sendword-reproducible.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

copy_sources() {
  mkdir -p "$1"
  if git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git -C "$source" ls-files --cached --others --exclude-standard | while IFS= read -r file; do
      if [ -e "$source/$file" ]; then printf '%s\n' "$file"; fi  # not those deleted but not yet committed
    done | tar -C "$source" -cf - -T - | tar -C "$1" -xf -
  else
    tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
  fi
}

# Builds from SOURCES in BUILD and leaves what is compared in OUT.
build() {
  sources=$1
  build=$2
  out=$3
  mkdir -p "$out"
  copy_sources "$sources"
  log="$out.log"
  without_tests="-D BUILD_TESTING=OFF -D CMAKE_DISABLE_FIND_PACKAGE_GTest=ON -D CMAKE_DISABLE_FIND_PACKAGE_Python3=ON"
  if [ "$target" = linux ]; then
    # With debugging information, as a distribution builds (and then
    # strips, as cpack does here): the paths in it must not show.
    cmake -S "$sources" -B "$build" $without_tests -D CMAKE_C_FLAGS=-g -D CMAKE_CXX_FLAGS=-g > "$log" 2>&1 ||
      fail "configuring failed: $(cat "$log")"
    cmake --build "$build" -j$jobs >> "$log" 2>&1 || fail "building failed: $(tail -n 30 "$log")"
    DESTDIR="$out/tree" cmake --install "$build" >> "$log" 2>&1 || fail "installing failed: $(cat "$log")"
    # As a user would make it: no SOURCE_DATE_EPOCH of ours.
    (cd "$build" && env -u SOURCE_DATE_EPOCH cpack -G DEB) >> "$log" 2>&1 || fail "cpack failed: $(cat "$log")"
    cp "$build"/sendword_*.deb "$out/"
  else
    (cd "$sources" && cmake --preset windows -B "$build" $without_tests) > "$log" 2>&1 ||
      fail "configuring failed: $(cat "$log")"
    cmake --build "$build" -j$jobs >> "$log" 2>&1 || fail "building failed: $(tail -n 30 "$log")"
    (cd "$build" && env -u SOURCE_DATE_EPOCH cpack) >> "$log" 2>&1 || fail "cpack failed: $(cat "$log")"
    cp "$build/sendword.exe" "$build/sim/inpout32.dll" "$build"/sendword-*-win32.zip "$out/"
  fi
}

# Two paths of different lengths, one build folder inside its sources and
# one beside them.
build "$scratch/a/sendword" "$scratch/a/sendword/build" "$scratch/a/out"
build "$scratch/second-copy/src" "$scratch/second-copy/build-elsewhere" "$scratch/second-copy/out"

# Every path with its type, mode, link target and content.
describe() {
  (cd "$1" && find . -printf '%y %m %p %l\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort -k 2)
}
describe "$scratch/a/out" > "$scratch/a.list"
describe "$scratch/second-copy/out" > "$scratch/b.list"
[ -n "$(find "$scratch/a/out" -type f)" ] || fail "the builds left nothing to compare"
if ! diff -u "$scratch/a.list" "$scratch/b.list" > "$scratch/diff"; then
  cat "$scratch/diff" >&2
  fail "the two builds differ (above: the one at a/, then the one at second-copy/)"
fi
cat "$scratch/a.list"
echo "reproducible test: passed ($target: the same bytes from two paths)"
