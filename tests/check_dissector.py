#!/usr/bin/env python3
"""Reads the capture written by capture_fixture with tshark and the tvmsg dissector, and checks
that every frame shows the expected tvmsg fields in order, and the expected expert information.

Usage: check_dissector.py FIXTURE LUA WORKDIR
"""
import json
import os
import subprocess
import sys

DECODE_AS_PORT = 45000


def pairs_hook(pairs):
    return pairs  # keeps repeated keys, in order


def walk(node, fields, experts):
    """Collects (name, value) of tvmsg fields and the names of tvmsg expert items."""
    if not isinstance(node, list):
        return
    for key, value in node:
        if key == "_ws.expert":
            for k, _ in value:
                if k.startswith("tvmsg."):
                    experts.append(k)
            continue
        elif key.startswith("tvmsg.") and not key.endswith("_tree") and isinstance(value, str):
            fields.append((key, value))
        walk(value, fields, experts)


def same(kind, shown, wanted):
    if kind == "int":
        return int(shown, 0) == wanted
    if kind == "float":
        return abs(float(shown) - wanted) < 1e-6
    return shown.replace(":", "") == wanted


def main():
    fixture, lua, work = sys.argv[1:4]
    pcap = os.path.join(work, "tvmsg-dissector.pcap")
    expected_path = os.path.join(work, "tvmsg-dissector.json")
    subprocess.run([fixture, pcap, expected_path], check=True)
    expected = json.load(open(expected_path))
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work)
    shown = subprocess.run(
        ["tshark", "-r", pcap, "-X", "lua_script:" + lua, "-d",
         "udp.port==%d,tvmsg" % DECODE_AS_PORT, "-T", "json"],
        check=True, capture_output=True, text=True, env=env).stdout
    packets = json.loads(shown, object_pairs_hook=pairs_hook)
    if len(packets) != len(expected):
        sys.exit("tshark shows %d frames, the capture has %d" % (len(packets), len(expected)))
    failures = 0
    for packet, want in zip(packets, expected):
        layers = dict(dict(packet)["_source"])["layers"]
        tvmsg = [v for k, v in layers if k == "tvmsg"]
        fields, experts = [], []
        for layer in tvmsg:
            walk(layer, fields, experts)
        problems = []
        if not tvmsg:
            problems.append("no tvmsg layer")
        wanted = want["fields"]
        names_shown = [n for n, _ in fields]
        names_wanted = [n for n, _, _ in wanted]
        if want["expert"] == "tvmsg.truncated":
            # Only the header is compared; the body stops where the message does.
            names_shown = names_shown[:5]
            fields = fields[:5]
        if want["expert"]:
            if want["expert"] not in experts:
                problems.append("no %s expert item (got %s)" % (want["expert"], experts))
        elif experts:
            problems.append("unexpected expert items %s" % experts)
        if names_shown != names_wanted:
            problems.append("fields %s, expected %s" % (names_shown, names_wanted))
        else:
            for (name, value), (_, kind, wanted_value) in zip(fields, wanted):
                if not same(kind, value, wanted_value):
                    problems.append("%s shows %s, expected %s" % (name, value, wanted_value))
        if problems:
            failures += 1
            print("frame %d: %s" % (want["frame"], "; ".join(problems)))
    print("%d frames, %d failed" % (len(expected), failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
