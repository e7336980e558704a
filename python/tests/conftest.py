"""Shared fixtures of the package's tests. They test the installed package
(never the source folder) against the vantelric command named by the
environment variable VANTELRIC_COMMAND and against the independent reading of
the range texts in the repository's tests/support/reference.py."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPOSITORY / "tests" / "support"))

import vantelric  # noqa: E402
from reference import Reference  # noqa: E402

if Path(vantelric.__file__).resolve().parent == REPOSITORY / "python" / "vantelric":
    raise RuntimeError("these tests run against the installed package; run them from "
                       "another folder (scripts/test-python.sh does)")


@pytest.fixture(scope="session")
def command():
    """The path of the vantelric command."""
    path = os.environ.get("VANTELRIC_COMMAND")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set VANTELRIC_COMMAND to the built vantelric command")
    return path


@pytest.fixture(scope="session")
def reference():
    return Reference(REPOSITORY / "data" / "province.txt", REPOSITORY / "data" / "city.txt",
                     REPOSITORY / "data" / "carrier.txt")


def run_command(command, *arguments, input=None):
    """Runs the vantelric command; returns the finished process (bytes)."""
    return subprocess.run([command, *arguments], input=input, capture_output=True, timeout=120)


def command_answers(command, texts):
    """What the command answers for each text (bytes, no NUL), given as
    arguments: (region, city, carrier) as str, or None when it says the text
    is not an address."""
    answers = []
    for start in range(0, len(texts), 2000):
        batch = texts[start:start + 2000]
        result = run_command(command, "--format", "jsonl", "--fields",
                             "address,region,city,carrier", "--", *batch)
        assert result.returncode == 0, result.stderr
        rows = [json.loads(row) for row in result.stdout.split(b"\n")[:-1]]
        assert len(rows) == len(batch), result.stdout
        for row in rows:
            answers.append(None if row.get("error") == "not an address" else
                           (row["region"], row["city"], row["carrier"]))
    return answers
