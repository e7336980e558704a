"""Checks the MMDB export (scripts/export-mmdb.sh) through libmaxminddb.

For every row edge +-1 of both range texts and thousands of random
addresses, the file read with libmaxminddb (mmdb_read) must give the region
the vantelric command gives (SearchProvince's, an absent region standing for
海外) and its city; a record exactly where either is there; the country CN
exactly for the mainland regions; and the metadata GeoIP2 City readers look
for. A small fixture with the cases the shipped texts do not have (a city
row whose own region column differs, or that no province row holds, with and
without a city; overlapping rows; equal starts; a row across 0.0.0.0) is
checked the same way against the independent reading of
tests/support/reference.py.

The file is an IPv6 tree: each IPv6 form that carries an IPv4 address the
file answers for (mapped, NAT64, 6to4, and ::a.b.c.d, where readers look
IPv4 addresses up) must give exactly the IPv4 address's record, and every
other IPv6 address (Teredo among them) no record, without an error.

    VANTELRIC_COMMAND=build/tools/command/vantelric /usr/bin/python3 -m pytest tests/mmdb
"""
import ipaddress
import json
import os
import random
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from reference import Table, dotted  # noqa: E402

EXPORT_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "export-mmdb.sh")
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
        value = int(ipaddress.IPv4Address(address))
        region, city = provinces.holder(value), cities.holder(value)
        answers[address] = (region[0].decode("gbk") if region else OVERSEAS,
                            city[0].decode("gbk") if city else "")
    return answers


def read_mmdb(reader, mmdb, addresses):
    """(metadata line fields, {address: (found, region, city, country)}).
    Fails when libmaxminddb cannot look one of the addresses up."""
    run = subprocess.run([reader, mmdb], input="".join(a + "\n" for a in addresses).encode(),
                         capture_output=True)
    assert run.returncode == 0, run.stderr.decode()
    lines = run.stdout.decode().split("\n")
    metadata = lines[0].split("\t")
    records = {}
    for line in lines[1:]:
        if line:
            address, found, region, city, country = line.split("\t")
            records[address] = (found == "1", region, city, country)
    return metadata, records


def file_record(region, city):
    """(found, region, city, country) as the file must hold the answer
    (region, city) of the library, the empty region standing for 海外."""
    return (region != OVERSEAS or city != "",
            "" if region == OVERSEAS else region,
            city,
            "CN" if region not in OWN_COUNTRY | {OVERSEAS} else "")


def differences(expected, records, limit=50):
    """Failure lines for the addresses whose record is not the expected one:
    expected maps each address to the record file_record gives."""
    failures = [f"{address}: file gives (record, region, city, country) "
                f"{records.get(address)}, expected {want}"
                for address, want in expected.items() if records.get(address) != want]
    return "\n".join(failures[:limit] + [f"... {len(failures)} in all"] * (len(failures) > limit))


def export(province, city, out):
    subprocess.run(["bash", EXPORT_SCRIPT, out, province, city], check=True)


# The IPv6 forms that carry an IPv4 address VALUE and that the file answers
# as that address; rng gives the bits a form leaves free.
FORMS = {
    "::a.b.c.d, where readers look IPv4 addresses up": lambda value, rng: f"::{dotted(value)}",
    "IPv4-mapped": lambda value, rng: f"::ffff:{dotted(value)}",
    "IPv4-mapped in hex": lambda value, rng: f"::ffff:{value >> 16:x}:{value & 0xFFFF:x}",
    "NAT64 64:ff9b::/96": lambda value, rng: f"64:FF9B::{value >> 16:X}:{value & 0xFFFF:X}",
    "6to4 2002::/16": lambda value, rng: str(ipaddress.IPv6Address(
        0x2002 << 112 | value << 80 | rng.getrandbits(80))),
}


def test_metadata(mmdb_read, shipped_mmdb):
    metadata, _ = read_mmdb(mmdb_read, shipped_mmdb, [])
    assert metadata == ["#", "GeoIP2-City", "zh-CN", "6"]


def test_shipped_ipv4(mmdb_read, shipped_mmdb, shipped_answers):
    kinds = {(r != OVERSEAS, c != "") for r, c in shipped_answers.values()}
    assert kinds == {(True, True), (True, False), (False, False)}, \
        f"the addresses cover only the kinds {kinds}"
    _, records = read_mmdb(mmdb_read, shipped_mmdb, list(shipped_answers))
    expected = {a: file_record(*answer) for a, answer in shipped_answers.items()}
    assert records.keys() == expected.keys()
    assert not differences(expected, records)


@pytest.mark.parametrize("form", FORMS)
def test_shipped_ipv6_forms(mmdb_read, shipped_mmdb, shipped_answers, form):
    rng = random.Random(form)
    expected = {FORMS[form](int(ipaddress.IPv4Address(a)), rng): file_record(*answer)
                for a, answer in shipped_answers.items()}
    _, records = read_mmdb(mmdb_read, shipped_mmdb, list(expected))
    assert not differences(expected, records)


# Through the real mmdblookup: what the README shows, 58.67.160.1 (3a43:a001)
# as 广东 佛山 in every form that carries it.
@pytest.mark.parametrize("address", ["58.67.160.1", "::ffff:58.67.160.1", "::ffff:3a43:a001",
                                     "2002:3a43:a001::1", "64:ff9b::3a43:a001"])
def test_mmdblookup_answers(shipped_mmdb, address):
    names = []
    for path in (["subdivisions", "0", "names", "zh-CN"], ["city", "names", "zh-CN"]):
        run = subprocess.run(["mmdblookup", "-f", shipped_mmdb, "-i", address, *path],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        names.append(run.stdout.strip())
    assert names == ['"广东" <utf8_string>', '"佛山" <utf8_string>']


# IPv6 addresses the file has no data for, each with why; mmdblookup must
# say it found no entry (its exit status 6), not that the lookup failed.
MISSES = {
    "240e::1": "a Chinese IPv6 range: no IPv6 data",
    "2408:8000::1": "a Chinese IPv6 range: no IPv6 data",
    "2001:0:4136:e378:8000:63bf:c5bc:5ffe": "Teredo, client 58.67.160.1: no record (README)",
    "2001:0:3a43:a001::1": "Teredo, server 58.67.160.1: the server says nothing of the client",
    "2002:808:808::1": "6to4 of 8.8.8.8, which has no data",
    "::fffe:3a43:a001": "just below ::ffff:0:0/96",
    "::1:ffff:3a43:a001": "just above ::ffff:0:0/96",
    "::ffff:0:3a43:a001": "::ffff:0:0:0/96, not the mapped prefix",
    "64:ff9b:1::3a43:a001": "64:ff9b:1::/48, the local-use NAT64 prefix",
    "64:ff9b::1:3a43:a001": "inside 64:ff9b::/64 but outside 64:ff9b::/96",
    "2003:3a43:a001::1": "just above 2002::/16",
    "2001:db8::1": "documentation",
    "fe80::1": "link-local",
    "ff02::1": "multicast",
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff": "the last address",
}


@pytest.mark.parametrize("address", MISSES)
def test_mmdblookup_misses(shipped_mmdb, address):
    run = subprocess.run(["mmdblookup", "-f", shipped_mmdb, "-i", address],
                         capture_output=True, text=True)
    assert (run.returncode, run.stdout.strip()) == (6, ""), f"{MISSES[address]}: {run.stderr}"
    assert "Could not find an entry" in run.stderr


def test_shipped_ipv6_without_data(mmdb_read, shipped_mmdb):
    """The named misses and thousands of random IPv6 addresses outside the
    places that carry IPv4 data: no record, and no error."""
    places = [ipaddress.IPv6Network(n) for n in ("::/96", "::ffff:0:0/96", "64:ff9b::/96",
                                                 "2002::/16")]
    rng = random.Random(20)
    addresses = list(MISSES)
    while len(addresses) < 5000:
        # Every first group is likely, and Teredo's prefix often.
        high = rng.choice([rng.getrandbits(16) << 16 | rng.getrandbits(16), 0x20010000])
        address = ipaddress.IPv6Address(high << 96 | rng.getrandbits(96))
        if not any(address in place for place in places):
            addresses.append(str(address))
    _, records = read_mmdb(mmdb_read, shipped_mmdb, addresses)
    expected = {a: (False, "", "", "") for a in addresses}
    assert not differences(expected, records)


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
# The cases the fixture is for, so that it cannot lose one unnoticed.
FIXTURE_CASES = {
    "1.0.1.1": ("广东", "深圳"), "1.5.0.1": (OVERSEAS, ""), "1.6.0.1": (OVERSEAS, "成都"),
    "1.2.0.1": ("四川", ""), "1.2.130.1": ("重庆", ""), "1.2.210.1": (OVERSEAS, ""),
    "1.3.0.1": ("台湾", "澳门"), "1.3.0.200": (OVERSEAS, ""), "1.1.0.1": ("香港", "香港"),
    "0.0.0.1": ("浙江", "杭州"), "255.255.255.200": ("浙江", "杭州"),
    "0.0.0.12": ("浙江", ""), "128.0.0.1": (OVERSEAS, ""), "127.255.255.100": (OVERSEAS, ""),
}


def write_text(path, rows):
    with open(path, "wb") as out:
        for row in rows:
            start, end, *names = row
            out.write("\t".join([start, end, "0", *names]).encode("gbk") + b"\r\n")


@pytest.fixture(scope="module")
def fixture_file(tmp_path_factory):
    """(the file of the fixture's texts, {address: (region, city)} by the
    independent reading for the fixture's edges, random addresses and
    cases)."""
    folder = tmp_path_factory.mktemp("fixture")
    province, city = str(folder / "province.txt"), str(folder / "city.txt")
    write_text(province, FIXTURE_PROVINCES)
    write_text(city, FIXTURE_CITIES)
    mmdb = str(folder / "fixture.mmdb")
    export(province, city, mmdb)
    addresses = set(edge_addresses(province, city, random_count=200)) | FIXTURE_CASES.keys()
    return mmdb, reference_answers(province, city, sorted(addresses))


@pytest.mark.parametrize("address", FIXTURE_CASES)
def test_fixture_means_its_cases(fixture_file, address):
    _, answers = fixture_file
    assert answers[address] == FIXTURE_CASES[address]


def test_fixture_ipv4(mmdb_read, fixture_file):
    mmdb, answers = fixture_file
    _, records = read_mmdb(mmdb_read, mmdb, list(answers))
    expected = {a: file_record(*answer) for a, answer in answers.items()}
    assert not differences(expected, records)


@pytest.mark.parametrize("form", FORMS)
def test_fixture_ipv6_forms(mmdb_read, fixture_file, form):
    mmdb, answers = fixture_file
    rng = random.Random(form)
    expected = {FORMS[form](int(ipaddress.IPv4Address(a)), rng): file_record(*answer)
                for a, answer in answers.items()}
    _, records = read_mmdb(mmdb_read, mmdb, list(expected))
    assert not differences(expected, records)
