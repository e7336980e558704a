#!/usr/bin/env python3
"""Checks the MMDB export (scripts/export-mmdb.sh) through libmaxminddb.

For every row edge +-1 of both range texts and thousands of random
addresses, the file read with libmaxminddb (mmdb_read) must give the region
the vantelric command gives (SearchProvince's, an absent region standing for
海外) and its city; a record exactly where either is there; the country CN
exactly for the mainland regions; and the metadata GeoIP2 City readers look
for. A small fixture with the cases the shipped texts do not have (a city
row whose own region column differs, or that no province row holds, with and
without a city; overlapping rows; equal starts; a row across 0.0.0.0) is
checked the same way against the independent reading of tests/support/reference.py.

usage: mmdb_test.py EXPORT_SCRIPT MMDB_READ VANTELRIC PROVINCE_TEXT CITY_TEXT
"""
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from reference import Table, dotted  # noqa: E402

OVERSEAS = "海外"
OWN_COUNTRY = {"香港", "澳门", "台湾"}
RANDOM_ADDRESSES = 5000


def edge_addresses(province_path, city_path, random_count=RANDOM_ADDRESSES, seed=13):
    """Dotted addresses: each row's start and end of both texts and their
    neighbours, 0.0.0.0, 255.255.255.255, and `random_count` random ones."""
    values = {0, 0xFFFFFFFF}
    for path, fields in ((province_path, 4), (city_path, 5)):
        for start, end, _ in Table(path, fields).rows:
            for value in (start - 1, start, start + 1, end - 1, end, end + 1):
                values.add(value & 0xFFFFFFFF)
    rng = random.Random(seed)
    values.update(rng.getrandbits(32) for _ in range(random_count))
    return [dotted(value) for value in sorted(values)]


def command_answers(vantelric, addresses):
    """{address: (region, city)} as the vantelric command prints them, for
    addresses given as text (str) or as bytes, each without a line end."""
    lines = [a if isinstance(a, bytes) else a.encode() for a in addresses]
    run = subprocess.run([vantelric, "--format", "jsonl", "--batch", "-"],
                         input=b"".join(line + b"\n" for line in lines),
                         capture_output=True, check=True)
    rows = [json.loads(line) for line in run.stdout.decode().splitlines()]
    if len(rows) != len(addresses):
        raise RuntimeError(f"vantelric answered {len(rows)} of {len(addresses)} lines")
    return {a: (row["region"], row["city"]) for a, row in zip(addresses, rows)}


def reference_answers(province_path, city_path, addresses):
    """{address: (region, city)} by the independent reading."""
    provinces, cities = Table(province_path, 4), Table(city_path, 5)
    answers = {}
    for address in addresses:
        value = sum(int(part) << shift for part, shift in zip(address.split("."), (24, 16, 8, 0)))
        region, city = provinces.holder(value), cities.holder(value)
        answers[address] = (region[0].decode("gbk") if region else OVERSEAS,
                            city[0].decode("gbk") if city else "")
    return answers


def read_mmdb(reader, mmdb, addresses):
    """(metadata line fields, {address: (found, region, city, country)})."""
    run = subprocess.run([reader, mmdb], input="".join(a + "\n" for a in addresses).encode(),
                         capture_output=True, check=True)
    lines = run.stdout.decode().split("\n")
    metadata = lines[0].split("\t")
    records = {}
    for line in lines[1:]:
        if line:
            address, found, region, city, country = line.split("\t")
            records[address] = (found == "1", region, city, country)
    return metadata, records


def compare(name, expected, records, failures):
    """Checks each record against the library's answer; returns the count of
    addresses checked."""
    for address, (region, city) in expected.items():
        found, file_region, file_city, country = records.get(address, (None, "", "", ""))
        want_found = region != OVERSEAS or city != ""
        want_country = "CN" if region not in OWN_COUNTRY | {OVERSEAS} else ""
        got = (found, file_region or OVERSEAS, file_city, country)
        want = (want_found, region, city, want_country)
        if got != want:
            failures.append(f"{name}: {address}: file gives (record, region, city, country) "
                            f"{got}, the library {want}")
    return len(expected)


def export(export_script, province, city, out):
    subprocess.run(["bash", export_script, out, province, city], check=True)


def check_shipped(args, folder, failures):
    export_script, reader, vantelric, province, city = args
    mmdb = os.path.join(folder, "vantelric-city.mmdb")
    export(export_script, province, city, mmdb)
    addresses = edge_addresses(province, city)
    metadata, records = read_mmdb(reader, mmdb, addresses)
    if metadata != ["#", "GeoIP2-City", "zh-CN"]:
        failures.append(f"shipped: metadata {metadata}")
    expected = command_answers(vantelric, addresses)
    count = compare("shipped", expected, records, failures)
    kinds = {(r != OVERSEAS, c != "") for r, c in expected.values()}
    if kinds != {(True, True), (True, False), (False, False)}:
        failures.append(f"shipped: the addresses cover only the kinds {kinds}")
    print(f"mmdb_test: shipped texts, {count} addresses compared")


# The fixture's rows: (start, end, names...) with the names as the texts
# hold them (province: region; city: city, region).
FIXTURE_PROVINCES = [
    ("1.0.0.0", "1.0.255.255", "广东"),
    ("1.1.0.0", "1.1.0.255", "香港"),
    ("1.2.0.0", "1.2.255.255", "四川"),
    ("1.2.128.0", "1.2.200.255", "重庆"),  # overlaps the row before, which it cuts short
    ("1.3.0.0", "1.3.0.255", "澳门"),
    ("1.3.0.0", "1.3.0.127", "台湾"),  # the same start: the later row answers
    ("255.255.255.0", "0.0.0.15", "浙江"),  # across 0.0.0.0 in signed order
    ("127.255.255.0", "128.0.0.255", "上海"),  # end below start in signed order: never holds
]
FIXTURE_CITIES = [
    ("1.0.0.0", "1.0.0.255", "广州", "广东"),
    ("1.0.1.0", "1.0.1.255", "深圳", "湖南"),  # its own region column differs
    ("1.1.0.0", "1.1.0.255", "香港", "香港"),
    ("1.5.0.0", "1.5.0.255", "", "某大学"),  # no province row, and no city
    ("1.6.0.0", "1.6.0.255", "成都", "四川"),  # no province row holds it
    ("1.2.0.0", "1.2.0.255", "", "四川"),  # a row with an empty city
    ("1.3.0.0", "1.3.0.63", "澳门", "澳门"),
    ("255.255.255.128", "0.0.0.7", "杭州", "浙江"),
]


def write_text(path, rows):
    with open(path, "wb") as out:
        for row in rows:
            start, end, *names = row
            out.write("\t".join([start, end, "0", *names]).encode("gbk") + b"\r\n")


def check_fixture(args, folder, failures):
    export_script, reader = args[0], args[1]
    province, city = os.path.join(folder, "province.txt"), os.path.join(folder, "city.txt")
    write_text(province, FIXTURE_PROVINCES)
    write_text(city, FIXTURE_CITIES)
    mmdb = os.path.join(folder, "fixture.mmdb")
    export(export_script, province, city, mmdb)
    addresses = edge_addresses(province, city, random_count=200)
    addresses += ["1.5.0.1", "1.6.0.1", "127.255.255.100", "128.0.0.1"]
    _, records = read_mmdb(reader, mmdb, addresses)
    expected = reference_answers(province, city, addresses)
    # The cases the fixture is for, so that it cannot lose one unnoticed.
    cases = {"1.0.1.1": ("广东", "深圳"), "1.5.0.1": (OVERSEAS, ""), "1.6.0.1": (OVERSEAS, "成都"),
             "1.2.0.1": ("四川", ""), "1.2.130.1": ("重庆", ""), "1.2.210.1": (OVERSEAS, ""),
             "1.3.0.1": ("台湾", "澳门"), "1.3.0.200": (OVERSEAS, ""), "1.1.0.1": ("香港", "香港"),
             "0.0.0.1": ("浙江", "杭州"), "255.255.255.200": ("浙江", "杭州"),
             "0.0.0.12": ("浙江", ""), "128.0.0.1": (OVERSEAS, "")}
    for address, answer in cases.items():
        expected.setdefault(address, reference_answers(province, city, [address])[address])
        if expected[address] != answer:
            failures.append(f"fixture: the reference answers {address} with {expected[address]}, "
                            f"the fixture means {answer}")
    _, case_records = read_mmdb(reader, mmdb, list(cases))
    records.update(case_records)
    count = compare("fixture", expected, records, failures)
    print(f"mmdb_test: fixture, {count} addresses compared")


def main():
    if len(sys.argv) != 6:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    args = sys.argv[1:]
    failures = []
    checks = (check_shipped, check_fixture)
    failed = 0
    with tempfile.TemporaryDirectory(prefix="vantelric-mmdb-") as folder:
        for check in checks:
            before = len(failures)
            check(args, folder, failures)
            failed += len(failures) > before
    for failure in failures[:50]:
        print(failure, file=sys.stderr)
    print(f"mmdb_test: {len(checks) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
