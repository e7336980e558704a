"""data/SOURCES.md and data/FORMAT.md state what the committed files hold."""

import collections
import hashlib
import ipaddress
import os
import re

import pytest

import fixtures

import carriers

DATA = os.path.join(fixtures.ROOT, "data")


def doc(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return f.read()


def sources_table():
    return re.findall(
        r"^\| `([\w.]+)` \| ([\d,]+) \| ([\d,]+) \| `([0-9a-f]{64})` \|$",
        doc("SOURCES.md"), re.M)


def number(text):
    return int(text.replace(",", ""))


def test_the_table_names_every_generated_file():
    assert sorted(name for name, *_ in sources_table()) == [
        "carrier.txt", "city.txt", "divisions.tsv", "province.txt"]


@pytest.mark.parametrize("name, rows, size, digest",
                         [pytest.param(*row, id=row[0])
                          for row in sources_table()])
def test_rows_bytes_and_sha256_match_the_file(name, rows, size, digest):
    with open(os.path.join(DATA, name), "rb") as f:
        data = f.read()
    if name.endswith(".tsv"):
        count = sum(1 for line in data.split(b"\n")
                    if line and not line.startswith(b"#"))
    else:
        count = data.count(b"\r\n")
    assert number(rows) == count, "%s: rows" % name
    assert number(size) == len(data), "%s: bytes" % name
    assert digest == hashlib.sha256(data).hexdigest(), "%s: sha256" % name


def carrier_rows():
    """``(start, end, carrier)`` of the committed carrier.txt, in file
    order, read here by hand."""
    with open(os.path.join(DATA, "carrier.txt"), "rb") as f:
        text = f.read().decode("gbk")
    out = []
    for line in text.split("\r\n")[:-1]:
        start, end, _count, name = line.split("\t")
        out.append((int(ipaddress.IPv4Address(start)),
                    int(ipaddress.IPv4Address(end)), name))
    return out


def test_sources_lists_every_carrier_with_its_addresses_and_rows():
    addresses, rows = collections.Counter(), collections.Counter()
    for start, end, name in carrier_rows():
        addresses[name] += end - start + 1
        rows[name] += 1
    listed = re.findall(r"^\| (\S+) \| ([\d,]+) \| ([\d,]+) \|$",
                        doc("SOURCES.md"), re.M)
    assert {name: (number(a), number(r)) for name, a, r in listed} == {
        name: (addresses[name], rows[name]) for name in addresses}
    total = sum(addresses.values())
    assert re.search(r"^- %s addresses \([\d.]+%% of those with a region\) "
                     r"have a carrier, of\n  %d different carriers"
                     % (format(total, ","), len(addresses)),
                     doc("SOURCES.md"), re.M)


def test_format_names_the_carriers_in_file_order():
    text = doc("FORMAT.md")
    start = text.index("The committed `carrier.txt` holds these")
    listed = text[start:text.index(". Note 中华电信", start)]
    names_in_doc = listed.split(":", 1)[1].split()
    in_file = list(dict.fromkeys(name for _s, _e, name in carrier_rows()))
    assert names_in_doc == in_file
    assert "these %d, in its order" % len(in_file) in listed


def test_every_committed_carrier_is_a_name_the_rules_write():
    for name in {name for _s, _e, name in carrier_rows()}:
        assert carriers.carrier_name(name) == name, name
        assert name not in carriers.SPELLINGS, name


@pytest.mark.parametrize("address, want", [
    ("58.67.160.1", "电信"),  # 广东 佛山
    ("202.112.0.1", "教育网"),  # 北京
    ("8.8.8.8", None),  # abroad
    ("1.0.1.0", "电信"),
])
def test_committed_carrier_of_an_address(address, want):
    value = int(ipaddress.IPv4Address(address))
    found = [name for start, end, name in carrier_rows()
             if start <= value <= end]
    assert found == ([want] if want else [])
