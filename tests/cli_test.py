#!/usr/bin/env python3
"""Runs the vantelric command on real and missing addresses.

usage: cli_test.py VANTELRIC PROVINCE_TEXT CITY_TEXT
"""
import ipaddress
import subprocess
import sys


def rows(path, fields):
    with open(path, "rb") as text:
        for line in text.read().split(b"\r\n"):
            parts = line.split(b"\t")
            if len(parts) == fields:
                yield int(ipaddress.IPv4Address(parts[0].decode())), \
                    int(ipaddress.IPv4Address(parts[1].decode())), parts


def signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def holder(table, address):
    """The row whose range holds the address, by the signed rule, or None."""
    key = signed(address)
    best = None
    for start, end, parts in table:
        if signed(start) <= key and (best is None or signed(start) >= signed(best[0])):
            best = (start, end, parts)
    if best is None or key > signed(best[1]):
        return None
    return best


def main():
    command, province_path, city_path = sys.argv[1:4]
    provinces = list(rows(province_path, 4))
    cities = list(rows(city_path, 5))
    failures = []

    probes = [cities[0][0], cities[len(cities) // 2][1], cities[-1][0],
              int(ipaddress.IPv4Address("8.8.8.8"))]
    addresses = [str(ipaddress.IPv4Address(a)) for a in probes]
    expected = []
    for address in probes:
        region_row = holder(provinces, address)
        city_row = holder(cities, address)
        region = region_row[2][3].decode("gbk") if region_row else "海外"
        city = city_row[2][3].decode("gbk") if city_row else ""
        expected.append(f"{ipaddress.IPv4Address(address)}\t{region}\t{city}")
    run = subprocess.run([command, *addresses], capture_output=True)
    lines = run.stdout.decode("utf-8").split("\n")
    if run.returncode != 0 or lines != expected + [""]:
        failures.append(f"{addresses}: exit {run.returncode}, got {lines}, expected {expected}")

    for args, status in (([], 2), (["--help"], 0)):
        run = subprocess.run([command, *args], capture_output=True)
        if run.returncode != status:
            failures.append(f"{args}: exit {run.returncode}, expected {status}")
        if not (run.stdout + run.stderr).startswith(b"usage: vantelric"):
            failures.append(f"{args}: no usage line")

    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
