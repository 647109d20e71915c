#!/usr/bin/env python3
"""Runs every tvmsgtool command with --json, as it succeeds and as it fails, and validates each
answer (each line, for --json-lines) against tools/tvmsgtool/tvmsgtool.schema.json.

usage: check_schema.py SCHEMA WORKDIR DATA_DIR CAPTURE_FIXTURE|- TOOL [EMULATOR...]
Files are named relative to WORKDIR, so that a Windows build under Wine is given the same names.
"""
import json
import os
import subprocess
import sys

import jsonschema

schema_path, workdir, data, fixture = (os.path.abspath(a) if a != "-" else a
                                       for a in sys.argv[1:5])
tool = [os.path.abspath(sys.argv[5])] + sys.argv[6:]
tool = tool[1:] + tool[:1]  # the emulator, when there is one, goes first
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
os.makedirs(workdir, exist_ok=True)
os.chdir(workdir)


def write(name, text):
    with open(name, "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode())
    return name


sample = open(os.path.join(data, "servergroups-4k.xml"), "rb").read()
write("sample.xml", sample)
write("broken.xml", b"<GServs UpdateTime='1'>\n<vodtracker>\n")
write("warned.xml", b'<GServs ValidTime="-5" UpdateTime="9"><vodtracker MaskBit="260">'
      b'<group MatchKey="17"><host>1.2.3.4:80</host><host>tracker.invalid:80</host></group>'
      b"</vodtracker></GServs>")
os.makedirs("folder.xml", exist_ok=True)
write("tvmsg.log", b"2027-01-02 10:00:00\tDLL_PROCESS_ATTACH\r\n2027-01-02 10:00:01\t"
      b"\xbc\xd3\xd4\xd8SGFILER\xca\xa7\xb0\xdc\r\nno stamp\r\n")

# (arguments, standard input, exit status)
runs = [
    (["doc", "check", "--json", "sample.xml"], None, 0),
    (["doc", "check", "--json", "warned.xml"], None, 0),
    (["doc", "check", "--json", "broken.xml"], None, 1),
    (["doc", "check", "--json", "-"], sample, 0),
    (["doc", "check", "--json", "folder.xml"], None, 2),
    (["doc", "check", "--json"], None, 2),
    (["doc", "select", "--json", "sample.xml", "1", "17"], None, 0),
    (["doc", "select", "--json", "broken.xml", "1"], None, 1),
    (["doc", "lint", "--json", "sample.xml", "warned.xml"], None, 0),
    (["doc", "lint", "--json", "--werror", "warned.xml"], None, 1),
    (["doc", "lint", "--json", "broken.xml", "folder.xml"], None, 2),
    (["doc", "diff", "--json", "sample.xml", "warned.xml"], None, 1),
    (["doc", "diff", "--json", "sample.xml", "sample.xml"], None, 0),
    (["cache", "write", "--json", "sample.xml", "SGFILE.dat"], None, 0),
    (["cache", "show", "--json", "SGFILE.dat"], None, 0),
    (["cache", "verify", "--json", "SGFILE.dat"], None, 0),
    (["cache", "verify", "--json", "sample.xml"], None, 1),
    (["cache", "verify", "--json", "folder.xml"], None, 2),
    (["decode", "--json", "0f00430215ff000102030405060708"], None, 0),
    (["decode", "--json", "0f00430215ff00010203040506"], None, 1),
    (["decode", "--json", "zz"], None, 2),
    (["log", "--json", "tvmsg.log"], None, 0),
    (["encode", "--json", "-"], b'{"type":5378,"fields":{"field1":1,"tail":"05060708"}}', 0),
    (["encode", "--json", "-"], b'{"type":5378,"fields":{}}', 1),
    (["log", "--json", "folder.xml"], None, 2),
]
if fixture != "-":
    subprocess.run([fixture, "capture.pcap", "capture.json"], check=True)
    runs += [
        (["decode", "--json", "--pcap", "capture.pcap", "--port", "45000"], None, 1),
        (["decode", "--json-lines", "--pcap", "capture.pcap"], None, 1),
        (["decode", "--json", "--pcap", "missing.pcap"], None, 2),
    ]

def unique(pairs):
    names = [name for name, _ in pairs]
    if len(names) != len(set(names)):
        raise ValueError(f"a member given twice in {names}")
    return dict(pairs)


failures = 0
# The tracker and a query to it, on a loopback port the system picks.
write("script.json", b'{"replies":[{"request":"0x7121","reply":{"type":5378,"fields":'
      b'{"field1":7,"tail":"05060708"}}}]}')
tracker = subprocess.Popen(tool + ["tracker", "--json-lines", "--listen", "127.0.0.1:0", "--script",
                                   "script.json", "--count", "2"], stdout=subprocess.PIPE)
listening = json.loads(tracker.stdout.readline().decode())
port = listening["listen"]
request = (b'{"type":28961,"extension":255,"flags":128,"fields":{"field1Count":1,"field1":"10",'
           b'"tail":"a0a1a2a3"}}')
runs += [
    (["query", "--json", port, "-"], request, 0),
    (["query", "--json", "--timeout", "50", port, "-"], request.replace(b"28961", b"28977")
     .replace(b'"field1Count":1,"field1":"10","tail":"a0a1a2a3"', b'"x":1'), 1),
    (["query", "--json", "--timeout", "50", port, "-"],
     b'{"type":5378,"fields":{"field1":7,"tail":"05060708"}}', 1),
]
for args, stdin, status in runs:
    done = subprocess.run(tool + args, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    name = " ".join(args)
    if done.returncode != status:
        print(f"{name}: exit {done.returncode}, expected {status}\n{done.stderr.decode()}")
        failures += 1
        continue
    lines = done.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()
    if not lines or ("--json-lines" not in args and len(lines) != 1):
        print(f"{name}: expected one JSON line, got {len(lines)}")
        failures += 1
        continue
    for line in lines:
        try:
            answer = json.loads(line, object_pairs_hook=unique)
        except ValueError as e:
            failures += 1
            print(f"{name}: {e}")
            continue
        errors = sorted(validator.iter_errors(answer), key=lambda e: list(e.path))
        if errors:
            failures += 1
            print(f"{name}: {errors[0].message[:300]} at {list(errors[0].path)}")
        elif "entry" not in answer and answer["status"] != status:
            failures += 1
            print(f"{name}: status {answer['status']} in the JSON, exit {status}")
tracker_lines = tracker.communicate(timeout=60)[0].decode().replace("\r\n", "\n").splitlines()
if tracker.returncode != 0 or len(tracker_lines) != 3:
    failures += 1
    print(f"tracker: exit {tracker.returncode}, {len(tracker_lines)} lines after the first")
for line in [json.dumps(listening)] + tracker_lines:
    errors = list(validator.iter_errors(json.loads(line)))
    if errors:
        failures += 1
        print(f"tracker: {errors[0].message[:300]}")
print(f"{len(runs)} command lines and the tracker, {failures} failure(s)")
sys.exit(1 if failures else 0)
