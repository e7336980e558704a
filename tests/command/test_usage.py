"""The vantelric command's usage, version and errors."""
import os
import re
import subprocess

import pytest

from command_support import run, show

USAGE_CASES = [
    ([], 2), (["--bogus", "1.1.1.1"], 2), (["--format", "xml", "1.1.1.1"], 2),
    (["1.1.1.1", "--format"], 2), (["--encoding", "latin1", "1.1.1.1"], 2),
    (["--format", "jsonl", "--encoding", "gbk", "1.1.1.1"], 2),
    (["--batch", "a", "b"], 2), (["--lenient=yes", "1.1.1.1"], 2), (["--help"], 0),
    (["-h", "1.1.1.1"], 0),
    # --jobs takes a whole number from 1 to 64.
    (["--batch", "--jobs", "0"], 2), (["--batch", "--jobs=0"], 2),
    (["--batch", "--jobs", "65"], 2), (["--batch", "--jobs", "100000000000"], 2),
    (["--batch", "--jobs", "-1"], 2), (["--batch", "--jobs", "+2"], 2),
    (["--batch", "--jobs", "two"], 2), (["--batch", "--jobs", "2x"], 2),
    (["--batch", "--jobs", "1.5"], 2), (["--batch", "--jobs", " 2"], 2),
    (["--batch", "--jobs="], 2), (["--batch", "--jobs"], 2),
    # --summary, --top and --report go with a batch; --summary takes its
    # grouping only after "=", --top a whole number from 1 up.
    (["--summary", "1.1.1.1"], 2), (["--report", "r.html", "1.1.1.1"], 2),
    (["--batch", "--top", "3"], 2), (["--batch", "--summary=country"], 2),
    (["--batch", "--summary="], 2), (["--batch", "--summary=City"], 2),
    (["--batch", "a", "--summary", "city"], 2),
    (["--batch", "--summary", "--top", "0"], 2), (["--batch", "--summary", "--top", "-1"], 2),
    (["--batch", "--summary", "--top", "x"], 2), (["--batch", "--summary", "--top"], 2),
    (["--batch", "--summary", "--top", "1" * 19], 2),
    (["--batch", "--report"], 2), (["--batch", "--report="], 2),
    (["--batch", "--report", "r.html", "--encoding", "gbk"], 2),
    (["--batch", "--report", "-", "--summary"], 2),
]


@pytest.mark.parametrize("args,status", USAGE_CASES, ids=lambda value: repr(value))
def test_usage(command, folder, args, status):
    result = run([command, *args], cwd=folder, input=b"")
    stream = result.stdout if status == 0 else result.stderr
    assert result.returncode == status
    assert re.search(rb"^usage: vantelric", stream, re.M), show(stream, 200)
    if status == 2:
        assert result.stdout == b"", "wrote to standard output on wrong usage"
        assert os.listdir(folder) == [], "wrote a file on wrong usage"


def test_version(command, version):
    result = run([command, "--version"])
    lines = result.stdout.decode().splitlines()
    assert result.returncode == 0
    assert lines and lines[0] == f"vantelric {version}"
    assert any(line.startswith("range data: ") and len(line) > 12 for line in lines[1:]), \
        f"--version does not name the range data's source: {lines}"


@pytest.mark.parametrize("missing", [True, False], ids=["no such file", "a folder"])
def test_unreadable_input(command, folder, missing):
    path = os.path.join(folder, "no such file") if missing else folder
    result = run([command, "--batch", path])
    assert result.returncode == 1
    assert path.encode() in result.stderr, show(result.stderr, 200)


@pytest.mark.parametrize("args", [["1.1.1.1"], ["--batch"], ["--help"], ["--version"]])
def test_output_that_cannot_be_written(command, args):
    """Output that cannot be written is an error, for the help and the
    version as for the answers."""
    with open("/dev/full", "wb") as full:
        result = subprocess.run([command, *args], input=b"1.1.1.1\n", stdout=full,
                                stderr=subprocess.PIPE)
    assert result.returncode == 1
    assert b"cannot write the output" in result.stderr, show(result.stderr)
