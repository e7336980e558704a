"""The progress a batch shows on standard error when that is a terminal (a
pseudo-terminal here): lines done and their rate, and of a regular file
the share read and the time left; cleared at the end; nothing when standard
error is not a terminal."""
import os
import pty
import re
import subprocess
import threading

import pytest

from command_support import expected_row, read_terminal

LINES = 5 << 19  # long enough for the progress to be redrawn
LINE = b"58.67.160.1\n"

RATE = rb"(?:\d+ lines/s|\d+\.\d [kM] lines/s)"
FILE_PROGRESS = re.compile(rb"\rvantelric: (\d+) lines, (\d+)%, " + RATE +
                           rb", (\d+):(\d\d)(?::(\d\d))? left\x1b\[K")
PIPE_PROGRESS = re.compile(rb"\rvantelric: (\d+) lines, " + RATE + rb"\x1b\[K")
CLEARED = b"\r\x1b[K"


@pytest.fixture(scope="module")
def long_input(tmp_path_factory):
    path = tmp_path_factory.mktemp("progress") / "long.txt"
    with open(path, "wb") as out:
        out.write(LINE * LINES)
    yield str(path)
    os.remove(path)


def run_on_terminal(command, args, output, feed=None):
    """Runs the command with standard error on a pseudo-terminal and its
    output to the file `output`; returns its exit status and what it showed
    there. `feed`, when given, is written to its standard input, a pipe."""
    master, slave = pty.openpty()
    with open(output, "wb") as out:
        process = subprocess.Popen([command, *args], stdout=out, stderr=slave,
                                   stdin=subprocess.PIPE if feed is not None else None)
    os.close(slave)
    writer = None
    if feed is not None:
        def write():
            with process.stdin:
                process.stdin.write(feed)
        writer = threading.Thread(target=write)
        writer.start()
    shown = read_terminal(master)
    os.close(master)
    if writer:
        writer.join()
    return process.wait(), shown


def drawn(pattern, shown):
    """The progress lines drawn, each matched by `pattern`, and what is left
    once they and the final clearing are taken out (nothing, if all is
    well)."""
    matches = list(pattern.finditer(shown))
    rest = pattern.sub(b"", shown)
    return matches, rest


@pytest.mark.parametrize("args", [[], ["--jobs", "4"], ["--summary"], ["--summary", "--jobs", "3"]],
                         ids=["one job", "four jobs", "summary", "summary on three jobs"])
def test_regular_file(command, reference, long_input, folder, args):
    """Of a regular file: the lines, the share of the file read, which
    matches the lines done, the rate and the time left."""
    output = os.path.join(folder, "long.out")
    status, shown = run_on_terminal(command, ["--batch", *args, long_input], output)
    assert status == 0
    matches, rest = drawn(FILE_PROGRESS, shown)
    assert matches, shown[:300]
    assert rest == CLEARED, f"not cleared at the end, or more shown: {rest[-200:]!r}"
    counts = [int(m[1]) for m in matches]
    assert counts == sorted(counts) and counts[-1] <= LINES
    size = os.path.getsize(long_input)
    for match in matches:
        lines, percent = int(match[1]), int(match[2])
        # The share is of the bytes read through the lines done: those
        # lines, and the start of the next.
        assert abs(percent - lines * len(LINE) * 100 / size) <= 1, match[0]
    if "--summary" in args:
        with open(output, "rb") as out:
            assert out.read() == b"\xe5\xb9\xbf\xe4\xb8\x9c\t%d\n" % LINES  # 广东
        return
    text, region, city = expected_row(reference, LINE[:-1], "tsv", "utf-8")
    row = text + b"\t" + region + b"\t" + city + b"\n"
    with open(output, "rb") as out:
        assert out.readline() == row
    assert os.path.getsize(output) == LINES * len(row)


def test_pipe(command, long_input, folder):
    """Of a pipe, whose size is not known: the lines and the rate only."""
    with open(long_input, "rb") as data:
        feed = data.read()
    status, shown = run_on_terminal(command, ["--batch"], os.path.join(folder, "out"), feed=feed)
    assert status == 0
    matches, rest = drawn(PIPE_PROGRESS, shown)
    assert matches, shown[:300]
    assert rest == CLEARED, f"not cleared at the end, or more shown: {rest[-200:]!r}"


def test_no_progress_in_a_file(command, long_input, folder):
    with open(os.path.join(folder, "long.out"), "wb") as out:
        result = subprocess.run([command, "--batch", long_input], stdout=out,
                                stderr=subprocess.PIPE)
    assert result.returncode == 0
    assert result.stderr == b"", "progress written when standard error is not a terminal"
