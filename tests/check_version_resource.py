#!/usr/bin/env python3
"""Reads the version resource of a Windows binary (the VS_VERSIONINFO block and its string
table) and checks that it holds every given key with a value matching the given pattern.

Usage: check_version_resource.py <file> <key>=<regular expression>...
Prints the string table; exits with 1 when the resource or a key is missing or a value differs."""
import re
import struct
import sys


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def align4(offset):
    return (offset + 3) & ~3


def parse_block(data, at):
    """One version block: (key, value bytes, value type, children, end offset)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    cursor = align4(key_end + 2)
    size = value_length * 2 if value_type == 1 else value_length
    value = data[cursor:cursor + size]
    cursor = align4(cursor + size)
    children = []
    while cursor < end:
        child = parse_block(data, cursor)
        children.append(child)
        cursor = align4(child[4])
    return key, value, value_type, children, end


def strings(data):
    start = data.find(utf16z("VS_VERSION_INFO"))
    if start < 6:
        sys.exit("no version resource")
    _, _, _, children, _ = parse_block(data, start - 6)
    table = {}
    for key, _, _, tables, _ in children:
        if key != "StringFileInfo":
            continue
        for _, _, _, entries, _ in tables:
            for name, value, _, _, _ in entries:
                table[name] = value.decode("utf-16-le").rstrip("\0")
    return table


def main():
    path, wanted = sys.argv[1], sys.argv[2:]
    with open(path, "rb") as binary:
        table = strings(binary.read())
    for name, value in sorted(table.items()):
        print(f"{path}: {name} = {value}")
    failed = False
    for item in wanted:
        name, pattern = item.split("=", 1)
        if name not in table:
            print(f"{path}: no {name}")
            failed = True
        elif not re.fullmatch(pattern, table[name]):
            print(f"{path}: {name} is '{table[name]}', expected /{pattern}/")
            failed = True
    sys.exit(1 if failed else 0)


main()
