#!/usr/bin/env python3
"""Checks the layout of Vantelric.dll as `objdump -p` reads it.

usage: check_pe_layout.py --objdump OBJDUMP DLL ID=TEXT...

The DLL must be a 32-bit PE for i386 whose export table has the name
Vantelric.dll, ordinal base 1, SearchCity at ordinal 1 and SearchProvince at
ordinal 2 and nothing else; whose resources are exactly the given texts, as
type TXT under their ids in language 0x804 with the sizes of the files; and
which imports system DLLs only.
"""
import argparse
import os
import re
import subprocess
import sys

EXPORTS = {1: "SearchCity", 2: "SearchProvince"}
MODULE_NAME = "Vantelric.dll"
LANGUAGE = 0x804  # LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED
# DLLs that every Windows system has. The runtime is linked into the DLL, so
# none of the toolchain's own DLLs (libgcc_s, libstdc++, libwinpthread) may
# appear.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "user32.dll", "advapi32.dll",
               "ntdll.dll"}


def field(listing, label):
    match = re.search(rf"^{re.escape(label)}\s+(.*)$", listing, re.MULTILINE)
    return match.group(1).strip() if match else None


def exports(listing):
    """Name, ordinal base, {ordinal: name} and the export address count."""
    start = listing.find("The Export Tables")
    if start < 0:
        return None
    table = listing[start:]
    name = field(table, "Name")
    name = name.split()[-1] if name else None
    base = int(field(table, "Ordinal Base") or "-1")
    count = re.search(r"Export Address Table\s+([0-9a-fA-F]+)\s*$", table, re.MULTILINE)
    count = int(count.group(1), 16) if count else -1
    by_ordinal = {}
    pointers = table.find("[Ordinal/Name Pointer] Table")
    if pointers >= 0:
        for line in table[pointers:].splitlines()[1:]:
            match = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
            if not match:
                break
            # The bracket holds the index into the address table: base + index
            # is the ordinal.
            by_ordinal[base + int(match.group(1))] = match.group(2)
    return name, base, by_ordinal, count


def resources(listing):
    """(type, id, language, size) of every leaf of the resource tree."""
    start = listing.find("The .rsrc Resource Directory section")
    if start < 0:
        return []
    lines = listing[start:].splitlines()[1:]
    entry_depths = sorted({len(m.group(1)) for line in lines
                           if (m := re.match(r"[0-9a-f]+(\s+)Entry:", line))})
    if len(entry_depths) != 3:
        return [("tree of depth %d" % len(entry_depths), None, None, None)]
    path = [None, None, None]
    leaves = []
    for line in lines:
        entry = re.match(r"[0-9a-f]+(\s+)Entry: (?:ID: (0x[0-9a-f]+)|name: .*\]: (\S+)),", line)
        if entry:
            level = entry_depths.index(len(entry.group(1)))
            path[level] = int(entry.group(2), 16) if entry.group(2) else entry.group(3)
            continue
        leaf = re.match(r"[0-9a-f]+\s+Leaf: Addr: 0x[0-9a-f]+, Size: (0x[0-9a-f]+)", line)
        if leaf:
            leaves.append((path[0], path[1], path[2], int(leaf.group(1), 16)))
    return leaves


def check(listing, texts):
    failures = []
    if "file format pei-i386" not in listing:
        failures.append("not a PE for i386")
    if not (field(listing, "Magic") or "").endswith("(PE32)"):
        failures.append(f"Magic is {field(listing, 'Magic')}, expected (PE32)")
    if not re.search(r"^\s+DLL$", listing, re.MULTILINE):
        failures.append("the file is not marked as a DLL")

    table = exports(listing)
    if table is None:
        failures.append("no export table")
    else:
        name, base, by_ordinal, count = table
        if name != MODULE_NAME:
            failures.append(f"export table name {name}, expected {MODULE_NAME}")
        if base != 1:
            failures.append(f"ordinal base {base}, expected 1")
        if count != len(EXPORTS):
            failures.append(f"{count} export addresses, expected {len(EXPORTS)}")
        if by_ordinal != EXPORTS:
            failures.append(f"exports {by_ordinal}, expected {EXPORTS}")
        for exported in by_ordinal.values():
            if not re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", exported):
                failures.append(f"decorated export name {exported}")

    leaves = resources(listing)
    expected = {("TXT", i, LANGUAGE, os.path.getsize(path)) for i, path in texts.items()}
    found = {(str(t), i, lang, size) for t, i, lang, size in leaves}
    for _, i, lang, size in sorted(expected - found, key=str):
        failures.append(f"TXT resource {i} is missing or differs: expected language "
                        f"{lang:#x}, {size} bytes")
    for t, i, lang, size in sorted(found - expected, key=str):
        failures.append(f"unexpected resource: type {t}, id {i}, language {lang}, {size} bytes")

    imports = re.findall(r"^\s+DLL Name: (\S+)", listing, re.MULTILINE)
    if not imports:
        failures.append("no imports at all")
    for dll in imports:
        if dll.lower() not in SYSTEM_DLLS:
            failures.append(f"imports {dll}, which is not a system DLL")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("dll")
    parser.add_argument("texts", nargs="*", metavar="ID=TEXT")
    args = parser.parse_args()
    texts = {}
    for text in args.texts:
        resource_id, _, path = text.partition("=")
        texts[int(resource_id)] = path
    listing = subprocess.run([args.objdump, "-p", args.dll], check=True, capture_output=True,
                             text=True).stdout
    failures = check(listing, texts)
    for failure in failures:
        print(f"FAILED: {args.dll}: {failure}")
    if failures:
        return 1
    print(f"{args.dll}: exports {EXPORTS} from {MODULE_NAME}, resources "
          f"{sorted(texts)} as TXT/{LANGUAGE:#x}, system imports only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
