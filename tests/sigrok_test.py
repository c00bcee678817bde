#!/usr/bin/env python3
"""The sigrok decoder (tools/sigrok/sendword) reads runs off the wire: the
simulated device's waveforms of the real program, and of handshakes driven
straight through the device's Inp32 and Out32 to break its rules, decode
to their words and show each warning on the samples where it happens.

    sigrok_test.py SENDWORD SIM_DIR DECODERS_DIR

Exit status 77 (skipped) without sigrok-cli, unless CI is set.
"""
import ctypes
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # nothing of ours in the source tree
from e2e import ACK, CONTROL, DATA, IDLE, STATUS, STROBE, need, script_status, transfers  # noqa: E402

SENDWORD = SIM = DECODERS = None
WORK = None


def exit_status(name):
    """A status as common/status.h names it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "status.h")) as f:
        return int(re.search(r"\b%s = (\d+)" % name, f.read()).group(1))


# The decoder's channels are the device's signal names, each mapped to itself.
CHANNELS = ["pin%d_D%d" % (bit + 2, bit) for bit in range(8)] + ["pin14_AutoLF", "pin15_Error"]
DECODER = "sendword:" + ":".join("%s=%s" % (name, name) for name in CHANNELS)
ROWS = ("transfers", "bytes", "messages", "warnings")
# The device's VCD has one step per access, shown as 1 us: the decoder's
# default idle gap of 1 s is a million accesses.
GAP_READS = 1100000
PAUSE_READS = 500000


# The sender's side, through the simulated device's entries, in a process of
# its own (the device is one per process and finishes its VCD as it ends).

class Port:
    """Accesses counted as the device counts its VCD's steps: step N is the
    lines' state after access N."""

    def __init__(self, library):
        lib = ctypes.CDLL(library)
        self.inp, self.outp = lib.Inp32, lib.Out32
        self.inp.argtypes, self.inp.restype = [ctypes.c_short], ctypes.c_short
        self.outp.argtypes, self.outp.restype = [ctypes.c_short, ctypes.c_short], None
        self.step = 0
        self.marks = {}

    def out(self, port, value):
        self.outp(port, value - 0x100 if value & 0x80 else value)  # sign-extended, as sendword does
        self.step += 1

    def taken(self):
        self.step += 1
        return self.inp(STATUS) & ACK != 0

    def until(self, taken):
        while self.taken() != taken:
            pass

    def idle(self, reads):
        for _ in range(reads):
            self.inp(STATUS)
        self.step += reads

    def strobe(self, name=None, under=(), answered=True):
        """Asserts the strobe; writes `under` to the data lines while it is
        asserted; waits for the acknowledge, or reads a few times; releases."""
        self.out(CONTROL, STROBE)
        rise, changes = self.step, []
        for value in under:
            self.out(DATA, value)
            changes.append(self.step)
        if answered:
            self.until(True)
        else:
            self.idle(10)
        self.out(CONTROL, IDLE)
        if name:
            self.marks[name] = {"rise": rise, "fall": self.step, "under": changes}

    def transfer(self, value, name=None, under=()):
        self.out(CONTROL, IDLE)
        self.until(False)
        self.out(DATA, value)
        self.strobe(name, under)

    def send(self, message):
        for value in transfers(message):
            self.transfer(value)


def not_sign_filled(port):
    port.send(b"\x01")
    port.transfer(0x0E, "bad")  # 0xE9's high transfer zero-filled: 0xFE is right
    port.transfer(0xE9)
    port.send(b"A")


def stray_strobe(port):
    port.out(CONTROL, IDLE)
    port.until(False)
    port.strobe("stray")  # no data write before it
    port.idle(GAP_READS)
    port.send(b"\x01o")
    port.idle(PAUSE_READS)  # a pause well inside the gap splits nothing
    port.send(b"k")


def back_to_back(port):
    port.send(b"\x01ok\x01go")


def data_changes_under_strobe(port):
    port.send(b"\x00")
    port.transfer(0x04)
    port.transfer(0x41, "changed", under=[0x43])


def no_acknowledge(port):  # the device never answers
    port.out(CONTROL, IDLE)
    port.until(False)
    port.out(DATA, 0x00)
    port.strobe("unanswered", answered=False)


SCENARIOS = {f.__name__: f for f in (not_sign_filled, stray_strobe, back_to_back, data_changes_under_strobe,
                                     no_acknowledge)}


def drive(name, vcd, env=None):
    """Runs a scenario against the device, which writes vcd; its marks."""
    environment = dict(os.environ, SENDWORD_SIM_VCD=vcd, **(env or {}))
    run = subprocess.run([sys.executable, __file__, "--drive", name, os.path.join(SIM, "libinpout32.so")],
                         env=environment, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def start_word(word, vcd, env=None):
    environment = dict(os.environ, LD_LIBRARY_PATH=SIM, SENDWORD_SIM_VCD=vcd, **(env or {}))
    with open(vcd + ".in", "wb") as f:
        f.write(word)
    with open(vcd + ".in", "rb") as stdin:
        return subprocess.Popen([SENDWORD], stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=environment)


def finish(process):
    """sendword's exit status and standard error."""
    _, stderr = process.communicate(timeout=60)
    return process.returncode, stderr


def send_word(word, vcd, env=None):
    return finish(start_word(word, vcd, env))


# Decoding, with the command docs/sigrok-decoder.md gives.

def decode(vcd, rows=ROWS, options=""):
    """{row: [(first sample, last sample, text)]}, as sigrok-cli shows them."""
    def one(row):
        run = subprocess.run(["sigrok-cli", "-i", vcd, "-I", "vcd", "-P", DECODER + options, "-A", "sendword=" + row,
                              "--protocol-decoder-samplenum"],
                             env=dict(os.environ, SIGROKDECODE_DIR=DECODERS), capture_output=True, text=True,
                             timeout=120)
        # A decoder that raises leaves its output short and says so only here.
        assert run.returncode == 0 and run.stderr == "", run.stderr
        found = []
        for line in run.stdout.splitlines():
            match = re.fullmatch(r"(\d+)-(\d+) sendword-1: (.*)", line)
            assert match, line
            found.append((int(match.group(1)), int(match.group(2)), match.group(3)))
        return found
    with ThreadPoolExecutor(len(rows)) as pool:
        return dict(zip(rows, pool.map(one, rows)))


def words_of(messages):
    """The words the message row shows, its escapes undone."""
    words = []
    for _, _, text in messages:
        match = re.fullmatch(r'"(.*)" \((\d+) bytes\)', text)
        assert match, text
        word = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), match.group(1).encode("ascii"))
        assert len(word) == int(match.group(2)), text
        words.append(word)
    return words


def transfer_values(row):
    return [int(text.split()[-1], 16) for _, _, text in row]


# Waveforms re-timed as a real analyser might see them.

def read_vcd(path):
    with open(path) as f:
        head, body = f.read().split("$enddefinitions $end\n")
    ids = dict(reversed(m) for m in re.findall(r"\$var wire 1 (\S+) (\S+) \$end", head))
    steps = []
    for word in body.split():
        if word.startswith("#"):
            steps.append((int(word[1:]), {}))
        else:
            steps[-1][1][word[1:]] = word[0]
    return head, ids, steps


def write_vcd(path, head, steps, timescale):
    """Steps at the same time merge, the later change winning; a line that
    ends where it started shows no change; a last time after the last
    change ends the capture."""
    head = re.sub(r"\$timescale .*? \$end", "$timescale %s $end" % timescale, head)
    lines, levels, merged = [head + "$enddefinitions $end"], {}, {}
    for time, changes in sorted(steps, key=lambda s: s[0]):
        merged.setdefault(time, {}).update(changes)
    for time, changes in merged.items():
        moved = {i: v for i, v in changes.items() if levels.get(i) != v}
        levels.update(moved)
        if moved:
            lines.append("#%d" % time)
            lines += [v + i for i, v in moved.items()]
    # The capture ends after the last change, as the device's own does.
    lines.append("#%d" % (max(merged) + 1 if moved else max(merged)))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def stretched(steps, seed=1):
    """Every interval a different whole multiple of itself, 3 to 40."""
    rng, out, last, at = random.Random(seed), [], 0, 0
    for time, changes in steps:
        at += (time - last) * rng.randint(3, 40)
        last = time
        out.append((at, dict(changes)))
    return out


def glitched(steps, lines, after, times=None):
    """Where after(changes) holds and there is room before the next change,
    the given lines flip for one unit and flip back; at most `times` times."""
    levels, out = {}, []
    for n, (time, changes) in enumerate(steps):
        levels.update(changes)
        out.append((time, changes))
        if after(changes) and n + 1 < len(steps) and steps[n + 1][0] > time + 2 and times != 0:
            out.append((time + 1, {i: "1" if levels[i] == "0" else "0" for i in lines}))
            out.append((time + 2, {i: levels[i] for i in lines}))
            times = None if times is None else times - 1
    return out


def delayed(steps, line, level, nth, by):
    """The nth change of line to level, and all after it, come `by` later."""
    out, seen = [], 0
    for time, changes in steps:
        seen += changes.get(line) == level
        out.append((time + by if seen >= nth else time, changes))
    return out


def coarse(steps):
    """Sampled half as often: data and strobe change in one sample, the
    acknowledge with the strobe's rise or its release."""
    return [(time // 2, changes) for time, changes in steps]


class Decoding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The device takes the length byte and two letters, then stops
        # answering; sendword gives up after 2 s, while the others run.
        cls.cut_vcd = os.path.join(WORK, "cut.vcd")
        cls.cut = start_word(b"abcdef", cls.cut_vcd, {"SENDWORD_SIM_STOP_AFTER": "3"})

    def vcd(self, name):
        return os.path.join(WORK, self._testMethodName + "-" + name + ".vcd")

    def test_runs_of_the_program_decode_to_their_word(self):
        words = [
            ("one letter", b"A"),
            ("two letters", b"hi"),
            ("0x80-0xBF", bytes(range(0x80, 0xC0))),
            ("0xC0-0xFF", bytes(range(0xC0, 0x100))),
            ("escapes: backslash, quote, NUL, DEL", b'\\x41"\x00\x7f'),
            ("99 bytes", bytes(0x21 + i % 94 for i in range(99))),
        ]
        for name, word in words:
            with self.subTest(name):
                vcd = self.vcd(name.split(":")[0].replace(" ", "_"))
                status, stderr = send_word(word, vcd)
                self.assertEqual(status, exit_status("ExitSent"), stderr)
                rows = decode(vcd)
                message = bytes([len(word) - 1]) + word
                self.assertEqual(words_of(rows["messages"]), [word])
                self.assertEqual(transfer_values(rows["transfers"]), transfers(message))
                self.assertEqual([text.split(":")[0] for _, _, text in rows["bytes"]],
                                 ["length byte 0x%02X" % message[0]] + ["byte %d" % i for i in range(1, len(message))])
                self.assertEqual(rows["warnings"], [])
                # Each byte spans its two transfers, the message all of them.
                spans = [(ss, es) for ss, es, _ in rows["transfers"]]
                self.assertEqual([(ss, es) for ss, es, _ in rows["bytes"]],
                                 [(spans[i][0], spans[i + 1][1]) for i in range(0, len(spans), 2)])
                self.assertEqual(rows["messages"][0][:2], (spans[0][0], spans[-1][1]))

    def test_retimed_waveforms_decode_the_same(self):
        word = b"Az\xe9\x80"
        original = self.vcd("original")
        self.assertEqual(send_word(word, original)[0], exit_status("ExitSent"))
        head, ids, steps = read_vcd(original)
        data = [ids[name] for name in CHANNELS[:8]]
        strobe, ack = ids["pin14_AutoLF"], ids["pin15_Error"]
        released = lambda changes: changes.get(strobe) == "0"
        ready = lambda changes: changes.get(ack) == "0"
        cases = [  # (how, waveform, its time unit, spurious strobe pulses)
            ("irregular intervals", stretched(steps), "10 ns", 0),
            ("data lines flicker while the strobe is released", glitched(stretched(steps), data, released), "10 ns",
             0),
            ("coarse samples", coarse(steps), "10 ns", 0),
            ("a glitch on the strobe while the device is ready", glitched(stretched(steps), [strobe], ready, 1),
             "10 ns", 1),
            # Only an idle gap ends a message early: a transfer taken late
            # (that of the letter A) keeps its place in the message.
            ("an acknowledge 1.5 s late", delayed(steps, ack, "1", 3, 1500), "1 ms", 0),
        ]
        for name, changed, unit, pulses in cases:
            with self.subTest(name):
                vcd = self.vcd(name.replace(" ", "_"))
                write_vcd(vcd, head, changed, unit)
                rows = decode(vcd)
                self.assertEqual(words_of(rows["messages"]), [word])
                taken = [t for t in rows["transfers"] if not t[2].endswith("not acknowledged")]
                self.assertEqual(transfer_values(taken), transfers(bytes([len(word) - 1]) + word))
                warnings = [text.split(" (")[0] for _, _, text in rows["warnings"]]
                self.assertEqual(warnings, ["strobe released with no acknowledge"] * pulses)

    def test_broken_handshakes_are_shown_where_they_happen(self):
        # (scenario, device settings, words, [(warning, where: mark and which samples)])
        cases = [
            ("not_sign_filled", {}, [b"\xe9A"],
             [("high transfer 0x0E is not the sign-filled top nibble of 0xE9 (0xFE)", "bad", "pulse")]),
            ("stray_strobe", {}, [b"ok"], [("stray transfer 0x00: a lone transfer, then an idle gap", "stray", "pulse")]),
            ("back_to_back", {}, [b"ok", b"go"], []),
            ("data_changes_under_strobe", {}, [b"A"],
             [("data changed while the strobe was asserted: 0x41 -> 0x43", "changed", "under")]),
            ("no_acknowledge", {"SENDWORD_SIM_STOP_AFTER": "0"}, [],
             [("strobe released with no acknowledge (transfer 0x00)", "unanswered", "pulse")]),
        ]
        for name, env, words, warnings in cases:
            with self.subTest(name):
                vcd = self.vcd(name)
                marks = drive(name, vcd, env)
                rows = decode(vcd)
                self.assertEqual(words_of(rows["messages"]), words)
                expected = []
                for text, mark, where in warnings:
                    at = marks[mark]
                    span = (at["rise"], at["fall"]) if where == "pulse" else (at["under"][0], at["under"][0] + 1)
                    expected.append(span + (text,))
                self.assertEqual(rows["warnings"], expected)
        # A gap shorter than the pause inside the message after the stray
        # one splits it there.
        rows = decode(self.vcd("stray_strobe"), ("messages", "warnings"), ":gap=0.4")
        self.assertEqual(rows["messages"], [])
        self.assertEqual([text for _, _, text in rows["warnings"]],
                         ["stray transfer 0x00: a lone transfer, then an idle gap",
                          'message cut short: 1 of the 2 bytes its length byte announced ("o")'])

    def test_message_cut_short(self):
        status, stderr = finish(self.cut)
        self.assertEqual(status, exit_status("ExitNoAnswer"), stderr)
        vcd = self.cut_vcd
        rows = decode(vcd, ("transfers", "messages", "warnings"))
        self.assertEqual(rows["messages"], [])
        spans = rows["transfers"]
        self.assertEqual(transfer_values(spans), transfers(b"\x05ab"))
        self.assertEqual(rows["warnings"],
                         [(spans[0][0], spans[-1][1],
                           'message cut short: 2 of the 6 bytes its length byte announced ("ab")')])


def main():
    global SENDWORD, SIM, DECODERS, WORK
    if sys.argv[1:2] == ["--drive"]:
        port = Port(sys.argv[3])
        SCENARIOS[sys.argv[2]](port)
        print(json.dumps(port.marks))
        return 0
    SENDWORD, SIM, DECODERS = (os.path.abspath(a) for a in sys.argv[1:4])
    need("sigrok-cli", "sigrok-cli")
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        program = unittest.main(argv=sys.argv[:1] + sys.argv[4:], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(script_status(main))
