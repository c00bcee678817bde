#!/usr/bin/env python3
"""Checks README.md and docs/*.md against the tree they describe: every
relative link leads to a file that exists, and every #fragment to a heading
of that file (as GitHub names its anchors); every path of the sources named
in code (a span or a block), such as `tests/e2e.py`, exists. Paths in the
build tree (build/...) are made by a build, and are not checked.

    check_docs.py SOURCE_DIR
"""
import pathlib
import re
import sys

# A span or a link may run over a line break, not over a blank line.
INLINE = r"(?:[^{end}\n]|\n(?![ \t]*\n))"
SPAN = re.compile(r"`(%s+)`" % INLINE.format(end="`"))
LINK = re.compile(r"!?\[%s*\]\(\s*([^)\s]+)(?:\s+\"[^\"]*\")?\s*\)" % INLINE.format(end="\\]"))
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
HEADING = re.compile(r"^#{1,6}[ \t]+(.*?)[ \t]*#*[ \t]*$", re.M)


def documents(root):
    return [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def split(text):
    """(prose, blocks): the text with its code blocks (fenced, or indented
    after a blank line) blanked, and the blocks' lines, each (number, line).
    Line numbers stay those of the file."""
    prose, blocks, fenced, in_block, blank = [], [], False, False, True
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
            prose.append("")
            continue
        in_block = fenced or (line.startswith("    ") and (blank or in_block))
        if in_block:
            blocks.append((number, line))
        prose.append("" if in_block else line)
        blank = line.strip() == ""
    return "\n".join(prose), blocks


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file."""
    found, seen = set(), {}
    prose, _ = split(path.read_text())
    for match in HEADING.finditer(prose):
        name = re.sub(r"[^\w\- ]", "", SPAN.sub(r"\1", match.group(1)).lower()).replace(" ", "-")
        count = seen.get(name, 0)
        seen[name] = count + 1
        found.add(name if count == 0 else "%s-%d" % (name, count))
    return found


def check(root):
    folders = sorted(p.name for p in root.iterdir()
                     if p.is_dir() and not p.name.startswith(".") and not p.name.startswith("build"))
    source_path = re.compile(r"(?<![\w./~$-])((?:%s)/[\w.+/-]*)" % "|".join(map(re.escape, folders)))
    faults = []
    for document in documents(root):
        name = document.relative_to(root)
        if not document.exists():
            faults.append("%s: missing" % name)
            continue
        prose, blocks = split(document.read_text())
        # Spans blanked to their length, so that offsets keep their lines.
        outside_spans = SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), prose)
        for match in LINK.finditer(outside_spans):
            target = match.group(1)
            if SCHEME.match(target):
                continue
            number = line_of(prose, match.start())
            file_part, _, fragment = target.partition("#")
            linked = (document.parent / file_part).resolve() if file_part else document
            if not linked.exists():
                faults.append("%s:%d: link to %s, which does not exist" % (name, number, target))
            elif fragment and (linked.suffix != ".md" or fragment not in anchors(linked)):
                faults.append("%s:%d: link to %s, which has no heading #%s" % (name, number, target, fragment))
        code = [(line_of(prose, m.start()), m.group(1)) for m in SPAN.finditer(prose)] + blocks
        for number, text in sorted(code):
            for path in source_path.findall(text) if folders else []:
                path = path.rstrip(".")
                if not (root / path).exists():
                    faults.append("%s:%d: names %s, which does not exist" % (name, number, path))
    return faults


def main():
    faults = check(pathlib.Path(sys.argv[1]).resolve())
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
