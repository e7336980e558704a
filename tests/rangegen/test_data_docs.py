"""data/SOURCES.md states the counts and digests of the committed files."""

import hashlib
import os
import re

import pytest

import fixtures

DATA = os.path.join(fixtures.ROOT, "data")


def sources_table():
    with open(os.path.join(DATA, "SOURCES.md"), encoding="utf-8") as f:
        doc = f.read()
    return re.findall(
        r"^\| `([\w.]+)` \| ([\d,]+) \| ([\d,]+) \| `([0-9a-f]{64})` \|$",
        doc, re.M)


def test_the_table_names_every_generated_file():
    assert sorted(name for name, *_ in sources_table()) == [
        "city.txt", "divisions.tsv", "province.txt"]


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
    assert int(rows.replace(",", "")) == count, "%s: rows" % name
    assert int(size.replace(",", "")) == len(data), "%s: bytes" % name
    assert digest == hashlib.sha256(data).hexdigest(), "%s: sha256" % name
