# The Debian packages the build and the tests need: the one list of them.
# Sourced by tools/try.sh and tests/run_all.sh.

# Building the program, its port libraries and the unit tests.
build_packages="cmake g++ make binutils libgtest-dev googletest python3"

# The whole suite: the sanitizer build and fuzz run, the Windows build under
# Wine, the waveform and picture checks, the sigrok decoder's test, the
# benchmarks' build, the reference receiver's firmware and its tests under
# simavr, the Debian package's checks and hardening-check (devscripts).
suite_packages="$build_packages gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev pkg-config clang libclang-rt-dev g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix gcc-mingw-w64-x86-64-win32 wine wine32 gtkwave sigrok-cli librsvg2-bin fonts-dejavu-core libbenchmark-dev lintian devscripts file dpkg-dev man-db groff-base libcap2-bin qemu-system-x86 busybox-static cpio gcc-12 libelf1"

# Installs whichever of the named packages are missing, with apt-get, through
# sudo when not root.
install_missing() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  [ -n "$missing" ] || return 0
  as_root=""
  [ "$(id -u)" = 0 ] || as_root=sudo
  echo "installing:$missing" >&2
  case " $missing " in
  *" wine32 "*) $as_root dpkg --add-architecture i386 ;;  # 32-bit Wine
  esac
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing > /dev/null
}
