#!/usr/bin/env python3
"""The hardware port libraries against a real Linux kernel, booted in QEMU.

    guest_test.py --sendword PROGRAM --libraries BUILD_DIR --cmake CMAKE [--installed DESTDIR] [--keep]

Takes Debian's current kernel package and the headers for it with apt-get
download (a cache in BUILD_DIR/guest/cache, reused; nothing is installed on
this machine, and its own /boot and /lib/modules are never used), builds a
small initramfs with busybox, the kernel's parport modules, the program, its
port libraries and an installed tree, and boots it twice under QEMU's
software emulation:

- the port guest: QEMU's parallel port at 0x378 under parport_pc, ppdev and
  lp. QEMU traces every register access the guest makes; the guest marks
  where each case starts and ends with a write to 0x37F, which the port does
  not use. QEMU's port keeps status bit 3 high (busy), so a send that reaches
  it gives up after 2 s with status 5.
- the fixture guest: no QEMU port; fixture/answering.c, built here against
  the kernel's headers, stands for a port with a device that answers (at
  once, or a set time after each release of the strobe) and records what it
  latched, so the success path runs through the real ppdev driver. The
  direct library's turn among users runs here too, where no register
  access is checked.

Each case runs in the guest as one row of the tables below; its results come
back on the serial console as lines starting "@@ ". Exit status 0 when
every case passed, 1 when one failed, 77 (skipped) when a tool or the kernel
packages are missing, unless CI is set, when that fails too. A failing run
keeps the guests' consoles and the condensed traces in BUILD_DIR/guest/.
"""
import argparse
import ctypes
import lzma
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True  # nothing of ours in the source tree
from e2e import SENT, message, need, parse_record, script_status, transfers, unavailable  # noqa: E402

BOOT_LIMIT_S = 300  # a guest that runs longer than this is stuck
STALL_S = 60  # and so is one that prints nothing for this long (no case takes 15 s)

STOPPING = threading.Event()  # set when the script is told to stop: no more boots

LP = 7  # group lp, as on Debian
ROOT = ()
LP_USER = ("-u", "1000", "-g", "1000", "-G", f"1000,{LP}")
SECOND_LP_USER = ("-u", "1002", "-g", "1002", "-G", f"1002,{LP}")
OTHER_USER = ("-u", "1001", "-g", "1001", "-G", "1001")


class Broken(Exception):
    """The harness itself could not do its part."""


def run(command, **kw):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def output(command, **kw):
    return run(command, **kw).stdout.decode()


# --- What the guest runs ----------------------------------------------------

def q(word):
    return "'" + word.replace("'", "'\\''") + "'"


def runner_options(user=ROOT, umask=None, signals=(), sample=None, env=()):
    """The runner's options (helpers/runner.c): the user to run as and the
    umask, signals to send at moments ((signal, ms) or (signal, ms, the
    kernel function the program must be asleep in), ...), a moment to
    sample /proc/PID/status at, the environment."""
    options = list(user)
    if umask is not None:
        options += ["-m", umask]
    for number, at, *where in signals:
        options += ["-k", f"{int(number)}@{at}" + "".join(":" + w for w in where)]
    if sample is not None:
        options += ["-c", str(sample)]
    for entry in env:
        options += ["-e", entry]
    return [q(o) for o in options]


def send(name, library, input="hello", **options):
    """A shell line running the build's program with one of its libraries."""
    return " ".join(["send", name, library, input] + runner_options(**options))


def installed(name, input="hello", **options):
    """A shell line running the installed program as it stands."""
    return " ".join(["installed", name, input] + runner_options(**options))


def as_outsider(name, *command):
    """A shell line running a command as a user outside group lp; "$VAR"
    stands for the guest's variable."""
    words = [f'"{w}"' if w.startswith("$") else q(w) for w in OTHER_USER + ("--",) + command]
    return " ".join(["/helpers/runner", "-n", f'"$CASE.{name}"'] + words)


class Case:
    """One row: the modules loaded, shell lines before, inside and after the
    marked stretch of the trace, and a check of what came back."""

    def __init__(self, name, modules, steps, check, setup=(), teardown=()):
        self.name, self.modules, self.check = name, modules, check
        self.steps, self.setup, self.teardown = list(steps), list(setup), list(teardown)


class Result:
    def __init__(self, fields):
        self.status = self.signal = None
        self.timeout = self.unkillable = False
        self.values = {}
        for field in fields:
            key, _, value = field.partition("=")
            if key in ("timeout", "unkillable"):
                self.timeout = True
                self.unkillable = key == "unkillable"
            else:
                self.values[key] = value
        if "status" in self.values:
            self.status = int(self.values["status"])
        if "signal" in self.values:
            self.signal = int(self.values["signal"])
        self.s = float(self.values.get("ms", "nan")) / 1000
        self.out = bytes.fromhex(self.values.get("out", ""))
        self.err = bytes.fromhex(self.values.get("err", "")).decode("latin-1")

    def __str__(self):
        how = "timed out, and asleep in the kernel beyond SIGKILL" if self.unkillable else \
            "timed out (killed)" if self.timeout else (
            f"signal {self.signal}" if self.signal is not None else f"status {self.status}")
        return f"{how} after {self.s:.3f} s, stderr {self.err!r}"


class Record:
    """What one case left: its results, holders, trace stretch and D-state list."""

    def __init__(self, case):
        self.case = case
        self.results, self.holders, self.received, self.stacks = {}, {}, {}, {}
        self.devices = {}  # the records of the device behind QEMU's port, by run
        self.trace = None
        self.stuck = None
        self.failures = []
        self.setup = {}
        self.hung = False

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return bool(condition)

    def result(self, name):
        if name not in self.results:
            self.failures.append(f"no result for the run {name!r}")
            return None
        return self.results[name]

    def device(self, name):
        if name not in self.devices:
            self.failures.append(f"no record of the device for the run {name!r}")
            return None
        return self.devices[name]

    def holder(self, name):
        if name not in self.holders:
            self.failures.append(f"no line from the holder {name!r}")
            return {}
        return self.holders[name]


# --- Checks -----------------------------------------------------------------

def condensed(trace, limit=24):
    parts = []
    for op, register, value, count in trace[:limit]:
        parts.append(f"{'in' if op == 'r' else 'out'} {0x378 + register:#x} {value:#04x}" + (f" x{count}" if count > 1 else ""))
    return "; ".join(parts) + ("; ..." if len(trace) > limit else "")


def control(access, value):
    """A control write of value, whatever bit 4 (interrupt enable): ppdev
    keeps the kernel's, which parport_pc sets when the port has an IRQ."""
    return access[:2] == ("w", 2) and (access[2] & ~0x10) == value


CLAIM = 0x0C  # the kernel's init_state, strobe asserted


def busy_port_problems(trace, claim):
    """What is wrong with one run's register accesses against QEMU's busy
    port: for ppdev the claim's control write 0x0c (written again when the
    claim enables the interrupt), at most one status read, the library's
    0x02; then status reads and control 0x02 only, no data write, ending on
    the closing 0x02. Direct I/O has no claim."""
    if not trace:
        return ["the trace shows no register access"]
    problems = []
    rest = trace
    if claim:
        if not control(trace[0], CLAIM):
            problems.append("the run does not start with the claim's control write 0x0c")
        rest = trace[1:]
        if rest and rest[0][:2] == ("r", 1) and rest[0][3] == 1:
            rest = rest[1:]
        if not rest or not control(rest[0], 0x02):
            problems.append("the claim's 0x0c is not followed by the library's 0x02 with at most one status read between")
    elif any(control(a, CLAIM) for a in trace):
        problems.append("a claim's control write 0x0c, where no claim belongs")
    for access in rest:
        op, register, value, count = access
        if op == "w" and register == 0:
            problems.append(f"a data write {value:#04x} to a device that never showed ready")
        elif op == "w" and register == 2 and not control(access, 0x02):
            problems.append(f"a control write {value:#04x} (only 0x02 belongs while waiting)")
        elif (op, register) not in (("w", 2), ("r", 1)):
            problems.append(f"an unexpected {'read of' if op == 'r' else 'write to'} {0x378 + register:#x}")
    if not any(a[:2] == ("r", 1) for a in trace):
        problems.append("no status read")
    if not control(trace[-1], 0x02):
        problems.append("the run does not end on the closing control write 0x02")
    if problems:
        problems = [p + " [" + condensed(trace) + "]" for p in dict.fromkeys(problems)]
    return problems


def one_line(r, result, status, *patterns):
    if result is None:
        return False
    ok = r.expect(not result.timeout and result.status == status, f"expected status {status}, got {result}")
    ok &= r.expect(result.out == b"", f"the program wrote {result.out!r} on standard output")
    lines = result.err.splitlines()
    ok &= r.expect(len(lines) == 1 and lines[0].startswith("sendword: "),
                   f"expected one line starting 'sendword: ' on stderr, got {result.err!r}")
    for pattern in patterns:
        ok &= r.expect(re.search(pattern, result.err, re.I) is not None, f"the line does not match /{pattern}/: {result.err!r}")
    return ok


def gave_up(name, claim, within=(1.9, 3.5)):
    """The run found the device busy (QEMU's port, or for direct I/O in the
    fixture guest no port at all) and gave up after its 2 s wait; where the
    guest traces the port, its accesses there are checked too."""
    def check(r):
        result = r.result(name)
        if one_line(r, result, 5, r"did not answer"):
            r.expect(within[0] <= result.s <= within[1],
                     f"{name} gave up after {result.s:.3f} s, not within {within[0]}-{within[1]} s")
        if r.trace is not None:
            for problem in busy_port_problems(r.trace, claim):
                r.failures.append(problem)
    return check


def stopped_then_sent(name, claim):
    """A run stopped at 0.3 s while it waited for the port and continued at
    3 s, after the port came free: it went on, gave up on QEMU's busy device
    2 s later, and its last control write is 0x02."""
    def check(r):
        result = r.result(name)
        if one_line(r, result, 5, r"did not answer"):
            r.expect(4.8 <= result.s <= 7.0, f"gave up after {result.s:.3f} s, not within 4.8-7.0 s")
        if r.trace is None:
            return
        controls = [a for a in r.trace if a[:2] == ("w", 2)]
        if r.expect(controls, "no control write: the run never reached the port"):
            r.expect(control(controls[-1], 0x02),
                     "the last control write is not 0x02 (strobe left asserted): " + condensed(r.trace, 60))
        r.expect(not any(a[:2] == ("w", 0) for a in r.trace), "a data write: " + condensed(r.trace, 60))
        r.expect(any(control(a, CLAIM) for a in r.trace) == claim,
                 ("no" if claim else "a") + " claim's control write 0x0c: " + condensed(r.trace, 60))
    return check


def ran(name, status, *patterns):
    """A helper run by the runner ended with this status and said so on standard output."""
    def check(r):
        result = r.result(name)
        if result is None:
            return
        r.expect(not result.timeout and result.status == status, f"{name}: expected status {status}, got {result}")
        for pattern in patterns:
            r.expect(re.search(pattern, result.out.decode("latin-1")) is not None,
                     f"{name}: standard output does not match /{pattern}/: {result.out!r}")
    return check


def untouched(r):
    if r.trace is not None:
        r.expect(not r.trace, "the port was accessed: " + condensed(r.trace or []))


def refused(name, status, *patterns, within=None):
    """The run stopped with one line and touched no register."""
    def check(r):
        result = r.result(name)
        if one_line(r, result, status, *patterns) and within is not None:
            r.expect(within[0] <= result.s <= within[1],
                     f"ended after {result.s:.3f} s, not within {within[0]}-{within[1]} s")
        untouched(r)
    return check


def all_of(*checks):
    def check(r):
        for c in checks:
            c(r)
    return check


def released_in_time(holder, limit_ms):
    def check(r):
        line = r.holder(holder)
        if "release_ms" in line:
            took = float(line["release_ms"])
            r.expect(took <= limit_ms, f"the holder's PPRELEASE took {took:.1f} ms, more than {limit_ms} ms")
        elif line:
            r.failures.append(f"the holder failed: {line}")
    return check


def no_deadlock(r):
    r.expect(r.stuck == [], f"processes left asleep in the kernel (state D): {r.stuck}")


def queued_pair(r):
    """Two runs at once on one port, as (first, second), or None. The first
    to get its turn gives up on the busy device after its 2 s; the other
    waits as long for its turn, so whether it then gets it is a race, and
    the two end about together: their statuses tell them apart."""
    results = [r.result("a"), r.result("b")]
    if None in results:
        return None
    for result in results:
        r.expect(not result.timeout and result.s <= 6.5, f"a run did not end within 6.5 s: {result}")
    first, second = sorted(results, key=lambda x: (x.status != 5, x.s))
    one_line(r, first, 5, r"did not answer")
    if second.status == 7:
        one_line(r, second, 7, QUEUED)
    else:
        one_line(r, second, 5, r"did not answer")
    return first, second


def two_at_once(r):
    """Both ppdev runs end within a few seconds, one claim each that reached
    the port, never interleaved."""
    pair = queued_pair(r)
    if pair is None or r.trace is None:
        return
    results = list(pair)
    starts = [i for i, a in enumerate(r.trace) if control(a, CLAIM)]
    claimed = sum(1 for x in results if x.status == 5)
    r.expect(len(starts) == claimed, f"{len(starts)} claims for {claimed} runs that reached the port: "
             + condensed(r.trace, 60))
    if starts and starts[0] == 0:
        for begin, end in zip(starts, starts[1:] + [len(r.trace)]):
            for problem in busy_port_problems(r.trace[begin:end], claim=True):
                r.failures.append("runs interleaved: " + problem)


def direct_queued(r):
    """Two direct runs at once: the second waits for the first's lock file,
    and the two never interleave on the port."""
    pair = queued_pair(r)
    if pair is None:
        return
    second = pair[1]
    if second.status == 5:
        r.expect(second.s >= 3.8, f"the second direct run ended after {second.s:.3f} s, "
                 "so it did not wait for the first: the two runs interleaved on the port")
    if r.trace is not None:
        for problem in busy_port_problems(r.trace, claim=False):
            r.failures.append(problem)


def capability_dropped(name):
    def check(r):
        result = r.result(name)
        if result is None:
            return
        zero = "0" * 16
        r.expect(result.values.get("capeff") == zero and result.values.get("capprm") == zero,
                 f"while waiting, CapEff {result.values.get('capeff')} and CapPrm {result.values.get('capprm')}, "
                 f"not all zero (state {result.values.get('state')})")
    return check


HELD = r"another program holds|held by another program"
# Where the direct library once kept its lock file.
OLD_LOCK = "/run/lock/sendword-0x378.lock"
# A run that waited its turn behind another run for the whole wait.
QUEUED = r"another run of sendword has been using the parallel port for over 2 s"


# --- The tables -------------------------------------------------------------

# parport_pc takes QEMU's port at 0x378 as told, without its interrupt:
# sendword polls, and with IRQ 7 (which ACPI offers, so parport_pc@pnp)
# handing the port from one program to another now and then locked the
# guest's kernel up in parport's interrupt handler. The 0x278 guest's port
# is taken the same way.
MODULE_PARAMETERS = {"parport_pc": "io=0x378 irq=none", "parport_pc@0x278": "io=0x278 irq=none"}
PORT = ("parport", "parport_pc", "ppdev")


def registered_afresh(modules):
    """Setup lines that unload the port's modules and load them again:
    parport_pc's probe leaves the kernel's 0x0c, so that ppdev's next claim
    restores the same value and strobes nothing."""
    return ["modules parport", "modules " + " ".join(modules)]


def installed_is_direct(installed_kind):
    def check(r):
        r.expect(installed_kind == "direct", f"the install holds the {installed_kind} library, not the direct one "
                 "(the default on x86 is to be direct)")
        r.expect(r.setup.get("setfcap") == "ok", f"the guest could not set the capability: {r.setup.get('setfcap')}")
    return check


def port_cases(installed_kind):
    installed_direct = installed_is_direct(installed_kind)
    # The two ppdev runs at once come late: a library that lets them
    # deadlock in the kernel has left the guest hung there.
    return [
        Case("ppdev as root: the claim, the library's 0x02, then only status reads until it gives up",
             PORT, [send("run", "ppdev")], gave_up("run", claim=True)),
        Case("ppdev as a member of lp", PORT, [send("run", "ppdev", user=LP_USER)], gave_up("run", claim=True)),
        Case("a user outside group lp: permission denied, naming group lp",
             PORT, [send("run", "ppdev", user=OTHER_USER)], refused("run", 7, r"Permission denied", r"\blp\b")),
        Case("direct as root: no claim, only status reads until it gives up",
             PORT, [send("run", "direct")], gave_up("run", claim=False)),
        Case("two direct runs at once queue on their program file",
             PORT, ["(" + send("a", "direct") + ") &", send("b", "direct"), "wait"], direct_queued),
        Case("the installed direct library, by a member of lp through cap_sys_rawio+ep, drops the capability",
             PORT, [installed("run", user=LP_USER, sample=1000)],
             all_of(installed_direct, gave_up("run", claim=False), capability_dropped("run"))),
        Case("the installed program with the capability refuses LD_LIBRARY_PATH and touches no port",
             PORT, [installed("run", user=LP_USER, env=["LD_LIBRARY_PATH=/opt/sendword/sim"])],
             all_of(installed_direct, refused("run", 4, r"LD_LIBRARY_PATH"))),
        Case("a holder that releases after 1 s: sendword then claims, and the release waits one slice at most",
             PORT, [send("run", "ppdev"), "unhold 5"],
             all_of(gave_up("run", claim=True, within=(2.9, 4.5)), released_in_time("holder", 25)),
             setup=["hold holder -h 1000"]),
        Case("a holder that never releases: status 7 within the claim's 2 s and 1 s more",
             PORT, [send("run", "ppdev")], refused("run", 7, HELD, within=(1.9, 3.0)),
             setup=["hold holder"], teardown=["unhold"]),
        Case("an exclusive (PPEXCL) holder",
             PORT, [send("run", "ppdev")], refused("run", 7, HELD, r"exclusive", within=(0, 3.0)),
             setup=["hold holder -x"], teardown=["unhold"]),
        Case("SIGINT while waiting for a held port: status 6, nothing sent",
             PORT, [send("run", "ppdev", signals=[(signal.SIGINT, 500)])],
             refused("run", 6, r"interrupted by SIGINT while waiting for the parallel port; nothing sent",
                     within=(0.4, 1.5)),
             setup=["hold holder"], teardown=["unhold"]),
        Case("ppdev not loaded", ("parport", "parport_pc"), [send("run", "ppdev")],
             refused("run", 7, r"sudo modprobe ppdev")),
        Case("parport_pc not loaded (parport and ppdev are)", ("parport", "ppdev"), [send("run", "ppdev")],
             refused("run", 7, r"parport_pc")),
        Case("lp loaded too: ppdev's shared claim still works",
             PORT + ("lp",), [send("run", "ppdev")], gave_up("run", claim=True)),
        Case("two ppdev runs at once end in a few seconds, without deadlock",
             PORT, ["(" + send("a", "ppdev") + ") &", send("b", "ppdev"), "wait"], two_at_once),
        Case("ppdev with the port's interrupt on (IRQ 7 from ACPI), as most PCs load parport_pc",
             ("parport", "parport_pc@pnp", "ppdev"), [send("run", "ppdev")], gave_up("run", claim=True)),
        # Stopped (SIGSTOP, Ctrl-Z, a debugger) while waiting for the port.
        Case("ppdev stopped in its wait for a held port, continued after the holder let go and after its 2 s: it "
             "claims, and writes 0x02",
             PORT, [send("run", "ppdev", signals=[(signal.SIGSTOP, 300, "parport_claim_or_block"),
                                                  (signal.SIGCONT, 3000)])],
             stopped_then_sent("run", claim=True), setup=["hold holder -h 1000"], teardown=["unhold 5"]),
        Case("direct stopped while it waits its turn, continued after the other run ended and after its 2 s: it "
             "takes its turn",
             PORT, [send("run", "direct", signals=[(signal.SIGSTOP, 300), (signal.SIGCONT, 3000)])],
             stopped_then_sent("run", claim=False), setup=["lock holder /opt/sendword/sendword -h 1000"],
             teardown=["unhold 5"]),
    ]


FIXTURE = ("parport", "answering", "ppdev")


def lock_cases(installed_kind):
    """The direct library's turn among runs, as on Debian 12:
    fs.protected_regular=2, fs.protected_fifos=1, /run/lock 1777 (init.sh).
    No register access is checked: they run in the fixture guest, where
    direct I/O finds no port at 0x378 (all ones, a busy device) and ppdev's
    node is the answering module's."""
    installed_direct = installed_is_direct(installed_kind)
    return [
        Case("direct locks nobody out: two members of lp with umask 077, then root, one after the other",
             FIXTURE, [installed("a", user=LP_USER, umask="077"), installed("b", user=SECOND_LP_USER, umask="077"),
                    installed("root", umask="077")],
             all_of(installed_direct, *[gave_up(name, claim=False) for name in ("a", "b", "root")]),
             setup=[f"rm -f {OLD_LOCK}"]),
        Case("what an outsider plants in /run/lock changes nothing: a FIFO (with and without fs.protected_fifos), "
             "a 0600 file, a symlink",
             FIXTURE, [as_outsider("fifo-planted", "/bin/mkfifo", OLD_LOCK), installed("fifo", user=LP_USER),
                    f"rm -f {OLD_LOCK}; echo 0 > /proc/sys/fs/protected_fifos",
                    as_outsider("open-fifo-planted", "/bin/mkfifo", OLD_LOCK),
                    installed("open-fifo", user=LP_USER),
                    f"rm -f {OLD_LOCK}; echo 1 > /proc/sys/fs/protected_fifos",
                    as_outsider("file-planted", "/bin/sh", "-c", f"umask 077; : > {OLD_LOCK}"),
                    installed("file", user=LP_USER), f"rm -f {OLD_LOCK}",
                    as_outsider("symlink-planted", "/bin/ln", "-s", "/dev/parport0", OLD_LOCK),
                    installed("symlink", user=LP_USER)],
             all_of(*[ran(f"{kind}-planted", 0) for kind in ("fifo", "open-fifo", "file", "symlink")],
                    *[gave_up(kind, claim=False) for kind in ("fifo", "open-fifo", "file", "symlink")]),
             setup=[f"rm -f {OLD_LOCK}"], teardown=[f"rm -f {OLD_LOCK}; echo 1 > /proc/sys/fs/protected_fifos"]),
        Case("an outsider cannot hold direct's turn: the installed program is root:lp 0750",
             FIXTURE, ["(" + as_outsider("outsider", "/helpers/holder", "-n", "outsider", "-l", "-h", "3000",
                                         "$INSTALLED") + ") &",
                       "usleep 300000", installed("run", user=LP_USER), "wait"],
             all_of(ran("outsider", 1, r"error=open:Permission denied"), gave_up("run", claim=False))),
        Case("a run holding the port's node, as ppdev runs of sendword do, keeps a direct run waiting, 2 s at most",
             FIXTURE, [send("run", "direct")],
             refused("run", 7, QUEUED + r" \(it holds /dev/parport0\)", within=(1.9, 3.0)),
             setup=["lock holder /dev/parport0"], teardown=["unhold"]),
        Case("a node the caller cannot read (root's 0600, as devtmpfs leaves it) is passed over by direct",
             FIXTURE, [installed("run", user=LP_USER)], all_of(installed_direct, gave_up("run", claim=False)),
             setup=["chown 0:0 /dev/parport0 && chmod 0600 /dev/parport0"]),
    ]


def fixture_cases():
    def arrives(name, word):
        def check(r):
            result = r.result(name)
            if result is None:
                return
            r.expect(not result.timeout and result.status == 0 and result.err == "" and result.out == b"",
                     f"expected status 0 and no output, got {result}, standard output {result.out!r}")
            want = bytes(transfers(message(word)))
            got = r.received.get(name)
            r.expect(got == want, f"the device latched {got.hex() if got is not None else None}, "
                     f"not {want.hex()}")
        return check

    def five_in_a_row(r):
        """The first run after the reset meets the device at rest and ready,
        and delivers the message; every later one is strobed by its claim:
        it delivers the message exactly or stops with status 7 and one line,
        the device having latched the one stray transfer and nothing more.
        None ends 0 with a stray transfer in front of its message."""
        want = bytes(transfers(message(b"hello")))
        before = b""
        for k in range(1, 6):
            name = f"run{k}"
            result, got = r.result(name), r.received.get(name)
            if result is None or got is None:
                r.failures.append(f"run {k}: no result or no record")
                return
            if not r.expect(got.startswith(before), f"run {k}: the record lost earlier values"):
                return
            new, before = got[len(before):], got
            if k == 1 or result.status == 0:
                r.expect(result.status == 0 and result.err == "" and new == want,
                         f"run {k}: {result}, the device latched {new.hex()}, not {want.hex()}"
                         + (" (a corrupted message)" if result.status == 0 else ""))
                continue
            one_line(r, result, 7, r"stray transfer from the claim", r"nothing sent", r"run again", r"direct")
            # The claim strobed the device once: it latched the data lines as
            # the run before left them, and nothing more reached it.
            r.expect(new == want[-1:], f"run {k}: the device latched {new.hex()}, not the one stray "
                     f"transfer {want[-1:].hex()} of the claim's strobe")

    cases = []
    inputs = {}
    for i, (title, stdin, word) in enumerate(SENT):
        inputs[f"sent{i}"] = stdin
        cases.append(Case(f"sent through ppdev to the answering device: {title}", FIXTURE,
                          [send("run", "ppdev", f"sent{i}"), "received run"], arrives("run", word),
                          setup=["reset_device"]))
    # However slowly the device falls back to ready once the claim's strobe
    # is released.
    delay = "/sys/module/answering/parameters/ready_delay_ms"
    for ms in (0, 20, 200):
        cases.append(Case(f"five runs in a row after one reset, the device ready {ms} ms after each release of the "
                          "strobe: the first intact, none misaligned",
                          FIXTURE, [send(f"run{k}", "ppdev") + f"; received run{k}" for k in range(1, 6)],
                          five_in_a_row, setup=[f"echo {ms} > {delay}", "reset_device"],
                          teardown=[f"echo 0 > {delay}"]))
    return cases, inputs


# --- The device behind QEMU's own port ------------------------------------------

class DevicePort:
    """QEMU's ISA parallel port in pass-through: it turns every register
    access of the guest into a ppdev call on its character device, which the
    device's QEMU face (device/qemu_face.c, preloaded into QEMU) answers with
    the simulated device's model. So the real kernel, ppdev and both port
    libraries, direct I/O included, meet our device. The face keeps one
    record per run the guest asks for on its console."""

    def __init__(self, library, work, name, iobase):
        self.library, self.iobase = library, iobase
        self.path = os.path.join(work, f"{name}-parport")  # nothing there: the face answers its open
        self.folder = os.path.join(work, f"{name}-records")
        os.makedirs(self.folder, exist_ok=True)
        self.console = None

    def arguments(self):
        return ["-chardev", f"parallel,id=pp,path={self.path}",
                "-device", f"isa-parallel,chardev=pp,iobase={self.iobase:#x},irq=7"]

    def environment(self):
        return {"LD_PRELOAD": self.library, "SENDWORD_QEMU_PARPORT": self.path, "SENDWORD_QEMU_CONSOLE": self.console,
                "SENDWORD_QEMU_RECORDS": self.folder, "SENDWORD_QEMU_BASE": f"{self.iobase:#x}"}

    def records(self):
        """Each run's record, by CASE.NAME: the first value of each key, the
        broken: lines as a list."""
        records = {}
        for key in os.listdir(self.folder):
            record = parse_record(os.path.join(self.folder, key))
            records[key] = dict({field: values[0] for field, values in record.items()},
                                broken=record.get("broken", []))
        return records


# Tens of status reads, and tens to hundreds of milliseconds, before each
# answer; every wait well within the sender's 2 s.
SLOW = "SENDWORD_SIM_ACK_DELAY=40 SENDWORD_SIM_ANSWER_MS=30 SENDWORD_SIM_PAUSE_MS=600"
WORDS = [("hello", b"hello"), ("99 bytes 0x80-0xe2", bytes(range(0x80, 0xE3))),
         ("99 bytes 0x9d-0xff", bytes(range(0x9D, 0x100)))]


def idle(r, record):
    """Control left with the strobe released and every other line as the
    sender leaves them (bit 4, the interrupt enable, is the kernel's)."""
    control = int(record.get("control-at-end", "-1"), 16)
    r.expect(control & ~0x10 == 0x02, f"the port was left at control {record.get('control-at-end')}, not idle (0x02)")


def device_took(r, name, want, exact=True):
    """The record holds want exactly (or a prefix of it, of at least a
    byte), and the port was left idle."""
    record = r.device(name)
    if record is None:
        return
    got = bytes.fromhex(record.get("hex", ""))
    if exact:
        r.expect(got == want and record.get("message") == "complete",
                 f"the device took {got.hex()} ({record.get('message')}), not {want.hex()}")
    else:
        r.expect(0 < len(got) < len(want) and want.startswith(got),
                 f"the device took {got.hex()}, not a part of {want.hex()} from its start")
    idle(r, record)
    return record


def delivered(name, word):
    """Exit 0, nothing on either output, the record exactly the message, no
    rule broken, the port idle."""
    def check(r):
        result = r.result(name)
        if result is not None:
            r.expect(not result.timeout and result.status == 0 and result.err == "" and result.out == b"",
                     f"expected status 0 and no output, got {result}, standard output {result.out!r}")
        record = device_took(r, name, message(word))
        if record is not None:
            r.expect(not record["broken"], f"the device found rules broken: {record['broken']}")
    return check


def cut_short(name, status, pattern, took_some):
    """One line and its status, the port idle, the device holding a start
    of the message (took_some) or nothing."""
    def check(r):
        one_line(r, r.result(name), status, pattern)
        record = r.device(name)
        if record is None:
            return
        if took_some:
            device_took(r, name, message(b"hello"), exact=False)
        else:
            r.expect(record.get("bytes") == "0", f"the device took {record.get('hex')}, where it took nothing")
            idle(r, record)
    return check


def untouched_device(name):
    def check(r):
        record = r.device(name)
        if record is not None:
            r.expect(record.get("accesses") == "0", f"the port was accessed {record.get('accesses')} times")
    return check


def device_cases(installed_kind):
    installed_direct = installed_is_direct(installed_kind)

    def nothing(r):
        pass

    def ways(name, input="hello", **options):
        """Each way to the port: its title, its run, its setup, what it
        checks of the guest."""
        return [("direct as root", send(name, "direct", input, **options), [], nothing),
                ("the installed program (direct, its capability) by a member of lp",
                 installed(name, input, user=LP_USER, **options), [], installed_direct),
                ("ppdev by a member of lp", send(name, "ppdev", input, user=LP_USER, **options),
                 registered_afresh(PORT), nothing)]

    cases = []

    def case(title, run, setup, settings, check, modules=PORT):
        steps = [f"device run {settings}", run, "device_end"]
        cases.append(Case(title, modules, steps, check, setup=setup))

    for i, (title, word) in enumerate(WORDS):
        for way, run, setup, guest in ways("run", f"word{i}"):
            case(f"{way}: {title} arrives intact", run, setup, "", all_of(guest, delivered("run", word)))
    # Every library drops every capability as it loads, root's too: none is
    # left while the send waits.
    for way, run, setup, guest in ways("run", sample=1000):
        case(f"{way}: a slow device, intact, with no capability left while it waits", run, setup, SLOW,
             all_of(guest, delivered("run", b"hello"), capability_dropped("run")))
    for way, run, setup, guest in ways("run"):
        case(f"{way}: a device that never takes: status 5 after 2 s", run, setup, "SENDWORD_SIM_STOP_AFTER=0",
             all_of(guest, gave_up_on_device("run"), cut_short("run", 5, r"did not answer", False)))
        case(f"{way}: a device that stops after 3 bytes: status 5, a start of the message taken", run, setup,
             "SENDWORD_SIM_STOP_AFTER=3", all_of(guest, cut_short("run", 5, r"did not answer.*received 3 of 6", True)))
    for way, run, setup, guest in ways("run", signals=[(signal.SIGINT, 500)]):
        case(f"{way}: SIGINT half a second into a send: status 6, port idle", run, setup,
             "SENDWORD_SIM_ANSWER_MS=50", all_of(guest, cut_short("run", 6, r"^sendword: interrupted", True)))

    def five_in_a_row(r):
        want = message(b"hello")
        for k in range(1, 6):
            name = f"run{k}"
            result, record = r.result(name), r.device(name)
            if result is None or record is None:
                continue
            got = bytes.fromhex(record.get("hex", ""))
            if result.status == 0:
                r.expect(got == want and record.get("transfers") == str(2 * len(want)),
                         f"run {k}: status 0 with the device having taken {got.hex()} in "
                         f"{record.get('transfers')} transfers, not {want.hex()} in {2 * len(want)}")
            else:
                one_line(r, result, 7, r"claim.*strob")
                r.expect(got == b"" and record.get("transfers") == "1",
                         f"run {k}: the device took {got.hex()} in {record.get('transfers')} transfers, not the "
                         "one stray transfer of the claim's strobe")
            idle(r, record)
        first = r.result("run1")
        r.expect(first is None or first.status == 0, f"run 1, the first claim after the port registered: {first}")
    cases.append(Case("ppdev five times in a row after the port registered: each intact or status 7 on the claim's "
                      "strobe, as the record shows", PORT,
                      [f"device run{k}; {send(f'run{k}', 'ppdev', user=LP_USER)}; device_end" for k in range(1, 6)],
                      five_in_a_row, setup=registered_afresh(PORT)))

    def probe_strobes(r):
        record = r.device("probe")
        if record is not None:
            r.expect(int(record.get("transfers", "0")) >= 1,
                     f"the device latched {record.get('transfers')} transfers while the port registered")
    cases.append(Case("the kernel's probe of the port strobes the device before any run", ("parport",),
                      ["device probe", "modules " + " ".join(PORT), "device_end"], probe_strobes))

    case("a wire from pin 14 to pin 15 instead of a device: direct I/O delivers", send("run", "direct"), [],
         "SENDWORD_SIM_LOOPBACK=1", delivered("run", b"hello"))
    case("the same wire: ppdev stops with status 7, the claim's 0x0c showing taken, then ready",
         send("run", "ppdev", user=LP_USER), registered_afresh(PORT), "SENDWORD_SIM_LOOPBACK=1",
         cut_short("run", 7, r"claim.*strob", False))
    return cases


def gave_up_on_device(name):
    """A run that gave up on the device did so after its 2 s wait."""
    def check(r):
        result = r.result(name)
        if result is not None and result.status == 5:
            r.expect(1.9 <= result.s <= 3.5, f"gave up after {result.s:.3f} s, not within 1.9-3.5 s")
    return check


AT_278 = ("parport", "parport_pc@0x278", "ppdev")


def elsewhere_cases():
    """The port at 0x278 only: the one rule of both libraries."""
    def case(title, run, check, setup=(), settings=""):
        return Case(title, AT_278, [f"device run {settings}", run, "device_end"], check, setup=list(setup))
    return [
        case("ppdev takes the only port, at 0x278", send("run", "ppdev", user=LP_USER), delivered("run", b"hello"),
             setup=registered_afresh(AT_278)),
        case("direct I/O takes the only port, at 0x278", send("run", "direct"), delivered("run", b"hello")),
        case("direct I/O with SENDWORD_PORT=0x278", send("run", "direct", env=["SENDWORD_PORT=0x278"]),
             delivered("run", b"hello")),
        case("the installed program by a member of lp with SENDWORD_PORT=parport0",
             installed("run", user=LP_USER, env=["SENDWORD_PORT=parport0"]), delivered("run", b"hello")),
        case("the installed program by a member of lp refuses SENDWORD_PORT=0x378, which the kernel does not list",
             installed("run", user=LP_USER, env=["SENDWORD_PORT=0x378"]),
             all_of(lambda r: one_line(r, r.result("run"), 7, r"SENDWORD_PORT=0x378 is not a parallel port the kernel "
                                       r"lists \(it lists parport0 at 0x278\)"), untouched_device("run"))),
    ]


LOCKED_PORT = ("parport", "parport_pc@pnp", "ppdev")


def lockdown_cases():
    """Booted with lockdown=integrity, as under Secure Boot: ioperm is
    refused even to root, and parport_pc finds the port by ACPI (its io= is
    refused too)."""
    def locked(r):
        r.expect(r.setup.get("lockdown") == "integrity", f"the guest's lockdown is {r.setup.get('lockdown')}")
    return [
        Case("direct as root reaches the port through ppdev, silently", LOCKED_PORT,
             ["device run", send("run", "direct"), "device_end"], all_of(locked, delivered("run", b"hello")),
             setup=registered_afresh(LOCKED_PORT)),
        Case("the installed program by a member of lp: through ppdev, with no capability left", LOCKED_PORT,
             ["device run " + SLOW, installed("run", user=LP_USER, sample=1000), "device_end"],
             all_of(locked, delivered("run", b"hello"), capability_dropped("run")),
             setup=registered_afresh(LOCKED_PORT)),
        Case("direct as root with ppdev not loaded: one line with both reasons", ("parport", "parport_pc@pnp"),
             ["device run", send("run", "direct"), "device_end"],
             all_of(locked, lambda r: one_line(r, r.result("run"), 7, r"locked down \(integrity.*refuses direct port "
                                               r"I/O.*ppdev failed too: .*modprobe ppdev"), untouched_device("run"))),
    ]


# --- Building the guest -------------------------------------------------------

def apt(*command):
    # Each apt-cache call reads the whole package lists anew (seconds): ask for all at once.
    try:
        return output(["apt-cache"] + list(command))
    except (subprocess.CalledProcessError, OSError) as e:
        raise unavailable(f"apt-cache {' '.join(command)} failed ({e}); run apt-get update")


def apt_depends(*packages):
    """Each package's direct dependencies, as apt-cache depends names them."""
    depends, current = {}, None
    for line in apt("depends", *packages).splitlines():
        if line and not line[0].isspace():
            current = depends.setdefault(line.strip(), [])
        elif current is not None:
            found = re.match(r"^\s+\|?Depends: (\S+)$", line)
            if found:
                current.append(found.group(1))
    for package in packages:
        if not depends.get(package):
            raise unavailable(f"apt-cache knows no dependencies of {package}; run apt-get update")
    return depends


def one_of(names, prefix, what):
    found = [n for n in names if n.startswith(prefix)]
    if len(found) != 1:
        raise unavailable(f"cannot tell the {what} from {names}")
    return found[0]


def fetch(packages, cache):
    """Each package's .deb in the cache, downloaded when the archive's
    current file is not there yet."""
    filenames = re.findall(r"^Package: (\S+)$.*?^Filename: (\S+)$", apt("show", "--no-all-versions", *packages),
                           re.M | re.S)
    where = {package: os.path.join(cache, os.path.basename(filename)) for package, filename in filenames}
    for package in packages:
        if package not in where:
            raise unavailable(f"apt-cache show {package} gives no file name")
        path = where[package]
        if os.path.exists(path):
            continue
        for old in os.listdir(cache):
            if old.startswith(package + "_") and old.endswith(".deb"):
                os.remove(os.path.join(cache, old))
        try:
            run(["apt-get", "download", "-q", package], cwd=cache)
        except subprocess.CalledProcessError as e:
            raise unavailable(f"apt-get download {package} failed: {e.stderr.decode(errors='replace').strip()}")
        if not os.path.exists(path):
            raise unavailable(f"apt-get download {package} left no {os.path.basename(path)}")
    return [where[p] for p in packages]


def kernel_packages(cache):
    """Debian's current kernel (through its metapackage) and the headers for
    it with their two companions, from the cache or downloaded."""
    metas = apt_depends("linux-image-amd64", "linux-headers-amd64")
    image = one_of(metas["linux-image-amd64"], "linux-image-", "kernel package")
    release = image[len("linux-image-"):]
    headers = one_of(metas["linux-headers-amd64"], "linux-headers-", "headers package")
    if headers != "linux-headers-" + release:
        raise Broken(f"the headers package {headers} is not for the kernel {image}")
    companions = apt_depends(headers)[headers]
    common = one_of(companions, "linux-headers-", "common headers package")
    kbuild = one_of(companions, "linux-kbuild-", "kbuild package")
    image_deb, *header_debs = fetch([image, headers, common, kbuild], cache)
    return release, image_deb, header_debs


def elf_static(path):
    try:
        return "INTERP" not in output(["readelf", "-lW", path])
    except (subprocess.CalledProcessError, OSError):
        return False


def modinfo(path):
    """The key=value strings of a module's .modinfo section."""
    text = output(["readelf", "-p", ".modinfo", path])
    info = {}
    for key, value in re.findall(r"\]\s+([a-z_]+)=(.*)$", text, re.M):
        info.setdefault(key, value.strip())
    return info


class Modules:
    def __init__(self, tree, release):
        self.files = {}
        top = os.path.join(tree, "lib", "modules", release)
        for directory, _, names in os.walk(top):
            for name in names:
                stem = re.sub(r"\.ko(\.xz)?$", "", name)
                if stem != name:
                    self.files[stem.replace("-", "_")] = os.path.join(directory, name)
        if not self.files:
            raise Broken(f"no modules under {top}")

    def add(self, name, path):
        self.files[name] = path

    def load_order(self, names):
        """The modules with all they depend on, each after its dependencies
        (Debian's package has no modules.dep: depmod runs at install; each
        module's own record names them)."""
        order = []

        def visit(name):
            if name in order:
                return
            if name not in self.files:
                raise Broken(f"no module {name}")
            for dependency in filter(None, modinfo(self.plain(name)).get("depends", "").split(",")):
                visit(dependency.replace("-", "_"))
            order.append(name)
        for name in names:
            visit(name)
        return order

    def plain(self, name):
        path = self.files[name]
        if path.endswith(".xz"):
            unpacked = path[:-3]
            if not os.path.exists(unpacked):
                with lzma.open(path) as packed, open(unpacked, "wb") as out:
                    shutil.copyfileobj(packed, out)
            return unpacked
        return path


def shared_libraries(path):
    """The files the dynamic loader maps for an ELF file, the loader with them."""
    text = output(["ldd", path])
    if "not found" in text:
        raise Broken(f"ldd {path}: {text}")
    return re.findall(r"(?:=>\s*)?(/\S+) \(0x", text)


def runpath(path):
    text = output(["readelf", "-dW", path])
    found = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[([^\]]*)\]", text)
    return found.group(1).split(":") if found else []


def library_kind(path, built):
    """Which of the build's libraries the install copied, or failing that
    (a tree from elsewhere) what the library's text says it uses."""
    with open(path, "rb") as f:
        content = f.read()
    for kind, library in built.items():
        with open(library, "rb") as f:
            if f.read() == content:
                return kind
    if b"/dev/parport" in content:
        return "ppdev"
    if b"ioperm" in content:
        return "direct"
    return "unknown"


def find_installed(tree, built):
    """The installed program and the kind of its library, wherever the
    install put them."""
    programs = []
    for directory, _, names in os.walk(tree):
        if "sendword" in names and os.path.basename(directory) == "bin":
            programs.append(os.path.join(directory, "sendword"))
    if len(programs) != 1:
        raise Broken(f"the installed tree {tree} holds {len(programs)} bin/sendword")
    program = programs[0]
    inside = "/" + os.path.relpath(program, tree)
    for entry in runpath(program):
        where = entry.replace("$ORIGIN", os.path.dirname(inside)).replace("${ORIGIN}", os.path.dirname(inside))
        library = os.path.normpath(os.path.join(tree, where.lstrip("/"), "libinpout32.so"))
        if os.path.exists(library):
            return inside, library, library_kind(library, built)
    raise Broken(f"no libinpout32.so on the RUNPATH {runpath(program)} of {inside}")


class Root:
    """The guest's root file system, as a tree to pack with cpio."""

    def __init__(self, path):
        self.path = path
        os.makedirs(path)
        for d in ("bin", "proc", "sys", "dev", "run", "tmp", "etc", "modules", "helpers", "inputs"):
            os.makedirs(os.path.join(path, d), exist_ok=True)

    def file(self, inside, content=None, source=None, mode=0o644):
        target = os.path.join(self.path, inside.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if source is not None:
            shutil.copyfile(source, target)
        else:
            with open(target, "wb") as f:
                f.write(content.encode() if isinstance(content, str) else content)
        os.chmod(target, mode)

    def elf(self, inside, source, mode=0o755):
        """An ELF file with the shared libraries it needs, at their host paths."""
        self.file(inside, source=source, mode=mode)
        for library in shared_libraries(source):
            if not os.path.exists(os.path.join(self.path, library.lstrip("/"))):
                self.file(library, source=library, mode=0o755)

    def pack(self, out):
        names = []
        for directory, dirs, files in os.walk(self.path):
            for name in dirs + files:
                names.append(os.path.relpath(os.path.join(directory, name), self.path))
        names.sort()
        with open(out, "wb") as f:
            subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], input="\n".join(names).encode(),
                           stdout=f, cwd=self.path, check=True)


def cases_script(cases, first):
    lines = []
    for index, case in enumerate(cases, first):
        lines += [f"CASE={index}", "modules " + " ".join(case.modules)] + case.setup
        lines += [f"mark {index}"] + case.steps + [f"mark {128 + index}"] + case.teardown + ["dstate", ""]
    return "\n".join(lines) + "\n"


KERNEL_FAULT = re.compile(r"BUG:|Oops|WARNING:|Kernel panic|general protection|don't know how to wake|Call Trace|corruption"
                          r"|use-after-free|soft lockup|blocked for more than")


class Guest:
    """One kind of guest and its table of cases. A case that hangs the guest
    is reported as such, and a fresh boot runs the cases after it."""

    def __init__(self, name, work, kernel, modules, cases, inputs, with_port, device=None, append=""):
        self.name, self.work, self.kernel, self.cases, self.with_port = name, work, kernel, cases, with_port
        self.modules, self.inputs = modules, inputs
        # The device behind QEMU's port in pass-through (a DevicePort), and
        # what the kernel's command line adds.
        self.device, self.append = device, append
        if len(cases) > 127:
            raise Broken("more cases than marker values")
        self.records = [Record(case) for case in cases]
        self.problems, self.consoles, self.boots = [], [], 0
        self.setup, self.dmesg, self.done = {}, [], False
        self.process = None

    def build(self, base, install=None):
        self.root = root = Root(os.path.join(self.work, self.name + "-root"))
        busybox = shutil.which("busybox")
        root.file("/bin/busybox", source=busybox, mode=0o755)
        for applet in output([busybox, "--list"]).split():
            if applet != "busybox":
                os.symlink("busybox", os.path.join(root.path, "bin", applet))
        root.file("/init", source=os.path.join(HERE, "init.sh"), mode=0o755)
        root.file("/settings.sh", f"INSTALLED={install[0] if install else ''}\nMARKS={'none' if self.device else 'port'}\n")
        root.file("/etc/passwd", "root:x:0:0::/:/bin/sh\nlpuser:x:1000:1000::/tmp:/bin/sh\n"
                  "other:x:1001:1001::/tmp:/bin/sh\nlpuser2:x:1002:1002::/tmp:/bin/sh\n")
        root.file("/etc/group", f"root:x:0:\nlp:x:{LP}:lpuser,lpuser2\nlpuser:x:1000:\nother:x:1001:\n"
                  "lpuser2:x:1002:\n")
        wanted = sorted({m.partition("@")[0] for case in self.cases for m in case.modules})
        for module in self.modules.load_order(wanted):
            root.file(f"/modules/{module}.ko", source=self.modules.plain(module))
        for name, parameters in MODULE_PARAMETERS.items():
            root.file(f"/modules/{name}.args", parameters + "\n")
        for helper, path in base["helpers"].items():
            root.file(f"/helpers/{helper}", source=path, mode=0o755)
        root.elf("/opt/sendword/sendword", base["sendword"])
        for library, path in base["libraries"].items():
            root.elf(f"/opt/sendword/{library}/libinpout32.so", path)
        for name, content in self.inputs.items():
            root.file(f"/inputs/{name}", content)
        if install:
            shutil.copytree(install[1], root.path, symlinks=True, dirs_exist_ok=True)
            for directory, _, files in os.walk(install[1]):
                for name in files:
                    path = os.path.join(directory, name)
                    with open(path, "rb") as f:
                        if f.read(4) == b"\x7fELF":
                            root.elf("/" + os.path.relpath(path, install[1]), path, os.stat(path).st_mode & 0o7777)

    def run(self):
        """Boots until every case has run, a fresh boot after each hang."""
        started = time.monotonic()
        first = 0
        while first < len(self.cases) and not self.done and not STOPPING.is_set():
            self.boots += 1
            console = os.path.join(self.work, f"{self.name}-console-{self.boots}.txt")
            trace = os.path.join(self.work, f"{self.name}-trace-{self.boots}.txt") if self.with_port else None
            if self.device:
                self.device.console = console
            self.root.file("/cases.sh", cases_script(self.cases[first:], first + 1))
            cpio = os.path.join(self.work, f"{self.name}.cpio")
            self.root.pack(cpio)
            problem = self.boot(cpio, console, trace)
            self.consoles.append(console)
            finished = self.collect(console, trace)
            if self.done:
                if problem:
                    self.problems.append(problem)
                break
            # The first case without its closing line is the one the guest died in.
            stuck = next((i for i in range(first, len(self.cases)) if i not in finished), len(self.cases))
            if stuck < len(self.cases):
                self.records[stuck].failures.append(
                    f"{problem or 'the guest stopped'} during this case (boot {self.boots})")
                self.records[stuck].hung = True
            elif problem:
                self.problems.append(problem)
            first = stuck + 1
        self.seconds = time.monotonic() - started

    def boot(self, cpio, console, trace):
        command = ["qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-smp", "1", "-nodefaults", "-no-reboot",
                   "-display", "none", "-monitor", "none", "-nic", "none", "-serial", "file:" + console,
                   "-kernel", self.kernel, "-initrd", cpio,
                   "-append", "console=ttyS0 loglevel=3 rdinit=/init panic=-1 mitigations=off printk.devkmsg=on"
                   + self.append]
        environment = None
        if trace:
            command += ["-parallel", "none", "-chardev", "null,id=pp",
                        "-device", "isa-parallel,chardev=pp,iobase=0x378,irq=7",
                        "-trace", "parallel_ioport_*", "-D", trace]
        if self.device:
            command += self.device.arguments()
            environment = dict(os.environ, **self.device.environment())
        started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, preexec_fn=die_with_parent, env=environment)
        problem = None
        size, changed = -1, started
        while self.process.poll() is None:
            now = time.monotonic()
            grown = os.path.getsize(console) if os.path.exists(console) else 0
            if grown != size:
                size, changed = grown, now
            if STOPPING.is_set():
                problem = "stopped"
            elif now - started > BOOT_LIMIT_S:
                problem = f"the guest did not power off within {BOOT_LIMIT_S} s"
            elif now - changed > STALL_S:
                problem = f"the guest hung (nothing on its console for {STALL_S} s)"
            if problem:
                self.process.kill()
                break
            time.sleep(0.2)
        qemu_output = self.process.communicate()[0]
        self.process = None
        if problem is None and not os.path.exists(console):
            problem = "QEMU did not start: " + qemu_output.decode(errors="replace")
        return problem

    def collect(self, console_path, trace_path):
        """Files what one boot printed under its cases; the indexes of the
        cases it finished."""
        finished = set()
        in_dmesg = False
        records = self.records
        with open(console_path, "rb") as f:
            console = f.read().decode("latin-1").replace("\r", "")
        for line in console.split("\n"):
            if in_dmesg:
                if "@@ DMESG-END" in line:
                    in_dmesg = False
                else:
                    self.dmesg.append(line)
                continue
            if KERNEL_FAULT.search(line) and "@@ " not in line:
                self.dmesg.append(line)
            at = line.find("@@ ")
            if at < 0:
                continue
            words = line[at + 3:].split()
            kind, rest = (words[0], words[1:]) if words else ("", [])
            if kind == "DMESG-BEGIN":
                in_dmesg = True
            elif kind == "DONE":
                self.done = True
            elif kind == "SETUP" and len(rest) >= 2:
                self.setup[rest[0]] = rest[1]
            elif kind == "ERROR":
                self.problems.append("in the guest: " + " ".join(rest))
            elif kind in ("RESULT", "HOLDER", "RECEIVED", "DSTATE", "STACK") and rest:
                index, _, name = rest[0].partition(".")
                if not index.isdigit() or not 1 <= int(index) <= len(records):
                    continue
                record = records[int(index) - 1]
                if kind == "RESULT":
                    record.results[name] = Result(rest[1:])
                elif kind == "HOLDER":
                    record.holders[name] = dict(field.partition("=")[::2] for field in rest[1:])
                elif kind == "STACK":
                    record.stacks.setdefault(name, []).append(" ".join(rest[1:]))
                elif kind == "RECEIVED":
                    record.received[name] = bytes.fromhex(rest[1] if len(rest) > 1 and rest[1] != "overflow" else "")
                else:
                    record.stuck = rest[1:]
                    finished.add(int(index) - 1)
        if trace_path and os.path.exists(trace_path):
            for index, accesses in read_trace(trace_path).items():
                if 1 <= index <= len(records):
                    records[index - 1].trace = accesses
        if self.device:
            for key, record in self.device.records().items():
                index, _, name = key.partition(".")
                if index.isdigit() and 1 <= int(index) <= len(records):
                    records[int(index) - 1].devices[name] = record
        return finished

    def verdicts(self):
        """Each case's failures filled in; the guest's own, returned."""
        general = list(self.problems)
        if not self.done:
            general.append("the guest did not reach the end of its cases")
        bad = [line for line in dict.fromkeys(self.dmesg) if KERNEL_FAULT.search(line)]
        if bad:
            general.append("the kernel log shows faults:\n      " + "\n      ".join(bad[:20]))
        for record in self.records:
            record.setup = self.setup
            if getattr(record, "hung", False):
                continue
            if record.stuck is None:
                record.failures.append("the case did not run")
                continue
            if self.with_port and record.trace is None:
                record.failures.append("the trace holds no marks for this case")
            no_deadlock(record)
            record.case.check(record)
            for name, stack in record.stacks.items():
                record.failures.append(f"{name} is asleep in the kernel beyond any signal, at: " + " < ".join(stack))
        return general


PRCTL = ctypes.CDLL(None).prctl  # looked up here: the child of a fork may take no lock


def die_with_parent():
    """In QEMU's child before exec: ends QEMU if this script is killed
    (by CTest's timeout, say), so that no guest is left running."""
    PRCTL(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def read_trace(path):
    """Each marked case's register accesses, in order, each run of identical
    accesses as one (op, register, value, count): a status poll repeats a
    read hundreds of thousands of times."""
    pattern = re.compile(rb"parallel_ioport_(read|write) \w+ \[\w+\] addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
    traces, current = {}, None
    last, previous_line = None, None
    with open(path, "rb") as f:
        for line in f:
            if line == previous_line:
                if last is not None:
                    last[3] += 1
                continue
            previous_line = line
            found = pattern.search(line)
            if not found:
                previous_line = None
                continue
            op = "r" if found.group(1) == b"read" else "w"
            register, value = int(found.group(2), 16), int(found.group(3), 16)
            if op == "w" and register == 7:
                current = traces.setdefault(value, []) if value < 128 else None
                last, previous_line = None, None
                continue
            if current is None:
                last = None
                continue
            last = [op, register, value, 1]
            current.append(last)
    return {k: [tuple(a) for a in v] for k, v in traces.items()}


def write_condensed_trace(guest, out):
    with open(out, "w") as f:
        for index, record in enumerate(guest.records, 1):
            f.write(f"case {index}: {record.case.name}\n")
            for op, register, value, count in record.trace or []:
                f.write(f"  {'in ' if op == 'r' else 'out'} {0x378 + register:#x} {value:#04x}"
                        + (f" x{count}" if count > 1 else "") + "\n")


# --- Main ---------------------------------------------------------------------

def need_tools():
    for tool, package in (("qemu-system-x86_64", "qemu-system-x86"), ("cpio", "cpio"), ("gcc", "gcc"),
                          ("make", "make"), ("readelf", "binutils"), ("apt-get", "apt"), ("dpkg-deb", "dpkg")):
        need(tool, package)
    busybox = shutil.which("busybox")
    need("a static busybox", "busybox-static", found=busybox is not None and elf_static(busybox))


def build_helpers(scratch):
    helpers = {}
    os.makedirs(os.path.join(scratch, "helpers"))
    for name in ("runner", "holder", "marker", "setfcap"):
        out = os.path.join(scratch, "helpers", name)
        try:
            run(["gcc", "-static", "-O2", "-Wall", "-Wextra", "-Werror", "-o", out,
                 os.path.join(HERE, "helpers", name + ".c")])
        except subprocess.CalledProcessError as e:
            raise Broken(f"building the helper {name}: {e.stderr.decode(errors='replace')}")
        helpers[name] = out
    return helpers


def build_fixture(scratch, release, header_debs):
    tree = os.path.abspath(os.path.join(scratch, "headers"))
    for deb in header_debs:
        run(["dpkg-deb", "-x", deb, tree])
    headers = os.path.join(tree, "usr", "src", "linux-headers-" + release)
    makefile = os.path.join(headers, "Makefile")
    with open(makefile) as f:
        text = f.read()
    # The headers include their common half by absolute path; point it at ours.
    text, count = re.subn(r"^include /usr/src/", f"include {tree}/usr/src/", text, flags=re.M)
    if count != 1:
        raise Broken(f"{makefile} does not include the common headers as expected")
    with open(makefile, "w") as f:
        f.write(text)
    variables = open(os.path.join(headers, ".kernelvariables")).read()
    compiler = re.search(r"^CC = .*?(gcc-\d+)\s*$", variables, re.M)
    if compiler:
        need(compiler.group(1), compiler.group(1))  # the compiler the kernel headers call
    source = os.path.abspath(os.path.join(scratch, "fixture"))
    shutil.copytree(os.path.join(HERE, "fixture"), source)
    try:
        run(["make", "-C", headers, f"M={source}", "modules"])
    except subprocess.CalledProcessError as e:
        raise Broken("building the answering module: " + (e.stdout + e.stderr).decode(errors="replace")[-3000:])
    return os.path.join(source, "answering.ko")


def install_tree(scratch, cmake, build):
    tree = os.path.join(scratch, "install")
    try:
        run([cmake, "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=tree))
    except subprocess.CalledProcessError as e:
        raise Broken("cmake --install: " + e.stderr.decode(errors="replace"))
    return tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sendword", required=True, help="the built program")
    parser.add_argument("--libraries", required=True, help="the build folder, with sim/, ppdev/ and direct/")
    parser.add_argument("--cmake", default="cmake", help="cmake, to make the installed tree")
    parser.add_argument("--installed", help="a tree made by DESTDIR=... cmake --install BUILD --prefix /usr "
                                            "(default: made here from the build folder)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("--only", help="run only the cases whose name matches this regular expression")
    args = parser.parse_args()
    build = os.path.abspath(args.libraries)
    work = os.path.join(build, "guest")
    cache = os.path.join(work, "cache")
    os.makedirs(cache, exist_ok=True)
    # What a run before left: its logs, and its scratch if it was killed.
    for old in os.listdir(work):
        if old != "cache":
            path = os.path.join(work, old)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    scratch = tempfile.mkdtemp(prefix="scratch-", dir=work)
    # A SIGTERM still cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    guests, threads = [], []
    try:
        need_tools()
        started = time.monotonic()
        release, image_deb, header_debs = kernel_packages(cache)
        kernel_tree = os.path.join(scratch, "kernel")
        run(["dpkg-deb", "-x", image_deb, kernel_tree])
        kernel = os.path.join(kernel_tree, "boot", "vmlinuz-" + release)
        modules = Modules(kernel_tree, release)
        base = {"helpers": build_helpers(scratch), "sendword": os.path.abspath(args.sendword),
                "libraries": {lib: os.path.join(build, lib, "libinpout32.so") for lib in ("sim", "ppdev", "direct")}}
        for path in [base["sendword"]] + list(base["libraries"].values()):
            if not os.path.exists(path):
                raise Broken(f"{path} is missing: build first")
        fixture_started = time.monotonic()
        modules.add("answering", build_fixture(scratch, release, header_debs))
        fixture_build_s = time.monotonic() - fixture_started
        tree = os.path.abspath(args.installed) if args.installed else install_tree(scratch, args.cmake, build)
        inside, library, kind = find_installed(tree, base["libraries"])
        print(f"guest test: kernel {release}; installed {inside} with the {kind} library "
              f"{'/' + os.path.relpath(library, tree)}")

        def chosen(cases):
            return [c for c in cases if args.only is None or re.search(args.only, c.name)]
        port = Guest("port", scratch, kernel, modules, chosen(port_cases(kind)), {"hello": b"hello\n"}, with_port=True)
        cases, inputs = fixture_cases()
        cases += lock_cases(kind)
        inputs["hello"] = b"hello\n"
        fixture = Guest("fixture", scratch, kernel, modules, chosen(cases), inputs, with_port=False)
        face = os.path.join(build, "qemu", "libqemu_device.so")
        if not os.path.exists(face):
            raise Broken(f"{face} is missing: build first")
        words = {f"word{i}": word + b"\n" for i, (_, word) in enumerate(WORDS)}
        words["hello"] = b"hello\n"
        device = Guest("device", scratch, kernel, modules, chosen(device_cases(kind)), words, with_port=False,
                       device=DevicePort(face, scratch, "device", 0x378))
        elsewhere = Guest("0x278", scratch, kernel, modules, chosen(elsewhere_cases()), words, with_port=False,
                          device=DevicePort(face, scratch, "0x278", 0x278))
        lockdown = Guest("lockdown", scratch, kernel, modules, chosen(lockdown_cases()), words, with_port=False,
                         device=DevicePort(face, scratch, "lockdown", 0x378), append=" lockdown=integrity")
        guests = [g for g in (port, fixture, device, elsewhere, lockdown) if g.cases]
        for guest in guests:
            guest.build(base, install=(inside, tree))
        prepared_s = time.monotonic() - started
        # All at once, each on one emulated CPU.
        threads += [threading.Thread(target=g.run, daemon=True) for g in guests]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(f"guest test: prepared in {prepared_s:.1f} s (the module built in {fixture_build_s:.1f} s); "
              + "; ".join(f"the {g.name} guest ran {len(g.cases)} cases in {g.seconds:.1f} s"
                          + (f" over {g.boots} boots" if g.boots > 1 else "") for g in guests))

        passed = failed = 0
        failing_guests = set()
        for guest in guests:
            general = guest.verdicts()
            for problem in general:
                print(f"FAIL {guest.name} guest: {problem}")
                failed += 1
                failing_guests.add(guest)
            for record in guest.records:
                label = f"{guest.name} guest: {record.case.name}"
                if record.failures:
                    failed += 1
                    failing_guests.add(guest)
                    print(f"FAIL {label}")
                    for failure in record.failures:
                        print(f"     {failure}")
                else:
                    passed += 1
                    print(f"ok   {label}")
        for guest in failing_guests:
            for console in guest.consoles:
                kept = os.path.join(work, os.path.basename(console))
                shutil.copyfile(console, kept)
                print(f"guest test: a console of the {guest.name} guest is in {kept}")
            if guest.with_port:
                condensed_path = os.path.join(work, f"{guest.name}-trace-condensed.txt")
                write_condensed_trace(guest, condensed_path)
                print(f"guest test: its register accesses per case are in {condensed_path}, "
                      f"QEMU's own trace in {work}/{guest.name}-trace-*.txt")
                for boot in range(1, guest.boots + 1):
                    raw = os.path.join(scratch, f"{guest.name}-trace-{boot}.txt")
                    if os.path.exists(raw):
                        os.rename(raw, os.path.join(work, os.path.basename(raw)))
            # A guest that hung or stopped early: what it said last.
            for console in guest.consoles[:-1] + ([] if guest.done else guest.consoles[-1:]):
                with open(console, "rb") as f:
                    tail = f.read()[-2500:].decode("latin-1")
                print(f"guest test: the end of {os.path.basename(console)}:\n{tail}")
        print(f"guest: {passed} passed, {failed} failed")
        return 1 if failed else 0
    except Broken as e:
        print(f"guest test: {e}", file=sys.stderr)
        return 1
    finally:
        STOPPING.set()
        for thread in threads:
            thread.join(10)
        if args.keep:
            print(f"guest test: scratch kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(script_status(main))
