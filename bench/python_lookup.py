#!/usr/bin/env python3
"""Time per address of the Python package: a Python loop of vantelric.lookup
against the same loop of a lookup in pure Python (socket.inet_aton and
bisect over the province and city ranges, answering region and city),
vantelric.lookup_many over a list, and lookup_column.

usage: ENV/bin/python bench/python_lookup.py [--count N] [--repeat R]

Run it with the Python of an environment the package is installed in (see
the README). Two lists of N addresses (default 1,000,000) with fixed seeds:
`china`, a row of data/city.txt picked uniformly and an address uniformly
inside it, and `uniform`, drawn from the whole IPv4 space. Prints the median
of R runs (default 5) of each, in ns per address, the ratio of the loop of
lookup to the pure-Python one and the ratio of the loop to lookup_many.
Before timing, checks that they give the same answers.
"""
import argparse
import bisect
import os
import random
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

import pandas  # noqa: E402

import vantelric  # noqa: E402
from reference import Reference, dotted  # noqa: E402


def address_lists(count, reference):
    rows = [row for row in reference.cities.rows if row[0] <= row[1]]
    rng = random.Random(20240502)
    china = []
    for _ in range(count):
        start, end, _ = rows[rng.randrange(len(rows))]
        china.append(dotted(rng.randint(start, end) & 0xFFFFFFFF))
    rng = random.Random(20240501)
    uniform = [dotted(rng.getrandbits(32)) for _ in range(count)]
    return {"china": china, "uniform": uniform}


class PurePython:
    """The lookup written in ten lines of Python: the address through
    inet_aton, each table's last row whose start is not above it by bisect."""

    def __init__(self, reference):
        def table(rows):
            rows = sorted((start & 0xFFFFFFFF, end & 0xFFFFFFFF, names[0].decode("gbk"))
                          for start, end, names in rows)
            return [row[0] for row in rows], rows

        self.provinces = table(reference.provinces.rows)
        self.cities = table(reference.cities.rows)

    def lookup(self, text):
        value = int.from_bytes(socket.inet_aton(text), "big")
        answer = []
        for starts, rows in (self.provinces, self.cities):
            at = bisect.bisect_right(starts, value) - 1
            answer.append(rows[at][2] if at >= 0 and value <= rows[at][1] else None)
        return answer[0] or "海外", answer[1] or ""


def median_ns(function, texts, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function(texts)
        times.append(time.perf_counter() - start)
    return statistics.median(times) / len(texts) * 1e9


def loop_of_lookup(texts):
    lookup = vantelric.lookup
    return [lookup(text) for text in texts]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()
    reference = Reference(os.path.join(HERE, "..", "data", "province.txt"),
                          os.path.join(HERE, "..", "data", "city.txt"))
    lists = address_lists(arguments.count, reference)
    pure = PurePython(reference)

    def loop_of_pure(texts):
        lookup = pure.lookup
        return [lookup(text) for text in texts]

    print(f"vantelric {vantelric.__version__} from {os.path.dirname(vantelric.__file__)}")
    print(f"{'list':8} {'loop of lookup':>15} {'pure Python':>12} {'ratio':>6} "
          f"{'lookup_many':>12} {'ratio':>6} {'lookup_column':>14}")
    for name, texts in lists.items():
        if loop_of_lookup(texts) != vantelric.lookup_many(texts):
            sys.exit(f"python_lookup: lookup_many and lookup differ on the {name} list")
        if [location[:2] for location in loop_of_lookup(texts)] != loop_of_pure(texts):
            sys.exit(f"python_lookup: lookup and the pure-Python lookup differ on {name}")
        column = pandas.Series(texts)
        loop = median_ns(loop_of_lookup, texts, arguments.repeat)
        plain = median_ns(loop_of_pure, texts, arguments.repeat)
        many = median_ns(vantelric.lookup_many, texts, arguments.repeat)
        frame = median_ns(vantelric.lookup_column, column, arguments.repeat)
        print(f"{name:8} {loop:12.0f} ns {plain:9.0f} ns {loop / plain:6.2f} "
              f"{many:9.1f} ns {loop / many:5.1f}x {frame:11.1f} ns")


if __name__ == "__main__":
    main()
