#!/usr/bin/env python3
"""Tests of the reference receiver's firmware (receiver/) on an ATmega328P
emulated cycle by cycle by simavr, through the tests' port library
avr/libinpout32.so: the real sendword against it, and the library driven
directly for what sendword never does (stray strobes, pauses, bad pairs,
messages back to back).

    avr_test.py --sendword PATH --library DIR [unittest arguments]

Each run is a process of its own: the library reads its settings as it
loads, and at exit runs the firmware on until it is at rest, so that the
UART file (SENDWORD_AVR_UART) holds all it printed.
"""
import argparse
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing of ours in the source tree
from e2e import ACK, CONTROL, DATA, IDLE, STATUS, STROBE, transfers  # noqa: E402

ARGS = None
WORK = None

CYCLES_PER_MS = 16000
# The firmware's UART: 115200 baud from 16 MHz with the doubled rate (divider
# 16), ten bits a character (start, eight data, stop).
CYCLES_PER_CHARACTER = 10 * 8 * (16 + 1)


def line(event: bytes) -> bytes:
    return event + b"\r\n"


class Port:
    """The sender's side, through the library's own Inp32 and Out32, every
    access counted; each wait gives up (an error) after a simulated half
    second, far beyond anything the firmware may hold the sender for."""

    def __init__(self, library):
        self.lib = ctypes.CDLL(os.path.join(library, "libinpout32.so"))
        self.lib.Inp32.argtypes = [ctypes.c_short]
        self.lib.Inp32.restype = ctypes.c_short
        self.lib.Out32.argtypes = [ctypes.c_short, ctypes.c_short]
        self.lib.Out32.restype = None
        self.cycles = int(os.environ.get("SENDWORD_AVR_CYCLES", "16"))
        self.accesses = 0
        self.waits = []  # the status reads of each wait, in order

    def out(self, port, value):
        self.accesses += 1
        self.lib.Out32(port, (value ^ 0x80) - 0x80)  # sign-extended, as sendword passes it

    def ack(self):
        self.accesses += 1
        return (self.lib.Inp32(STATUS) & ACK) != 0

    def await_ack(self, level):
        limit = 500 * CYCLES_PER_MS // self.cycles
        for reads in range(1, limit + 1):
            if self.ack() == level:
                self.waits.append(reads)
                return
        raise RuntimeError("no acknowledge %d within half a second" % level)

    def quiet(self, ms):
        """Time passing with no strobe: status reads only."""
        for _ in range(ms * CYCLES_PER_MS // self.cycles):
            self.ack()

    def transfer(self, value):
        self.out(CONTROL, IDLE)
        self.await_ack(False)
        self.out(DATA, value)
        self.out(CONTROL, STROBE)
        self.await_ack(True)

    def send_bytes(self, data):
        for value in transfers(data):
            self.transfer(value)
        self.out(CONTROL, IDLE)

    def send_message(self, word):
        self.send_bytes([(len(word) - 1) % 256])
        self.send_bytes(word)


# What the library is driven through, each in a process of its own; each
# gives what the test checks besides the UART file.
def stray_strobe_then_quiet(port):
    # A probe at boot strobes whatever stands on the data lines, and the
    # firmware takes it; 100 ms of quiet later the real message comes.
    port.await_ack(False)
    port.out(DATA, 0x55)
    port.out(CONTROL, STROBE)
    port.await_ack(True)
    port.out(CONTROL, IDLE)
    port.quiet(100)
    port.send_message(b"hello")


def paused(ms):
    def run(port):
        port.send_bytes([4])
        port.quiet(ms)
        port.send_bytes(b"hello")
    return run


def bad_pair_first(port):
    port.transfer(0x07)  # 0x41's high transfer is 0x04
    port.transfer(0x41)
    port.out(CONTROL, IDLE)
    port.send_message(b"hi")


def bad_pair_inside(port):
    port.send_bytes([2, ord("a")])
    port.transfer(0x0E)  # zero-filled: 0xE9 goes out as 0xFE, 0xE9
    port.transfer(0xE9)
    port.out(CONTROL, IDLE)
    port.send_message(b"hi")


def back_to_back(port):
    port.await_ack(False)  # the firmware has started
    first = len(port.waits)
    port.send_message(b"q" * 99)
    second = len(port.waits)
    port.send_message(b"second")
    # The first wait of each message: for ready before its length byte.
    return {"waits": [port.waits[first], port.waits[second]]}


def left_strobed(port):
    # The process ends with the strobe asserted: the firmware cannot come
    # to rest, and the library's run at exit must stop on its own.
    port.send_bytes([4])
    port.transfer(0x06)


SCENARIOS = {
    "stray_strobe_then_quiet": stray_strobe_then_quiet,
    "paused_10ms": paused(10),
    "paused_55ms": paused(55),
    "paused_65ms": paused(65),
    "paused_100ms": paused(100),
    "bad_pair_first": bad_pair_first,
    "bad_pair_inside": bad_pair_inside,
    "back_to_back": back_to_back,
    "left_strobed": left_strobed,
}


def drive(scenario):
    """In the child: runs one scenario and prints what it gives as JSON."""
    port = Port(ARGS.library)
    print(json.dumps(SCENARIOS[scenario](port) or {}))


class Run:
    def __init__(self, process, uart, took):
        self.status = process.returncode
        self.stdout = process.stdout
        self.stderr = process.stderr
        self.took = took
        self.uart = None
        if os.path.exists(uart):
            with open(uart, "rb") as f:
                self.uart = f.read()


def run(command, stdin=b"", env=None, cwd=None):
    uart = os.path.join(tempfile.mkdtemp(dir=WORK), "uart.txt")
    environment = dict(os.environ, LD_LIBRARY_PATH=ARGS.library, SENDWORD_AVR_UART=uart)
    environment.update(env or {})
    started = time.monotonic()
    process = subprocess.run(command, input=stdin, capture_output=True, env=environment, cwd=cwd, timeout=120)
    return Run(process, uart, time.monotonic() - started)


def send(word, env=None, cwd=None):
    return run([ARGS.sendword], word, env, cwd)


def driven(scenario, env=None):
    result = run([sys.executable, os.path.abspath(__file__), "--library", ARGS.library, "--drive", scenario],
                 env=env)
    result.given = json.loads(result.stdout) if result.status == 0 else None
    return result


class Case(unittest.TestCase):
    def assertPrinted(self, result, lines):
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.uart, b"".join(line(event) for event in lines))


# Words sendword takes (none of 0x09-0x0D, 0x20, 0x1A), and each must be
# printed exactly as sent.
WORDS = [
    ("one letter", b"x"),
    ("99 bytes", b"q" * 99),
    ("0x80 to 0xE2", bytes(range(0x80, 0xE3))),
    ("0xE3 to 0xFF, control bytes and 0x00 inside",
     bytes(range(0xE3, 0x100)) + bytes(range(0x00, 0x09)) + bytes(range(0x0E, 0x1A)) + bytes(range(0x1B, 0x20))),
    ("printable ASCII", bytes(range(0x21, 0x7F))),
]


class Sendword(Case):
    """The real sendword against the firmware."""

    def assertSent(self, result, word):
        self.assertPrinted(result, [b"= " + word])
        self.assertEqual(result.stdout, b"", "simavr wrote on standard output")

    def test_every_word_is_printed_exactly(self):
        for name, word in WORDS:
            with self.subTest(name):
                self.assertSent(send(word), word)

    def test_a_slow_bus(self):
        # 160 cycles (10 us) per access: the firmware has time to spare, and
        # sendword waits out its printing all the same.
        for name, word in [("one letter", b"x"), ("99 bytes", bytes(range(0x21, 0x84)))]:
            with self.subTest(name):
                self.assertSent(send(word, env={"SENDWORD_AVR_CYCLES": "160"}), word)

    def test_the_firmware_is_found_wherever_the_program_runs(self):
        elsewhere = tempfile.mkdtemp(dir=WORK)
        self.assertSent(send(b"here", cwd=elsewhere), b"here")
        # And SENDWORD_AVR_FIRMWARE names another: a copy of the same.
        firmware = os.path.join(elsewhere, "copy.elf")
        shutil.copy(ARGS.firmware, firmware)
        self.assertSent(send(b"there", env={"SENDWORD_AVR_FIRMWARE": firmware}), b"there")

    def test_a_firmware_that_stops_is_reported_not_waited_for(self):
        # It stops before it drives the acknowledge, which the port's pull-up
        # holds high: sendword gives up on a device that never shows ready.
        result = send(b"hello", env={"SENDWORD_AVR_FIRMWARE": ARGS.stopping})
        self.assertEqual(result.status, 5, result.stderr)
        stopped, gave_up = result.stderr.decode().splitlines()
        self.assertRegex(stopped, r"^simavr receiver: the firmware stopped at cycle \d+$")
        self.assertTrue(gave_up.startswith("sendword: the device did not answer within 2 s"), gave_up)
        self.assertLess(result.took, 30)

    def test_a_setting_it_cannot_take_stops_the_run(self):
        directory = tempfile.mkdtemp(dir=WORK)
        not_a_program = os.path.join(directory, "notes.txt")
        with open(not_a_program, "w") as f:
            f.write("not a program\n")
        rows = [("SENDWORD_AVR_CYCLES", "fast", b" to "), ("SENDWORD_AVR_CYCLES", "0", b"from 1 to 16000000"),
                ("SENDWORD_AVR_CYCLES", "16000001", b"from 1 to 16000000"),
                ("SENDWORD_AVR_FIRMWARE", os.path.join(directory, "absent.elf"), b"No such file"),
                ("SENDWORD_AVR_FIRMWARE", not_a_program, b"not an AVR program"),
                ("SENDWORD_AVR_UART", os.path.join(directory, "absent", "uart.txt"), b"No such file")]
        for name, value, why in rows:
            with self.subTest(name=name, value=value):
                result = send(b"hello", env={name: value})
                self.assertEqual(result.status, 125, result.stderr)
                self.assertTrue(result.stderr.startswith(b"simavr receiver: %s=%s: " % (name.encode(), value.encode())),
                                result.stderr)
                self.assertIn(why, result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertEqual(result.stdout, b"")


class Driven(Case):
    """The library driven directly, for what sendword never does."""

    def test_a_stray_strobe_then_quiet_spoils_nothing(self):
        self.assertPrinted(driven("stray_strobe_then_quiet"), [b"! gap after a stray transfer", b"= hello"])

    def test_a_pause_shorter_than_the_gap_keeps_the_message_whole(self):
        # The gap is 60 ms from the last strobe edge: a sender preempted for
        # 10 ms goes on unharmed; one stopped for longer splits its message,
        # and the word's tail is taken for a message of its own ('h' announces
        # 105 bytes), dropped in turn once the sender has gone quiet.
        split = [b"! gap after 2 of 12 transfers", b"! gap after 10 of 212 transfers"]
        for ms, lines in [(10, [b"= hello"]), (55, [b"= hello"]), (65, split), (100, split)]:
            with self.subTest(ms=ms):
                self.assertPrinted(driven("paused_%dms" % ms), lines)

    def test_a_pair_that_does_not_match_then_a_good_message(self):
        for scenario, bad in [("bad_pair_first", b"! mismatched pair 07 41 at byte 0"),
                              ("bad_pair_inside", b"! mismatched pair 0E E9 at byte 2")]:
            with self.subTest(scenario):
                self.assertPrinted(driven(scenario), [bad, b"= hi"])

    def test_two_messages_back_to_back_the_second_held_while_the_first_prints(self):
        result = driven("back_to_back")
        self.assertPrinted(result, [b"= " + b"q" * 99, b"= second"])
        first, second = result.given["waits"]
        self.assertEqual(first, 1, "the firmware was not ready at the start")
        # Held for as long as the line takes on the UART: 2 + 99 + 2 characters
        # (simavr counts 11 bits a character, a tenth more than the chip).
        printing = (2 + 99 + 2) * CYCLES_PER_CHARACTER // 16
        self.assertGreaterEqual(second, printing * 0.95)
        self.assertLess(second, printing * 1.5)

    def test_a_firmware_that_cannot_come_to_rest_does_not_hold_the_exit(self):
        result = driven("left_strobed")
        # The gap still drops the message, under the held strobe.
        self.assertPrinted(result, [b"! gap after 3 of 12 transfers"])
        self.assertLess(result.took, 60)


def main():
    global ARGS, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--sendword")
    parser.add_argument("--library", required=True)
    parser.add_argument("--firmware")
    parser.add_argument("--stopping")
    parser.add_argument("--drive", choices=sorted(SCENARIOS))
    ARGS, rest = parser.parse_known_args()
    ARGS.library = os.path.abspath(ARGS.library)
    if ARGS.drive:
        drive(ARGS.drive)
        return
    WORK = tempfile.mkdtemp(prefix="sendword-avr-")
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
