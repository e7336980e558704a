#!/usr/bin/env python3
"""Checks that a shared library defines exactly the expected dynamic symbols.

usage: check_exports.py LIBRARY NAME...
"""
import subprocess
import sys


def defined_dynamic_symbols(library):
    listing = subprocess.run(
        ["nm", "--dynamic", "--defined-only", library],
        check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = parts[1]
    return symbols


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    library, expected = sys.argv[1], set(sys.argv[2:])
    symbols = defined_dynamic_symbols(library)
    failures = []
    if set(symbols) != expected:
        failures.append(f"exports {sorted(symbols)}, expected {sorted(expected)}")
    failures += [f"{name} has type {kind}, expected a function (T)"
                 for name, kind in sorted(symbols.items()) if name in expected and kind != "T"]
    for failure in failures:
        print(f"{library}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{library}: exports exactly {sorted(expected)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
