"""Writes the address cases of the extension's test as CSV, each with its
answer by the independent reading of the range texts (tests/support/
reference.py), checked against the vantelric command's answer for the same
text.

usage: make_cases.py VANTELRIC PROVINCE_TEXT CITY_TEXT CARRIER_TEXT OUT.csv

The cases: every row's start and end in the three range texts and the
addresses just outside them (so gaps, misses and the edges of every range,
city-less and carrier-less hits included), random addresses, the same
addresses in the IPv6 forms that carry an IPv4 address (IPv4-mapped, NAT64,
6to4, Teredo) for a sample of them, IPv6 addresses the library has no data
for, then hand-picked texts: white space around an address, the IPv6
spellings, texts that are no address, and the forms PostgreSQL's inet input
writes back.

Columns: the address text; its kind (address, no data, not an address); the
region, city and carrier in UTF-8 (empty where there is none); for an IPv4
address the first and last address of its range, as dotted text (empty
otherwise); and for an address its value as Python writes it, which
PostgreSQL's inet input reads. The command must give the same region and
city for every text (and the same carrier, range and kind where it prints
them), else this fails, naming the texts.
"""
import argparse
import csv
import ipaddress
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import reference  # noqa: E402

SPECIAL_TEXTS = [
    # Hits, misses and the ends of the address space.
    "58.67.160.1", "61.133.167.5", "202.112.0.1", "103.247.138.1", "8.8.8.8", "0.0.0.0",
    "255.255.255.255", "127.255.255.255", "128.0.0.0", "1.2.3.4", "10.1.1.1", "1.2.3.0",
    # A city row without a city name; overlapping rows (the later start wins).
    "219.217.208.0", "219.217.223.255", "211.98.116.1", "211.98.115.255",
    "59.45.13.10", "59.45.13.240",
    # IPv6 that carries an IPv4 address, in its spellings.
    "::ffff:58.67.160.1", "::FFFF:61.133.167.5", "::ffff:61.133.167.5", "::ffff:8.8.8.8",
    "::ffff:0.0.0.0", "::ffff:1.2.3.0", "::ffff:3a43:a001", "0:0:0:0:0:ffff:3a43:a001",
    "0000:0000:0000:0000:0000:FFFF:3A43:A001", "::ffff:255.255.255.255", "64:ff9b::3a43:a001",
    "64:ff9b::58.67.160.1", "2002:3a43:a001::1", "2002:3A43:A001:ffff:ffff:ffff:ffff:ffff",
    "2001:0:4136:e378:8000:63bf:c5bc:5ffe", "2001::ffff:ffff",
    # IPv6 with no data in a build without IPv6 ranges.
    "240e::1", "240E:1::1", "2400:da00::6666", "2001:db8::1", "::1", "::", "::0.0.0.1",
    "::ffff:0:58.67.160.1", "fe80::1", "ff02::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "2003::", "2001:1::", "1::2:3:4:5:6:7",
    # White space around an address, up to 256 bytes in all, and longer.
    " 58.67.160.1", "58.67.160.1 ", "\t58.67.160.1\t", " \t 61.133.167.5 \t ",
    " " * 100 + "58.67.160.1" + "\t" * 100, " " * 245 + "58.67.160.1",
    " " * 246 + "58.67.160.1", "58.67.160.1" + " " * 1000, " 240e::1\t", "\t2002:3a43:a001::1 ",
    " " * 239 + "2002:3a43:a001::1", " " * 240 + "2002:3a43:a001::1",
    # Not addresses.
    "", " ", "\t", "abc", "010.1.1.1", "1.2.3", "1.2.3.4.5", "256.1.1.1", "999.1.1.1",
    "1.2.3.-1", "+1.2.3.4", "-1.2.3.4", "0x1.2.3.4", "1..2.3", "1.2.3.4.", ".1.2.3.4",
    "58.067.160.1", "00.0.0.0", "4294967295", "58.67.160.1x", "58.67.160.1/24",
    "58.67.160.1\n", "\n58.67.160.1", "58.67.160.1\r", "58 .67.160.1", "58.67.160. 1",
    "１.２.３.４", "58.67.160.1\u3000", "::ffff:010.1.1.1", "::ffff:1.2.3", "::ffff: 58.67.160.1",
    ":ffff:58.67.160.1", "::fff:58.67.160.1x", "fe80::1%eth0", "[::1]", "[2002:3a43:a001::1]",
    "::1/128", "2001:db8::/32", "::ffff:58.67.160.1/120", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7",
    ":::", "1:::2", "12345::", "::g", "1::2::3", "2002:3a43:a001::1 x", "2002:3a43:a001::1\n",
    "240e::1 240e::2", "::ffff:58.67.160", "::ffff:058.67.160.1", " " * 1000, "x" * 10000,
    "1" * 10000, ":" * 300,
    # What PostgreSQL's inet output writes for the address part of those
    # above that it reads as an inet (it takes "::ffff:58.67.160" too).
    "58.67.160.1", "::ffff:58.67.160.1", "::ffff:58.67.160.0", "2001:db8::", "::1",
]

NOT_AN_ADDRESS_ERROR = "not an address"


def edge_addresses(table):
    """The start, the end and both neighbours outside of every row."""
    values = set()
    for start, end, _ in table.rows:
        start, end = start & 0xFFFFFFFF, end & 0xFFFFFFFF
        values.update(v for v in (start - 1, start, end, end + 1) if 0 <= v <= 0xFFFFFFFF)
    return values


def carrying_forms(value):
    """The IPv6 texts that carry the IPv4 address value."""
    ipv4 = ipaddress.IPv4Address(value)
    return [f"::ffff:{ipv4}", str(ipaddress.IPv6Address((0xFFFF << 32) | value)),
            str(ipaddress.IPv6Address((0x64FF9B << 96) | value)),
            str(ipaddress.IPv6Address((0x2002 << 112) | (value << 80) | 0x1)),
            str(ipaddress.IPv6Address((0x20010000 << 96) | (0x4136E378 << 64) |
                                      (~value & 0xFFFFFFFF)))]


def make_texts(reference_reading):
    tables = (reference_reading.provinces, reference_reading.cities, reference_reading.carriers)
    values = sorted(set().union(*(edge_addresses(table) for table in tables)))
    generator = random.Random(20240521)
    randoms = [generator.randrange(1 << 32) for _ in range(20000)]
    texts = [str(ipaddress.IPv4Address(v)) for v in values + randoms]
    for value in values[::97] + randoms[::10]:
        texts += carrying_forms(value)
    # IPv6 outside the forms that carry IPv4: 2400::/12 holds China's.
    texts += [str(ipaddress.IPv6Address((0x240 << 116) | generator.randrange(1 << 116)))
              for _ in range(300)]
    texts += [str(ipaddress.IPv6Address(generator.randrange(1 << 128))) for _ in range(300)]
    return texts + SPECIAL_TEXTS


def command_answers(vantelric, texts, fields):
    """The command's answers, one JSON object per text, in order: texts
    without line ends in one batch, the others as arguments."""
    options = ["--format", "jsonl"] + (["--fields", ",".join(fields)] if fields else [])
    batch = [t for t in texts if "\n" not in t and "\r" not in t]
    others = [t for t in texts if "\n" in t or "\r" in t]
    result = subprocess.run([vantelric, *options, "--batch", "-"],
                            input="".join(t + "\n" for t in batch).encode(),
                            capture_output=True, check=True)
    lines = result.stdout.decode("utf-8").splitlines()
    if others:
        result = subprocess.run([vantelric, *options, "--", *others],
                                capture_output=True, check=True)
        lines += result.stdout.decode("utf-8").splitlines()
    if len(lines) != len(batch) + len(others):
        sys.exit(f"make_cases: {len(batch) + len(others)} texts but {len(lines)} answers")
    return dict(zip(batch + others, map(json.loads, lines)))


def command_fields(vantelric):
    """The fields to ask the command for, with the carrier and the range, or
    None when it has no --fields (it prints address, region and city)."""
    fields = ["address", "region", "city", "carrier", "first", "last"]
    probe = subprocess.run([vantelric, "--fields", ",".join(fields), "58.67.160.1"],
                           capture_output=True)
    return fields if probe.returncode == 0 else None


def reads_ipv6(vantelric):
    """Whether the command reads IPv6 that carries no dotted IPv4 address."""
    probe = subprocess.run([vantelric, "--format", "jsonl", "2002:3a43:a001::1"],
                           capture_output=True, check=True)
    return json.loads(probe.stdout).get("error") != NOT_AN_ADDRESS_ERROR


def shown(text):
    return repr(text if len(text) <= 60 else text[:60] + f"... ({len(text)} characters)")


def disagreement(text, case, answer, ipv6):
    """How the command's answer differs from the case, or None."""
    kind, region, city, carrier, first, last, canonical = case
    command_kind = (NOT_AN_ADDRESS_ERROR if answer.get("error") == NOT_AN_ADDRESS_ERROR
                    else "no data" if answer.get("error") else "address")
    if command_kind == NOT_AN_ADDRESS_ERROR and ":" in canonical and not ipv6:
        return None  # an IPv6 address the command does not read yet
    expected = {"kind": kind, "region": region, "city": city, "carrier": carrier}
    got = {"kind": command_kind, "region": answer["region"], "city": answer["city"],
           "carrier": answer.get("carrier", carrier)}
    if first and "first" in answer:
        expected.update(first=first, last=last)
        got.update(first=answer["first"], last=answer["last"])
    if got != expected:
        return f"{shown(text)}: the reading gives {expected}, the command {got}"
    return None


def main():
    parser = argparse.ArgumentParser(
        prog="make_cases.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vantelric", metavar="VANTELRIC", help="the vantelric command")
    parser.add_argument("province_text", metavar="PROVINCE_TEXT", help="the province range text")
    parser.add_argument("city_text", metavar="CITY_TEXT", help="the city range text")
    parser.add_argument("carrier_text", metavar="CARRIER_TEXT", help="the carrier range text")
    parser.add_argument("out_path", metavar="OUT.csv", help="the cases file to write")
    arguments = parser.parse_args()
    reading = reference.Reference(arguments.province_text, arguments.city_text,
                                  arguments.carrier_text)
    texts = list(dict.fromkeys(make_texts(reading)))

    cases = {}
    for text in texts:
        read = reference.strict_ip(text.encode("utf-8"))
        answer = reading.lookup(text.encode("utf-8"))
        kind = ("not an address" if read is None
                else "no data" if answer.results[0] == reference.NO_DATA else "address")
        first = last = canonical = ""
        if read is not None:
            version, value = read
            canonical = str(ipaddress.IPv4Address(value) if version == 4
                            else ipaddress.IPv6Address(value))
            if version == 4:
                first, last = (reference.dotted(v) for v in reading.ipv4_run(value))
        cases[text] = (kind, answer.region.decode("gbk"), answer.city.decode("gbk"),
                       answer.carrier.decode("gbk"), first, last, canonical)

    vantelric = arguments.vantelric
    answers = command_answers(vantelric, texts, command_fields(vantelric))
    ipv6 = reads_ipv6(vantelric)
    wrong = [d for d in (disagreement(t, cases[t], answers[t], ipv6) for t in texts) if d]
    if wrong:
        sys.exit("make_cases: the command and the independent reading disagree on "
                 f"{len(wrong)} texts:\n" + "\n".join(wrong[:20]))

    with open(arguments.out_path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n", quoting=csv.QUOTE_ALL)
        for text in texts:
            writer.writerow([text, *cases[text]])
    print(f"make_cases: {len(texts)} cases, checked against the command "
          f"({'with' if ipv6 else 'without'} IPv6)")


if __name__ == "__main__":
    main()
