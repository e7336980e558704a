"""Checks the MMDB export (scripts/export-mmdb.sh) through libmaxminddb.

For every row edge +-1 of the three range texts and thousands of random
addresses, the file read with libmaxminddb (mmdb_read) must give the region
the vantelric command gives (SearchProvince's, an absent region standing for
海外) and its city, and as its isp the carrier the independent reading of
tests/support/reference.py gives (the C interface's, absent where there is
none); a record exactly where any of the three is there; the country CN
exactly for the mainland regions; and the metadata GeoIP2 City readers look
for. A small fixture with the cases the shipped texts do not have (a city
row whose own region column differs, or that no province row holds, with and
without a city; a carrier that no province or city row holds; overlapping
rows; equal starts; a row across 0.0.0.0) is checked the same way against
the independent reading alone, with and without its carrier text.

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
from reference import Reference, Table, dotted  # noqa: E402

EXPORT_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "export-mmdb.sh")
OVERSEAS = "海外"
OWN_COUNTRY = {"香港", "澳门", "台湾"}
RANDOM_ADDRESSES = 5000


def edge_addresses(province_path, city_path, carrier_path=None, random_count=RANDOM_ADDRESSES,
                   seed=13):
    """Dotted addresses: each row's start and end of the texts and their
    neighbours, 0.0.0.0, 255.255.255.255, and `random_count` random ones."""
    values = {0, 0xFFFFFFFF}
    texts = [(province_path, 4), (city_path, 5)] + [(carrier_path, 4)] * bool(carrier_path)
    for path, fields in texts:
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


def reference_answers(province_path, city_path, carrier_path, addresses):
    """{address: (region, city, carrier)} by the independent reading, as the
    C interface answers them (no carrier without a carrier text)."""
    reference = Reference(province_path, city_path, carrier_path)
    answers = {}
    for address in addresses:
        answer = reference.lookup(address.encode())
        answers[address] = tuple(name.decode("gbk") for name in answer[:3])
    return answers


def carriers(province_path, city_path, carrier_path, addresses):
    """{address: carrier} by the independent reading."""
    answers = reference_answers(province_path, city_path, carrier_path, addresses)
    return {address: answer[2] for address, answer in answers.items()}


def read_mmdb(reader, mmdb, addresses):
    """(metadata line fields, {address: (found, region, city, country, isp)}).
    Fails when libmaxminddb cannot look one of the addresses up."""
    run = subprocess.run([reader, mmdb], input="".join(a + "\n" for a in addresses).encode(),
                         capture_output=True)
    assert run.returncode == 0, run.stderr.decode()
    lines = run.stdout.decode().split("\n")
    metadata = lines[0].split("\t")
    records = {}
    for line in lines[1:]:
        if line:
            address, found, region, city, country, isp = line.split("\t")
            records[address] = (found == "1", region, city, country, isp)
    return metadata, records


def file_record(region, city, carrier):
    """(found, region, city, country, isp) as the file must hold the answer
    (region, city, carrier) of the library, the empty region standing for
    海外."""
    return (region != OVERSEAS or city != "" or carrier != "",
            "" if region == OVERSEAS else region,
            city,
            "CN" if region not in OWN_COUNTRY | {OVERSEAS} else "",
            carrier)


def differences(expected, records, limit=50):
    """Failure lines for the addresses whose record is not the expected one:
    expected maps each address to the record file_record gives."""
    failures = [f"{address}: file gives (record, region, city, country, isp) "
                f"{records.get(address)}, expected {want}"
                for address, want in expected.items() if records.get(address) != want]
    return "\n".join(failures[:limit] + [f"... {len(failures)} in all"] * (len(failures) > limit))


def export(out, *texts):
    """Writes the file `out` from the texts given (province, city and
    optionally carrier), or from the shipped texts when none is given."""
    subprocess.run(["bash", EXPORT_SCRIPT, out, *texts], check=True)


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
    kinds = {(r != OVERSEAS, c != "", i != "") for r, c, i in shipped_answers.values()}
    # The shipped texts give no carrier outside the regions.
    assert kinds == {(True, True, True), (True, True, False), (True, False, True),
                     (True, False, False), (False, False, False)}, \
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
# as 广东 佛山 电信 in every form that carries it, and 202.112.0.1 (ca70:1)
# as 北京 北京 教育网.
@pytest.mark.parametrize("address, names", [
    (address, ("广东", "佛山", "电信"))
    for address in ("58.67.160.1", "::ffff:58.67.160.1", "::ffff:3a43:a001",
                    "2002:3a43:a001::1", "64:ff9b::3a43:a001")] + [
    (address, ("北京", "北京", "教育网"))
    for address in ("202.112.0.1", "::ffff:ca70:1", "2002:ca70:1::1")])
def test_mmdblookup_answers(shipped_mmdb, address, names):
    shown = []
    for path in (["subdivisions", "0", "names", "zh-CN"], ["city", "names", "zh-CN"], ["isp"]):
        run = subprocess.run(["mmdblookup", "-f", shipped_mmdb, "-i", address, *path],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        shown.append(run.stdout.strip())
    assert shown == [f'"{name}" <utf8_string>' for name in names]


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
    expected = {a: (False, "", "", "", "") for a in addresses}
    assert not differences(expected, records)


# The fixture's rows: (start, end, names...) with the names as the texts
# hold them (province: region; city: city, region; carrier: carrier).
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
FIXTURE_CARRIERS = [
    ("1.0.0.0", "1.0.0.127", "电信"),  # inside a city row
    ("1.0.0.128", "1.0.1.255", "联通"),  # across two city rows
    ("1.2.100.0", "1.2.140.255", "铁通"),  # across two regions, cut short by the next row
    ("1.2.130.0", "1.2.130.255", "广电"),
    ("1.3.0.0", "1.3.0.255", "中华电信"),
    ("1.3.0.0", "1.3.0.31", "澳门电讯"),  # the same start: the later row answers
    ("1.5.0.0", "1.5.0.255", "教育网"),  # no province row, a city row without a city
    ("1.7.0.0", "1.7.0.255", "移动"),  # no province row and no city row
    ("255.255.255.240", "0.0.0.3", "电信"),  # across 0.0.0.0 in signed order
    ("127.255.255.200", "128.0.0.10", "移动"),  # end below start in signed order: never holds
]
# The cases the fixture is for, so that it cannot lose one unnoticed:
# (region, city, carrier).
FIXTURE_CASES = {
    "1.0.0.100": ("广东", "广州", "电信"), "1.0.0.200": ("广东", "广州", "联通"),
    "1.0.1.1": ("广东", "深圳", "联通"), "1.0.2.1": ("广东", "", ""),
    "1.5.0.1": (OVERSEAS, "", "教育网"), "1.7.0.1": (OVERSEAS, "", "移动"),
    "1.6.0.1": (OVERSEAS, "成都", ""),
    "1.2.0.1": ("四川", "", ""), "1.2.120.1": ("四川", "", "铁通"),
    "1.2.129.1": ("重庆", "", "铁通"), "1.2.130.1": ("重庆", "", "广电"),
    "1.2.135.1": ("重庆", "", ""), "1.2.210.1": (OVERSEAS, "", ""),
    "1.3.0.1": ("台湾", "澳门", "澳门电讯"), "1.3.0.40": ("台湾", "澳门", ""),
    "1.3.0.100": ("台湾", "", ""), "1.3.0.200": (OVERSEAS, "", ""),
    "1.1.0.1": ("香港", "香港", ""),
    "0.0.0.1": ("浙江", "杭州", "电信"), "255.255.255.250": ("浙江", "杭州", "电信"),
    "255.255.255.200": ("浙江", "杭州", ""), "0.0.0.12": ("浙江", "", ""),
    "128.0.0.1": (OVERSEAS, "", ""), "127.255.255.210": (OVERSEAS, "", ""),
}


def write_text(path, rows):
    with open(path, "wb") as out:
        for row in rows:
            start, end, *names = row
            out.write("\t".join([start, end, "0", *names]).encode("gbk") + b"\r\n")


@pytest.fixture(scope="module")
def fixture_texts(tmp_path_factory):
    """The paths of the fixture's province, city and carrier texts."""
    folder = tmp_path_factory.mktemp("fixture")
    paths = [str(folder / name) for name in ("province.txt", "city.txt", "carrier.txt")]
    for path, rows in zip(paths, (FIXTURE_PROVINCES, FIXTURE_CITIES, FIXTURE_CARRIERS)):
        write_text(path, rows)
    return paths


def fixture_export(texts):
    """(the file of the texts, {address: (region, city, carrier)} by the
    independent reading for the edges of the fixture's three texts, random
    addresses and the cases)."""
    mmdb = os.path.join(os.path.dirname(texts[0]), f"fixture-{len(texts)}.mmdb")
    export(mmdb, *texts)
    province, city, carrier = (list(texts) + [None])[:3]
    addresses = set(edge_addresses(province, city, carrier, random_count=200))
    addresses |= FIXTURE_CASES.keys()
    return mmdb, reference_answers(province, city, carrier, sorted(addresses))


@pytest.fixture(scope="module")
def fixture_file(fixture_texts):
    """The fixture exported from its three texts."""
    return fixture_export(fixture_texts)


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


def test_fixture_without_a_carrier_text(mmdb_read, fixture_texts):
    """Exported from the province and city texts alone, as for a C interface
    built without a carrier text: no isp, and no record for a carrier alone."""
    mmdb, answers = fixture_export(fixture_texts[:2])
    assert answers["1.7.0.1"] == (OVERSEAS, "", "")
    _, records = read_mmdb(mmdb_read, mmdb, list(answers))
    expected = {a: file_record(*answer) for a, answer in answers.items()}
    assert not differences(expected, records)


# IPv6 ranges built in: the C interface's test source, converted by rangegen.
RANGEGEN = os.path.join(HERE, "..", "..", "tools", "rangegen", "rangegen.py")
IPV6_SOURCE = os.path.join(HERE, "..", "capi", "ipv6_source.txt")
DATA = os.path.join(HERE, "..", "..", "data")


def test_ipv6_ranges_when_given(mmdb_read, tmp_path):
    """With --ipv6 the file answers the IPv6 ranges as the library built with
    them does; the IPv4 answers keep the places that carry an IPv4 address,
    also inside a range (2002:100::/24 of the source lies in 6to4); other
    IPv6 addresses stay misses."""
    ranges = tmp_path / "ipv6.txt"
    subprocess.run([sys.executable, RANGEGEN, "ipv6", "--source-file", IPV6_SOURCE,
                    "--output", ranges], check=True, capture_output=True)
    out = tmp_path / "with-ipv6.mmdb"
    texts = [os.path.join(DATA, name) for name in ("province.txt", "city.txt", "carrier.txt")]
    subprocess.run(["bash", EXPORT_SCRIPT, "--ipv6", ranges, out, *texts], check=True)
    reference = Reference(*texts, ranges)
    rng = random.Random(20)
    addresses = []
    for first, last in zip(reference.ipv6.firsts, reference.ipv6.lasts):
        for value in (first - 1, first, rng.randint(first, last), last, last + 1):
            addresses.append(str(ipaddress.IPv6Address(value)))
    addresses += ["2002:3a43:a001::1", "2002:100::1", "::ffff:58.67.160.1", "58.67.160.1",
                  "240f::1", "fe80::1"]
    _, records = read_mmdb(mmdb_read, str(out), addresses)
    expected = {}
    for address in addresses:
        answer = reference.lookup(address.encode())
        region, city, carrier = (name.decode("gbk") for name in answer[:3])
        # What has no data, and a miss, have no record.
        expected[address] = file_record(region or OVERSEAS, city, carrier)
    assert not differences(expected, records), differences(expected, records)
    # The ranges have records (the first range's first address, for one).
    assert records[addresses[1]][0]
