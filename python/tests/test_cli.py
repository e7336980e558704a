"""python -m vantelric prints what the vantelric command prints."""
import subprocess
import sys

import pytest

from conftest import run_command

ADDRESSES = [b"61.133.167.5", b"58.67.160.1", b"8.8.8.8", b"0.0.0.0", b"255.255.255.255",
             b" 58.67.160.1\t", b"::ffff:61.133.167.5", b"-", b"", b"010.1.1.1",
             b"a,b\"c", b"tab\there", b"back\\slash", b"cr\rlf\n", b"\xff\xfe bytes",
             b"\xe4\xb8\xad\xe6\x96\x87", b"\x01\x1f\x7f", b"x" * 5000, b" " * 300 + b"58.67.160.1",
             b"," * 257, b"58.67.160.1" + b"\t" * 245, b"58.67.160.1" + b"\t" * 246]

# Argument lists whose output (and exit status) must match the command's.
ARGUMENTS = [
    ADDRESSES,
    [b"--format", b"csv", *ADDRESSES],
    [b"--format=jsonl", *ADDRESSES],
    [b"--encoding", b"gbk", *ADDRESSES],
    [b"--encoding=GBK", b"--format", b"CSV", *ADDRESSES],
    [b"--encoding", b"utf8", b"--", b"--help", b"-h", *ADDRESSES[:3]],
    [b"58.67.160.1", b"--format", b"tsv", b"8.8.8.8"],
    # Wrong usage: no output, status 2.
    [],
    [b"--format", b"xml", b"58.67.160.1"],
    [b"--encoding", b"latin-1", b"58.67.160.1"],
    [b"--format=jsonl", b"--encoding=gbk", b"58.67.160.1"],
    [b"--colour", b"58.67.160.1"],
    [b"58.67.160.1", b"--format"],
    [b"--format", b"csv"],
]


def run_module(*arguments):
    return subprocess.run([sys.executable, "-m", "vantelric", *arguments], capture_output=True,
                          timeout=120)


@pytest.mark.parametrize("arguments", ARGUMENTS, ids=lambda a: b" ".join(a)[:50].decode(
    "ascii", "backslashreplace"))
def test_same_output_as_the_command(command, arguments):
    want = run_command(command, *arguments)
    got = run_module(*arguments)
    assert (got.returncode, got.stdout) == (want.returncode, want.stdout), got.stderr
    assert bool(got.stderr) == bool(want.stderr), (got.stderr, want.stderr)


@pytest.mark.parametrize("option", ["-h", "--help"])
def test_help(option):
    result = run_module(option)
    assert result.returncode == 0
    assert result.stdout.startswith(b"usage: python -m vantelric")
    assert b"--format" in result.stdout and b"--encoding" in result.stdout


def test_batch_is_left_to_the_command():
    result = run_module("--batch", "access.txt")
    assert result.returncode == 2
    assert b"vantelric.dask" in result.stderr


def test_summary_of_texts_that_are_not_addresses(command):
    arguments = [b"58.67.160.1", b"-", b"8.8.8.8", b"1.2.3"]
    assert run_module(*arguments).stderr == run_command(command, *arguments).stderr


def test_unwritable_output():
    with open("/dev/full", "wb") as full:
        result = subprocess.run([sys.executable, "-m", "vantelric", "58.67.160.1"], stdout=full,
                                stderr=subprocess.PIPE, timeout=120)
    assert result.returncode == 1
    assert b"cannot write the output" in result.stderr
