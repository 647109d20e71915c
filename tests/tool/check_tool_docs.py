#!/usr/bin/env python3
"""Keeps tvmsgtool's documents with the program: every command of `tvmsgtool help` has its
section in docs/tvmsgtool.md, its synopsis in the man page and its words in the bash completion,
and every finding code of the document checks is in the docs' table of codes.

usage: check_tool_docs.py SOURCE_DIR TOOL
"""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1])
usage = subprocess.run([sys.argv[2], "help"], stdout=subprocess.PIPE, check=True,
                       text=True).stdout
docs = (root / "docs" / "tvmsgtool.md").read_text(encoding="utf-8")
man = (root / "tools" / "tvmsgtool" / "share" / "tvmsgtool.1").read_text(encoding="utf-8")
completion = (root / "tools" / "tvmsgtool" / "share" / "tvmsgtool.bash").read_text(encoding="utf-8")
headings = [line[3:] for line in docs.splitlines() if line.startswith("## ")]
failures = []
commands = []
for line in usage.splitlines():
    words = line.split()
    if len(words) < 2 or words[0] != "tvmsgtool" or words[1] in ("help", "--version"):
        continue
    name = []
    for w in words[1:]:
        if w == "--pcap":
            name.append(w)
            break
        if w.startswith("[") or w.startswith("-") or w.isupper() or not w[0].isalpha():
            break
        name.append(w)
    commands.append(" ".join(name))
if not commands:
    failures.append("no commands in `tvmsgtool help`")
for command in commands:
    if not any(command in h.split(", ") or h == command for h in headings):
        failures.append(f"docs/tvmsgtool.md has no section for {command}")
    synopsis = "\n".join(l for l in man.splitlines() if l.startswith(".B tvmsgtool"))
    first = command.split(" --")[0]
    if f".B tvmsgtool {first}".replace("-", "\\-") not in synopsis:
        failures.append(f"the man page's synopsis has no {command}")
    for word in first.split():
        if not re.search(rf"\b{re.escape(word)}\b", completion):
            failures.append(f"the completion has no {word}")
source = (root / "tools" / "tvmsgtool" / "document_report.cpp").read_text(encoding="utf-8")
codes = set(re.findall(r'Note\((?:true|false), "([a-z-]+)"', source))
codes |= set(re.findall(r'd\.code = "([a-z-]+)"', source))
for code in sorted(codes):
    if f"| `{code}` |" not in docs:
        failures.append(f"docs/tvmsgtool.md lists no code {code}")
for f in failures:
    print(f)
print(f"{len(commands)} commands, {len(codes)} codes, {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
