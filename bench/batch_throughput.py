#!/usr/bin/env python3
"""Throughput of `vantelric --batch FILE > out`, on one core and on four,
side by side with `cut -d. -f1,2 FILE > out` on one core.

usage: bench/batch_throughput.py [VANTELRIC [LINES [RUNS]]]

Writes two files of LINES addresses (default 4,000,000) with a fixed seed,
both one address per LF-ended line:
  log-like      the lines of an access log: 200,000 distinct client
                addresses, 70 % of them inside the city ranges of
                data/city.txt and 30 % anywhere, each line picking one with
                Zipf weights (the k-th most frequent client has weight 1/k);
  all-distinct  uniformly random addresses, nearly all different: the
                worst case, every line a new lookup in the library.
Then, on each file, runs in turn RUNS rounds (default 5, after one warm-up)
of three commands, each writing its output to a file:
  cut           cut -d. -f1,2 FILE, pinned to one processor: reading the
                lines and writing them out again, the floor of any batch;
  1 job         vantelric --batch FILE, pinned to the same processor;
  4 jobs        vantelric --batch --jobs 4 FILE, pinned to four processors
                (that one and the three before it).
It prints the median wall time of each, the median of the ratios 1 job / cut
and 4 jobs / 1 job taken round by round (so that a change in the machine's
speed between rounds weighs on both sides of a ratio alike), lines per
second, and the machine: processor, number of processors and the load
average before and after. The whole process is timed, from start to exit:
the library's load at start, which one thread does whatever the jobs, is
part of every run. So the start alone is timed too (`start`: vantelric
--batch of an empty input, on one processor), and the ratio of what the
jobs take beyond it, (4 jobs - start) / (1 job - start). The outputs of 1 job and
4 jobs must be the same bytes, and hold one line per input line. A command
without --jobs (an older one) is timed on one processor only.

Needs only Python's standard library and cut. VANTELRIC defaults to
build-bench/tools/vantelric; the files go to $VANTELRIC_BENCH_DIR, or a
scratch folder removed at the end.
"""
import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

JOBS = 4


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


def machine():
    """The processor's name and the number of processors."""
    name = "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    name = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{name}, {os.cpu_count()} processors"


def run_once(command, processors, out_path):
    """Wall seconds of one run of `command`, pinned to `processors`, its
    output written to out_path. The command inherits the processors from
    this process, which leaves Python's quick way of starting it in place
    (a function run in the child would not)."""
    os.sched_setaffinity(0, processors)
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(command, stdout=out, check=True)
        return time.perf_counter() - start


def digest(path):
    """The SHA-256 of a file and its number of lines."""
    sha = hashlib.sha256()
    lines = 0
    with open(path, "rb") as data:
        for chunk in iter(lambda: data.read(1 << 20), b""):
            sha.update(chunk)
            lines += chunk.count(b"\n")
    return sha.hexdigest(), lines


def time_file(commands, lines, runs, folder):
    """Wall seconds of each command in each round, by name, after one warm-up
    round. `commands` are (name, argv, processors); the first is cut, the
    others vantelric, whose outputs must be the same."""
    walls = {name: [] for name, _, _ in commands}
    for run in range(runs + 1):
        for name, command, processors in commands:
            out_path = os.path.join(folder, f"{name}.out")
            wall = run_once(command, processors, out_path)
            if run > 0:
                walls[name].append(wall)
    # The command's outputs: one line per input line, the same for any jobs.
    answers = {digest(os.path.join(folder, f"{name}.out")) for name, _, _ in commands[1:]}
    if len(answers) != 1 or next(iter(answers))[1] != lines:
        sys.exit(f"batch_throughput: outputs differ or miss lines: {answers}")
    return walls


def median_ratio(numerators, denominators):
    """The median of the ratios round by round."""
    return statistics.median(a / b for a, b in zip(numerators, denominators))


def has_jobs(vantelric):
    return subprocess.run([vantelric, "--jobs", "1", "--batch", "/dev/null"],
                          capture_output=True).returncode == 0


def measure(vantelric, lines, runs, folder):
    available = sorted(os.sched_getaffinity(0))
    one = {available[-1]}
    many = set(available[-JOBS:]) if len(available) >= JOBS else None
    jobs = f"{JOBS} jobs"
    commands = [("cut", ["cut", "-d.", "-f1,2"], one),
                ("1 job", [vantelric, "--batch"], one)]
    if many and has_jobs(vantelric):
        commands.append((jobs, [vantelric, "--batch", "--jobs", str(JOBS)], many))
    with_jobs = len(commands) > 2
    print(f"machine: {machine()}; load average {os.getloadavg()[0]:.1f} at the start")
    print(f"vantelric: {vantelric}")
    print(f"{lines:,} lines a file; median of {runs} rounds after a warm-up; processor "
          f"{min(one)} for one core" +
          (f", {', '.join(map(str, sorted(many)))} for {jobs}" if with_jobs else ""))
    start = [run_once([vantelric, "--batch", "/dev/null"], one, os.devnull)
             for _ in range(runs + 1)][1:]
    print(f"start: {statistics.median(start):.3f} s (vantelric --batch /dev/null)")
    columns = [f"{name} s" for name, _, _ in commands] + ["1 job/cut"]
    if with_jobs:
        columns += [f"{jobs}/1 job", "beyond start"]
    columns += [f"{name} lines/s" for name, _, _ in commands[1:]]
    print(f"{'input':<14}{'distinct':>11}" + "".join(f"{column:>15}" for column in columns))
    for name, make in (("log-like", log_like), ("all-distinct", all_distinct)):
        path = os.path.join(folder, f"{name}.txt")
        addresses = make(random.Random(20220525), lines)
        distinct = len(set(addresses))
        write(path, addresses)
        del addresses
        walls = time_file([(label, command + [path], processors)
                           for label, command, processors in commands], lines, runs, folder)
        medians = [statistics.median(walls[label]) for label, _, _ in commands]
        figures = [f"{wall:.3f}" for wall in medians]
        figures.append(f"{median_ratio(walls['1 job'], walls['cut']):.2f}")
        if with_jobs:
            started = statistics.median(start)
            figures.append(f"{median_ratio(walls[jobs], walls['1 job']):.2f}")
            figures.append(f"{(medians[2] - started) / (medians[1] - started):.2f}")
        figures += [f"{lines / wall:,.0f}" for wall in medians[1:]]
        print(f"{name:<14}{distinct:>11,}" + "".join(f"{figure:>15}" for figure in figures))
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


def main(argv):
    if len(argv) > 4 or any(arg in ("-h", "--help") for arg in argv[1:]):
        sys.exit(__doc__)
    vantelric = argv[1] if len(argv) > 1 else os.path.join(ROOT, "build-bench", "tools", "vantelric")
    lines = int(argv[2]) if len(argv) > 2 else 4_000_000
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
