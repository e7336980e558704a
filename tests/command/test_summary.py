"""vantelric --batch FILE --summary[=region|city] [--top N]: the lines
counted by group, checked against the rows the independent reading gives
each line (so against counting the tagged lines), in every format and
encoding, on any number of jobs."""
import collections
import csv
import io
import json
import os
import subprocess
import tempfile

import pytest

from command_support import (LONG_UNIT, batch_texts, boundary_input, expected_row, run, show,
                             write_input)

FORMS = [("tsv", "utf-8"), ("tsv", "gbk"), ("csv", "utf-8"), ("csv", "gbk"), ("jsonl", "utf-8"),
         ("json", "utf-8")]
FIELDS = {"region": ("region",), "city": ("region", "city")}
PROBLEMS = ("not an address", "no data")


def expected_summary(reference, texts, grouping, encoding, lenient=False):
    """The summary's rows as (names, count): names a tuple of bytes in the
    output's encoding, the lines with a problem (not an address, an IPv6
    address with no data) as ("(PROBLEM)", "", ...); the largest first,
    equal counts by their names' bytes."""
    fields = len(FIELDS[grouping])
    counts = collections.Counter()
    for text in texts:
        _, region, city = expected_row(reference, text, "tsv", encoding, lenient)
        problem = expected_row(reference, text, "jsonl", "utf-8", lenient)[3]
        if problem:
            names = (f"({problem})".encode(),) + (b"",) * (fields - 1)
        else:
            names = (region, city)[:fields]
        counts[names] += 1
    return sorted(counts.items(), key=lambda item: (-item[1], item[0]))


def parse_summary(output, form, grouping, encoding):
    """The rows of a summary's output as expected_summary gives them; in
    JSON, the names encoded as `encoding`."""
    fields = FIELDS[grouping]
    rows = []
    if form in ("jsonl", "json"):
        for line in output.decode("utf-8").split("\n")[:-1]:
            row = json.loads(line)
            if "error" in row:
                assert row["error"] in PROBLEMS and set(row) == {"error", "count"}, line
                names = (f"({row['error']})".encode(),) + (b"",) * (len(fields) - 1)
            else:
                assert list(row) == [*fields, "count"], line
                names = tuple(row[field].encode(encoding) for field in fields)
            assert isinstance(row["count"], int)
            rows.append((names, row["count"]))
        return rows
    if form == "csv":
        text = output.decode(encoding)
        lines = list(csv.reader(io.StringIO(text, newline=""), strict=True))
        assert text.endswith("\n") or not text
    else:
        assert output.endswith(b"\n") or not output
        lines = [line.decode(encoding).split("\t") for line in output.split(b"\n")[:-1]]
    for line in lines:
        assert len(line) == len(fields) + 1, line
        assert line[-1].isdigit(), line
        rows.append((tuple(name.encode(encoding) for name in line[:-1]), int(line[-1])))
    return rows


@pytest.fixture(scope="module")
def batch_input(reference):
    texts = batch_texts(reference)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input.txt")
        write_input(path, texts)
        yield texts, path


@pytest.mark.parametrize("lenient", [False, True], ids=["strict", "lenient"])
@pytest.mark.parametrize("grouping", ["region", "city"])
@pytest.mark.parametrize("form,encoding", FORMS)
def test_summary_rows(command, reference, batch_input, form, encoding, grouping, lenient):
    """The rows equal the lines' rows counted, and standard error and the
    exit status are those of the batch."""
    texts, path = batch_input
    args = ["--batch", path, "--format", form, "--encoding", encoding]
    args += ["--lenient"] if lenient else []
    tagged = run([command, *args])
    option = "--summary" if grouping == "region" else f"--summary={grouping}"
    result = run([command, *args, option])
    assert (result.returncode, result.stderr) == (tagged.returncode, tagged.stderr)
    json_encoding = "utf-8" if form.startswith("json") else encoding
    assert parse_summary(result.stdout, form, grouping, json_encoding) == expected_summary(
        reference, texts, grouping, json_encoding, lenient)


def test_summary_is_counting_the_tagged_lines(command, batch_input):
    """--summary=city gives what counting the region and city of the tagged
    lines gives (what `cut -f2,3 | sort | uniq -c` did)."""
    _, path = batch_input
    tagged = run([command, "--batch", path, "--format", "jsonl"])
    counts = collections.Counter()
    for line in tagged.stdout.decode().split("\n")[:-1]:
        row = json.loads(line)
        counts[("error", row["error"]) if "error" in row else (row["region"], row["city"])] += 1
    result = run([command, "--batch", path, "--format", "json", "--summary=city"])
    rows = [json.loads(line) for line in result.stdout.decode().split("\n")[:-1]]
    got = collections.Counter({("error", row["error"]) if "error" in row else
                               (row["region"], row["city"]): row["count"] for row in rows})
    assert len(got) == len(rows), "a group written twice"
    assert got == counts


@pytest.mark.parametrize("top", ["1", "2", "5", "1000000"])
def test_top(command, batch_input, top):
    _, path = batch_input
    every = run([command, "--batch", path, "--summary=city"]).stdout.split(b"\n")[:-1]
    assert len(every) > 5
    result = run([command, "--batch", path, "--summary=city", "--top", top])
    assert result.returncode == 0
    assert result.stdout.split(b"\n")[:-1] == every[:int(top)]


def test_json_is_jsonl(command, batch_input):
    """--format json is --format jsonl, for tagged lines and summaries."""
    _, path = batch_input
    for extra in ([], ["--summary"]):
        jsonl = run([command, "--batch", path, "--format", "jsonl", *extra])
        json_ = run([command, "--batch", path, "--format=json", *extra])
        assert (json_.returncode, json_.stdout, json_.stderr) == (
            jsonl.returncode, jsonl.stdout, jsonl.stderr)


def test_jobs(command, reference, folder):
    """On lines laid out across the places where blocks end (long lines
    among them, each not an address), the summary is the same on any number
    of jobs, from a file and from a pipe."""
    texts, data = boundary_input(reference)
    assert data.endswith(b"\n")
    data += LONG_UNIT * 30000
    texts = texts + [LONG_UNIT * 30000]
    path = os.path.join(folder, "boundary.txt")
    with open(path, "wb") as out:
        out.write(data)
    expected = expected_summary(reference, texts, "city", "utf-8")
    one = run([command, "--batch", path, "--summary=city"])
    assert one.returncode == 0
    assert parse_summary(one.stdout, "tsv", "city", "utf-8") == expected
    for jobs in range(2, 9):
        result = run([command, "--batch", path, "--summary=city", "--jobs", str(jobs)])
        assert (result.returncode, result.stdout, result.stderr) == (
            one.returncode, one.stdout, one.stderr), f"--jobs {jobs}"
    piped = run([command, "--batch", "--summary=city", "--jobs", "3"], input=data)
    assert (piped.returncode, piped.stdout, piped.stderr) == (one.returncode, one.stdout,
                                                              one.stderr)


def test_empty_input(command):
    result = run([command, "--batch", "--summary"], input=b"")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")


@pytest.mark.parametrize("args", [["--summary"], ["--summary", "--report", "r.html"]])
def test_unreadable_input(command, folder, args):
    """Input that cannot be read is the batch's error: exit 1, and no rows
    or report written as though it were whole."""
    result = run([command, "--batch", folder, *args], cwd=folder)
    assert result.returncode == 1
    assert b"cannot read" in result.stderr, show(result.stderr)
    assert result.stdout == b""
    assert os.listdir(folder) == []


def test_output_that_cannot_be_written(command, batch_input):
    _, path = batch_input
    with open("/dev/full", "wb") as full:
        result = subprocess.run([command, "--batch", path, "--summary"], stdout=full,
                                stderr=subprocess.PIPE)
    assert result.returncode == 1
    assert b"cannot write the output" in result.stderr, show(result.stderr)
