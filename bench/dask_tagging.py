#!/usr/bin/env python3
"""Wall time of tagging a set of log files on a local Dask cluster of 1, 2
and 4 worker processes, against one `vantelric --batch` process.

usage: ENV/bin/python bench/dask_tagging.py [--command VANTELRIC] [--files N]
                                            [--lines L] [--block-size SIZE]
                                            [--repeat R] [--workers 1,2,4]

Run it with the Python of an environment the package is installed in (see
the README). Writes N files (default 8) of L lines each (default 2,000,000)
with a fixed seed: the client addresses of an access log, 200,000 distinct
addresses, 70 % inside the city ranges of data/city.txt and 30 % anywhere,
each line picking one with Zipf weights. Times:

- the command, `vantelric --batch` over all the lines (the files one after
  another) in one process, and over each file in a process of its own, one
  after another;
- for 1, 2 and 4 workers: vantelric.dask.tag_files on a running local
  cluster (one worker process a worker, one thread each), and separately the
  cluster's start.

Each time is the median of R runs (default 5); before each run the outputs
of the one before are removed and written back (sync), untimed, so that no
run pays for another's. Every output file is compared with the command's; a
difference ends the benchmark. The header gives the cores this process may
use (run it under `taskset -c LIST` to pin it and everything it starts) and
the load average. The files go to $VANTELRIC_BENCH_DIR, or a scratch folder
removed at the end.
"""
import argparse
import filecmp
import itertools
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from distributed import Client  # noqa: E402

import vantelric.dask  # noqa: E402
from reference import Reference, dotted  # noqa: E402


def write_files(folder, count, lines):
    reference = Reference(os.path.join(HERE, "..", "data", "province.txt"),
                          os.path.join(HERE, "..", "data", "city.txt"))
    rows = [row for row in reference.cities.rows if row[0] <= row[1]]
    rng = random.Random(20240503)
    pool = []
    for _ in range(200_000):
        if rng.random() < 0.7:
            start, end, _ = rows[rng.randrange(len(rows))]
            pool.append(dotted(rng.randint(start, end) & 0xFFFFFFFF))
        else:
            pool.append(dotted(rng.getrandbits(32)))
    weights = list(itertools.accumulate(1 / rank for rank in range(1, len(pool) + 1)))
    paths = []
    for number in range(count):
        path = os.path.join(folder, f"access-{number}.log")
        with open(path, "w") as out:
            for start in range(0, lines, 1 << 18):
                chunk = rng.choices(pool, cum_weights=weights, k=min(1 << 18, lines - start))
                out.write("\n".join(chunk) + "\n")
        paths.append(path)
    return paths


def remove_outputs(folder):
    """Removes the .tsv files of an earlier run, so that no run pays for
    freeing the files it replaces."""
    for name in os.listdir(folder):
        if name.endswith(".tsv"):
            os.unlink(os.path.join(folder, name))


def timed(function, repeat, output):
    times = []
    for _ in range(repeat):
        remove_outputs(output)
        os.sync()
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--command", default=os.path.join(HERE, "..", "build", "tools", "command",
                                                          "vantelric"))
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--lines", type=int, default=2_000_000)
    parser.add_argument("--block-size", default="8MiB")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--workers", default="1,2,4")
    arguments = parser.parse_args()
    from dask.utils import parse_bytes

    folder = os.environ.get("VANTELRIC_BENCH_DIR") or tempfile.mkdtemp()
    try:
        os.makedirs(folder, exist_ok=True)
        paths = write_files(folder, arguments.files, arguments.lines)
        total = arguments.files * arguments.lines
        size = sum(os.path.getsize(path) for path in paths)
        print(f"{arguments.files} files, {total:,} lines, {size / 1e6:.0f} MB; "
              f"median of {arguments.repeat} runs; {len(os.sched_getaffinity(0))} of "
              f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f}")
        expected = os.path.join(folder, "expected")
        once_output = os.path.join(folder, "once")
        for output in (expected, once_output):
            os.makedirs(output, exist_ok=True)

        def command_per_file():
            for path in paths:
                with open(os.path.join(expected, os.path.basename(path) + ".tsv"), "wb") as out:
                    subprocess.run([arguments.command, "--batch", path], stdout=out, check=True)

        def command_once():
            with subprocess.Popen(["cat", *paths], stdout=subprocess.PIPE) as cat, \
                    open(os.path.join(once_output, "all.tsv"), "wb") as out:
                subprocess.run([arguments.command, "--batch"], stdin=cat.stdout, stdout=out,
                               check=True)

        once = timed(command_once, arguments.repeat, once_output)
        print(f"vantelric --batch, one process:        {once:6.2f} s  "
              f"{total / once / 1e6:5.1f} M lines/s")
        per_file = timed(command_per_file, arguments.repeat, expected)
        print(f"vantelric --batch, a process a file:   {per_file:6.2f} s  "
              f"{total / per_file / 1e6:5.1f} M lines/s")
        block_size = parse_bytes(arguments.block_size)
        for workers in map(int, arguments.workers.split(",")):
            started = time.perf_counter()
            with vantelric.dask.local_cluster(workers) as cluster, Client(cluster) as client:
                client.wait_for_workers(workers)
                client.run(lambda: __import__("vantelric._tagging"))
                start_time = time.perf_counter() - started
                output = os.path.join(folder, f"dask-{workers}")
                os.makedirs(output, exist_ok=True)

                def tag():
                    if vantelric.dask.tag_files(client, paths, output, block_size):
                        sys.exit("dask_tagging: a file failed")

                wall = timed(tag, arguments.repeat, output)
            for path in paths:
                name = os.path.basename(path) + ".tsv"
                if not filecmp.cmp(os.path.join(output, name), os.path.join(expected, name),
                                   shallow=False):
                    sys.exit(f"dask_tagging: {name} differs from the command's")
            print(f"dask, {workers} worker{'s' if workers > 1 else ' '}:                     "
                  f"{wall:6.2f} s  {total / wall / 1e6:5.1f} M lines/s  "
                  f"{once / wall:4.2f}x the command (cluster start {start_time:.1f} s)")
        print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    finally:
        if not os.environ.get("VANTELRIC_BENCH_DIR"):
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
