"""The progress a batch shows on a terminal."""
import os
import pty
import re
import subprocess

import pytest

from command_support import expected_row, read_terminal

LINES = 5 << 19  # long enough for the progress to be redrawn


@pytest.fixture(scope="module")
def long_input(tmp_path_factory):
    path = tmp_path_factory.mktemp("progress") / "long.txt"
    with open(path, "wb") as out:
        out.write(b"58.67.160.1\n" * LINES)
    yield str(path)
    os.remove(path)


@pytest.mark.parametrize("jobs", [[], ["--jobs", "4"]], ids=["one job", "four jobs"])
def test_progress_on_a_terminal(command, reference, long_input, folder, jobs):
    """A long batch shows its progress on standard error when that is a
    terminal, and clears it at the end, on one thread or several."""
    output = os.path.join(folder, "long.out")
    text, region, city = expected_row(reference, b"58.67.160.1", "tsv", "utf-8")
    row = text + b"\t" + region + b"\t" + city + b"\n"
    master, slave = pty.openpty()
    with open(output, "wb") as out:
        process = subprocess.Popen([command, "--batch", *jobs, long_input], stdout=out,
                                   stderr=slave)
    os.close(slave)
    shown = read_terminal(master)
    os.close(master)
    status = process.wait()
    counts = [int(n) for n in re.findall(rb"\rvantelric: (\d+) lines", shown)]
    assert status == 0
    assert counts and counts == sorted(counts) and counts[-1] <= LINES, shown[:200]
    assert shown.endswith(b"\r\x1b[K"), f"not cleared at the end: {shown[-40:]!r}"
    with open(output, "rb") as out:
        first = out.readline()
    assert first == row
    assert os.path.getsize(output) == LINES * len(row)


def test_no_progress_in_a_file(command, long_input, folder):
    with open(os.path.join(folder, "long.out"), "wb") as out:
        result = subprocess.run([command, "--batch", long_input], stdout=out,
                                stderr=subprocess.PIPE)
    assert result.returncode == 0
    assert result.stderr == b"", "progress written when standard error is not a terminal"
