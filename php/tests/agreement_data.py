#!/usr/bin/python3
"""Writes what agreement.phpt holds the extension against: one JSON array a
line, [text, kind, region, city, carrier, first, last].

usage: agreement_data.py --command VANTELRIC --output FILE [--data DIR]

The texts: the address before, at, and after both ends of every row of
data/province.txt, data/city.txt and data/carrier.txt; random addresses
(fixed seed); a sample of those in the IPv6 forms that carry an IPv4 address
(mapped, NAT64, 6to4, Teredo); IPv6 addresses without data; and texts that
are not addresses. Each text's kind, region and city are what `VANTELRIC
--batch --format jsonl` answers for it ("address", "no data" or "not an
address"); the carrier, which the command does not print, and, for a plain
IPv4 text, the first and last address of its answer's range are those of
the independent reading (tests/support/reference.py), whose region and city
must agree with the command's. first and last are null where it gives none.
"""
import argparse
import ipaddress
import json
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from reference import NO_DATA, NOT_AN_ADDRESS, Reference, dotted, strict_ip  # noqa: E402

NOT_ADDRESSES = [
    "", " ", "-", "058.67.160.1", "58.67.160", "58.67.160.1.1", "256.67.160.1", "58.67.41004",
    "0x3a.67.160.1", "58.67.160.1 junk", "58.67.160.1/24", "::ffff:058.67.160.1",
    "fe80::1%eth0", "[2002:3a43:a001::1]", "1:2:3:4:5:6:7:8:9", "2002:::1", "not an address",
    "58.67.160.1\0", "\0", "58.67.160.1\x0b", "\u5e7f\u4e1c", "9" * 300, "1." * 200,
]
NO_DATA_OR_OTHER = [
    "240e::1", "::1", "::", "2001:db8::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fe80::1",
    "2003::1", "64:ff9c::3a43:a001", "::fffe:3a43:a001",
]
BLANKS_AROUND = [" 58.67.160.1", "58.67.160.1 ", "\t61.133.167.5\t", "  ::ffff:58.67.160.1  "]


def ipv6_forms(value):
    """The IPv6 texts that carry the IPv4 address `value`."""
    text = dotted(value)
    high, low = value >> 16, value & 0xFFFF
    inverted = ~value & 0xFFFFFFFF
    return [
        f"::ffff:{text}",
        f"::FFFF:{high:x}:{low:x}",
        f"64:ff9b::{text}",
        f"2002:{high:x}:{low:x}::1",
        f"2001:0:4136:e378:8000:63bf:{inverted >> 16:x}:{inverted & 0xFFFF:x}",
    ]


def texts(reference):
    values = set()
    for table in (reference.provinces, reference.cities, reference.carriers):
        for start, end, _ in table.rows:
            start, end = start & 0xFFFFFFFF, end & 0xFFFFFFFF
            values.update((start, end, max(start - 1, 0), min(end + 1, 0xFFFFFFFF)))
    values.update((0, 0xFFFFFFFF))
    rng = random.Random(20240503)
    values.update(rng.getrandbits(32) for _ in range(20000))
    ordered = sorted(values)
    result = [dotted(value) for value in ordered]
    for value in ordered[::40]:
        result.extend(ipv6_forms(value))
    return result + NO_DATA_OR_OTHER + BLANKS_AROUND + NOT_ADDRESSES


def command_answers(command, lines):
    """(kind, region, city) the command answers for each line."""
    run = subprocess.run([command, "--batch", "--format", "jsonl"],
                         input="".join(line + "\n" for line in lines).encode(),
                         capture_output=True, check=True)
    rows = run.stdout.decode().split("\n")[:-1]
    if len(rows) != len(lines):
        sys.exit(f"agreement_data: {len(lines)} lines gave {len(rows)} rows")
    answers = []
    for row in rows:
        fields = json.loads(row)
        kind = fields.get("error", "address")
        answers.append((kind, fields["region"], fields["city"]))
    return answers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--command", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--data", default=os.path.join(ROOT, "data"))
    arguments = parser.parse_args()
    reference = Reference(*(os.path.join(arguments.data, name)
                            for name in ("province.txt", "city.txt", "carrier.txt")))
    lines = texts(reference)
    answers = command_answers(arguments.command, lines)
    with open(arguments.output, "w", encoding="utf-8") as out:
        for text, (kind, region, city) in zip(lines, answers):
            expected = reference.lookup(text.encode())
            kinds = {NOT_AN_ADDRESS: "not an address", NO_DATA: "no data"}
            reference_kind = kinds.get(expected.results[0], "address")
            if (kind, region, city) != (reference_kind, expected.region.decode("gbk"),
                                        expected.city.decode("gbk")):
                sys.exit(f"agreement_data: the command and the reference differ on {text!r}: "
                         f"{(kind, region, city)} against {expected}")
            first = last = None
            read = strict_ip(text.encode())
            if read and read[0] == 4:
                first, last = map(dotted, reference.ipv4_run(read[1]))
            out.write(json.dumps([text, kind, region, city, expected.carrier.decode("gbk"), first,
                                  last], ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
