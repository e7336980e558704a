"""A batch under a limit of its address space (ulimit -v): whatever the
limit and the jobs, it either answers every line (on fewer threads than
asked, and then it says so), or exits 1 with "cannot allocate memory"; it is
never killed by a signal. And within the bound the README states, it runs
on every thread asked for."""
import os
import random
import re
import resource
import subprocess
import tempfile

import pytest

from command_support import address_space_limit_works, show
from reference import dotted

MIB = 1 << 20
KIB = 1 << 10

# What the README states: a batch on one job runs within ONE_JOB of address
# space, and each further job takes at most PER_JOB more.
ONE_JOB = 48 * MIB
PER_JOB = 20 * MIB

FEWER = re.compile(rb"vantelric: not enough memory for --jobs (\d+): running (\d+) jobs?\n")
NO_MEMORY = b"vantelric: cannot allocate memory\n"


@pytest.fixture(scope="module")
def batch(command):
    """A file of 400,000 lines, addresses (many repeated) and some lines
    that are not addresses, and the command's output and standard error for
    it without a limit."""
    if not address_space_limit_works(command, 1 << 30):
        pytest.skip("the command does not run with its address space limited (a sanitizer "
                    "build, whose shadow memory takes more)")
    rng = random.Random(19)
    pool = [dotted(rng.getrandbits(32)).encode() for _ in range(20000)]
    lines = [rng.choice(pool) if rng.random() < 0.99 else b"not an address"
             for _ in range(400000)]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input.txt")
        with open(path, "wb") as out:
            out.write(b"\n".join(lines) + b"\n")
        result = subprocess.run([command, "--batch", path], capture_output=True)
        assert result.returncode == 0
        yield path, result.stdout, result.stderr


def run_limited(command, args, limit):
    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run([command, *args], capture_output=True, preexec_fn=limit_address_space)


def problem(result, jobs, stdout, stderr, may_fail):
    """What is wrong with a run of --jobs `jobs` under a limit, or None.
    `stdout` and `stderr` are those of the run without a limit."""
    if result.returncode < 0:
        return f"killed by signal {-result.returncode}: {show(result.stderr, 300)}"
    if result.returncode == 1 and may_fail:
        if result.stderr.endswith(NO_MEMORY):
            return None
        return f"exit 1 without saying it cannot allocate memory: {show(result.stderr, 300)}"
    if result.returncode != 0:
        return f"exit {result.returncode}: {show(result.stderr, 300)}"
    if result.stdout != stdout:
        return f"{len(result.stdout)} bytes of output, not the {len(stdout)} without a limit"
    said = FEWER.match(result.stderr)
    if said:
        if int(said[1]) != jobs or not 1 <= int(said[2]) < jobs:
            return f"says {show(said[0])} for --jobs {jobs}"
        if result.stderr[said.end():] != stderr:
            return f"standard error {show(result.stderr, 300)}"
    elif result.stderr != stderr:
        return f"standard error {show(result.stderr, 300)}, without a limit {show(stderr, 300)}"
    return None


JOBS = [1, 2, 3, 8, 16, 33, 64]


@pytest.mark.parametrize("limit", [24 * MIB, 40 * MIB, 64 * MIB, 100 * MIB, 400_000 * KIB,
                                   1000 * MIB],
                         ids=lambda limit: f"{limit // KIB} KiB")
def test_never_aborts(command, batch, limit):
    """From a limit too small to start to one above what 64 jobs need: each
    run answers every line or says it cannot allocate memory. At the limit
    of the report that found the fault (400,000 KiB), every --jobs runs."""
    path, stdout, stderr = batch
    may_fail = limit < 400_000 * KIB
    problems = []
    for jobs in JOBS:
        result = run_limited(command, ["--batch", path, "--jobs", str(jobs)], limit)
        found = problem(result, jobs, stdout, stderr, may_fail)
        if found:
            problems.append(f"--jobs {jobs} under {limit // KIB} KiB: {found}")
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("jobs", JOBS)
def test_stated_bound(command, batch, jobs):
    """Within the address space the README states, every job asked for
    runs: the output is right and nothing is said of fewer jobs."""
    path, stdout, stderr = batch
    limit = ONE_JOB + (jobs - 1) * PER_JOB
    result = run_limited(command, ["--batch", path, "--jobs", str(jobs)], limit)
    assert (result.returncode, result.stderr) == (0, stderr), show(result.stderr, 300)
    assert result.stdout == stdout


def test_jobs_beyond_the_limit_say_so(command, batch):
    """Where 64 jobs do not fit but a few do, the batch runs on fewer and
    says how many."""
    path, stdout, stderr = batch
    limit = ONE_JOB + 3 * PER_JOB
    result = run_limited(command, ["--batch", path, "--jobs", "64"], limit)
    said = FEWER.match(result.stderr)
    assert result.returncode == 0 and said, show(result.stderr, 300)
    assert int(said[1]) == 64 and 4 <= int(said[2]) < 64
    assert result.stderr[said.end():] == stderr
    assert result.stdout == stdout
