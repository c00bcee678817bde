#!/usr/bin/env python3
"""Checks which folders each folder's sources include from, against the
allowed table: the program sits on the link, the link on the loader layer,
and everything on the shared facts below them; the port libraries reach
nothing of the program's, and the receiver's firmware (another machine's
program) nothing of ours.

    check_layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

ALLOWED = {
    "common": {"common"},
    "platform": {"common", "platform"},
    "link": {"common", "platform", "link"},
    "app": {"common", "platform", "link", "app"},
    "device": {"common", "device"},
    "hardware": {"common", "hardware"},
    "receiver": {"receiver"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    root = pathlib.Path(sys.argv[1])
    failures, checked = [], 0
    for folder, allowed in ALLOWED.items():
        for source in sorted((root / folder).glob("*")):
            if source.suffix not in (".c", ".cpp", ".h"):
                continue
            checked += 1
            for included in INCLUDE.findall(source.read_text()):
                # A bare name is a neighbour in the same folder.
                target = included.split("/")[0] if "/" in included else folder
                if target not in allowed:
                    failures.append("%s includes %s" % (source.relative_to(root), included))
    for failure in failures:
        print(failure)
    if checked == 0:
        print("no sources found under", root)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
