#!/usr/bin/env python3
"""Runs the vantelric command and checks every output row against an
independent reading of the range texts (reference.py).

usage: cli_test.py VANTELRIC PROVINCE_TEXT CITY_TEXT VERSION
"""
import csv
import io
import json
import os
import pty
import random
import re
import subprocess
import sys
import tempfile

from reference import Reference, dotted, is_dotted_quad

# One input line is a megabyte long.
csv.field_size_limit(1 << 30)

SUMMARY = re.compile(rb"vantelric: (\d+) of (\d+) (line|argument)s were not IPv4 addresses "
                     rb"\(first: (?:line|argument) (\d+)\)\n")


def show(text, limit=60):
    """A short, printable form of an input text for failure messages."""
    shown = repr(text[:limit])
    return shown + (f"...({len(text)} bytes)" if len(text) > limit else "")


TSV_ESCAPES = {b"\\\\": b"\\", b"\\t": b"\t", b"\\n": b"\n", b"\\r": b"\r"}


def unescape_tsv(field):
    return re.sub(rb"\\[\\tnr]", lambda m: TSV_ESCAPES[m[0]], field)


def parse(output, form):
    """Rows of (address, region, city) from the command's output; addresses
    and names as bytes, except in JSON, where they are str."""
    if form == "jsonl":
        rows = []
        for line in output.decode("utf-8").split("\n")[:-1]:
            obj = json.loads(line)
            rows.append((obj["address"], obj["region"], obj["city"]))
        if not output.endswith(b"\n") and output:
            raise ValueError("last line not ended")
        return rows
    if form == "csv":
        text = output.decode("utf-8", "surrogateescape")
        return [tuple(f.encode("utf-8", "surrogateescape") for f in row)
                for row in csv.reader(io.StringIO(text, newline=""), strict=True)]
    lines = output.split(b"\n")
    if lines[-1] != b"":
        raise ValueError("last line not ended")
    return [tuple(unescape_tsv(f) for f in line.split(b"\t")) for line in lines[:-1]]


def expected_row(reference, text, form, encoding):
    region, city = reference.answer(text)
    if form == "jsonl":
        return text.decode("utf-8", "replace"), region.decode("gbk"), city.decode("gbk")
    if encoding == "gbk":
        return text, region, city
    return text, region.decode("gbk").encode("utf-8"), city.decode("gbk").encode("utf-8")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, **kwargs)


class Checker:
    def __init__(self, command, reference):
        self.command = command
        self.reference = reference
        self.failures = []

    def fail(self, message):
        self.failures.append(message)

    def compare_rows(self, label, texts, output, form, encoding):
        try:
            rows = parse(output, form)
        except (ValueError, csv.Error, json.JSONDecodeError, KeyError) as error:
            self.fail(f"{label}: output does not parse as {form}: {error}")
            return
        if len(rows) != len(texts):
            self.fail(f"{label}: {len(rows)} rows for {len(texts)} input lines")
        for text, row in zip(texts, rows):
            expected = expected_row(self.reference, text, form, encoding)
            if tuple(row) != expected:
                self.fail(f"{label}: input {show(text)}: got {show(row)}, expected {show(expected)}")

    def compare_summary(self, label, texts, stderr, unit):
        bad = [i for i, text in enumerate(texts) if not is_dotted_quad(text)]
        match = SUMMARY.search(stderr)
        if not bad:
            if match or stderr:
                self.fail(f"{label}: unexpected standard error {show(stderr, 200)}")
            return
        expected = (len(bad), len(texts), unit, bad[0] + 1)
        got = match and (int(match[1]), int(match[2]), match[3].decode(), int(match[4]))
        if got != expected:
            self.fail(f"{label}: summary {show(stderr, 200)}, expected counts {expected}")


def batch_texts(reference):
    """Input line texts: addresses at row edges, random addresses, and lines
    that are not addresses at all."""
    rng = random.Random(6)
    texts = [dotted(v).encode() for v in reference.probes()]
    texts += [dotted(rng.getrandbits(32)).encode() for _ in range(3000)]
    texts += [
        b"", b"not an address", b"1.2.3", b"58.67.160", b"010.001.1.1", b"1.2.3.4 trailing",
        b"  1.2.3.4", b"1.2.3.256", b"1.2.3.4.5", b"0x3a.0x43.0xa0.1", b"\xff\xfe\x00\x01",
        b"a\tb\\c", b'x,"y"', "中文".encode("utf-8"), "中文".encode("gbk"),
        b"58.67.160.1\x00junk", b"a\rb", b"\xe2\x82", b"\xed\xa0\x80", b"\x1b[31m",
        b"1" * (1 << 20), bytes(b for b in range(256) if b != 10),
        b"58.67.160.1\r",  # its line ends in CR CR LF: one CR is the line end's
    ]
    rng.shuffle(texts)
    return texts + [dotted(reference.probes()[1]).encode()]


def write_input(path, texts):
    """Joins the texts with LF and CR LF line ends by turns (CR LF after a text
    ending in CR), the last without any."""
    with open(path, "wb") as out:
        for i, text in enumerate(texts):
            out.write(text)
            if i + 1 < len(texts):
                out.write(b"\r\n" if i % 2 or text.endswith(b"\r") else b"\n")


def check_batches(checker, folder):
    texts = batch_texts(checker.reference)
    path = os.path.join(folder, "input.txt")
    write_input(path, texts)
    for form in ("tsv", "csv", "jsonl"):
        for encoding in (("utf-8", "gbk") if form != "jsonl" else ("utf-8",)):
            label = f"--batch --format {form} --encoding {encoding}"
            result = run([checker.command, "--batch", path, "--format", form,
                          "--encoding", encoding])
            if result.returncode != 0:
                checker.fail(f"{label}: exit {result.returncode}")
            checker.compare_rows(label, texts, result.stdout, form, encoding)
            checker.compare_summary(label, texts, result.stderr, "line")

    # TSV in UTF-8 is the default; standard input reads the same, as - or
    # with no FILE.
    with open(path, "rb") as data:
        expected = run([checker.command, "--batch", path, "--format", "tsv"]).stdout
    for args in (["--batch"], ["--batch", "-"]):
        with open(path, "rb") as data:
            result = run([checker.command, *args], stdin=data)
        if result.returncode != 0 or result.stdout != expected:
            checker.fail(f"{args} from standard input: exit {result.returncode}, "
                         "output differs from --batch FILE --format tsv")

    # Line ends: LF only, CR LF only, and a final newline or none give the same rows.
    plain = [t for t in texts if not t.endswith(b"\r") and b"\r" not in t[-1:]]
    variants = {"LF": b"\n".join(plain) + b"\n", "CR LF": b"\r\n".join(plain) + b"\r\n",
                "no final newline": b"\n".join(plain)}
    outputs = {}
    for name, data in variants.items():
        result = run([checker.command, "--batch", "-"], input=data)
        outputs[name] = result.stdout
        checker.compare_rows(f"--batch with {name}", plain, result.stdout, "tsv", "utf-8")
    for name, data in (("an empty file", b""), ("a single LF", b"\n")):
        result = run([checker.command, "--batch"], input=data)
        lines = [b""] if data else []
        checker.compare_rows(f"--batch of {name}", lines, result.stdout, "tsv", "utf-8")
        checker.compare_summary(f"--batch of {name}", lines, result.stderr, "line")


def check_arguments(checker):
    probes = [dotted(v) for v in checker.reference.probes()[::7]]
    args = probes + ["1.2.3", "", "a\tb", "not,an address"]
    texts = [a.encode() for a in args]
    for form, encoding in (("tsv", "utf-8"), ("tsv", "gbk"), ("csv", "utf-8"), ("jsonl", "utf-8")):
        label = f"ADDRESS... --format={form} --encoding={encoding}"
        result = run([checker.command, f"--format={form}", f"--encoding={encoding}", "--", *args])
        if result.returncode != 0:
            checker.fail(f"{label}: exit {result.returncode}")
        checker.compare_rows(label, texts, result.stdout, form, encoding)
        checker.compare_summary(label, texts, result.stderr, "argument")


def check_usage(checker, version, folder):
    cases = [
        ([], 2), (["--bogus", "1.1.1.1"], 2), (["--format", "xml", "1.1.1.1"], 2),
        (["1.1.1.1", "--format"], 2), (["--encoding", "latin1", "1.1.1.1"], 2),
        (["--format", "jsonl", "--encoding", "gbk", "1.1.1.1"], 2),
        (["--batch", "a", "b"], 2), (["--help"], 0), (["-h", "1.1.1.1"], 0),
    ]
    for args, status in cases:
        result = run([checker.command, *args])
        stream = result.stdout if status == 0 else result.stderr
        if result.returncode != status:
            checker.fail(f"{args}: exit {result.returncode}, expected {status}")
        if not re.search(rb"^usage: vantelric", stream, re.M):
            checker.fail(f"{args}: no usage line in {show(stream, 200)}")
        if status == 2 and result.stdout:
            checker.fail(f"{args}: wrote to standard output on wrong usage")

    result = run([checker.command, "--version"])
    lines = result.stdout.decode().splitlines()
    if result.returncode != 0 or not lines or lines[0] != f"vantelric {version}":
        checker.fail(f"--version: exit {result.returncode}, printed {lines}")
    elif not any(line.startswith("range data: ") and len(line) > 12 for line in lines[1:]):
        checker.fail(f"--version does not name the range data's source: {lines}")

    missing = os.path.join(folder, "no such file")
    for path in (missing, folder):
        result = run([checker.command, "--batch", path])
        if result.returncode != 1 or path.encode() not in result.stderr:
            checker.fail(f"--batch {path}: exit {result.returncode}, "
                         f"standard error {show(result.stderr, 200)}")

    with open(os.devnull, "rb") as empty, open("/dev/full", "wb") as full:
        result = subprocess.run([checker.command, "1.1.1.1"], stdin=empty, stdout=full,
                                stderr=subprocess.PIPE)
    if result.returncode != 1 or b"cannot write" not in result.stderr:
        checker.fail(f"output to /dev/full: exit {result.returncode}, {show(result.stderr)}")


def read_terminal(master):
    data = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other side closed
            return data
        if not chunk:
            return data
        data += chunk


def check_progress(checker, folder):
    """A long batch shows its progress on standard error when that is a
    terminal, and clears it at the end; not when it is a file."""
    path = os.path.join(folder, "long.txt")
    lines = 5 << 19  # long enough for the progress to be redrawn
    with open(path, "wb") as out:
        out.write(b"58.67.160.1\n" * lines)
    output = os.path.join(folder, "long.out")
    master, slave = pty.openpty()
    with open(output, "wb") as out:
        process = subprocess.Popen([checker.command, "--batch", path], stdout=out, stderr=slave)
    os.close(slave)
    shown = read_terminal(master)
    os.close(master)
    status = process.wait()
    counts = [int(n) for n in re.findall(rb"\rvantelric: (\d+) lines", shown)]
    if status != 0 or not counts or counts != sorted(counts) or counts[-1] > lines:
        checker.fail(f"progress on a terminal: exit {status}, shown {show(shown, 200)}")
    if not shown.endswith(b"\r\x1b[K"):
        checker.fail(f"progress on a terminal is not cleared at the end: {show(shown[-40:])}")
    text, region, city = expected_row(checker.reference, b"58.67.160.1", "tsv", "utf-8")
    row = text + b"\t" + region + b"\t" + city + b"\n"
    with open(output, "rb") as out:
        first = out.readline()
    if first != row or os.path.getsize(output) != lines * len(row):
        checker.fail(f"the long batch: first row {first!r} of {os.path.getsize(output)} bytes, "
                     f"expected {lines} rows {row!r}")
    with open(output, "wb") as out:
        result = subprocess.run([checker.command, "--batch", path], stdout=out,
                                stderr=subprocess.PIPE)
    if result.stderr:
        checker.fail(f"progress written when standard error is not a terminal: {show(result.stderr)}")


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    command, province_path, city_path, version = sys.argv[1:5]
    checker = Checker(command, Reference(province_path, city_path))
    with tempfile.TemporaryDirectory() as folder:
        check_arguments(checker)
        check_batches(checker, folder)
        check_usage(checker, version, folder)
        check_progress(checker, folder)
    for failure in checker.failures[:50]:
        print(failure, file=sys.stderr)
    if len(checker.failures) > 50:
        print(f"... and {len(checker.failures) - 50} more", file=sys.stderr)
    print("cli_test: " + ("FAILED" if checker.failures else "all checks passed"))
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
