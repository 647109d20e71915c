#!/usr/bin/env python3
"""Checks that every block of docs/host-guide.md marked <!-- example: <file> --> is that file as
it is, so that the guide's examples are the ones the tests build and run. --write rewrites them."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
guide = root / "docs" / "host-guide.md"
text = guide.read_text(encoding="utf-8")
pattern = re.compile(r"(<!-- example: (\S+) -->\n```\w*\n)(.*?)(```\n)", re.S)
found = 0
stale = []


def replace(match):
    global found
    found += 1
    source = (root / match.group(2)).read_text(encoding="utf-8")
    if match.group(3) != source:
        stale.append(match.group(2))
    return match.group(1) + source + match.group(4)


updated = pattern.sub(replace, text)
if found == 0:
    sys.exit("no example blocks in " + str(guide))
if "--write" in sys.argv:
    guide.write_text(updated, encoding="utf-8")
elif stale:
    sys.exit("the guide's copy differs from: " + ", ".join(stale) +
             " (tests/check_guide_examples.py --write updates it)")
print(f"{found} examples match")
