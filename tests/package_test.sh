#!/bin/sh
# Makes the Debian package from a build (CPack brings the build up to date
# and installs from it, as the package target does; its staging and the
# package go to a scratch folder) and checks it: its
# control fields and file list, lintian, a word sent to the simulated
# device by the package's own program and library in a scratch root, and
# its manual page. In CI, as root, it also installs the package on the
# machine, runs it as a user in group lp, upgrades it, removes and purges
# it, and checks what each step leaves, with an owner and mode registered
# with dpkg-statoverride too; the machine is left as it was.
#     package_test.sh SOURCE_DIR BUILD_DIR VERSION PROGRAM LIBRARY_DIR
# PROGRAM and LIBRARY_DIR: where the package puts the program and the port
# libraries (/usr/bin/sendword, /usr/lib/sendword).
set -eu
source=$1
build=$2
version=$3
program=$4
libdir=$5

fail() { echo "package test: $*" >&2; exit 1; }
for need in cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file lintian:lintian man:man-db \
  nroff:groff-base readelf:binutils; do
  if ! command -v "${need%%:*}" > /dev/null; then
    [ -z "${CI:-}" ] || fail "${need%%:*} is missing (package ${need#*:})"
    echo "package test: skipped: ${need%%:*} is missing (install ${need#*:} to run it)" >&2
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sendword-package-test.XXXXXX")
installed=no
overridden=no
cleanup() {
  if [ $installed = yes ]; then
    dpkg --purge sendword > /dev/null 2>&1 || true
  fi
  if [ $overridden = yes ]; then
    dpkg-statoverride --remove "$program" > /dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The package, with the file name Debian gives it.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
deb="$scratch/out/sendword_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"), but: $(ls "$scratch/out")"

# Control fields: the project's version; Depends computed from the
# binaries, so versioned by the symbols they use (a hand-written list
# would not be); no Homepage, as the project has none.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
case $(field Depends) in *"libc6 (>= "*) ;; *) fail "Depends is not computed from the binaries: $(field Depends)" ;; esac
[ "$(field Recommends)" = libcap2-bin ] || fail "Recommends is $(field Recommends), not libcap2-bin (for setcap)"
[ -z "$(field Homepage)" ] || fail "the package names a Homepage: $(field Homepage)"
for script in postinst prerm; do
  dpkg-deb --info "$deb" | grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh" ||
    fail "the package has no executable $script"
done

# Everything but folders, with its mode and owner. The default library is
# not shipped: the postinst makes it.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' > "$scratch/contents"
grep -v '^d' "$scratch/contents" | sort > "$scratch/files"
sort > "$scratch/expected" << EOF
-rwxr-xr-x root/root .$program
-rw-r--r-- root/root .$libdir/direct/libinpout32.so
-rw-r--r-- root/root .$libdir/ppdev/libinpout32.so
-rw-r--r-- root/root .$libdir/simulated/libinpout32.so
-rwxr-xr-x root/root .$libdir/grant-port-access
-rw-r--r-- root/root ./usr/share/doc/sendword/copyright
-rw-r--r-- root/root ./usr/share/doc/sendword/changelog.gz
-rw-r--r-- root/root ./usr/share/man/man1/sendword.1.gz
EOF
diff -u "$scratch/expected" "$scratch/files" > "$scratch/diff" || fail "the package's files differ: $(cat "$scratch/diff")"
if grep '^d' "$scratch/contents" | grep -v '^drwxr-xr-x root/root '; then
  fail "folders above with other modes or owners than drwxr-xr-x root/root"
fi
# The changelog's top entry is this version's.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/sendword/changelog.gz | gzip -dc | head -n 1 |
  grep -q "^sendword ($version) " || fail "the changelog has no entry for $version at its top"

# lintian: no errors and no warnings (a justified one gets an override
# with its reason); what else it says goes to the log.
lintian --fail-on error,warning --display-info "$deb" > "$scratch/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian.log")"
cat "$scratch/lintian.log"

# Unpacked into a scratch root: the program finds the installed folder by
# its RUNPATH; each library binds (an empty input: status 2, not 4, and
# the port untouched); the simulated device gets the word.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
readelf -d "$root$program" | grep -qF "(RUNPATH)            Library runpath: [$libdir]" ||
  fail "the packaged program's RUNPATH is not $libdir: $(readelf -d "$root$program" | grep -E 'R(UN)?PATH')"
for library in direct ppdev simulated; do
  status=0
  LD_LIBRARY_PATH="$root$libdir/$library" "$root$program" < /dev/null 2> "$scratch/err" || status=$?
  [ $status = 2 ] || fail "the packaged $library library: status $status, not 2: $(cat "$scratch/err")"
done
status=0
echo hello | SENDWORD_SIM_RECORD="$scratch/record" LD_LIBRARY_PATH="$root$libdir/simulated" "$root$program" ||
  status=$?
[ $status = 0 ] || fail "sending to the packaged simulated device: status $status"
grep -qx 'message: complete' "$scratch/record" && grep -qx 'hex: 04 68 65 6c 6c 6f' "$scratch/record" &&
  ! grep -q '^broken:' "$scratch/record" ||
  fail "the packaged simulated device did not receive 04 68 65 6c 6c 6f by the rules: $(cat "$scratch/record")"

# The manual page, as every installed one (tests/manual_page_check.sh),
# names the package's own paths; its synopsis shows no options; it has
# every exit status of the README's table, and every simulated device
# variable and SENDWORD_PPDEV that the README and docs/ name, and every
# file it names below the library folder is in the package (or is the
# default, which the postinst makes).
page="$root/usr/share/man/man1/sendword.1.gz"
sh "$source/tests/manual_page_check.sh" "$page" "$program" "$libdir" "$version" "$source/packaging/debian/changelog"
LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" > "$scratch/page" 2> /dev/null
[ "$(sed -n '/^SYNOPSIS$/{n;p;}' "$scratch/page")" = "       sendword" ] ||
  fail "the synopsis is not the bare command: $(sed -n '/^SYNOPSIS$/{n;p;}' "$scratch/page")"
sed -n '/^EXIT STATUS$/,/^ENVIRONMENT$/p' "$scratch/page" > "$scratch/statuses"
statuses=$(sed -n '/^| status |/,/^$/s/^| \([0-9]\) |.*/\1/p' "$source/README.md")
[ -n "$statuses" ] || fail "README.md has no table of exit statuses"
for status in $statuses; do
  grep -Eq "^       $status {3}[A-Z]" "$scratch/statuses" || fail "the manual page lacks exit status $status"
done
variables=$(cat "$source/README.md" "$source"/docs/*.md | grep -o 'SENDWORD_\(SIM_[A-Z_]*[A-Z]\|PPDEV\)' | sort -u)
[ -n "$variables" ] || fail "README.md and docs/ name no simulated device variable"
for variable in $variables; do
  grep -q "$variable" "$scratch/page" || fail "the manual page does not mention $variable"
done
for named in $(grep -o "$libdir/[^ ,;)]*" "$scratch/page" | sort -u); do
  [ -e "$root$named" ] || [ "$named" = "$libdir/libinpout32.so" ] || fail "the manual page names $named, not in the package"
done

# Every entry of the package, in the ar archive and in its two tar
# archives, bears the time of the changelog's top entry (as date(1) reads
# it), not of the build.
release=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$source/packaging/debian/changelog" | head -n 1)" '+%Y-%m-%d %H:%M:%S')
mkdir "$scratch/ar"
(cd "$scratch/ar" && ar x "$deb")
{
  TZ=UTC0 ar tv "$deb" | awk '{ print "ar", $4, $5, $6, $7 }'
  for member in control.tar data.tar; do
    TZ=UTC0 tar --full-time -tvf "$scratch/ar/$member".* | awk -v m=$member '{ print m, $4, $5 }'
  done
} > "$scratch/times"
ar_release=$(TZ=UTC0 date -d "$release" '+%b %e %H:%M %Y' | tr -s ' ')
bad_times=$(awk -v tar="$release" -v ar="$ar_release" \
  '($1 == "ar" && $2 " " $3 " " $4 " " $5 != ar) || ($1 != "ar" && $2 " " $3 != tar)' "$scratch/times")
[ -z "$bad_times" ] || fail "entries not of the release's time ($release): $(echo "$bad_times" | head -n 3)"

# For real, on this machine: only in CI, and only as root.
if [ -z "${CI:-}" ] || [ "$(id -u)" != 0 ]; then
  echo "package test: passed (the package was not installed on the machine: that is done only in CI, as root)"
  exit 0
fi
command -v setpriv > /dev/null || fail "setpriv is missing (package util-linux)"
# Through a shell: setpriv itself may still hold root's capabilities when
# it starts a program, which would pass over the program's mode.
as_user() {
  group=$1
  shift
  setpriv --reuid=nobody --regid="$group" --clear-groups sh -c 'exec "$@"' sh "$@"
}
as_lp_user() { as_user lp "$@"; }

# The package's paths, the default its postinst makes and the note of an
# administrator's choice, that exist: after a purge, only those that did
# before (/usr/bin, say).
package_paths_that_exist() {
  { sed 's/^[^ ]* [^ ]* \.//; s:/$::' "$scratch/contents"; echo "$libdir/libinpout32.so"
    echo "$libdir/default-chosen"; } |
    while read -r path; do
      [ ! -e "$path" ] && [ ! -L "$path" ] || echo "$path"
    done
}
existing_before=$(package_paths_that_exist)

# Installs the package (with what PATH the caller gives) and checks what
# the postinst made of it: the direct default with the capability, or
# ppdev with one line why. "fallback" or "capable": only the one will do.
install_and_check() {
  expect=${1:-}
  installed=yes
  dpkg -i "$deb" > "$scratch/install.log" 2>&1 || fail "dpkg -i failed: $(cat "$scratch/install.log")"
  default=$(readlink "$libdir/libinpout32.so" || true)
  capability=$(getcap "$program" 2> /dev/null || true)
  owner=$(stat -c '%U:%G %a' "$program")
  [ "$expect" != capable ] || [ -n "$capability" ] ||
    fail "the program was not given the capability, though it can be: $(cat "$scratch/install.log")"
  case $expect$capability in
    *cap_sys_rawio=ep)
      [ "$expect" != fallback ] || fail "the program was given the capability where setcap fails: $capability"
      [ "$default" = direct/libinpout32.so ] || fail "installed with the capability, but the default is $default"
      [ "$owner" = "root:lp 750" ] || fail "installed with the capability, but the program is $owner, not root:lp 750"
      # Only root and group lp may run it; secure mode still finds the
      # library by the RUNPATH, and refuses a set LD_LIBRARY_PATH.
      status=0
      as_lp_user env -u LD_LIBRARY_PATH "$program" < /dev/null 2> "$scratch/err" || status=$?
      [ $status = 2 ] || fail "the capable program run by a user in group lp: status $status: $(cat "$scratch/err")"
      status=0
      as_lp_user env LD_LIBRARY_PATH="$root$libdir/simulated" "$program" < /dev/null 2> "$scratch/err" || status=$?
      [ $status = 4 ] && grep -q "LD_LIBRARY_PATH is set, but this program runs in the loader's secure mode" "$scratch/err" ||
        fail "the capable program with LD_LIBRARY_PATH set: status $status: $(cat "$scratch/err")"
      status=0
      as_user nogroup "$program" < /dev/null 2> /dev/null || status=$?
      [ $status = 126 ] || fail "a user outside group lp ran the capable program (status $status, not 126)"
      ;;
    *)
      [ "$default" = ppdev/libinpout32.so ] || fail "installed without the capability, but the default is $default"
      [ "$owner" = "root:root 755" ] || fail "installed without the capability, but the program is $owner"
      grep -q "^sendword install: ppdev is the default port library, not direct: " "$scratch/install.log" ||
        fail "the postinst gave no capability and did not say why: $(cat "$scratch/install.log")"
      status=0
      as_lp_user env -u LD_LIBRARY_PATH "$program" < /dev/null 2> "$scratch/err" || status=$?
      [ $status = 2 ] || fail "the program run by a user in group lp: status $status: $(cat "$scratch/err")"
      ;;
  esac
  echo "package test: installed: default $default, program $owner${capability:+, $capability}"
}

# Removes and purges the package, and checks that nothing is left: the
# default and the note of a choice go with the rest (dpkg removes the
# library folder only once it is empty).
remove_and_purge() {
  dpkg -r sendword > "$scratch/remove.log" 2>&1 || fail "dpkg -r failed: $(cat "$scratch/remove.log")"
  ! grep -q "not empty" "$scratch/remove.log" || fail "dpkg -r left a folder behind: $(cat "$scratch/remove.log")"
  dpkg --purge sendword > "$scratch/purge.log" 2>&1 || fail "dpkg --purge failed: $(cat "$scratch/purge.log")"
  installed=no
  ! dpkg-query -W sendword > /dev/null 2>&1 || fail "dpkg still knows sendword after the purge"
  existing_after=$(package_paths_that_exist)
  [ "$existing_after" = "$existing_before" ] ||
    fail "purging left: $(echo "$existing_after" | grep -vxF -e "$existing_before")"
  if ls /var/lib/dpkg/info/sendword.* > /dev/null 2>&1; then
    fail "purging left dpkg's records: $(ls /var/lib/dpkg/info/sendword.*)"
  fi
}

install_and_check capable

# A default chosen as the manual page says lasts through an upgrade.
sh "$libdir/grant-port-access" "$program" "$libdir" ppdev
[ -z "$(getcap "$program" 2> /dev/null)" ] || fail "making ppdev the default left the program its capability"
[ "$(stat -c '%U:%G %a' "$program")" = "root:root 755" ] || fail "making ppdev the default left the program's mode"
dpkg -i "$deb" > "$scratch/upgrade.log" 2>&1 || fail "upgrading failed: $(cat "$scratch/upgrade.log")"
[ "$(readlink "$libdir/libinpout32.so")" = ppdev/libinpout32.so ] ||
  fail "an upgrade changed the chosen default ppdev to $(readlink "$libdir/libinpout32.so")"
[ -z "$(getcap "$program" 2> /dev/null)" ] || fail "an upgrade with ppdev the default gave the program a capability"
grep -q "^sendword install: ppdev stays the default port library" "$scratch/upgrade.log" ||
  fail "the upgrade did not say that ppdev stays the default: $(cat "$scratch/upgrade.log")"
remove_and_purge

# Where the file system takes no capability (setcap fails), a fresh
# install falls back to ppdev.
mkdir "$scratch/no-capabilities"
printf '#!/bin/sh\necho "Failed to set capabilities on file: Operation not supported" >&2\nexit 1\n' \
  > "$scratch/no-capabilities/setcap"
chmod 755 "$scratch/no-capabilities/setcap"
PATH="$scratch/no-capabilities:$PATH" install_and_check fallback
# That fallback was no one's choice: once the capability can be granted,
# the next configure makes direct I/O the default.
install_and_check capable
remove_and_purge

# An owner and mode the administrator registered stand (Debian policy
# 10.9.1): a reinstall grants no capability and makes ppdev the default,
# with one line why, and no path of grant-port-access touches them.
install_and_check capable
dpkg-statoverride --update --add root root 0700 "$program"
overridden=yes
stays_overridden() {
  [ "$(stat -c '%U:%G %a' "$program")" = "root:root 700" ] ||
    fail "$1: the program is $(stat -c '%U:%G %a' "$program"), not root:root 700 as the override says"
  [ -z "$(getcap "$program" 2> /dev/null)" ] || fail "$1: the program holds $(getcap "$program")"
}
dpkg -i "$deb" > "$scratch/override.log" 2>&1 ||
  fail "reinstalling with an override failed: $(cat "$scratch/override.log")"
stays_overridden "a reinstall with an override"
[ "$(readlink "$libdir/libinpout32.so")" = ppdev/libinpout32.so ] ||
  fail "with an override and no capability, the default is $(readlink "$libdir/libinpout32.so"), not ppdev"
[ "$(grep -c '^sendword install: ' "$scratch/override.log")" = 1 ] &&
  grep -q "^sendword install: ppdev is the default port library, not direct: dpkg-statoverride registers" \
    "$scratch/override.log" || fail "the postinst did not say in one line why: $(cat "$scratch/override.log")"
sh "$libdir/grant-port-access" "$program" "$libdir" ppdev > /dev/null
stays_overridden "choosing ppdev with an override"
sh "$libdir/grant-port-access" "$program" "$libdir" direct > "$scratch/chosen.log"
stays_overridden "choosing direct with an override"
[ "$(readlink "$libdir/libinpout32.so")" = direct/libinpout32.so ] ||
  fail "the administrator chose direct, but the default is $(readlink "$libdir/libinpout32.so")"
grep -q "dpkg-statoverride registers" "$scratch/chosen.log" ||
  fail "choosing direct with an override did not say that no capability was granted: $(cat "$scratch/chosen.log")"
dpkg-statoverride --remove "$program"
overridden=no
remove_and_purge
echo "package test: passed (installed, upgraded, overridden, removed and purged on this machine)"
