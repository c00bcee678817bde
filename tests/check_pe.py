#!/usr/bin/env python3
"""Checks the Windows binaries: sendword.exe imports only system DLLs, and
the port library exports Inp32 and Out32 undecorated."""
import subprocess
import sys

SYSTEM = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def dump(path):
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True, capture_output=True,
                          text=True).stdout


def main():
    program, library = sys.argv[1:3]
    imports = [line.split(":", 1)[1].strip() for line in dump(program).splitlines() if "DLL Name:" in line]
    failures = []
    if not imports:
        failures.append("no import table found in " + program)
    failures += ["%s imports %s" % (program, name) for name in imports if name.lower() not in SYSTEM]
    exports = dump(library)
    for entry in ("Inp32", "Out32"):
        if not any(line.split()[-1:] == [entry] for line in exports.splitlines()):
            failures.append("%s does not export %s undecorated" % (library, entry))
    for failure in failures:
        print(failure)
    print("imports:", ", ".join(imports))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
