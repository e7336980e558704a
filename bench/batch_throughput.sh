#!/usr/bin/env bash
# Throughput of `vantelric --batch FILE > out` on one core.
#
# usage: bench/batch_throughput.sh [VANTELRIC [LINES [RUNS]]]
#
# Writes two files of LINES addresses (default 10,000,000) with a fixed seed,
# both one address per LF-ended line:
#   log-like      the lines of an access log: 200,000 distinct client
#                 addresses, 70 % of them inside the city ranges of
#                 data/city.txt and 30 % anywhere, each line picking one with
#                 Zipf weights (the k-th most frequent client has weight 1/k);
#   all-distinct  uniformly random addresses, nearly all different: the
#                 worst case, every line a new lookup in the library.
# Then times RUNS runs (default 5, after one warm-up) of the command on each,
# pinned to one processor, output written to a file, and prints the median
# and the fastest wall time, the median CPU time and lines per second (the
# fastest run shows best what the command can do on a machine that other
# work shares). Needs bash, coreutils and python3. VANTELRIC defaults to
# build/tools/vantelric; the files go to $VANTELRIC_BENCH_DIR, or a scratch
# folder removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vantelric=${1:-$here/build/tools/vantelric}
lines=${2:-10000000}
runs=${3:-5}
[[ -x $vantelric ]] || { echo "batch_throughput: no vantelric at $vantelric; build it first" >&2; exit 1; }

if [[ -n ${VANTELRIC_BENCH_DIR:-} ]]; then
  folder=$VANTELRIC_BENCH_DIR
  mkdir -p "$folder"
else
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
fi

python3 - "$vantelric" "$lines" "$runs" "$folder" "$here/data/city.txt" <<'PYTHON'
import os
import random
import resource
import statistics
import subprocess
import sys
import time

vantelric, lines, runs, folder, city_text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    sys.argv[4], sys.argv[5]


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


def log_like(rng):
    with open(city_text, "rb") as text:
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


def all_distinct(rng):
    return [dotted(rng.getrandbits(32)) for _ in range(lines)]


def time_runs(path):
    """Median and fastest wall seconds, and median CPU seconds, of `runs`
    runs after one warm-up."""
    walls, cpus = [], []
    for run in range(runs + 1):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        with open(path, "rb") as source, open(os.path.join(folder, "out"), "wb") as out:
            subprocess.run([vantelric, "--batch", path], stdin=source, stdout=out, check=True)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if run > 0:
            walls.append(wall)
            cpus.append(cpu)
    with open(os.path.join(folder, "out"), "rb") as out:
        answered = sum(chunk.count(b"\n") for chunk in iter(lambda: out.read(1 << 20), b""))
    if answered != lines:
        sys.exit(f"batch_throughput: {answered} output lines for {lines} input lines")
    return statistics.median(walls), min(walls), statistics.median(cpus)


# One processor, the same one for every run.
cpu = sorted(os.sched_getaffinity(0))[-1]
os.sched_setaffinity(0, {cpu})
print(f"vantelric: {vantelric}")
print(f"pinned to processor {cpu}; {lines:,} lines; median of {runs} runs after a warm-up")
print(f"{'input':<14}{'distinct':>12}{'wall s':>9}{'fastest':>9}{'cpu s':>9}"
      f"{'lines/s':>13}{'fastest':>13}")
for name, make in (("log-like", log_like), ("all-distinct", all_distinct)):
    path = os.path.join(folder, f"{name}.txt")
    addresses = make(random.Random(20220525))
    distinct = len(set(addresses))
    write(path, addresses)
    del addresses
    wall, fastest, cpu_seconds = time_runs(path)
    print(f"{name:<14}{distinct:>12,}{wall:>9.2f}{fastest:>9.2f}{cpu_seconds:>9.2f}"
          f"{lines / wall:>13,.0f}{lines / fastest:>13,.0f}")
PYTHON
