#!/usr/bin/env python3
"""Throughput of `vantelric --batch FILE > out` on one core.

usage: bench/batch_throughput.py [VANTELRIC [LINES [RUNS]]]

Writes two files of LINES addresses (default 10,000,000) with a fixed seed,
both one address per LF-ended line:
  log-like      the lines of an access log: 200,000 distinct client
                addresses, 70 % of them inside the city ranges of
                data/city.txt and 30 % anywhere, each line picking one with
                Zipf weights (the k-th most frequent client has weight 1/k);
  all-distinct  uniformly random addresses, nearly all different: the
                worst case, every line a new lookup in the library.
Then times RUNS runs (default 5, after one warm-up) of the command on each,
pinned to one processor, output written to a file, and prints the median
and the fastest wall time, the median CPU time and lines per second (the
fastest run shows best what the command can do on a machine that other
work shares). Needs only Python's standard library. VANTELRIC defaults to
build-bench/tools/vantelric; the files go to $VANTELRIC_BENCH_DIR, or a
scratch folder removed at the end.
"""
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def dotted(value):
    return f"{value >> 24}.{(value >> 16) & 255}.{(value >> 8) & 255}.{value & 255}"


def value(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return a << 24 | b << 16 | c << 8 | d


def write(path, addresses):
    with open(path, "w") as out:
        for at in range(0, len(addresses), 1 << 20):
            out.write("\n".join(addresses[at:at + (1 << 20)]))
            out.write("\n")


def log_like(rng, lines):
    with open(os.path.join(ROOT, "data", "city.txt"), "rb") as text:
        ranges = [(value(parts[0].decode()), value(parts[1].decode()))
                  for parts in (line.split(b"\t") for line in text.read().split(b"\r\n"))
                  if len(parts) == 5]
    pool = set()
    while len(pool) < 200_000:
        if rng.random() < 0.7:
            start, end = rng.choice(ranges)
            pool.add(dotted(rng.randint(start, end)))
        else:
            pool.add(dotted(rng.getrandbits(32)))
    pool = sorted(pool)
    rng.shuffle(pool)
    weights = [1.0 / (k + 1) for k in range(len(pool))]
    return rng.choices(pool, weights=weights, k=lines)


def all_distinct(rng, lines):
    return [dotted(rng.getrandbits(32)) for _ in range(lines)]


def time_runs(vantelric, path, lines, runs, folder):
    """Median and fastest wall seconds, and median CPU seconds, of `runs`
    runs after one warm-up."""
    walls, cpus = [], []
    out_path = os.path.join(folder, "out")
    for run in range(runs + 1):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        with open(path, "rb") as source, open(out_path, "wb") as out:
            subprocess.run([vantelric, "--batch", path], stdin=source, stdout=out, check=True)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if run > 0:
            walls.append(wall)
            cpus.append(cpu)
    with open(out_path, "rb") as out:
        answered = sum(chunk.count(b"\n") for chunk in iter(lambda: out.read(1 << 20), b""))
    if answered != lines:
        sys.exit(f"batch_throughput: {answered} output lines for {lines} input lines")
    return statistics.median(walls), min(walls), statistics.median(cpus)


def measure(vantelric, lines, runs, folder):
    # One processor, the same one for every run.
    cpu = sorted(os.sched_getaffinity(0))[-1]
    os.sched_setaffinity(0, {cpu})
    print(f"vantelric: {vantelric}")
    print(f"pinned to processor {cpu}; {lines:,} lines; median of {runs} runs after a warm-up")
    print(f"{'input':<14}{'distinct':>12}{'wall s':>9}{'fastest':>9}{'cpu s':>9}"
          f"{'lines/s':>13}{'fastest':>13}")
    for name, make in (("log-like", log_like), ("all-distinct", all_distinct)):
        path = os.path.join(folder, f"{name}.txt")
        addresses = make(random.Random(20220525), lines)
        distinct = len(set(addresses))
        write(path, addresses)
        del addresses
        wall, fastest, cpu_seconds = time_runs(vantelric, path, lines, runs, folder)
        print(f"{name:<14}{distinct:>12,}{wall:>9.2f}{fastest:>9.2f}{cpu_seconds:>9.2f}"
              f"{lines / wall:>13,.0f}{lines / fastest:>13,.0f}")


def main(argv):
    if len(argv) > 4 or any(arg in ("-h", "--help") for arg in argv[1:]):
        sys.exit(__doc__)
    vantelric = argv[1] if len(argv) > 1 else os.path.join(ROOT, "build-bench", "tools", "vantelric")
    lines = int(argv[2]) if len(argv) > 2 else 10_000_000
    runs = int(argv[3]) if len(argv) > 3 else 5
    if not os.access(vantelric, os.X_OK):
        sys.exit(f"batch_throughput: no vantelric at {vantelric}; build it first")
    folder = os.environ.get("VANTELRIC_BENCH_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        measure(vantelric, lines, runs, folder)
    else:
        with tempfile.TemporaryDirectory() as scratch:
            measure(vantelric, lines, runs, scratch)


if __name__ == "__main__":
    main(sys.argv)
