#!/usr/bin/env python3
"""check_docs.py on small trees: each kind of rot is found, on its line, and
what is not rot (a heading's anchor as GitHub makes it, a web address, a path
of the build tree, a link shown as code) is let through."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_docs  # noqa: E402

# Every case's tree has these; a case adds to docs/guide.md.
TREE = {
    "README.md": "# tool\n\nSee [the guide](docs/guide.md).\n",
    "docs/other.md": "# Other: a second page\n\n## The port's lock: `flock`\n\n## Again\n\n## Again\n",
    "tools/run.sh": "",
    "build/default/CMakeCache.txt": "",  # a build folder, as in a developer's tree
}

# (what the case shows, added text, the fault expected or None)
CASES = [
    ("a clean page", "[other](other.md#the-ports-lock-flock), [self](#guide), "
     "[web](https://example.org/x.md), `tools/run.sh`, `build/default/sendword`\n", None),
    ("a second heading of one name is -1", "[again](other.md#again-1)\n", None),
    ("a link shown as code is not followed", "`[x](nowhere.md)`\n", None),
    ("a path inside another path is not a source path", "`/usr/lib/tools/x` `~/tools/y`\n", None),
    ("a link to a file that is gone", "text\n[gone](gone.md)\n", "guide.md:4: link to gone.md, which does not exist"),
    ("a link to a heading that is gone", "[lock](other.md#the-lock)\n",
     "guide.md:3: link to other.md#the-lock, which has no heading #the-lock"),
    ("a link to a heading of its own page that is gone", "[up](#nothing)\n",
     "guide.md:3: link to #nothing, which has no heading #nothing"),
    ("a path named in a code span", "Run `tools/gone.sh` first.\n",
     "guide.md:3: names tools/gone.sh, which does not exist"),
    ("a link whose text runs over a line break", "[the\nguide](gone.md)\n",
     "guide.md:3: link to gone.md, which does not exist"),
    ("a code span that runs over a line break", "Run `sh\ntools/gone.sh` first.\n",
     "guide.md:3: names tools/gone.sh, which does not exist"),
    ("a path named in an indented block", "Run\n\n    LIB=tools/lib sh tools/run.sh\n",
     "guide.md:5: names tools/lib, which does not exist"),
    ("a path named in a fenced block", "```\nsh tools/old.sh\n```\n",
     "guide.md:4: names tools/old.sh, which does not exist"),
]


class CheckDocs(unittest.TestCase):
    def test_cases(self):
        for what, added, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as scratch:
                root = pathlib.Path(scratch)
                files = dict(TREE, **{"docs/guide.md": "# Guide\n\n" + added})
                for name, text in files.items():
                    (root / name).parent.mkdir(parents=True, exist_ok=True)
                    (root / name).write_text(text)
                faults = [fault.replace("docs/", "", 1) for fault in check_docs.check(root)]
                self.assertEqual(faults, [] if expected is None else [expected])

    def test_a_missing_readme_is_a_fault(self):
        with tempfile.TemporaryDirectory() as scratch:
            (pathlib.Path(scratch) / "docs").mkdir()
            self.assertEqual(check_docs.check(pathlib.Path(scratch)), ["README.md: missing"])


if __name__ == "__main__":
    unittest.main()
