#!/usr/bin/env python3
"""The simulated device, which every end-to-end test trusts to name a broken
rule, driven directly through its Inp32 and Out32 (one process per row, as
the record is written when the process ends): the smallest access sequence
that breaks a rule makes the record name that rule and no other, and what a
correct sender does breaks none. Also the signals it raises.

    device_test.py --driver DEVICE_DRIVER [unittest arguments]
"""
import argparse
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing of ours in the source tree
from e2e import ACK, CONTROL, DATA, IDLE, STATUS, STROBE, access_runs, parse_record_text, transfers  # noqa: E402

ARGS = None


def out(port, value):
    return ("out", port, value)


def read(port, shows):
    """A read, and what the device answers to it."""
    return ("in", port, shows)


def data(value):
    """A data write as the sender hands it on: sign-extended to 16 bits."""
    return out(DATA, value | 0xFF00 if value & 0x80 else value)


READY, TAKEN = read(STATUS, 0x00), read(STATUS, ACK)
RELEASE, STROBED = out(CONTROL, IDLE), out(CONTROL, STROBE)


def transfer(value):
    return [RELEASE, READY, data(value), STROBED, TAKEN]


def send_bytes(values):
    """What a sender that keeps every rule does for one call."""
    accesses = []
    for value in transfers(values):
        accesses += transfer(value)
    return accesses + [RELEASE]


def message(word):
    return send_bytes([(len(word) - 1) % 256]) + send_bytes(word)


GOOD = [
    ("a whole message", message(b"hello")),
    ("bytes 0xE9 0x80 0x7F 0x00", message(bytes([0xE9, 0x80, 0x7F, 0x00]))),
    ("a call of count 0 between two others", send_bytes([0x00]) + send_bytes([]) + send_bytes(b"A")),
]

# One row per rule (and a second where the address arithmetic could fail):
# the accesses, and the one finding they must give.
BROKEN = [
    ("data before the device showed ready", [data(0x00), STROBED, TAKEN, RELEASE],
     "data 0x00 written before the device showed ready"),
    ("data with the strobe asserted", [READY, data(0x00), STROBED, TAKEN, data(0x00), STROBED, RELEASE],
     "data 0x00 written with the strobe asserted"),
    ("data twice before the strobe", [READY, data(0x00), data(0x00), STROBED, TAKEN, RELEASE],
     "data 0x00 written again before the strobe"),
    ("a status read between the data and the strobe", [READY, data(0x00), READY],
     "status read between the data write and the strobe"),
    ("a strobe with no data write just before", [READY, STROBED, TAKEN, RELEASE],
     "strobe asserted without a data write just before"),
    ("the strobe released before the device took the transfer", [READY, data(0x00), STROBED, RELEASE],
     "strobe released before the device took the transfer"),
    ("a control value other than 0x02 and 0x00", [out(CONTROL, 0x0C)],
     "control value 0x0C: only 0x02 and 0x00 are written"),
    ("a write to the status port", [out(STATUS, 0x00)],
     "write to port 0x379: only data 0x378 and control 0x37A are written"),
    ("a read of the data port", [read(DATA, 0x00)], "read of port 0x378: only the status port 0x379 is read"),
    ("a read far below the port", [read(0x080, 0xFF)], "read of port 0x080: only the status port 0x379 is read"),
    ("a value not sign-extended", [READY, out(DATA, 0x00FE), STROBED, TAKEN, RELEASE],
     "value 0x00FE is not sign-extended from 8 bits"),
    ("a high transfer whose D4-D7 do not copy D3", transfer(0x14) + [RELEASE],
     "high transfer 0x14: D4-D7 are not copies of D3"),
    ("a low transfer that does not match its high one", transfer(0x04) + transfer(0x51) + [RELEASE],
     "low transfer 0x51 does not match high transfer 0x04"),
    ("a control write other than the strobe right after the data", [READY, data(0x00), RELEASE],
     "control 0x02 written right after the data: the strobe must follow at once"),
    ("control left asserted at the end", [READY, data(0x00), STROBED], "control left at 0x00 at the end, not 0x02"),
    ("the last data write never strobed", [READY, data(0x00)], "the last data write was never strobed"),
]


def clean_environment(**settings):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("SENDWORD_")}
    # Under the sanitizers, a raised SIGSEGV and the like must do what it does without them.
    environment["ASAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"
    environment.update(settings)
    return environment


def argument(access):
    return "in:0x%x" % access[1] if access[0] == "in" else "out:0x%x:0x%x" % access[1:]


def trace_line(access):
    return "%s 0x%03x 0x%04x" % access


class Rules(unittest.TestCase):
    def drive(self, accesses, **settings):
        """The record of one process that made these accesses."""
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "record.txt")
            done = subprocess.run([ARGS.driver] + [argument(a) for a in accesses], capture_output=True, timeout=60,
                                  env=clean_environment(SENDWORD_SIM_RECORD=path, SENDWORD_SIM_TRACE="1", **settings))
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            with open(path, "rb") as f:
                record = parse_record_text(f.read())
        trail = [line for line, count in access_runs(record.get("access", [])) for _ in range(count)]
        # The device answered every read as the row expects: the row means what it says.
        self.assertEqual(trail, [trace_line(a) for a in accesses])
        return record

    def test_what_a_correct_sender_does_breaks_no_rule(self):
        for name, accesses in GOOD:
            with self.subTest(name):
                record = self.drive(accesses)
                self.assertEqual(record.get("broken", []), [])
                self.assertEqual(record["message"], ["complete"])
                self.assertEqual(record["control-at-end"], ["0x02"])

    def test_each_rule_broken_alone_is_named_alone(self):
        for name, accesses, finding in BROKEN:
            with self.subTest(name):
                self.assertEqual(self.drive(accesses).get("broken", []), [finding])

    def test_the_strobe_is_pin_14_and_the_acknowledge_follows_it(self):
        # Any control value with bit 1 clear asserts the strobe (the kernel's
        # 0x0C does); a strobe released early is answered with ready, not
        # with the taken it was due.
        for name, accesses, transfers, finding in [
                ("the kernel's 0x0C latches a transfer", [out(CONTROL, 0x0C), TAKEN, RELEASE, READY], "1",
                 "control value 0x0C: only 0x02 and 0x00 are written"),
                ("released before taken", [READY, data(0x00), STROBED, RELEASE, READY], "1",
                 "strobe released before the device took the transfer")]:
            with self.subTest(name):
                record = self.drive(accesses)
                self.assertEqual(record["transfers"], [transfers])
                self.assertEqual(record.get("broken", []), [finding])

    def test_a_wire_from_pin_14_to_pin_15_answers_every_transfer_at_once(self):
        # Pacing changes nothing: the wire is no device. The kernel's 0x0C
        # shows taken, and the release ready, as any strobe does.
        wire = {"SENDWORD_SIM_LOOPBACK": "1", "SENDWORD_SIM_ACK_DELAY": "5"}
        record = self.drive(message(b"hi"), **wire)
        self.assertEqual((record["message"], record["hex"]), (["complete"], ["01 68 69"]))
        self.drive([out(CONTROL, 0x0C), TAKEN, RELEASE, READY], **wire)

    def test_a_flood_of_findings_leaves_room_for_those_at_the_end(self):
        record = self.drive([out(STATUS, 0x00)] * 40 + [READY, data(0x00)])
        broken = record["broken"]
        self.assertEqual(broken[-2:], ["the last data write was never strobed", "... 41 in all"])
        self.assertEqual(set(broken[:-2]), {"write to port 0x379: only data 0x378 and control 0x37A are written"})


# What each signal does to a process that has not changed its action.
STOPPING = {signal.SIGSTOP, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU}
IGNORED = {signal.SIGCHLD, signal.SIGCONT, signal.SIGURG, signal.SIGWINCH}


def on_its_own():
    """No core file; and a process group of its own in this session, which
    is never orphaned, as the kernel discards TSTP, TTIN and TTOU sent to an
    orphaned one (the test itself may run in one)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    os.setpgid(0, 0)


class RaisedSignals(unittest.TestCase):
    def raise_at_first_access(self, name):
        return subprocess.Popen([ARGS.driver, "in:0x379"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=clean_environment(SENDWORD_SIM_RAISE_AT="1", SENDWORD_SIM_RAISE=name),
                                preexec_fn=on_its_own)

    def test_every_signal_name_raises_that_signal(self):
        # Every name Python knows (aliases included), with and without SIG,
        # and real-time ones counted from either end, as kill -l names them.
        names = [(name, number) for name, number in signal.Signals.__members__.items()]
        names += [(name[3:], number) for name, number in names]
        names += [("RTMIN+1", signal.SIGRTMIN + 1), ("SIGRTMAX-2", signal.SIGRTMAX - 2),
                  ("RTMIN+%d" % (signal.SIGRTMAX - signal.SIGRTMIN), signal.SIGRTMAX)]
        for name, number in names:
            with self.subTest(name):
                process = self.raise_at_first_access(name)
                if number in STOPPING:
                    _, status = os.waitpid(process.pid, os.WUNTRACED)
                    self.assertTrue(os.WIFSTOPPED(status) and os.WSTOPSIG(status) == number, status)
                    os.kill(process.pid, signal.SIGCONT)
                _, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 0 if number in STOPPING | IGNORED else -number, err)

    def test_a_name_the_device_does_not_know_stops_the_run(self):
        beyond = signal.SIGRTMAX - signal.SIGRTMIN + 1
        for name in ["RTMIN+%d" % beyond, "RTMAX-%d" % beyond, "RTMIN+", "RTMIN-1", "RTMAX+1", "STKFLTX"]:
            with self.subTest(name):
                process = self.raise_at_first_access(name)
                _, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 125, err)
                self.assertTrue(err.startswith(b"simulated device: SENDWORD_SIM_RAISE=%s: " % name.encode()), err)
                self.assertEqual(err.count(b"\n"), 1, err)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
