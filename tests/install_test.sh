#!/bin/sh
# Installs each port library choice from a scratch build of its own (the
# developer's build folder is never touched) and checks what an install
# leaves: the libraries, the default one, the program's capability where
# the direct library is the default and the install may grant it, and an
# installed program that finds its library by itself.
# And the manual page, written by the install from the prefix given when
# configuring or only when installing.
#     install_test.sh SOURCE_DIR BUILD_DIR TESTS_BUILD_DIR VERSION
# (BUILD_DIR and TESTS_BUILD_DIR only read: the latter's library lacking Out32)
set -eu
source=$1
lacking=$3/lacks-out32
version=$4
# As root, somewhere only root can write: the capability is granted only there.
if [ "$(id -u)" = 0 ]; then
  scratch=$(mktemp -d /var/lib/sendword-install-test.XXXXXX)
  chmod 755 "$scratch"  # for the user in group lp below
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

may_grant=no
if [ "$(id -u)" = 0 ] && command -v setcap > /dev/null && getent group lp > /dev/null; then
  may_grant=yes
fi

build="$scratch/build"
for choice in simulated ppdev direct; do
  prefix="$scratch/$choice"
  cmake -S "$source" -B "$build" -D BUILD_TESTING=OFF -D SENDWORD_PORT_LIBRARY=$choice \
    -D CMAKE_INSTALL_PREFIX="$prefix" > /dev/null
  cmake --build "$build" -j"$(nproc)" > /dev/null
  cmake --install "$build" > "$scratch/install.log"
  for library in simulated ppdev direct; do
    [ -f "$prefix/lib/sendword/$library/libinpout32.so" ] || fail "$choice: no lib/sendword/$library/libinpout32.so"
  done
  readelf -d "$prefix/bin/sendword" | grep -qF "(RUNPATH)            Library runpath: [$prefix/lib/sendword]" ||
    fail "$choice: the installed program's RUNPATH is not $prefix/lib/sendword"
  default=$(readlink "$prefix/lib/sendword/libinpout32.so")
  capability=$(getcap "$prefix/bin/sendword" 2> /dev/null || true)
  if [ $choice = direct ] && [ $may_grant = yes ]; then
    [ "$default" = direct/libinpout32.so ] || fail "direct: the default is $default"
    case $capability in *cap_sys_rawio=ep) ;; *) fail "direct: the program has no cap_sys_rawio+ep ($capability)" ;; esac
    [ "$(stat -c '%U:%G %a' "$prefix/bin/sendword")" = "root:lp 750" ] || fail "direct: the program is not root:lp 0750"
  elif [ $choice = direct ]; then
    [ "$default" = ppdev/libinpout32.so ] || fail "direct without root: the default is $default, not ppdev"
    grep -q "^sendword install: ppdev is the default port library, not direct: " "$scratch/install.log" ||
      fail "direct without root: the install did not say why ppdev is the default"
  else
    [ "$default" = $choice/libinpout32.so ] || fail "$choice: the default is $default"
    [ -z "$capability" ] || fail "$choice: the program was given a capability ($capability)"
  fi
  # With no word the library is bound (status 2, not 4) and the port never touched (not 7).
  status=0
  env -u LD_LIBRARY_PATH "$prefix/bin/sendword" < /dev/null 2> /dev/null || status=$?
  [ "$status" = 2 ] || fail "$choice: an empty input gave status $status, not 2"
done

# A user in group lp runs the capable program in the loader's secure mode:
# it still finds its installed library (status 2: bound, no word, port
# untouched), and a set LD_LIBRARY_PATH, which that mode ignores, stops it.
if [ $may_grant = yes ] && command -v setpriv > /dev/null; then
  # Through a shell: the first exec, as the user, sheds what root held, so
  # that the program's own mode and capability are what count.
  as_lp_user() { setpriv --reuid=nobody --regid=lp --clear-groups sh -c 'exec "$@"' sh "$@"; }
  status=0
  as_lp_user env -u LD_LIBRARY_PATH "$scratch/direct/bin/sendword" < /dev/null 2> /dev/null || status=$?
  [ "$status" = 2 ] || fail "the capable program run by a user gave status $status, not 2"
  status=0
  as_lp_user env LD_LIBRARY_PATH="$scratch/simulated/lib/sendword/simulated" "$scratch/direct/bin/sendword" \
    < /dev/null 2> "$scratch/refused" || status=$?
  [ "$status" = 4 ] && grep -q "LD_LIBRARY_PATH is set, but this program runs in the loader's secure mode" \
    "$scratch/refused" || fail "the capable program with LD_LIBRARY_PATH set gave status $status: $(cat "$scratch/refused")"
  # Root gains no capability by it, so no secure mode: its LD_LIBRARY_PATH is honoured.
  status=0
  echo word | SENDWORD_SIM_RECORD="$scratch/root-record" LD_LIBRARY_PATH="$scratch/simulated/lib/sendword/simulated" \
    "$scratch/direct/bin/sendword" 2> "$scratch/err" || status=$?
  [ "$status" = 0 ] && grep -qx 'text: word' "$scratch/root-record" ||
    fail "root's LD_LIBRARY_PATH with the capable program: status $status: $(cat "$scratch/err")"
fi

# Where the capability could be granted but the place is not safe for it,
# the install says why and makes ppdev the default.
if [ $may_grant = yes ]; then
  open=$(mktemp -d)
  chmod 1777 "$open"
  cmake -S "$source" -B "$build" -D SENDWORD_PORT_LIBRARY=direct -D CMAKE_INSTALL_PREFIX="$open/prefix" > /dev/null
  cmake --build "$build" -j"$(nproc)" > /dev/null
  cmake --install "$build" > "$scratch/install.log"
  grep -q "^sendword install: ppdev is the default port library, not direct: .* can be written by others than root" \
    "$scratch/install.log" || { rm -rf "$open"; fail "an install below a world-writable folder was granted the capability"; }
  [ -z "$(getcap "$open/prefix/bin/sendword")" ] || { rm -rf "$open"; fail "a capability was set below a world-writable folder"; }
  rm -rf "$open"
fi

# The RUNPATH follows a prefix given only at install time.
elsewhere="$scratch/elsewhere"
cmake --install "$build" --prefix "$elsewhere" > /dev/null
readelf -d "$elsewhere/bin/sendword" | grep -qF "(RUNPATH)            Library runpath: [$elsewhere/lib/sendword]" ||
  fail "cmake --install --prefix left the RUNPATH at $(readelf -d "$elsewhere/bin/sendword" | grep RUNPATH)"

# The manual page names the prefix's files, whether the prefix was given
# when configuring or only when installing; and /usr, where Debian's
# library folder is lib/<multiarch triplet>, gives the longest lines.
check_page() {
  sh "$source/tests/manual_page_check.sh" "$scratch/staged$1/share/man/man1/sendword.1.gz" "$1/bin/sendword" \
    "$2" "$version" "$source/packaging/debian/changelog"
}
cmake -S "$source" -B "$build" -D CMAKE_INSTALL_PREFIX=/opt/x > /dev/null
DESTDIR="$scratch/staged" cmake --install "$build" > /dev/null
check_page /opt/x /opt/x/lib/sendword
DESTDIR="$scratch/staged" cmake --install "$build" --prefix /opt/y > /dev/null
check_page /opt/y /opt/y/lib/sendword
cmake -S "$source" -B "$build" -D CMAKE_INSTALL_PREFIX=/usr > /dev/null
DESTDIR="$scratch/staged" cmake --install "$build" > /dev/null
usr_libraries=$(dirname "$(find "$scratch/staged/usr" -name grant-port-access)")
check_page /usr "${usr_libraries#"$scratch/staged"}"

prefix="$scratch/simulated"
status=0
echo word | LD_LIBRARY_PATH="$lacking" "$prefix/bin/sendword" 2> /dev/null || status=$?
[ "$status" = 4 ] || fail "LD_LIBRARY_PATH did not take precedence over the RUNPATH (status $status)"
record="$scratch/record"
echo word | SENDWORD_SIM_RECORD="$record" "$prefix/bin/sendword"
grep -qx 'text: word' "$record" || fail "the installed simulated device did not receive the word"
echo "install test: passed"
