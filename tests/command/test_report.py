"""vantelric --batch FILE --report REPORT.html: the page holds what the
summary counts, reads nothing from anywhere, and is written whole or not at
all. (test_report_browser.py reads the page as Chromium renders it.)"""
import os
import re
import stat

import pytest

from command_support import expected_contents, report_contents, report_input, run, show


@pytest.fixture(scope="module")
def log(reference, tmp_path_factory):
    path = tmp_path_factory.mktemp("report") / "access.log"
    path.write_bytes(report_input(reference))
    return str(path)


def test_report_holds_the_summary(command, log, folder):
    """The page shows the summary's counts; standard output is empty
    without --summary, and the summary's rows with it."""
    page = os.path.join(folder, "report.html")
    result = run([command, "--batch", log, "--report", page, "--jobs", "3"])
    assert result.returncode == 0
    assert result.stdout == b""
    assert re.fullmatch(rb"vantelric: \d+ of 30000 lines were not addresses "
                        rb"\(first: line \d+\)\n", result.stderr), show(result.stderr)
    with open(page, encoding="utf-8") as f:
        facts, chart, table = report_contents(f.read())
    want_facts, want_chart, want_table = expected_contents(command, log)
    assert facts == dict(want_facts, input=log)
    assert len(chart) > 20 and chart == want_chart
    assert len(table) == 20 and table == want_table
    both = run([command, "--batch", log, "--report", page, "--summary=city", "--top", "4"])
    alone = run([command, "--batch", log, "--summary=city", "--top", "4"])
    assert (both.returncode, both.stdout) == (0, alone.stdout)


def test_self_contained(command, log, folder):
    """Nothing in the page is fetched: no link, no script from elsewhere, no
    URL in its styles; the fonts are the system's."""
    page = os.path.join(folder, "report.html")
    assert run([command, "--batch", log, "--report", page]).returncode == 0
    with open(page, encoding="utf-8") as f:
        text = f.read()
    for pattern in (r"<link\b", r"<script\b", r"<img\b", r"<iframe\b", r"\bsrc\s*=",
                    r"\bhref\s*=", r"url\(", r"@import", r"@font-face", r"https?:", r"//"):
        assert not re.search(pattern, text, re.I), f"the page has {pattern}"


def test_name_and_file(command, reference, folder):
    """The input's name is written as text, whatever it holds; the file is
    readable as any other the command makes; standard input is named so."""
    name = os.path.join(folder, "<b>&\"'\xe9.log")
    with open(name, "wb") as out:
        out.write(b"58.67.160.1\n")
    page = os.path.join(folder, "report.html")
    old_mask = os.umask(0o022)
    try:
        assert run([command, "--batch", name, "--report", page]).returncode == 0
    finally:
        os.umask(old_mask)
    assert stat.S_IMODE(os.stat(page).st_mode) == 0o644
    with open(page, encoding="utf-8") as f:
        facts, chart, _ = report_contents(f.read())
    assert facts["input"] == name
    assert chart == [("广东", 1)]
    assert run([command, "--batch", "--report", page], input=b"1.2.3.4\n").returncode == 0
    with open(page, encoding="utf-8") as f:
        facts, _, _ = report_contents(f.read())
    assert (facts["input"], facts["lines"]) == ("standard input", 1)
    assert sorted(os.listdir(folder)) == sorted([os.path.basename(name), "report.html"])


def test_empty_input(command, folder):
    page = os.path.join(folder, "report.html")
    assert run([command, "--batch", "--report", page], input=b"").returncode == 0
    with open(page, encoding="utf-8") as f:
        text = f.read()
    assert "id=\"region-chart\"" not in text and "No line is an address." in text
    assert ">0<" in text


def test_not_written_on_failure(command, folder):
    """When the input cannot be read, an older report stays as it was and
    nothing else is left; a report that cannot be written is known before
    the input is read."""
    page = os.path.join(folder, "report.html")
    with open(page, "w") as f:
        f.write("older")
    unreadable = os.path.join(folder, "a folder")
    os.mkdir(unreadable)
    result = run([command, "--batch", unreadable, "--report", page])
    assert result.returncode == 1 and b"cannot read" in result.stderr, show(result.stderr)
    with open(page) as f:
        assert f.read() == "older"
    assert sorted(os.listdir(folder)) == ["a folder", "report.html"]
    missing = os.path.join(folder, "no such folder", "report.html")
    result = run([command, "--batch", "--report", missing], input=b"1.2.3.4\n")
    assert result.returncode == 1
    assert missing.encode() in result.stderr and b"cannot write the report" in result.stderr
    assert result.stdout == b""


@pytest.mark.parametrize("path", ["/dev/stdout", "-"])
def test_to_standard_output(command, folder, path):
    """A path that is not a regular file, such as /dev/stdout, is written
    to directly; - is standard output."""
    result = run([command, "--batch", "--report", path], input=b"58.67.160.1\n", cwd=folder)
    assert result.returncode == 0
    assert result.stdout.startswith(b"<!DOCTYPE html>")
    _, chart, _ = report_contents(result.stdout.decode())
    assert chart == [("广东", 1)]
    assert os.listdir(folder) == []
