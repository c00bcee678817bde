#!/usr/bin/env python3
"""Checks the Windows binaries as objdump reads them.

    check_pe.py imports|header|size PROGRAM    the program starts on Windows XP SP3, and is small
    check_pe.py exports LIBRARY                the port library's entries are exported undecorated

Windows refuses to start a program that imports an entry its DLLs lack, so
every import must be one that Windows XP SP3 has.
"""
import re
import subprocess
import sys

# The entries the program needs, each with the oldest Windows that its
# documentation gives (Microsoft's Win32 reference, "Minimum supported client").
# All are in Windows XP SP3. An entry not here fails the check: find its
# minimum before adding it.
KERNEL32 = {
    "CloseHandle": "2000",
    "CreateMutexA": "XP",
    "DeleteCriticalSection": "XP",
    "EnterCriticalSection": "XP",
    "ExitProcess": "XP",
    "FormatMessageA": "XP",
    "FreeLibrary": "XP",
    "GetFileInformationByHandle": "XP",
    "GetLastError": "XP",
    "GetModuleFileNameA": "XP",
    "GetModuleHandleA": "XP",
    "GetProcAddress": "XP",
    "GetStartupInfoA": "XP",
    "GetStdHandle": "2000",
    "GetTickCount": "2000",
    "InitializeCriticalSection": "XP",
    "LeaveCriticalSection": "XP",
    "LoadLibraryA": "XP",
    "ReleaseMutex": "XP",
    "SetConsoleCtrlHandler": "2000",
    "SetUnhandledExceptionFilter": "XP",
    "Sleep": "XP",
    "TlsGetValue": "XP",
    "VirtualProtect": "XP",
    "VirtualQuery": "XP",
    "WaitForSingleObject": "XP",
}
# The C runtime's reference gives no Windows version per function: these are
# the entries of the msvcrt.dll that every Windows since 2000 has (XP's is 7.0),
# the start-up code of mingw-w64 and the C library the program calls. Its
# formatting is msvcrt's own (_vsnprintf), not mingw-w64's.
MSVCRT = {name: "2000" for name in (
    "__getmainargs", "__initenv", "__p__acmdln", "__p__commode", "__p__fmode", "__set_app_type",
    "__setusermatherr", "_amsg_exit", "_cexit", "_errno", "_initterm", "_iob", "_onexit", "_vsnprintf", "abort",
    "calloc", "exit", "ferror", "fprintf", "free", "fwrite", "getc", "malloc", "memcpy", "signal", "strerror",
    "strlen", "strncmp", "vfprintf",
)}

XP_SP3 = {"kernel32.dll": KERNEL32, "msvcrt.dll": MSVCRT}

# Entries that have come in by accident before, with why they cannot be imported.
LATER = {
    "GetTickCount64": "Windows Vista and later only",
    "SetDefaultDllDirectories": "Windows 8 (7 with update KB2533623) and later only: look it up at run time",
    "AddDllDirectory": "Windows 8 (7 with update KB2533623) and later only",
}

MAX_SIZE = 24 * 1024  # bytes, of the program as shipped (stripped)


def dump(path):
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True, capture_output=True,
                          text=True).stdout


def imports(text):
    """{dll: [entry, ...]} from objdump's import tables."""
    found, dll = {}, None
    for line in text.splitlines():
        if "DLL Name:" in line:
            dll = line.split(":", 1)[1].strip()
            found[dll] = []
        elif dll is not None:
            entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if entry:
                found[dll].append(entry.group(1))
            elif not line.strip() or "Hint/Ord" in line or "vma:" in line:
                continue
            else:
                dll = None
    return found


def header(text):
    fields = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            fields.setdefault(parts[0], parts[1])
    return fields


def check_imports(path):
    found = imports(dump(path))
    failures = [] if found else ["no import table found in %s" % path]
    for dll, entries in found.items():
        known = XP_SP3.get(dll.lower())
        if known is None:
            failures.append("imports %s, which is not one of the DLLs checked for Windows XP SP3" % dll)
            continue
        for entry in entries:
            if entry not in known:
                failures.append("imports %s!%s: %s" % (dll, entry, LATER.get(
                    entry, "not among the entries known to be in Windows XP SP3: find its minimum Windows version, "
                       "and add it to the list in check_pe.py if XP has it")))
    for dll, entries in found.items():
        print("%s: %s" % (dll, ", ".join(entries)))
    return failures


def check_header(path):
    fields = header(dump(path))
    failures = []
    if fields.get("Magic") != "010b":
        failures.append("not a 32-bit (PE32) program: Magic %s" % fields.get("Magic"))
    if fields.get("Subsystem") != "00000003":
        failures.append("not a console program: Subsystem %s" % fields.get("Subsystem"))
    for kind in ("OSystem", "Subsystem"):
        major, minor = int(fields["Major%sVersion" % kind]), int(fields["Minor%sVersion" % kind])
        print("%s version %d.%d" % (kind, major, minor))
        if (major, minor) > (5, 1):
            failures.append("%s version %d.%d: Windows XP (5.1) refuses it" % (kind, major, minor))
    return failures


def check_size(path):
    failures = []
    # Measured as shipped: the program must be stripped already.
    if "symbols stripped" not in dump(path):
        failures.append("not stripped")
    with open(path, "rb") as f:
        size = len(f.read())
    print("%s: %d bytes (at most %d)" % (path, size, MAX_SIZE))
    if size > MAX_SIZE:
        failures.append("%d bytes, over %d: something large is linked in (mingw-w64's printf family, "
                        "std::chrono or iostreams, say)" % (size, MAX_SIZE))
    return failures


def check_exports(path):
    text = dump(path)
    return ["does not export %s undecorated" % entry for entry in ("Inp32", "Out32")
            if not any(line.split()[-1:] == [entry] for line in text.splitlines())]


def main():
    check, path = sys.argv[1:3]
    checks = {"imports": check_imports, "header": check_header, "size": check_size, "exports": check_exports}
    failures = checks[check](path)
    for failure in failures:
        print("%s: %s" % (path, failure))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
