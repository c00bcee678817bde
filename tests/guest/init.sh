#!/bin/sh
# The guest's init: sets up a small system, runs the cases of /cases.sh and
# reports each on the console in lines starting "@@ ", then powers off.
# guest_test.py writes /cases.sh and reads the console and QEMU's trace.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs -o mode=0755 run /run
# As on Debian 12: /run/lock open to all, and the kernel's guard against
# following others' files and FIFOs in such directories.
mkdir /run/lock
mount -t tmpfs -o mode=1777 lock /run/lock
mount -t tmpfs -o mode=1777 tmp /tmp
echo 1 > /proc/sys/fs/protected_symlinks
echo 1 > /proc/sys/fs/protected_hardlinks
echo 2 > /proc/sys/fs/protected_regular
echo 1 > /proc/sys/fs/protected_fifos
echo "@@ BOOTED $(uname -r)"
mount -t securityfs security /sys/kernel/security 2> /dev/null &&
	echo "@@ SETUP lockdown $(sed 's/.*\[\(.*\)\].*/\1/' /sys/kernel/security/lockdown 2> /dev/null)"
# What this boot runs: INSTALLED (the installed program, if any); MARKS
# (port: each case is marked in QEMU's trace of its port; none: the device
# behind QEMU's port keeps a record per run instead).
. /settings.sh

LP=7
LOADED=""

# Brings the loaded modules to exactly the given list (in load order):
# unloads, newest first, what is not wanted, then loads what is missing.
# An entry NAME@WAY is module NAME loaded with the parameters in
# /modules/NAME@WAY.args; a plain NAME takes those of /modules/NAME.args.
modules() {
	for m in $(reversed $LOADED); do
		case " $* " in
		*" $m "*) ;;
		*) rmmod "${m%@*}" || echo "@@ ERROR rmmod $m"; LOADED=$(without "$m" $LOADED) ;;
		esac
	done
	for m in "$@"; do
		case " $LOADED " in
		*" $m "*) ;;
		*)
			insmod "/modules/${m%@*}.ko" $(cat "/modules/$m.args" 2> /dev/null) || echo "@@ ERROR insmod $m"
			LOADED="$LOADED $m"
			;;
		esac
	done
	# What udev would do: the ports' nodes belong to group lp.
	for node in /dev/parport[0-9]*; do
		[ -e "$node" ] && chgrp $LP "$node" && chmod 0660 "$node"
	done
}
reversed() { r=""; for m in "$@"; do r="$m $r"; done; echo $r; }
without() { drop=$1; shift; r=""; for m in "$@"; do [ "$m" = "$drop" ] || r="$r $m"; done; echo $r; }

mark() { [ "$MARKS" != port ] || /helpers/marker "$1" || echo "@@ ERROR marker $1"; }

# The device behind QEMU's port (in pass-through) watches the console for
# these lines, which reach it before the write returns: printed at level 0,
# past any console log level, with no port access (none is allowed under
# lockdown). device NAME [SETTING=VALUE...]: a run of the device, at rest,
# as the settings make it, recorded as NAME; device_end: the record written.
device() {
	name=$1; shift
	echo "<0>sendword-device: begin $CASE.$name $*" > /dev/kmsg
}
device_end() { echo "<0>sendword-device: end" > /dev/kmsg; }

# Starts a holder in the background and waits until it holds the port:
# hold NAME [holder options] claims /dev/parport0; lock NAME PATH [holder
# options] takes an flock on PATH, as a run of sendword takes its turn.
hold() {
	name=$1; shift
	start_holder "$name" "$@" /dev/parport0
}
lock() {
	name=$1 path=$2; shift 2
	start_holder "$name" -l "$@" "$path"
}
start_holder() {
	name=$1; shift
	rm -f /tmp/held
	/helpers/holder -n "$CASE.$name" -r /tmp/held "$@" &
	HOLDER=$!
	i=0
	while [ ! -e /tmp/held ] && [ $i -lt 500 ] && kill -0 $HOLDER 2> /dev/null; do
		usleep 10000
		i=$((i + 1))
	done
	[ -e /tmp/held ] || echo "@@ ERROR $CASE holder did not claim the port"
}
# Waits up to $1 seconds (default 0) for the holder to end by itself, then
# kills it; one asleep in the kernel beyond any signal is left there, with
# its kernel stack on the console.
unhold() {
	gone $HOLDER ${1:-0} || { kill -9 $HOLDER 2> /dev/null; gone $HOLDER 3; } || {
		sed "s/^/@@ STACK $CASE.holder /" /proc/$HOLDER/stack
		return
	}
	wait $HOLDER
}
# Whether process $1 ends (or is a zombie) within $2 seconds.
gone() {
	i=0
	while [ $i -le $(($2 * 20)) ]; do
		grep -q '^State:.Z' /proc/$1/status 2> /dev/null || [ ! -e /proc/$1 ] && return 0
		usleep 50000
		i=$((i + 1))
	done
	return 1
}

# send NAME LIBRARY INPUT [runner options]: the build's program with one of
# its port libraries.
send() {
	name=$1 library=$2 input=$3; shift 3
	/helpers/runner -n "$CASE.$name" -i "/inputs/$input" -e LD_LIBRARY_PATH=/opt/sendword/$library "$@" \
		-- /opt/sendword/sendword
}
# installed NAME INPUT [runner options]: the installed program as it stands.
installed() {
	name=$1 input=$2; shift 2
	/helpers/runner -n "$CASE.$name" -i "/inputs/$input" "$@" -- "$INSTALLED"
}

# Processes asleep in the kernel beyond any signal, after a case.
dstate() {
	stuck=""
	for s in /proc/[0-9]*/status; do
		if grep -q '^State:.D' "$s" 2> /dev/null; then
			pid=${s#/proc/}
			stuck="$stuck ${pid%/status}"
		fi
	done
	echo "@@ DSTATE $CASE$stuck"
}

# The answering device's record and reset (the fixture guest).
reset_device() { echo 1 > /sys/module/answering/parameters/reset; }
received() { echo "@@ RECEIVED $CASE.$1 $(cat /sys/module/answering/parameters/received)"; }

# The installed program, as the package would leave it: root:lp 0750, with
# the capability set here since cpio carries no extended attributes. The root
# file system is tmpfs, which keeps them; if it did not, a tmpfs would be
# mounted over the install.
if [ -n "$INSTALLED" ]; then
	chown 0:$LP "$INSTALLED" && chmod 0750 "$INSTALLED"
	if /helpers/setfcap "$INSTALLED"; then
		echo "@@ SETUP setfcap ok"
	else
		mkdir /tmp/usr && cp -a /usr/. /tmp/usr && mount -t tmpfs usr /usr && cp -a /tmp/usr/. /usr &&
			/helpers/setfcap "$INSTALLED" && echo "@@ SETUP setfcap ok" || echo "@@ SETUP setfcap failed"
	fi
fi

. /cases.sh

modules
echo "@@ DMESG-BEGIN"
dmesg
echo "@@ DMESG-END"
echo "@@ DONE"
poweroff -f
