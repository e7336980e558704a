"""data/SOURCES.md states the counts and digests of the committed files."""

import hashlib
import os
import re
import unittest

import fixtures

DATA = os.path.join(fixtures.ROOT, "data")


class SourcesTable(unittest.TestCase):
    def test_rows_bytes_and_sha256_match_the_files(self):
        with open(os.path.join(DATA, "SOURCES.md"), encoding="utf-8") as f:
            doc = f.read()
        table = re.findall(
            r"^\| `([\w.]+)` \| ([\d,]+) \| ([\d,]+) \| `([0-9a-f]{64})` \|$",
            doc, re.M)
        self.assertEqual(sorted(name for name, *_ in table),
                         ["city.txt", "divisions.tsv", "province.txt"])
        for name, rows, size, digest in table:
            with self.subTest(name):
                with open(os.path.join(DATA, name), "rb") as f:
                    data = f.read()
                if name.endswith(".tsv"):
                    count = sum(1 for line in data.split(b"\n")
                                if line and not line.startswith(b"#"))
                else:
                    count = data.count(b"\r\n")
                self.assertEqual(int(rows.replace(",", "")), count,
                                 "%s: rows" % name)
                self.assertEqual(int(size.replace(",", "")), len(data),
                                 "%s: bytes" % name)
                self.assertEqual(digest, hashlib.sha256(data).hexdigest(),
                                 "%s: sha256" % name)


if __name__ == "__main__":
    unittest.main()
