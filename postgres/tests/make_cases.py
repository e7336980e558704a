"""Writes the address cases of the extension's test as CSV, each with the
vantelric command's answer for the same text.

usage: make_cases.py VANTELRIC PROVINCE_TEXT CITY_TEXT OUT.csv

The cases: every row's start and end in both range texts and the addresses
just outside them (so gaps, misses and the edges of every range, city-less
hits included), then hand-picked texts: the IPv4-mapped form, white space
around an address, texts that are no address, and the forms PostgreSQL's inet
input writes back. Columns: address, region, city, as the command prints
them in UTF-8 (an empty city when there is none), and whether the command
read the text as an address ("t" or "f").
"""
import argparse
import csv
import ipaddress
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from reference import Table  # noqa: E402

SPECIAL_TEXTS = [
    # Hits, misses and the ends of the address space.
    "58.67.160.1", "61.133.167.5", "8.8.8.8", "0.0.0.0", "255.255.255.255",
    "127.255.255.255", "128.0.0.0", "1.2.3.4", "10.1.1.1", "1.2.3.0",
    # A city row without a city name; overlapping rows (the later start wins).
    "219.217.208.0", "219.217.223.255", "211.98.116.1", "211.98.115.255",
    "59.45.13.10", "59.45.13.240",
    # The IPv4-mapped IPv6 form, in both cases.
    "::ffff:58.67.160.1", "::FFFF:61.133.167.5", "::ffff:61.133.167.5", "::ffff:8.8.8.8",
    "::ffff:0.0.0.0", "::ffff:1.2.3.0",
    # White space around an address, up to 256 bytes in all, and longer.
    " 58.67.160.1", "58.67.160.1 ", "\t58.67.160.1\t", " \t 61.133.167.5 \t ",
    " " * 100 + "58.67.160.1" + "\t" * 100, " " * 245 + "58.67.160.1",
    " " * 246 + "58.67.160.1", "58.67.160.1" + " " * 1000,
    # Not addresses.
    "", " ", "\t", "abc", "010.1.1.1", "1.2.3", "1.2.3.4.5", "256.1.1.1", "999.1.1.1",
    "1.2.3.-1", "+1.2.3.4", "-1.2.3.4", "0x1.2.3.4", "1..2.3", "1.2.3.4.", ".1.2.3.4",
    "58.067.160.1", "00.0.0.0", "4294967295", "58.67.160.1x", "58.67.160.1/24",
    "58.67.160.1\n", "\n58.67.160.1", "58.67.160.1\r", "58 .67.160.1", "58.67.160. 1",
    "１.２.３.４", "58.67.160.1\u3000", "::1", "2001:db8::1", "::ffff:010.1.1.1",
    "::ffff:1.2.3", "::ffff:0:58.67.160.1", "::ffff: 58.67.160.1", ":ffff:58.67.160.1",
    "::fff:58.67.160.1", " " * 1000, "x" * 10000, "1" * 10000,
]


def edge_addresses(text_path, fields):
    """The start, the end and both neighbours outside of every row."""
    values = set()
    for start, end, _ in Table(text_path, fields).rows:
        start, end = start & 0xFFFFFFFF, end & 0xFFFFFFFF
        values.update(v for v in (start - 1, start, end, end + 1) if 0 <= v <= 0xFFFFFFFF)
    return values


def answers(vantelric, texts, batch):
    """The command's answers, one JSON object per text, in order."""
    if batch:
        result = subprocess.run([vantelric, "--format", "jsonl", "--batch", "-"],
                                input="".join(t + "\n" for t in texts).encode(),
                                capture_output=True, check=True)
    else:
        result = subprocess.run([vantelric, "--format", "jsonl", "--", *texts],
                                capture_output=True, check=True)
    lines = result.stdout.decode("utf-8").splitlines()
    if len(lines) != len(texts):
        sys.exit(f"make_cases: {len(texts)} texts but {len(lines)} answers")
    return [json.loads(line) for line in lines]


def main():
    parser = argparse.ArgumentParser(
        prog="make_cases.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vantelric", metavar="VANTELRIC", help="the vantelric command")
    parser.add_argument("province_text", metavar="PROVINCE_TEXT", help="the province range text")
    parser.add_argument("city_text", metavar="CITY_TEXT", help="the city range text")
    parser.add_argument("out_path", metavar="OUT.csv", help="the cases file to write")
    arguments = parser.parse_args()
    vantelric, out_path = arguments.vantelric, arguments.out_path
    province_text, city_text = arguments.province_text, arguments.city_text
    addresses = sorted(edge_addresses(province_text, 4) | edge_addresses(city_text, 5))
    edge_texts = [str(ipaddress.IPv4Address(v)) for v in addresses]
    cases = list(zip(edge_texts, answers(vantelric, edge_texts, batch=True)))
    # As arguments, since some of these hold line ends.
    cases += list(zip(SPECIAL_TEXTS, answers(vantelric, SPECIAL_TEXTS, batch=False)))
    with open(out_path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n", quoting=csv.QUOTE_ALL)
        for text, answer in cases:
            is_address = answer.get("error") != "not an address"
            writer.writerow([text, answer["region"], answer["city"], "t" if is_address else "f"])
    print(f"make_cases: {len(cases)} cases ({len(edge_texts)} range edges)")


if __name__ == "__main__":
    main()
