#!/usr/bin/env python3
"""Checks the generated parts of docs/host-guide.md: every block marked <!-- example: <file> -->
is that file as it is, so that the guide's examples are the ones the tests build and run; the
table between <!-- ordinals: src/exports.def --> and <!-- ordinals: end --> lists the exports
with the ordinals of that file; the one between <!-- wire-table: tvmsgtool wire-table --> and
<!-- wire-table: end --> is what the tool prints from its record table.

Usage: check_guide_examples.py <tvmsgtool> [--write]; --write rewrites them."""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
guide = root / "docs" / "host-guide.md"
text = guide.read_text(encoding="utf-8")
stale = []


def examples(text):
    found = 0
    pattern = re.compile(r"(<!-- example: (\S+) -->\n```\w*\n)(.*?)(```\n)", re.S)

    def replace(match):
        nonlocal found
        found += 1
        source = (root / match.group(2)).read_text(encoding="utf-8")
        if match.group(3) != source:
            stale.append(match.group(2))
        return match.group(1) + source + match.group(4)

    updated = pattern.sub(replace, text)
    if found == 0:
        sys.exit("no example blocks in " + str(guide))
    return updated


def generated(text, marker, table, source):
    pattern = re.compile(r"(<!-- " + marker + r": [^>]* -->\n)(.*?)(<!-- " + marker + r": end -->\n)",
                         re.S)
    match = pattern.search(text)
    if match is None:
        sys.exit(f"no {marker} table in {guide}")
    if match.group(2) != table:
        stale.append(source)
    return text[:match.start(2)] + table + text[match.end(2):]


def wire_table(text, tool):
    table = subprocess.run([tool, "wire-table"], check=True, capture_output=True,
                           text=True).stdout.replace("\r", "")
    return generated(text, "wire-table", table, "tvmsgtool wire-table (the reply wire table)")


def ordinals(text):
    definition = (root / "src" / "exports.def").read_text(encoding="utf-8")
    body = definition.split("EXPORTS", 1)[1]
    rows = []
    for line in body.splitlines():
        line = line.split(";", 1)[0].split()
        if len(line) >= 2 and line[1].startswith("@"):
            rows.append((int(line[1][1:]), line[0]))
    if not rows:
        sys.exit("no ordinals in src/exports.def")
    table = "| Ordinal | Export |\n|---|---|\n" + "".join(
        f"| {number} | `{name}` |\n" for number, name in sorted(rows))
    return generated(text, "ordinals", table, "src/exports.def (the ordinals table)")


tools = [arg for arg in sys.argv[1:] if arg != "--write"]
if len(tools) != 1:
    sys.exit("usage: check_guide_examples.py <tvmsgtool> [--write]")
updated = wire_table(ordinals(examples(text)), tools[0])
if "--write" in sys.argv:
    guide.write_text(updated, encoding="utf-8")
elif stale:
    sys.exit("the guide's copy differs from: " + ", ".join(stale) +
             " (tests/check_guide_examples.py <tvmsgtool> --write updates it)")
print("the guide's examples and tables match")
