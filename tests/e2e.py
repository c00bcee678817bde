#!/usr/bin/env python3
"""End-to-end tests: run the built sendword against our port libraries and
check what the simulated device received.

    e2e.py --sendword PATH --libraries DIR --test-libraries TESTDIR [--wine [--library-search fallback]] [CLASS ...]
    e2e.py --list      (the classes, one a line: CTest makes a test of each)

DIR holds one directory per shipped port library (sim/), TESTDIR one per port
library of the tests: lacks-inp32/, lacks-out32/, never-answers/ (and for
Windows not-a-dll/, win64/, cdecl-both/, cdecl-inp32/, shared-device/, and
the helper squatter/).
On Linux each is put on LD_LIBRARY_PATH; under Wine the program is copied
beside the library's DLL, where Windows looks first.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

# The port's registers and values, as the sender uses them.
DATA, STATUS, CONTROL = 0x378, 0x379, 0x37A
IDLE, STROBE, ACK = 0x02, 0x00, 0x08


def message(word: bytes) -> bytes:
    return bytes([(len(word) - 1) % 256]) + word


def high_transfer(byte):
    """A byte's first transfer: its top nibble, sign-extended."""
    return ((byte ^ 0x80) - 0x80) >> 4 & 0xFF


def transfers(data: bytes):
    """What the device latches for these bytes: each byte's two transfers."""
    return [t for b in data for t in (high_transfer(b), b)]


class Run:
    def __init__(self, status, stdout, stderr, record, peak_kib=None, record_size=None):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.record = record  # dict of the device's record, None if no device ran
        # When measured: the process's peak resident memory, the record file's size.
        self.peak_kib = peak_kib
        self.record_size = record_size

    @property
    def received(self) -> bytes:
        return bytes.fromhex(self.record["hex"][0]) if self.record["hex"][0] else b""

    def broken(self):
        return self.record.get("broken", [])

    def number(self, key):
        return int(self.record[key][0])

    def runs(self):
        return access_runs(self.record.get("access", []))

    def trail(self, limit=None):
        """Every access in order (or the first limit), one entry each."""
        trail = []
        for line, count in self.runs():
            if limit is not None:
                count = min(count, limit - len(trail))
            trail += [line] * count
        return trail


def access_runs(lines):
    """The record's access lines as (access, count): a run of identical
    status reads is one line ending in xCOUNT, as in "in 0x379 0x0008 x51"."""
    runs = []
    for line in lines:
        words = line.split()
        if len(words) == 4 and words[3].startswith("x"):
            runs.append((" ".join(words[:3]), int(words[3][1:])))
        else:
            runs.append((line, 1))
    return runs


def vcd_up_to(text, step):
    """A Value Change Dump as it stood once the given step was written."""
    kept = []
    for line in text.split("\n"):
        if line.startswith("#") and int(line[1:]) > step:
            break
        kept.append(line)
    return "\n".join(kept) + "\n"


SKIPPED = 77  # the exit status CTest counts as a skip (SKIP_RETURN_CODE)


class Unavailable(AssertionError):
    """Something a test needs is missing, under CI, which must run every test."""


def unavailable(reason):
    """What stops a test that cannot run here, for the reason given: a skip,
    or under CI a failure."""
    if os.environ.get("CI"):
        return Unavailable(reason + "; CI must run this test")
    return unittest.SkipTest(reason)


def need(tool, package, found=None):
    """Stops the test (see unavailable) when tool is missing: not on PATH,
    or found false. The reason names the package to install."""
    if not (shutil.which(tool) is not None if found is None else found):
        raise unavailable(f"{tool} is missing (install {package})")


def script_status(main):
    """A test script's exit status: main()'s, or where it stopped for want
    of something, 77 (skipped) or under CI 1, after one line on standard
    error."""
    try:
        return main()
    except (unittest.SkipTest, Unavailable) as e:
        skipped = isinstance(e, unittest.SkipTest)
        print(f"{os.path.basename(sys.argv[0])}: {'skipped: ' if skipped else ''}{e}", file=sys.stderr)
        return SKIPPED if skipped else 1


def parse_record(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return parse_record_text(f.read())


def parse_record_text(text: bytes):
    record = {}
    for line in text.decode("latin-1").splitlines():
        key, _, value = line.partition(":")
        record.setdefault(key, []).append(value.strip())
    return record


class Target:
    """How to start sendword with a given port library."""

    def __init__(self, sendword, libraries, test_libraries, wine):
        self.sendword = os.path.abspath(sendword)
        self.libraries = os.path.abspath(libraries)
        self.test_libraries = os.path.abspath(test_libraries)
        self.wine = wine
        self.work = tempfile.mkdtemp(prefix="sendword-e2e-")
        self.prepared = {}

    def library_dir(self, library):
        """The folder of a port library, shipped or the tests' own."""
        shipped = os.path.join(self.libraries, library)
        return shipped if os.path.isdir(shipped) else os.path.join(self.test_libraries, library)

    def command(self, library):
        if not self.wine:
            return [self.sendword], {"LD_LIBRARY_PATH": self.library_dir(library) if library else ""}
        if library not in self.prepared:
            where = os.path.join(self.work, library or "none")
            os.makedirs(where, exist_ok=True)
            shutil.copy(self.sendword, where)
            if library:
                shutil.copy(os.path.join(self.library_dir(library), "inpout32.dll"), where)
            self.prepared[library] = os.path.join(where, os.path.basename(self.sendword))
        return ["wine", self.prepared[library]], {}

    def host_path(self, path):
        # The program under Wine sees the Linux file system as drive Z:.
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def start(self, library="sim", args=(), env=None, stdin=subprocess.PIPE, preexec_fn=None, cwd=None,
              stderr=subprocess.PIPE):
        command, extra = self.command(library)
        record = os.path.join(tempfile.mkdtemp(dir=self.work), "record.txt")
        environment = dict(os.environ)
        environment.update(extra)
        environment["SENDWORD_SIM_RECORD"] = self.host_path(record)
        environment.update(env or {})
        process = subprocess.Popen(command + list(args), stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=stderr, env=environment, preexec_fn=preexec_fn, cwd=cwd)
        return process, record

    def run(self, stdin=b"", library="sim", args=(), env=None, stdin_file=None, preexec_fn=None, cwd=None):
        process, record = self.start(library, args, env,
                                     stdin_file if stdin_file is not None else subprocess.PIPE, preexec_fn, cwd)
        out, err = process.communicate(None if stdin_file is not None else stdin, timeout=120)
        return Run(process.returncode, out, err, parse_record(record))

    def start_sending(self, env, stdin=b"hello\n", preexec_fn=None, started=False):
        """Starts the program with a word on a pipe; with started, returns once
        it has made its first port access."""
        env = dict(env)
        if started:
            marker = os.path.join(tempfile.mkdtemp(dir=self.work), "started")
            env["SENDWORD_SIM_STARTED"] = self.host_path(marker)
        process, record = self.start(env=env, preexec_fn=preexec_fn)
        process.stdin.write(stdin)
        process.stdin.close()
        deadline = time.monotonic() + 60
        while started and not os.path.exists(marker) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        return process, record

    @staticmethod
    def finish(process, record):
        """Waits for a started program and collects what it left."""
        out, err = process.stdout.read(), process.stderr.read()
        process.wait(timeout=60)
        process.stdout.close()
        process.stderr.close()
        return Run(process.returncode, out, err, parse_record(record))

    def run_measured(self, stdin, env):
        """As run, with the peak resident memory of the process (and of
        whatever it waited for) from the kernel's own account."""
        process, record = self.start(env=env)
        process.stdin.write(stdin)
        process.stdin.close()
        out, err = process.stdout.read(), process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        process.stdout.close()
        process.stderr.close()
        return Run(process.returncode, out, err, parse_record(record), peak_kib=usage.ru_maxrss,
                   record_size=os.path.getsize(record))


class Case(unittest.TestCase):
    def assertSent(self, run, word):
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.record["message"], ["complete"])
        self.assertEqual(run.received, message(word))
        self.assertEqual(run.broken(), [])
        self.assertEqual(run.record["control-at-end"], ["0x02"])

    def assertRefused(self, run, status, words, touched_port=False):
        self.assertEqual(run.status, status, run.stderr)
        self.assertEqual(run.stdout, b"")
        self.assertTrue(run.stderr.startswith(b"sendword: "), run.stderr)
        self.assertEqual(run.stderr.count(b"\n"), 1, run.stderr)
        for word in words:
            self.assertIn(word, run.stderr)
        if run.record is not None and not touched_port:
            self.assertEqual(run.number("accesses"), 0)


# Inputs and the word the device must receive, the same on every build.
SENT = [
    ("first word of a line", b"hello world\n", b"hello"),
    ("leading white space", b"   A\n", b"A"),
    ("one letter", b"x", b"x"),
    ("99 characters", b"q" * 99, b"q" * 99),
    ("high bytes", b"caf\xe9 \x80\xff", b"caf\xe9"),
    ("NUL inside the word", b"a\x00b\n", b"a\x00b"),
    ("binary bytes", bytes(range(0x0E, 0x1A)) + b"\n", bytes(range(0x0E, 0x1A))),
    ("every high byte", bytes(range(0x80, 0xE3)), bytes(range(0x80, 0xE3))),
    ("CR LF line end", b"word\r\nnext", b"word"),
    ("end of text cuts the word", b"ab\x1acd", b"ab"),
    ("ends exactly at the end of input", b"\n\tlast", b"last"),
    ("99 bytes of two-byte letters and one more", "é".encode() * 49 + b"x", "é".encode() * 49 + b"x"),
]

REFUSED = [
    ("empty input", b"", 2, [b"no word"]),
    ("white space only", b" \t\r\n\x0b\x0c", 2, [b"no word"]),
    ("end of text before any word", b"  \x1aword", 2, [b"no word"]),
    ("100 characters", b"w" * 100, 3, [b"99 bytes"]),
    ("50 two-byte letters are 100 bytes", "é".encode() * 50, 3, [b"99 bytes"]),
    ("a word of many megabytes", b"m" * (16 << 20), 3, [b"99 bytes"]),
]


class Sending(Case):
    def test_words_reach_the_device_exactly(self):
        for name, stdin, word in SENT:
            with self.subTest(name):
                self.assertSent(TARGET.run(stdin), word)

    def test_ten_accesses_per_byte_and_one_closing_write_per_call(self):
        for word in (b"A", b"hello", b"\xe9" * 99):
            with self.subTest(len(word)):
                run = TARGET.run(word)
                self.assertSent(run, word)
                bytes_sent = len(word) + 1
                self.assertEqual(run.number("accesses"), 10 * bytes_sent + 2)
                self.assertEqual(run.number("data-writes"), 2 * bytes_sent)
                self.assertEqual(run.number("control-writes"), 4 * bytes_sent + 2)
                self.assertEqual(run.number("status-reads"), 4 * bytes_sent)

    def test_wire_sequence_of_hi(self):
        run = TARGET.run(b"hi\n", env={"SENDWORD_SIM_TRACE": "1"})
        self.assertSent(run, b"hi")

        def byte(high, low):
            return ["out 0x37a 0x0002", "in 0x379 0x0000", "out 0x378 0x%04x" % high, "out 0x37a 0x0000",
                    "in 0x379 0x0008", "out 0x37a 0x0002", "in 0x379 0x0000", "out 0x378 0x%04x" % low,
                    "out 0x37a 0x0000", "in 0x379 0x0008"]
        closing = ["out 0x37a 0x0002"]
        want = byte(0x00, 0x01) + closing + byte(0x06, 0x68) + byte(0x06, 0x69) + closing
        self.assertEqual(run.trail(), want)

    def test_high_transfer_is_sign_filled_on_the_wire(self):
        run = TARGET.run(b"\xe9", env={"SENDWORD_SIM_TRACE": "1"})
        self.assertSent(run, b"\xe9")
        data = [a.split()[2] for a in run.trail() if a.startswith("out 0x378")]
        self.assertEqual(data, ["0x0000", "0x0000", "0xfffe", "0xffe9"])

    def test_a_slow_device_is_waited_for(self):
        env = {"SENDWORD_SIM_ACK_DELAY": "50", "SENDWORD_SIM_TRACE": "1"}
        run = TARGET.run(b"slow", env=env)
        self.assertSent(run, b"slow")
        # Every wait takes 51 reads but the first: the device starts out ready.
        self.assertEqual(run.number("status-reads"), 4 * 5 * 51 - 50)
        # Each wait is one line for its 50 vain reads: 10 for taken, 9 for ready.
        self.assertEqual(run.record["access"].count("in 0x379 0x0000 x50"), 10)
        self.assertEqual(run.record["access"].count("in 0x379 0x0008 x50"), 9)
        self.assertEqual(len(run.trail()), run.number("accesses"))
        self.assertEqual([a for a in run.trail() if a.startswith("out")],
                         [a for a in TARGET.run(b"slow", env={"SENDWORD_SIM_TRACE": "1"}).trail() if a.startswith("out")])
        # The same record on standard error, where nothing can be rewritten.
        on_stderr = TARGET.run(b"slow", env=dict(env, SENDWORD_SIM_RECORD="-"))
        self.assertEqual(on_stderr.status, 0)
        self.assertEqual(parse_record_text(on_stderr.stderr), run.record)

    def test_arguments_change_nothing(self):
        run = TARGET.run(b"same", args=["--help", "-x", "other"], env={"SENDWORD_SIM_TRACE": "1"})
        plain = TARGET.run(b"same", env={"SENDWORD_SIM_TRACE": "1"})
        self.assertSent(run, b"same")
        self.assertEqual(run.trail(), plain.trail())


class Refusing(Case):
    def test_input_that_gives_no_sendable_word(self):
        for name, stdin, status, words in REFUSED:
            with self.subTest(name):
                started = time.monotonic()
                run = TARGET.run(stdin)
                self.assertRefused(run, status, words)
                self.assertIsNotNone(run.record, "the library is bound before input is read")
                self.assertLess(time.monotonic() - started, 60)

    def test_a_huge_word_is_refused_without_reading_it_all(self):
        process, record = TARGET.start()
        chunk, written, total = b"m" * (1 << 16), 0, 256 << 20
        try:
            while written < total:
                process.stdin.write(chunk)
                written += len(chunk)
            process.stdin.close()
        except (BrokenPipeError, OSError):
            pass  # the program has stopped reading, as it should
        process.wait(timeout=60)
        self.assertEqual(process.returncode, 3)
        self.assertLess(written, total, "the whole input was read")
        self.assertIn(b"99 bytes", process.stderr.read())
        self.assertEqual(parse_record(record)["accesses"], ["0"])
        process.stdout.close()
        process.stderr.close()

    def test_a_port_library_that_cannot_be_bound(self):
        cases = [("no library", None, [b'"inpout32.dll"']),
                 ("lacks Inp32", "lacks-inp32", [b'"inpout32.dll"', b'"Inp32"']),
                 ("lacks Out32", "lacks-out32", [b'"inpout32.dll"', b'"Out32"'])]
        for name, library, words in cases:
            with self.subTest(name):
                run = TARGET.run(b"hello\n", library=library)
                # The entry present in a lacking library aborts if called.
                self.assertRefused(run, 4, words)


class Faults(Case):
    """The simulated device misbehaving: every wait gives up after 2 s."""

    def timed(self, env, stdin=b"hello\n"):
        started = time.monotonic()
        run = TARGET.run(stdin, env=env)
        return run, time.monotonic() - started

    def assertGaveUp(self, run, took, words):
        self.assertRefused(run, 5, words + [b"within 2 s", b"port left idle"], touched_port=True)
        self.assertEqual(run.record["control-at-end"], ["0x02"])
        self.assertLess(took, 2 + 15, "must end within a few seconds of the limit")

    def test_a_device_that_never_shows_ready(self):
        run, took = self.timed({"SENDWORD_SIM_BUSY": "1"})
        self.assertGreaterEqual(took, 2)
        self.assertGaveUp(run, took, [b"byte 0 ", b"high transfer", b"show ready", b"received 0 of 6",
                                      b"unplugged", b"0x378"])
        self.assertEqual(run.number("data-writes"), 0)
        self.assertEqual(run.broken(), [])

    def test_a_device_that_never_takes_a_transfer(self):
        run, took = self.timed({"SENDWORD_SIM_STOP_AFTER": "0"})
        self.assertGaveUp(run, took, [b"byte 0 ", b"high transfer", b"take the transfer", b"received 0 of 6"])
        self.assertEqual(run.number("data-writes"), 1)
        # Releasing the strobe is how the sender gives up; the device notes it.
        self.assertEqual(run.broken(), ["strobe released before the device took the transfer"])

    def test_a_device_that_stops_after_three_bytes(self):
        run, took = self.timed({"SENDWORD_SIM_STOP_AFTER": "3"})
        self.assertGaveUp(run, took, [b"byte 3 ", b"high transfer", b"show ready", b"received 3 of 6"])
        self.assertNotIn(b"unplugged", run.stderr)
        self.assertEqual(run.record["message"], ["incomplete (3 of 6 bytes)"])
        self.assertEqual(run.received, message(b"hello")[:3])
        self.assertEqual(run.broken(), [])

    def test_a_slow_device_that_answers_within_the_limit(self):
        for name, env in [("one long pause", {"SENDWORD_SIM_PAUSE_MS": "1500"}),
                          ("many reads per answer", {"SENDWORD_SIM_ACK_DELAY": "100000"}),
                          ("every answer 30 ms late", {"SENDWORD_SIM_ANSWER_MS": "30"})]:
            with self.subTest(name):
                run, took = self.timed(env)
                self.assertSent(run, b"hello")
                if "SENDWORD_SIM_PAUSE_MS" in env:
                    self.assertGreaterEqual(took, 1.5)
                if "SENDWORD_SIM_ANSWER_MS" in env:
                    # Six bytes, four answers each, the last not waited for.
                    self.assertGreaterEqual(took, 23 * 0.03)

    def test_a_wait_gives_up_only_once_the_whole_limit_has_passed(self):
        # From the start of the first read that found no answer to the start
        # of the last, by the port library's own clock: never below the
        # limit, whatever the program's clock rounds to (on Windows,
        # GetTickCount's ticks).
        for name, status in [("never shows ready", "0x08"), ("never takes the transfer", "0x00")]:
            with self.subTest(name):
                reads = os.path.join(tempfile.mkdtemp(dir=TARGET.work), "reads.txt")
                run = TARGET.run(b"hello\n", library="never-answers",
                                 env={"SENDWORD_TEST_STATUS": status, "SENDWORD_TEST_READS": TARGET.host_path(reads)})
                self.assertRefused(run, 5, [b"within 2 s"], touched_port=True)
                with open(reads) as f:
                    waited_ms = int(f.read().split()[1]) / 1e6
                self.assertGreaterEqual(waited_ms, 2000.0)
                self.assertLess(waited_ms, 2000.0 + 1000, "gave up far later than the limit")

    def test_the_limit_holds_on_a_slow_bus(self):
        # Each access takes 1 ms: the limit is in elapsed time, not in polls.
        run, took = self.timed({"SENDWORD_SIM_BUSY": "1", "SENDWORD_SIM_ACCESS_US": "1000"})
        self.assertGaveUp(run, took, [b"byte 0 ", b"show ready"])
        self.assertGreaterEqual(took, 2)
        self.assertLess(took, 2.2 + (1.5 if TARGET.wine else 0.3), "more than 10% over the limit")

    def test_a_stall_after_a_vain_poll_turns_no_answer_into_a_timeout(self):
        if TARGET.wine:
            self.skipTest("SIGSTOP is POSIX")
        # Every wait but the first takes three reads. Access 6 is the second
        # read of the wait for the first transfer to be taken, in the slow
        # path: the process stops there for longer than the limit, while the
        # device goes on to answer.
        env = {"SENDWORD_SIM_ACK_DELAY": "2", "SENDWORD_SIM_RAISE_AT": "6", "SENDWORD_SIM_RAISE": "STOP"}
        process, record = TARGET.start_sending(env)
        _, stopped = os.waitpid(process.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(stopped))
        time.sleep(2.5)
        os.kill(process.pid, signal.SIGCONT)
        self.assertSent(TARGET.finish(process, record), b"hello")

    def test_noise_on_the_other_status_bits_changes_nothing(self):
        trace = {"SENDWORD_SIM_TRACE": "1"}
        noisy = TARGET.run(b"\xe9noise\n", env=dict(trace, SENDWORD_SIM_NOISE="1"))
        clean = TARGET.run(b"\xe9noise\n", env=trace)
        self.assertSent(noisy, b"\xe9noise")
        writes = [a for a in noisy.trail() if a.startswith("out")]
        self.assertEqual(writes, [a for a in clean.trail() if a.startswith("out")])
        self.assertNotEqual(noisy.trail(), clean.trail(), "the noise did not show")

    def test_a_wire_from_pin_14_to_pin_15_takes_every_transfer(self):
        # The one-wire check of a port with no device: the program exits 0,
        # whatever the device would have done (this one never takes).
        env = {"SENDWORD_SIM_LOOPBACK": "1", "SENDWORD_SIM_STOP_AFTER": "0"}
        self.assertSent(TARGET.run(b"hello\n", env=env), b"hello")


def ignoring(number):
    """Starts the program with a signal ignored, as nohup or a shell's trap '' does."""
    return lambda: signal.signal(number, signal.SIG_IGN)


class Interrupting(Case):
    # Every signal whose usual effect would end the program, but that means
    # no fault of its own; under Wine, SIGINT reaches the program as Ctrl-C,
    # and the others do not map. SIGTRAP and SIGSYS count when sent.
    SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1,
               signal.SIGUSR2, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGPROF, signal.SIGVTALRM, signal.SIGIO,
               signal.SIGPWR, signal.SIGSTKFLT, signal.SIGTRAP, signal.SIGSYS]

    @staticmethod
    def named(number):
        """How the program's line names a signal that stopped it."""
        if TARGET.wine:
            return b"Ctrl-C"  # the one signal that maps
        # The C library's names, in which SIGIO is SIGPOLL.
        return b"SIGPOLL" if number == signal.SIGIO else signal.Signals(number).name.encode()

    def signal_while_waiting(self, number, preexec_fn=None, env=None):
        """Sends a signal while the program waits on a busy device."""
        process, record = TARGET.start_sending(dict({"SENDWORD_SIM_BUSY": "1"}, **(env or {})),
                                               preexec_fn=preexec_fn, started=True)
        process.send_signal(number)
        return TARGET.finish(process, record)

    def test_an_interrupt_during_the_transfer_leaves_the_port_idle(self):
        for number in self.SIGNALS[:1] if TARGET.wine else self.SIGNALS:
            with self.subTest(signal.Signals(number).name):
                run = self.signal_while_waiting(number)
                self.assertRefused(run, 6, [b"interrupted by %s at byte 0 " % self.named(number), b"received 0 of 6",
                                            b"port left idle"], touched_port=True)
                self.assertEqual(run.record["control-at-end"], ["0x02"])

    def test_a_signal_while_the_strobe_is_asserted_releases_it(self):
        # Raised by the device once access 5 is done: the first read of the
        # wait for a transfer to be taken, with the strobe asserted (the
        # device never takes it).
        if TARGET.wine:
            rows = [("INT", b"Ctrl-C"), ("BREAK", b"Ctrl-Break")]
        else:
            rows = [(signal.Signals(n).name[3:], self.named(n)) for n in self.SIGNALS]
        for raised, named in rows:
            with self.subTest(raised):
                run = TARGET.run(b"hello\n", env={"SENDWORD_SIM_STOP_AFTER": "0", "SENDWORD_SIM_RAISE_AT": "5",
                                                  "SENDWORD_SIM_RAISE": raised, "SENDWORD_SIM_TRACE": "1"})
                self.assertRefused(run, 6, [b"interrupted by %s at byte 0 of the message (high transfer)" % named],
                                   touched_port=True)
                self.assertEqual(run.trail()[3:], ["out 0x37a 0x0000", "in 0x379 0x0000", "out 0x37a 0x0002"])
                self.assertEqual(run.record["control-at-end"], ["0x02"])

    def test_a_fault_of_the_program_itself_keeps_its_usual_effect(self):
        # SIGTRAP or SIGSYS raised by the kernel for what the process did
        # itself (here, in its port library) ends it as usual, at once: no
        # stop flag, no status 6, and no fault raised over and over.
        if TARGET.wine or not os.path.isdir(TARGET.library_dir("faulting")):
            self.skipTest("Linux on x86 only")
        for fault, number in [("trap", signal.SIGTRAP), ("sys", signal.SIGSYS)]:
            with self.subTest(fault):
                started = time.monotonic()
                run = TARGET.run(b"hello\n", library="faulting", env={"SENDWORD_TEST_FAULT": fault})
                self.assertEqual(run.status, -number, run.stderr)
                self.assertLess(time.monotonic() - started, 30)

    def test_a_signal_caught_at_start_is_left_to_its_handler(self):
        # A profiler's SIGPROF handler, there before the program starts: its
        # signals neither stop the send nor end the program.
        if TARGET.wine:
            self.skipTest("POSIX signal dispositions")
        notes = os.path.join(tempfile.mkdtemp(dir=TARGET.work), "profiled")
        preload = os.path.join(TARGET.test_libraries, "profiler", "libprofiler.so")
        run = self.signal_while_waiting(signal.SIGPROF, env={"LD_PRELOAD": preload, "SENDWORD_TEST_PROFILED": notes})
        self.assertRefused(run, 5, [b"did not answer within 2 s"], touched_port=True)
        with open(notes) as f:
            self.assertEqual(f.read(), "p")

    def test_an_interrupt_is_honoured_within_one_transfer_when_every_call_is_slow(self):
        # The device answers every poll at once, but each access takes 20 ms;
        # the interrupt comes once access 5 is done, the read that sees the
        # first transfer taken.
        run = TARGET.run(b"hello\n", env={"SENDWORD_SIM_ACCESS_US": "20000", "SENDWORD_SIM_RAISE_AT": "5"})
        self.assertRefused(run, 6, [b"interrupted by %s at byte 0 of the message (before its low transfer)"
                                    % self.named(signal.SIGINT),
                                    b"received 0 of 6", b"port left idle"], touched_port=True)
        self.assertEqual(run.record["control-at-end"], ["0x02"])
        if not TARGET.wine:  # there the interrupt comes from a thread of its own, soon after
            self.assertEqual(run.number("accesses"), 6, "anything but the release of the strobe after it")

    def test_a_signal_ignored_at_start_stays_ignored(self):
        if TARGET.wine:
            self.skipTest("POSIX signal dispositions")
        for number in (signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                run = self.signal_while_waiting(number, preexec_fn=ignoring(number))
                # The send goes on to its own end: the busy device's timeout.
                self.assertRefused(run, 5, [b"did not answer within 2 s"], touched_port=True)

    def test_an_interrupt_before_the_send_begins(self):
        process, record = TARGET.start()
        time.sleep(1.5 if TARGET.wine else 0.2)  # the program waits for a word that never comes
        process.send_signal(signal.SIGINT)
        process.wait(timeout=60)
        if TARGET.wine:
            # Windows' own handling would end it with STATUS_CONTROL_C_EXIT (Wine's with 0).
            run = TARGET.finish(process, record)
            self.assertRefused(run, 6, [b"interrupted before anything was sent"])
        else:
            # As Unix tools do: ended by the signal itself.
            self.assertEqual(process.returncode, -signal.SIGINT, "not ended by the signal itself")
            received = parse_record(record)
            if received is not None:
                self.assertEqual(received["accesses"], ["0"])
            process.stdout.close()
            process.stderr.close()
        process.stdin.close()


class DeadStandardError(Case):
    def test_a_closed_reader_of_standard_error_changes_no_status(self):
        if TARGET.wine:
            self.skipTest("SIGPIPE is POSIX")
        for name, stdin, env, status in [("no word", b"", {}, 2),
                                         ("no answer", b"hi\n", {"SENDWORD_SIM_BUSY": "1"}, 5)]:
            with self.subTest(name):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    process, record = TARGET.start(env=env, stderr=writer)
                finally:
                    os.close(writer)
                process.communicate(stdin, timeout=60)
                self.assertEqual(process.returncode, status)


class Waveform(Case):
    def test_the_waveform_shows_each_transfer_under_the_strobe(self):
        vcd = os.path.join(tempfile.mkdtemp(dir=TARGET.work), "run.vcd")
        run = TARGET.run(b"hi\n", env={"SENDWORD_SIM_VCD": TARGET.host_path(vcd)})
        self.assertSent(run, b"hi")
        codes, lines, steps = {}, {}, []
        with open(vcd) as f:
            for line in f.read().split("\n"):
                if line.startswith("$var"):
                    _, _, _, code, name, _ = line.split()
                    codes[code] = name
                    lines[name] = 0
                elif line.startswith("#"):
                    steps.append((int(line[1:]), dict(lines)))
                elif line[:1] in ("0", "1") and line[1:] in codes:
                    lines[codes[line[1:]]] = int(line[0])
                    steps[-1] = (steps[-1][0], dict(lines))
        self.assertEqual(sorted(codes.values()), sorted(["pin%d_D%d" % (b + 2, b) for b in range(8)]
                                                       + ["pin14_AutoLF", "pin15_Error"]))
        # One step per port access: the last step follows the last access.
        self.assertEqual(steps[-1][0], run.number("accesses") + 1)
        data = lambda levels: sum(levels["pin%d_D%d" % (b + 2, b)] << b for b in range(8))
        strobed, previous = [], None
        for _, levels in steps:
            if levels["pin14_AutoLF"] and not (previous or {}).get("pin14_AutoLF"):
                self.assertFalse(levels["pin15_Error"], "strobe asserted while the device was not ready")
                strobed.append(data(levels))
            previous = levels
        self.assertEqual(strobed, [0x00, 0x01, 0x06, 0x68, 0x06, 0x69])
        self.assertEqual(steps[-1][1]["pin14_AutoLF"], 0, "strobe left asserted")


TRACE = {"SENDWORD_SIM_TRACE": "1"}


class Device(Case):
    """The simulated device's own settings, on which the other groups rely."""

    def test_a_long_traced_wait_keeps_memory_and_files_small(self):
        # A device that never answers, traced and drawn for the whole wait:
        # hundreds of millions of status reads.
        where = tempfile.mkdtemp(dir=TARGET.work)
        vcd = os.path.join(where, "run.vcd")
        env = dict(TRACE, SENDWORD_SIM_VCD=TARGET.host_path(vcd))
        short = TARGET.run_measured(b"hi\n", env)
        self.assertSent(short, b"hi")
        run = TARGET.run_measured(b"hello\n", dict(env, SENDWORD_SIM_BUSY="1"))
        self.assertEqual(run.status, 5, run.stderr)
        self.assertLess(run.peak_kib - short.peak_kib, 32 << 10, "peak resident memory grew with the run")
        self.assertLess(os.path.getsize(vcd), 256 << 10)
        self.assertLess(run.record_size, 256 << 10)
        self.assertEqual(run.runs(), [("out 0x37a 0x0002", 1), ("in 0x379 0x0008", run.number("status-reads")),
                                      ("out 0x37a 0x0002", 1)])
        self.assertGreater(run.number("status-reads"), 100000)
        self.assertEqual(run.record["control-at-end"], ["0x02"])
        with open(vcd) as f:
            self.assertEqual(f.read().split("\n")[-2], "#%d" % (run.number("accesses") + 1))

    def test_every_access_takes_at_least_its_cost(self):
        # Timed from the first access, so that start-up (long under Wine) drops out.
        for name, cost_us, word in [("spun", 500, b"q" * 99), ("slept", 20000, b"hello")]:
            with self.subTest(name):
                marker = os.path.join(tempfile.mkdtemp(dir=TARGET.work), "started")
                env = {"SENDWORD_SIM_ACCESS_US": str(cost_us), "SENDWORD_SIM_STARTED": TARGET.host_path(marker)}
                run = TARGET.run(word, env=env)
                took = time.time() - os.stat(marker).st_mtime
                self.assertSent(run, word)
                least = (run.number("accesses") - 1) * cost_us / 1e6
                self.assertGreaterEqual(took, least)
                self.assertLess(took, 10 * least + 10)

    def test_a_signal_raised_once_an_access_is_done(self):
        busy = {"SENDWORD_SIM_BUSY": "1"}
        # A device that never shows ready: the strobe released, then the same read for ever.
        polled = ["out 0x37a 0x0002"] + ["in 0x379 0x0008"] * 100
        # Under Wine only Ctrl-C and Ctrl-Break exist, and nothing stops a process.
        rows = [("INT, the default", busy, 40, polled, 6)]
        if TARGET.wine:
            rows.append(("BREAK", dict(busy, SENDWORD_SIM_RAISE="BREAK"), 40, polled, 6))
        else:
            # The same runs without the signal.
            sent = TARGET.run(b"hello\n", env=TRACE).trail()
            slow = {"SENDWORD_SIM_ACK_DELAY": "5"}
            where = tempfile.mkdtemp(dir=TARGET.work)
            drawn, cut = os.path.join(where, "whole.vcd"), os.path.join(where, "cut.vcd")
            sent_slowly = TARGET.run(b"hello\n", env=dict(TRACE, SENDWORD_SIM_VCD=drawn, **slow)).trail()
            # Access 24 writes the data; access 7 is the third of a run of reads.
            rows += [("STOP, as SIGSTOP", {"SENDWORD_SIM_RAISE": "SIGSTOP"}, 24, sent, 0),
                     ("KILL, by number", dict(slow, SENDWORD_SIM_RAISE="9", SENDWORD_SIM_VCD=cut), 7, sent_slowly,
                      -signal.SIGKILL)]
        for name, env, at, whole, status in rows:
            with self.subTest(name):
                process, record = TARGET.start_sending(dict(TRACE, SENDWORD_SIM_RAISE_AT=str(at), **env))
                if status == 0:
                    _, stopped = os.waitpid(process.pid, os.WUNTRACED)
                    self.assertTrue(os.WIFSTOPPED(stopped))
                    # Stopped right after the access: the file shows every access so far.
                    self.assertEqual(Run(None, b"", b"", parse_record(record)).trail(), whole[:at])
                    os.kill(process.pid, signal.SIGCONT)
                run = TARGET.finish(process, record)
                self.assertEqual(run.status, status, run.stderr)
                if status == 0:
                    self.assertSent(run, b"hello")
                    self.assertEqual(run.trail(), whole)
                elif status == 6:
                    # The program saw the signal at its next look, before any other access,
                    # and its exit wrote the summary after the trace.
                    self.assertEqual(run.trail(), whole[:at] + ["out 0x37a 0x0002"])
                    self.assertEqual(run.number("accesses"), at + 1)
                else:
                    # Killed: the trace and the waveform up to the signal are there, the summary is not.
                    self.assertEqual(run.trail(), whole[:at])
                    self.assertNotIn("message", run.record)
                    with open(drawn) as f, open(cut) as g:
                        self.assertEqual(g.read(), vcd_up_to(f.read(), at))

    def test_a_process_killed_in_a_long_wait_leaves_its_trace_up_to_date(self):
        process, record = TARGET.start_sending(dict(TRACE, SENDWORD_SIM_BUSY="1"), started=True)
        time.sleep(0.5)  # several times the device's refresh of a run's count
        process.kill()
        run = TARGET.finish(process, record)
        self.assertNotIn("message", run.record)
        (strobe, _), (read, count) = run.runs()
        self.assertEqual((strobe, read), ("out 0x37a 0x0002", "in 0x379 0x0008"))
        self.assertGreater(count, 1000, "the file kept the count of the wait's first read only")

    def test_a_setting_the_device_cannot_follow_stops_the_run(self):
        # Numbers are decimal or 0x hexadecimal, within their range, on every build (64 bits on Win32 too).
        rows = [("SENDWORD_SIM_ACCESS_US", "-5"), ("SENDWORD_SIM_STOP_AFTER", "-1"),
                ("SENDWORD_SIM_TRACE", "yes"), ("SENDWORD_SIM_TRACE", "2"), ("SENDWORD_SIM_ACK_DELAY", " 5"),
                ("SENDWORD_SIM_ACK_DELAY", "1e3"), ("SENDWORD_SIM_ACK_DELAY", "0x"),
                ("SENDWORD_SIM_ACCESS_US", "10000000000000000"), ("SENDWORD_SIM_ACCESS_US", "2147484000"),
                ("SENDWORD_SIM_PAUSE_MS", "99999999999999999999999"), ("SENDWORD_SIM_RAISE_AT", "0"),
                ("SENDWORD_SIM_LOOPBACK", "2"), ("SENDWORD_SIM_ANSWER_MS", "3600001"),
                ("SENDWORD_SIM_RAISE_AT", "0x100000000")]
        if TARGET.wine:
            rows.append(("SENDWORD_SIM_RAISE", "USR1"))  # only the console's two events exist there
        else:
            rows += [("SENDWORD_SIM_RAISE", "NOPE"), ("SENDWORD_SIM_RAISE", "0"), ("SENDWORD_SIM_RAISE", "-2")]
        for name, value in rows:
            with self.subTest(name=name, value=value):
                run = TARGET.run(b"hello\n", env={name: value})
                self.assertEqual(run.status, 125)
                self.assertTrue(run.stderr.startswith(b"simulated device: %s=%s: " % (name.encode(), value.encode())),
                                run.stderr)
                self.assertEqual(run.stderr.count(b"\n"), 1, run.stderr)
                if value[:1].isdigit() or value[:1] == "-":
                    self.assertIn(b" to ", run.stderr)  # says the range
                self.assertIsNone(run.record)

    def test_numbers_with_a_leading_zero_or_in_hexadecimal(self):
        # 010 is ten status reads before the acknowledge changes, not eight.
        for value, reads in [("010", 10), ("0x0A", 10), ("0", 0)]:
            with self.subTest(value):
                run = TARGET.run(b"A", env={"SENDWORD_SIM_ACK_DELAY": value, "SENDWORD_SIM_TRACE": "1"})
                self.assertSent(run, b"A")
                runs = run.runs()
                after = runs[runs.index(("out 0x37a 0x0000", 1)) + 1]  # the first strobe
                self.assertEqual(after[1] if after[0] == "in 0x379 0x0000" else 0, reads, runs)


class FromAFile(Case):
    def test_standard_input_redirected_from_a_file(self):
        # Text-mode reading applies to files as it does to pipes.
        for name, stdin, word in [("end of text", b"\r\nab\x1acd\r\n", b"ab"), ("CR LF", b"one\r\ntwo", b"one")]:
            with self.subTest(name), tempfile.TemporaryFile(dir=TARGET.work) as f:
                f.write(stdin)
                f.seek(0)
                self.assertSent(TARGET.run(stdin_file=f), word)


class WindowsOnly(Case):
    def setUp(self):
        if not TARGET.wine:
            self.skipTest("Windows build only")

    def test_a_library_whose_entries_are_cdecl_is_refused_before_any_data(self):
        # The fixture ends the process with status 99 at a data write or a strobe.
        for name, library, entry in [("both entries, the first call refused", "cdecl-both", b'"Out32"'),
                                     ("Inp32 alone, after the first control write", "cdecl-inp32", b'"Inp32"')]:
            with self.subTest(name):
                run = TARGET.run(b"hello\n", library=library)
                self.assertRefused(run, 4, [b'"inpout32.dll"', entry, b"not __stdcall", b"nothing sent"])

    def test_a_library_that_is_no_32_bit_dll_is_named_with_a_hint(self):
        for name, library in [("damaged file", "not-a-dll"), ("64-bit DLL", "win64")]:
            with self.subTest(name):
                need(library + "/inpout32.dll", "gcc-mingw-w64-x86-64-win32",
                     found=os.path.exists(os.path.join(TARGET.library_dir(library), "inpout32.dll")))
                run = TARGET.run(b"hello\n", library=library)
                self.assertRefused(run, 4, [b'cannot load "inpout32.dll": ', b'"inpout32.dll"',
                                            b"not a valid 32-bit DLL", b'needs the 32-bit "inpout32.dll"'])
                self.assertNotIn(b"%1", run.stderr)


class LibrarySearch(Case):
    """Where a bare "inpout32.dll" is looked for: with SetDefaultDllDirectories,
    or (a build that takes it, --library-search fallback) with SetDllDirectoryA."""

    def setUp(self):
        if not TARGET.wine:
            self.skipTest("Windows build only")
        self.fallback = ARGS.library_search == "fallback"

    def test_the_library_beside_the_program_is_found_from_anywhere(self):
        elsewhere = tempfile.mkdtemp(dir=TARGET.work)
        self.assertSent(TARGET.run(b"found\n", cwd=elsewhere), b"found")

    def test_a_library_in_the_current_directory_or_on_path(self):
        planted = tempfile.mkdtemp(dir=TARGET.work)
        shutil.copy(os.path.join(TARGET.libraries, "sim", "inpout32.dll"), planted)
        # The fallback keeps PATH in the search: its one known gap.
        for name, cwd, env, loaded in [("current directory", planted, {}, False),
                                       ("PATH", None, {"WINEPATH": TARGET.host_path(planted)}, self.fallback)]:
            with self.subTest(name):
                run = TARGET.run(b"planted\n", library=None, cwd=cwd, env=env)
                if loaded:
                    self.assertSent(run, b"planted")
                else:
                    self.assertRefused(run, 4, [b'"inpout32.dll"'])
                    self.assertIsNone(run.record, "the planted library ran")

    def test_a_library_not_found_is_told_where_it_was_looked_for(self):
        run = TARGET.run(b"hello\n", library=None)
        program = TARGET.command(None)[0][-1]  # the copy that ran, in a folder without the library
        folder = TARGET.host_path(os.path.dirname(program)).encode()
        searched = b"on PATH, not in the current folder" if self.fallback else b"not in the current folder or on PATH"
        self.assertRefused(run, 4, [b'cannot load "inpout32.dll": ', b"its own folder (" + folder + b")",
                                    b"system folder", searched])


class Sender:
    """One run against the shared device, started and collected by TakingTurns."""

    def __init__(self, name, process, started_at):
        self.name, self.process, self.started_at = name, process, started_at
        self.status = self.stderr = self.took = self.ended_at = None


class TakingTurns(Case):
    """Runs at once against one device that every process shares, as the one
    real port is (tests/shared_device.c): one message after the other, or a
    run that waited 2 s in vain ends with status 7; never an interleaving."""

    def setUp(self):
        if not TARGET.wine:
            self.skipTest("Windows build only: on Linux our port libraries make runs take turns")
        self.new_device()

    def new_device(self):
        """The program beside a copy of the library of its own, and a new log."""
        self.where = tempfile.mkdtemp(dir=TARGET.work)
        shutil.copy(TARGET.sendword, self.where)
        shutil.copy(os.path.join(TARGET.library_dir("shared-device"), "inpout32.dll"), self.where)
        self.log = os.path.join(self.where, "device.log")

    def log_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def first_access(self, sender):
        """The sender's first access as the device saw it, or None."""
        prefix = "first %s " % sender.name
        return next((line[len(prefix):] for line in self.log_lines() if line.startswith(prefix)), None)

    def latched(self):
        return [int(line.split()[1], 16) for line in self.log_lines() if line.startswith("latched ")]

    def start(self, name, word, access_ms, wait_for=None):
        """Starts a run; with wait_for "loaded" or "first", returns once it has
        loaded the library (and so set its console handler), or made its first
        access."""
        env = dict(os.environ, SENDWORD_SHARED_ACCESS_MS=str(access_ms),
                   SENDWORD_SHARED_LOG=TARGET.host_path(self.log), SENDWORD_SHARED_NAME=name)
        process = subprocess.Popen(["wine", os.path.join(self.where, os.path.basename(TARGET.sendword))],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        sender = Sender(name, process, time.monotonic())
        process.stdin.write(word + b"\n")
        process.stdin.close()
        deadline = time.monotonic() + 60
        while wait_for and not any(line.split()[:2] == [wait_for, name] for line in self.log_lines()):
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail("never %s: %r" % (wait_for, process.stderr.read()))
            time.sleep(0.005)
        return sender

    @staticmethod
    def finish(sender):
        sender.stderr = sender.process.stderr.read()
        sender.process.wait(timeout=60)
        sender.ended_at = time.monotonic()
        sender.took = sender.ended_at - sender.started_at
        sender.status = sender.process.returncode
        sender.process.stdout.close()
        sender.process.stderr.close()
        return sender

    def assertWaitedInVain(self, sender):
        self.assertRefused(Run(sender.status, b"", sender.stderr, None), 7,
                           [b"another run of sendword has held the port for 2 s", b"nothing sent"])
        self.assertGreaterEqual(sender.took, 2)
        self.assertIsNone(self.first_access(sender), "it touched the port")

    def test_runs_at_once_deliver_one_message_after_the_other(self):
        # The second run starts together with the first, or once the first is sending.
        for name, first, second, access_ms, staggered in [
                ("two short words started together", b"first", b"second", 20, False),
                ("a short word while a long one is sent", b"L" * 99, b"short", 2, True)]:
            with self.subTest(name):
                self.new_device()
                runs = [(self.start("A", first, access_ms, "first" if staggered else None), first)]
                runs.append((self.start("B", second, access_ms), second))
                runs = [(self.finish(sender), word) for sender, word in runs]
                for sender, _ in runs:
                    if sender.status != 0:
                        # Only when the other held the port for the whole wait.
                        self.assertWaitedInVain(sender)
                    else:
                        self.assertEqual(sender.stderr, b"")
                        self.assertEqual(self.first_access(sender), "out 0x37a 0x0002")
                delivered = [word for sender, word in runs if sender.status == 0]
                self.assertTrue(delivered, "neither run sent its word")
                if len(delivered) == 2:
                    orders = [transfers(message(first) + message(second)),
                              transfers(message(second) + message(first))]
                else:
                    orders = [transfers(message(delivered[0]))]
                self.assertIn(self.latched(), orders, "the messages interleaved")

    def test_a_run_that_waits_longer_than_the_limit_sends_nothing(self):
        # 52 accesses of 100 ms each: the port is held for over 5 s.
        holder = self.start("holder", b"held", 100, "first")
        waiter = self.finish(self.start("waiter", b"waiting", 0))
        holder = self.finish(holder)
        self.assertWaitedInVain(waiter)
        self.assertEqual(holder.status, 0, holder.stderr)
        self.assertEqual(self.latched(), transfers(message(b"held")))

    def test_an_interrupt_while_waiting_for_the_port(self):
        holder = self.start("holder", b"held", 100, "first")
        waiter = self.start("waiter", b"waiting", 0, "loaded")
        time.sleep(0.3)  # its word read, it waits for the port
        waiter.process.send_signal(signal.SIGINT)
        signalled = time.monotonic()
        waiter, holder = self.finish(waiter), self.finish(holder)
        self.assertRefused(Run(waiter.status, b"", waiter.stderr, None), 6, [b"interrupted before anything was sent"])
        self.assertIsNone(self.first_access(waiter), "it touched the port")
        self.assertLess(waiter.ended_at - signalled, 1.5, "it went on waiting")
        self.assertEqual(holder.status, 0, holder.stderr)
        self.assertEqual(self.latched(), transfers(message(b"held")))

    def test_a_lock_name_taken_by_something_else(self):
        squatter = subprocess.Popen(["wine", os.path.join(TARGET.test_libraries, "squatter", "squatter.exe"),
                                     "Global\\sendword-parallel-port-0x378"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(squatter.stdout.readline().strip(), b"ready")
            run = self.finish(self.start("blocked", b"hello", 0))
        finally:
            squatter.communicate(timeout=60)
        self.assertRefused(Run(run.status, b"", run.stderr, None), 7,
                           [b"cannot take the port's lock, mutex Global\\sendword-parallel-port-0x378: ",
                            b"nothing sent"])
        self.assertLess(run.took, 2 + 15, "hung")
        self.assertIsNone(self.first_access(run), "it touched the port")

    def test_the_port_of_a_run_that_was_killed_is_taken_over(self):
        # 72 accesses of 100 ms each; killed while the next run waits for it.
        killed = self.start("killed", b"killed", 100, "first")
        waiter = self.start("next", b"next", 0, "loaded")
        time.sleep(0.3)
        killed.process.kill()
        killed, waiter = self.finish(killed), self.finish(waiter)
        self.assertEqual(waiter.status, 0, waiter.stderr)
        self.assertEqual(self.first_access(waiter), "out 0x37a 0x0002", "the strobe was not released first")
        latched, wanted = self.latched(), transfers(message(b"next"))
        self.assertEqual(latched[len(latched) - len(wanted):], wanted)
        self.assertLess(len(latched), len(transfers(message(b"killed"))) + len(wanted), "the first run was not cut")


class Unreadable(Case):
    def test_standard_input_that_cannot_be_read(self):
        # A closed standard input has no descriptor at all; under Wine it is
        # the current directory, which Wine opens at the first free descriptor.
        closed = b"is a directory" if TARGET.wine else b"is closed"
        for name, stdin, preexec_fn, what in [
                ("a directory", lambda: os.open("/", os.O_RDONLY), None, b"is a directory"),
                ("closed", lambda: subprocess.DEVNULL, lambda: os.close(0), closed)]:
            with self.subTest(name):
                source = stdin()
                try:
                    run = TARGET.run(stdin_file=source, preexec_fn=preexec_fn)
                finally:
                    if source != subprocess.DEVNULL:
                        os.close(source)
                self.assertRefused(run, 2, [b"cannot read standard input: it " + what + b"; nothing sent"])


def classes():
    """The classes of cases, in the order they are written."""
    loader = unittest.TestLoader()
    return [name for name, value in globals().items()
            if isinstance(value, type) and issubclass(value, unittest.TestCase) and loader.getTestCaseNames(value)]


def main():
    global ARGS, TARGET
    if sys.argv[1:] == ["--list"]:
        print("\n".join(classes()))
        return 0 if classes() else 1
    parser = argparse.ArgumentParser()
    parser.add_argument("--sendword", required=True)
    parser.add_argument("--libraries", required=True)
    parser.add_argument("--test-libraries", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--library-search", choices=("full", "fallback"), default="full",
                        help="fallback: the program was built to take the search of Windows XP to 7 without its update")
    ARGS, rest = parser.parse_known_args()
    TARGET = Target(ARGS.sendword, ARGS.libraries, ARGS.test_libraries, ARGS.wine)
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        shutil.rmtree(TARGET.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
