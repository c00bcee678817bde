#!/usr/bin/env python3
"""The release zip as a Windows user gets it: made by CPack, as the package
target makes it, unpacked, checked for every file, and run under Wine.

    zip_test.py --cpack CPACK --config CPackConfig.cmake --zip-name NAME --sendword EXE --library DLL --source DIR
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ARGS = None


class ReleaseZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sendword-zip-")
        subprocess.run([ARGS.cpack, "--config", ARGS.config, "-B", cls.work], check=True,
                       stdout=subprocess.DEVNULL)
        cls.zip = os.path.join(cls.work, ARGS.zip_name)
        cls.top = os.path.join(cls.work, "unpacked", ARGS.zip_name[:-len(".zip")])
        with zipfile.ZipFile(cls.zip) as z:
            cls.names = sorted(n for n in z.namelist() if not n.endswith("/"))
            z.extractall(os.path.join(cls.work, "unpacked"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.top, *name.split("/"))

    def test_every_file_and_nothing_else(self):
        top = ARGS.zip_name[:-len(".zip")] + "/"
        self.assertEqual(self.names, sorted(top + n for n in (
            "README.txt", "sendword.exe", "simulated-device/inpout32.dll", "simulated-device/sendword.exe")))
        for name, built in [("sendword.exe", ARGS.sendword), ("simulated-device/sendword.exe", ARGS.sendword),
                            ("simulated-device/inpout32.dll", ARGS.library)]:
            with self.subTest(name), open(self.path(name), "rb") as packed, open(built, "rb") as original:
                self.assertEqual(packed.read(), original.read(), "differs from the build's")

    def readme(self):
        with open(self.path("README.txt"), "rb") as f:
            return f.read()

    def test_the_text_opens_in_notepad(self):
        text = self.readme()
        # Notepad before Windows 10 shows a file with bare line feeds as one line.
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
        version = ARGS.zip_name.split("-")[1]
        self.assertIn(("sendword " + version).encode(), text)
        self.assertNotIn(b"@", text, "a placeholder was left unfilled")
        # Plain ASCII reads the same in every ANSI code page; a console is 80 wide.
        for number, line in enumerate(text.split(b"\r\n"), 1):
            with self.subTest(line=number):
                self.assertTrue(all(0x20 <= c < 0x7F for c in line), line)
                self.assertLess(len(line), 80, line)

    def test_the_text_names_every_setting_of_the_simulated_device_and_every_status(self):
        text = self.readme().decode("ascii")
        settings = set()
        for source in glob.glob(os.path.join(ARGS.source, "device", "**", "*.c*"), recursive=True):
            with open(source) as f:
                settings |= set(re.findall(r'"(SENDWORD_SIM_[A-Z_]+)"', f.read()))
        self.assertGreater(len(settings), 0, "no settings found in the device's sources")
        for setting in sorted(settings):
            with self.subTest(setting):
                self.assertIsNotNone(re.search(r"(?m)^  %s " % setting, text), "not described in README.txt")
        statuses = re.search(r"(?ms)^Exit statuses\r\n-+\r\n(.*?)\r\n\r\n", text).group(1)
        with open(os.path.join(ARGS.source, "common", "status.h")) as f:
            numbers = re.findall(r"^\s+Exit\w+ = (\d+),", f.read(), re.M)
        self.assertEqual(re.findall(r"(?m)^  (\d+) ", statuses), numbers)

    def run_exe(self, name, cwd, stdin=b"hello\n"):
        env = dict(os.environ, SENDWORD_SIM_RECORD="-")
        return subprocess.run(["wine", self.path(name)], input=stdin, capture_output=True, cwd=cwd,
                              env=env, timeout=120)

    def test_the_simulated_device_receives_a_word_as_the_text_says(self):
        run = self.run_exe("simulated-device/sendword.exe", self.path("simulated-device"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, b"")
        record = dict(line.partition(": ")[::2] for line in run.stderr.decode("latin-1").splitlines())
        self.assertEqual(record.get("message"), "complete", run.stderr)
        self.assertEqual(record.get("text"), "hello")
        self.assertEqual(bytes.fromhex(record.get("hex", "")), b"\x04hello")

    def test_the_program_at_the_top_never_finds_the_simulated_device(self):
        # Even run from the simulated device's folder.
        run = self.run_exe("sendword.exe", self.path("simulated-device"))
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertTrue(run.stderr.startswith(b'sendword: cannot load "inpout32.dll": '), run.stderr)
        self.assertNotIn(b"message:", run.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--config", "--zip-name", "--sendword", "--library", "--source"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
