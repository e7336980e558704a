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
of these commands, each writing its output to a file:
  cut           cut -d. -f1,2 FILE, pinned to one processor: reading the
                lines and writing them out again, the floor of any batch;
  1 job         vantelric --batch FILE, pinned to the same processor;
  4 jobs        vantelric --batch --jobs 4 FILE, pinned to four processors
                (that one and the three before it);
  4 cuts        four of that cut at once, on the same four processors;
  summary       vantelric --batch --summary=city FILE, pinned to the
                processor of 1 job: the lines counted by region and city
                instead of tagged.
It prints the median wall time of each, the median of the ratios 1 job / cut,
4 jobs / 1 job (4j/1j) and summary / 1 job (sum/1j) taken round by round (so that a change in the
machine's speed between rounds weighs on both sides of a ratio alike), lines
per second, and the machine: processor, number of processors and the load
average before and after. The whole process is timed, from start to exit:
the library's load at start, which one thread does whatever the jobs, is
part of every run. So the start alone is timed too (`start`: vantelric
--batch of an empty input, on one processor), and the ratio of what the
jobs take beyond it, (4 jobs - start) / (1 job - start). `machine` is what
four processors give work that needs no sharing at all at that time: the
median of 4 cuts / (4 x cut), 0.25 on processors that nothing else uses.
The outputs of 1 job and 4 jobs must be the same bytes, and hold one line
per input line; the summary's rows must count every line. A command
without --jobs (an older one) is timed on one processor only, and one
without --summary without it. Pin the whole script with taskset to choose the processors.

Needs only Python's standard library and cut. VANTELRIC defaults to
build-bench/tools/command/vantelric; the files go to $VANTELRIC_BENCH_DIR, or a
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
ONE_JOB = "1 job"
MANY_JOBS = f"{JOBS} jobs"
MANY_CUTS = f"{JOBS} cuts"
SUMMARY = "summary"
ANSWERS = (ONE_JOB, MANY_JOBS)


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


def run_once(command, processors, out_path, copies=1):
    """Wall seconds of one run of `command`, pinned to `processors`, its
    output written to out_path; with `copies`, that many processes of it at
    once, each writing to a file of its own, until the last ends. The command
    inherits the processors from this process, which leaves Python's quick
    way of starting it in place (a function run in the child would not)."""
    os.sched_setaffinity(0, processors)
    outs = [open(out_path if copy == 0 else f"{out_path}.{copy}", "wb") for copy in range(copies)]
    try:
        start = time.perf_counter()
        processes = [subprocess.Popen(command, stdout=out) for out in outs]
        if any(process.wait() != 0 for process in processes):
            sys.exit(f"batch_throughput: {command} failed")
        return time.perf_counter() - start
    finally:
        for out in outs:
            out.close()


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
    round. `commands` are (name, argv, processors, copies); the outputs of
    those named in ANSWERS (vantelric's) must be the same."""
    walls = {name: [] for name, _, _, _ in commands}
    for run in range(runs + 1):
        for name, command, processors, copies in commands:
            out_path = os.path.join(folder, f"{name}.out")
            wall = run_once(command, processors, out_path, copies)
            if run > 0:
                walls[name].append(wall)
    # The command's outputs: one line per input line, the same for any jobs.
    answers = {digest(os.path.join(folder, f"{name}.out"))
               for name, _, _, _ in commands if name in ANSWERS}
    if len(answers) != 1 or next(iter(answers))[1] != lines:
        sys.exit(f"batch_throughput: outputs differ or miss lines: {answers}")
    if SUMMARY in walls:
        with open(os.path.join(folder, f"{SUMMARY}.out"), "rb") as rows:
            counted = sum(int(row.rsplit(b"\t", 1)[1]) for row in rows)
        if counted != lines:
            sys.exit(f"batch_throughput: the summary counts {counted} lines of {lines}")
    return walls


def median_ratio(numerators, denominators):
    """The median of the ratios round by round."""
    return statistics.median(a / b for a, b in zip(numerators, denominators))


def has_jobs(vantelric):
    return subprocess.run([vantelric, "--jobs", "1", "--batch", "/dev/null"],
                          capture_output=True).returncode == 0


def has_summary(vantelric):
    return subprocess.run([vantelric, "--summary", "--batch", "/dev/null"],
                          capture_output=True).returncode == 0


def measure(vantelric, lines, runs, folder):
    available = sorted(os.sched_getaffinity(0))
    one = {available[-1]}
    many = set(available[-JOBS:]) if len(available) >= JOBS else None
    cut = ["cut", "-d.", "-f1,2"]
    commands = [("cut", cut, one, 1), (ONE_JOB, [vantelric, "--batch"], one, 1)]
    with_jobs = many is not None and has_jobs(vantelric)
    if with_jobs:
        commands += [(MANY_JOBS, [vantelric, "--batch", "--jobs", str(JOBS)], many, 1),
                     (MANY_CUTS, cut, many, JOBS)]
    with_summary = has_summary(vantelric)
    if with_summary:
        commands += [(SUMMARY, [vantelric, "--batch", "--summary=city"], one, 1)]
    print(f"machine: {machine()}; load average {os.getloadavg()[0]:.1f} at the start")
    print(f"vantelric: {vantelric}")
    print(f"{lines:,} lines a file; median of {runs} rounds after a warm-up; processor "
          f"{min(one)} for one core" +
          (f", {', '.join(map(str, sorted(many)))} for {MANY_JOBS}" if with_jobs else ""))
    start = [run_once([vantelric, "--batch", "/dev/null"], one, os.devnull)
             for _ in range(runs + 1)][1:]
    started = statistics.median(start)
    print(f"start: {started:.3f} s (vantelric --batch /dev/null)")
    columns = ["cut s", f"{ONE_JOB} s", f"{ONE_JOB}/cut"]
    if with_jobs:
        columns += [f"{MANY_JOBS} s", f"{JOBS}j/1j", "beyond start", "machine"]
    if with_summary:
        columns += [f"{SUMMARY} s", "sum/1j"]
    columns += [f"{ONE_JOB} lines/s"] + ([f"{MANY_JOBS} lines/s"] if with_jobs else [])
    print(f"{'input':<13}{'distinct':>10}" + "".join(f"{column:>15}" for column in columns))
    for name, make in (("log-like", log_like), ("all-distinct", all_distinct)):
        path = os.path.join(folder, f"{name}.txt")
        addresses = make(random.Random(20220525), lines)
        distinct = len(set(addresses))
        write(path, addresses)
        del addresses
        walls = time_file([(label, command + [path], processors, copies)
                           for label, command, processors, copies in commands], lines, runs,
                          folder)
        median = {label: statistics.median(walls[label]) for label in walls}
        figures = [f"{median['cut']:.3f}", f"{median[ONE_JOB]:.3f}",
                   f"{median_ratio(walls[ONE_JOB], walls['cut']):.2f}"]
        if with_jobs:
            figures += [f"{median[MANY_JOBS]:.3f}",
                        f"{median_ratio(walls[MANY_JOBS], walls[ONE_JOB]):.2f}",
                        f"{(median[MANY_JOBS] - started) / (median[ONE_JOB] - started):.2f}",
                        f"{median_ratio(walls[MANY_CUTS], [JOBS * w for w in walls['cut']]):.2f}"]
        if with_summary:
            figures += [f"{median[SUMMARY]:.3f}",
                        f"{median_ratio(walls[SUMMARY], walls[ONE_JOB]):.2f}"]
        figures += [f"{lines / median[ONE_JOB]:,.0f}"]
        if with_jobs:
            figures += [f"{lines / median[MANY_JOBS]:,.0f}"]
        print(f"{name:<13}{distinct:>10,}" + "".join(f"{figure:>15}" for figure in figures))
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


def main(argv):
    if len(argv) > 4 or any(arg in ("-h", "--help") for arg in argv[1:]):
        sys.exit(__doc__)
    vantelric = argv[1] if len(argv) > 1 else os.path.join(ROOT, "build-bench", "tools", "command",
                                                           "vantelric")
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
