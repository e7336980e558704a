#!/usr/bin/env python3
"""Runs the vantelric command and checks every output row against an
independent reading of the range texts (reference.py), in the strict reading
and with --lenient; then line ends, lines of any length in bounded memory,
usage and errors.

usage: cli_test.py VANTELRIC PROVINCE_TEXT CITY_TEXT VERSION
"""
import csv
import io
import itertools
import json
import os
import pty
import random
import re
import resource
import subprocess
import sys
import tempfile
import threading

from reference import NO_DATA, Reference, dotted, is_dotted_quad, strict_ip

# A line longer than this is not an address, in either reading.
LINE_LIMIT = 256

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
    and names as bytes, except in JSON, where they are str and a fourth field
    holds the "error" member (None when there is none)."""
    if form == "jsonl":
        rows = []
        for line in output.decode("utf-8").split("\n")[:-1]:
            obj = json.loads(line)
            extra = set(obj) - {"address", "region", "city", "error"}
            if extra:
                raise ValueError(f"unexpected members {extra}")
            rows.append((obj["address"], obj["region"], obj["city"], obj.get("error")))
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


def is_address(text, lenient=False):
    """Whether the command counts a line as an address: in the strict
    reading, when the strict reading of both families takes it; with
    --lenient, when it is in the plain dotted form. Never when it is longer
    than LINE_LIMIT."""
    if len(text) > LINE_LIMIT:
        return False
    return is_dotted_quad(text) if lenient else strict_ip(text) is not None


def expected_row(reference, text, form, encoding, lenient=False):
    if len(text) > LINE_LIMIT or not (lenient or is_address(text)):
        region, city, error = b"", b"", "not an address"
    elif lenient:
        (region, city), error = reference.answer(text), None
    else:
        answer = reference.lookup(text)
        region, city = answer.region, answer.city
        error = "no data" if answer.results[0] == NO_DATA else None
    if form == "jsonl":
        return text.decode("utf-8", "replace"), region.decode("gbk"), city.decode("gbk"), error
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

    def compare_rows(self, label, texts, output, form, encoding, lenient=False):
        try:
            rows = parse(output, form)
        except (ValueError, csv.Error, json.JSONDecodeError, KeyError) as error:
            self.fail(f"{label}: output does not parse as {form}: {error}")
            return
        if len(rows) != len(texts):
            self.fail(f"{label}: {len(rows)} rows for {len(texts)} input lines")
        for text, row in zip(texts, rows):
            expected = expected_row(self.reference, text, form, encoding, lenient)
            if tuple(row) != expected:
                self.fail(f"{label}: input {show(text)}: got {show(row)}, expected {show(expected)}")

    def compare_summary(self, label, texts, stderr, unit, lenient=False):
        bad = [i for i, text in enumerate(texts) if not is_address(text, lenient)]
        match = SUMMARY.search(stderr)
        if not bad:
            if match or stderr:
                self.fail(f"{label}: unexpected standard error {show(stderr, 200)}")
            return
        expected = (len(bad), len(texts), unit, bad[0] + 1)
        got = match and (int(match[1]), int(match[2]), match[3].decode(), int(match[4]))
        if got != expected:
            self.fail(f"{label}: summary {show(stderr, 200)}, expected counts {expected}")


# Texts that the two readings tell apart, and texts next to the line limit.
READING_TEXTS = [
    b"222.022.041.012", b"222.22.41.12", b"010.001.1.1", b"0x3a.0x43.0xa0.1", b"58.67.41217",
    b"58.67.160.1.", b"+58.67.160.1", b"58.67.160.1 trailing", b"58.67.160.1\tx",
    b" 58.67.160.1", b"\t 61.133.167.5 \t", b"::ffff:58.67.160.1", b"::FFFF:61.133.167.5",
    b" ::fFfF:222.22.41.12\t", b"::ffff:058.67.160.1", b"::ffff: 58.67.160.1", b"::1",
    b"58.67.160.1\x0b", b"\x0c58.67.160.1", b"\xef\xbc\x95\x38.67.160.1",
    b" " * (LINE_LIMIT - 11) + b"58.67.160.1", b" " * (LINE_LIMIT - 10) + b"58.67.160.1",
    b"58.67.160.1" + b"\t" * (LINE_LIMIT - 11), b"58.67.160.1" + b" " * LINE_LIMIT,
]


def batch_texts(reference):
    """Input line texts: addresses at row edges, random addresses, texts
    the two readings tell apart, and lines that are not addresses at all. No
    text holds CR or LF, which end a line."""
    rng = random.Random(6)
    texts = [dotted(v).encode() for v in reference.probes()]
    texts += [dotted(rng.getrandbits(32)).encode() for _ in range(3000)]
    texts += READING_TEXTS + [
        b"", b"not an address", b"1.2.3", b"58.67.160", b"1.2.3.4 trailing",
        b"  1.2.3.4", b"1.2.3.256", b"1.2.3.4.5", b"\xff\xfe\x00\x01",
        b"a\tb\\c", b'x,"y"', "中文".encode("utf-8"), "中文".encode("gbk"),
        b"58.67.160.1\x00junk", b"\xe2\x82", b"\xed\xa0\x80", b"\x1b[31m",
        b"1" * (1 << 20), bytes(b for b in range(256) if b not in (10, 13)),
        # IPv6 addresses, some beginning and ending with digits as an IPv4
        # address does, some longer than any IPv4 address.
        b"64:ff9b::3a43:a001", b"2002:3a43:a001::1", b"1::2", b"240e::1", b"::1",
        b"2001:0:4136:e378:8000:63bf:c5bc:5ffe", b"::ffff:3a43:a001", b"fe80::1%eth0",
    ]
    rng.shuffle(texts)
    return texts + [dotted(reference.probes()[1]).encode()]


def write_input(path, texts):
    """Joins the texts with LF, CR LF and CR line ends by turns, the last
    without any. A CR alone never comes before an empty text, whose own line
    end would make it a CR LF."""
    with open(path, "wb") as out:
        for i, text in enumerate(texts):
            out.write(text)
            if i + 1 < len(texts):
                end = (b"\n", b"\r\n", b"\r")[i % 3]
                out.write(b"\r\n" if end == b"\r" and not texts[i + 1] else end)


def check_batches(checker, folder):
    texts = batch_texts(checker.reference)
    path = os.path.join(folder, "input.txt")
    write_input(path, texts)
    for form in ("tsv", "csv", "jsonl"):
        for encoding in (("utf-8", "gbk") if form != "jsonl" else ("utf-8",)):
            for lenient in (False, True):
                args = ["--batch", path, "--format", form, "--encoding", encoding]
                args += ["--lenient"] if lenient else []
                label = " ".join(args[:1] + args[2:])
                result = run([checker.command, *args])
                if result.returncode != 0:
                    checker.fail(f"{label}: exit {result.returncode}")
                checker.compare_rows(label, texts, result.stdout, form, encoding, lenient)
                checker.compare_summary(label, texts, result.stderr, "line", lenient)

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

    # Line ends: LF, CR LF or CR alone, and a final line end or none, give
    # the same rows.
    plain = [t for t in texts if t]
    variants = {"LF": b"\n".join(plain) + b"\n", "CR LF": b"\r\n".join(plain) + b"\r\n",
                "CR": b"\r".join(plain) + b"\r", "no final line end": b"\n".join(plain)}
    for name, data in variants.items():
        result = run([checker.command, "--batch", "-"], input=data)
        checker.compare_rows(f"--batch with {name}", plain, result.stdout, "tsv", "utf-8")
    for name, data, lines in (
            ("an empty file", b"", []), ("a single LF", b"\n", [b""]),
            ("a single CR", b"\r", [b""]), ("CR CR LF", b"\r\r\n", [b"", b""]),
            ("LF CR", b"\n\r", [b"", b""]),
            ("CR LF and CR", b"58.67.160.1\r\r\n8.8.8.8\r61.133.167.5\n\r222.22.41.12",
             [b"58.67.160.1", b"", b"8.8.8.8", b"61.133.167.5", b"", b"222.22.41.12"])):
        result = run([checker.command, "--batch"], input=data)
        checker.compare_rows(f"--batch of {name}", lines, result.stdout, "tsv", "utf-8")
        checker.compare_summary(f"--batch of {name}", lines, result.stderr, "line")

    # A CR LF cut by the end of the first block read from a file (1 MiB): the
    # LF that starts the next block ends no line of its own.
    filler = b"58.67.160.1\n"
    count = ((1 << 20) - 1) // len(filler)
    last = b"8" * ((1 << 20) - 1 - count * len(filler))
    lines = [b"58.67.160.1"] * count + [last, b"61.133.167.5"]
    path = os.path.join(folder, "cut.txt")
    with open(path, "wb") as out:
        out.write(filler * count + last + b"\r\n61.133.167.5\r\n")
    result = run([checker.command, "--batch", path])
    checker.compare_rows("--batch with CR LF across a block's end", lines, result.stdout, "tsv",
                         "utf-8")


def check_arguments(checker):
    probes = [dotted(v).encode() for v in checker.reference.probes()[::7]]
    texts = probes + [b"1.2.3", b"", b"a\tb", b"not,an address", b"a\rb\nc"] + READING_TEXTS
    for form, encoding in (("tsv", "utf-8"), ("tsv", "gbk"), ("csv", "utf-8"), ("jsonl", "utf-8")):
        for lenient in (False, True):
            args = [f"--format={form}", f"--encoding={encoding}"] + (["--lenient"] if lenient else [])
            label = f"ADDRESS... {' '.join(args)}"
            result = run([checker.command, *args, "--", *texts])
            if result.returncode != 0:
                checker.fail(f"{label}: exit {result.returncode}")
            checker.compare_rows(label, texts, result.stdout, form, encoding, lenient)
            checker.compare_summary(label, texts, result.stderr, "argument", lenient)

    # The zero-padded text that inet_addr reads as octal (222.18.33.10, in
    # another province than 222.22.41.12) is not an address; --lenient still
    # answers it as the library does.
    result = run([checker.command, "222.022.041.012"])
    if (result.returncode, result.stdout) != (0, b"222.022.041.012\t\t\n"):
        checker.fail(f"222.022.041.012: exit {result.returncode}, printed {show(result.stdout)}")
    region, city = checker.reference.answer(b"222.022.041.012")
    wanted = b"222.022.041.012\t" + region.decode("gbk").encode() + b"\t" + city.decode(
        "gbk").encode() + b"\n"
    result = run([checker.command, "--lenient", "222.022.041.012"])
    if (result.returncode, result.stdout) != (0, wanted) or not region or not city:
        checker.fail(f"--lenient 222.022.041.012: exit {result.returncode}, printed "
                     f"{show(result.stdout)}, expected {show(wanted)}")


def check_usage(checker, version, folder):
    cases = [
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

    # Output that cannot be written is an error, for the help and the version
    # as for the answers.
    for args in (["1.1.1.1"], ["--batch"], ["--help"], ["--version"]):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([checker.command, *args], input=b"1.1.1.1\n", stdout=full,
                                    stderr=subprocess.PIPE)
        if result.returncode != 1 or b"cannot write the output" not in result.stderr:
            checker.fail(f"{args} with output to /dev/full: exit {result.returncode}, "
                         f"{show(result.stderr)}")


class Stream:
    """Runs the command with its standard input fed, in blocks, from a
    generator on one thread, and its output read by `consume` on another,
    neither of them holding the whole. With `memory_limit` (bytes), the
    command's address space is limited to it and, under AddressSanitizer,
    its resident memory. `result()` waits and gives the command's exit status
    and its standard error."""

    def __init__(self, command, args, blocks, consume, memory_limit=None):
        env = dict(os.environ)
        preexec_fn = None
        if memory_limit:
            env["ASAN_OPTIONS"] = ":".join(filter(None, [
                env.get("ASAN_OPTIONS"), f"hard_rss_limit_mb={memory_limit >> 20}"]))
            if address_space_limit_works(command, memory_limit):
                def preexec_fn():
                    resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
        self.process = subprocess.Popen([command, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env, preexec_fn=preexec_fn)
        self.stderr = b""

        def feed():
            try:
                for block in blocks:
                    self.process.stdin.write(block)
            except BrokenPipeError:
                pass
            finally:
                try:
                    self.process.stdin.close()
                except BrokenPipeError:
                    pass

        def drain():
            while True:
                chunk = self.process.stdout.read(1 << 20)
                if not chunk:
                    return
                consume(chunk)

        def errors():
            self.stderr = self.process.stderr.read()

        self.threads = [threading.Thread(target=t) for t in (feed, drain, errors)]
        for thread in self.threads:
            thread.start()

    def result(self):
        for thread in self.threads:
            thread.join()
        return self.process.wait(), self.stderr


def address_space_limit_works(command, limit):
    """Whether the command runs at all with its address space limited to
    `limit`: not under a sanitizer, whose shadow memory takes more."""
    probe = subprocess.run([command, "--version"], capture_output=True,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    return probe.returncode == 0


class Expect:
    """A consumer that holds the output against the bytes it should be, by
    offset, without keeping it: `length` bytes that repeat `period`, then
    `tail`."""

    def __init__(self, period, length, tail):
        self.period = period
        self.length = length
        self.tail = tail
        self.window = period * ((1 << 20) // len(period) + 2)
        self.seen = 0
        self.first_difference = None

    def __call__(self, chunk):
        for at in range(0, len(chunk), 1 << 20):
            part = chunk[at:at + (1 << 20)]
            if self.first_difference is None and part != self.want(self.seen + at, len(part)):
                self.first_difference = self.seen + at
        self.seen += len(chunk)

    def want(self, offset, size):
        body = b""
        if offset < self.length:
            start = offset % len(self.period)
            body = self.window[start:start + min(size, self.length - offset)]
        skip = max(0, offset - self.length)
        return body + self.tail[skip:skip + size - len(body)]

    def problem(self):
        if self.first_difference is not None:
            return f"output differs from offset {self.first_difference}"
        if self.seen != self.length + len(self.tail):
            return f"{self.seen} bytes of output, expected {self.length + len(self.tail)}"
        return None


def check_bounded_memory(checker):
    """A line of 300 MiB, and 1 GiB of zero bytes (one line without an end),
    through pipes, with the command's memory limited to 1 GiB: each is
    answered as not an address in one output line holding the whole line,
    and the line after a long one is answered as usual."""
    gib = 1 << 30
    region, city = checker.reference.answer(b"58.67.160.1")
    after = b"58.67.160.1\t" + region.decode("gbk").encode() + b"\t" + city.decode(
        "gbk").encode() + b"\n"
    period = b"0123456789abcdef"
    block = period * ((1 << 20) // len(period))
    cases = [
        ("a 300 MiB line", 300 * (1 << 20), [block] * 300 + [b"\n58.67.160.1\n"], period,
         b"\t\t\n" + after, 2),
        ("1 GiB of zero bytes", gib, [bytes(1 << 20)] * 1024, b"\0", b"\t\t\n", 1),
    ]
    for (label, length, blocks, body, tail, lines), jobs in itertools.product(cases, (1, 4)):
        expect = Expect(body, length, tail)
        status, stderr = Stream(checker.command, ["--batch", "--jobs", str(jobs)], iter(blocks),
                                expect, gib).result()
        problem = expect.problem()
        summary = f"vantelric: 1 of {lines} lines were not IPv4 addresses (first: line 1)\n"
        if status != 0 or problem or stderr != summary.encode():
            checker.fail(f"{label} with --jobs {jobs}: exit {status}, {problem}, "
                         f"standard error {show(stderr, 300)}")


# Well-formed and ill-formed UTF-8, and bytes every format escapes: the text
# of long lines, 35 bytes, an odd length, so that pieces of a line cut at
# even offsets cut it at every offset in it.
LONG_UNIT = (b'a\xe2\x82\xac\xf0\x9d\x84\x9e\xe2\x82X\xf0\x9f"\\\x01\xc3\xa9\xed\xa0\x80'
             b'\xe0\x80\xf4\x90\x80\xc3,\t\xc0\xaf\x80\xf5bc')


def check_long_lines(checker, folder):
    """Lines of several MiB, written out in pieces as they are read: their
    JSON replacement of ill-formed UTF-8 and their escapes come out as for
    the whole line at once wherever the pieces are cut (the unit's length is
    odd, so the cuts fall at every offset in it), read from a file and from
    a pipe; a long line is always quoted in CSV."""
    unit = LONG_UNIT
    texts = [unit * (3 * (1 << 20) // len(unit)) + b"\xe2\x82", b"58.67.160.1",
             b"\xf0" + unit * 40000, b"x" * (LINE_LIMIT + 1)]
    data = b"\n".join(texts)
    path = os.path.join(folder, "long.txt")
    with open(path, "wb") as out:
        out.write(data)
    for form, encoding in (("jsonl", "utf-8"), ("tsv", "gbk"), ("csv", "utf-8")):
        label = f"long lines as {form}"
        result = run([checker.command, "--batch", path, "--format", form, "--encoding", encoding])
        checker.compare_rows(f"{label} from a file", texts, result.stdout, form, encoding)
        # Written in small blocks of a prime size, so that reads end at
        # other places than in the file.
        output = bytearray()
        blocks = (data[at:at + 7919] for at in range(0, len(data), 7919))
        status, _ = Stream(checker.command, ["--batch", "--format", form, "--encoding", encoding],
                           blocks, output.extend).result()
        if status != 0:
            checker.fail(f"{label} from a pipe: exit {status}")
        checker.compare_rows(f"{label} from a pipe", texts, bytes(output), form, encoding)
        if form == "csv" and not output.endswith(b'\n"' + texts[-1] + b'",,\n'):
            checker.fail(f"{label}: a long line is not quoted: {show(output[-300:])}")


def boundary_input(reference):
    """Lines laid out so that every kind of line end and of line crosses
    offsets that are multiples of 64 KiB, where blocks read from a file may
    end: a CR LF cut between its two bytes, a CR alone or an LF as the last
    byte, an address cut in two, lines of 256 and 257 bytes before the
    offset and one of 256 bytes cut, long lines
    across one or more offsets (one ending in a CR LF cut there, one cut
    inside a UTF-8 sequence); in between, addresses (many repeated) and
    texts that are not addresses. Returns the line texts and the bytes."""
    rng = random.Random(15)
    probes = [dotted(v).encode() for v in reference.probes()]
    odd = [b"", b"not an address", b"1.2.3", b"058.67.160.1", b' x,"y"\t\\', "中文".encode(),
           b"\xff\xfe", b" ::ffff:58.67.160.1 ", b"\t58.67.160.1"]
    texts = []
    data = bytearray()

    def add(text, end):
        # An empty line ended by an LF right after a CR alone would make it
        # a CR LF: it is ended by a CR LF instead.
        if not text and end == b"\n" and data.endswith(b"\r"):
            end = b"\r\n"
        texts.append(text)
        data.extend(text + end)

    def fill_to(offset):
        while len(data) < offset:
            gap = offset - len(data)
            if gap > 300:
                # Most lines are addresses, many of them repeated, padded
                # with blanks so that the file does not need many lines.
                pick = rng.random()
                text = (rng.choice(odd) if pick < 0.1 else
                        rng.choice(probes[:20]) if pick < 0.5 else rng.choice(probes))
                if pick > 0.3:
                    text = b" " * rng.randrange(200) + text
                add(text, rng.choice((b"\n", b"\r\n", b"\r")))
            elif gap > 12:
                add(b" " * (gap - 12) + b"58.67.160.1"[:11], b"\n")
            else:
                add(b"x" * (gap - 1), b"\r" if gap == 1 else b"\n")

    features = [
        (12, lambda: add(b"58.67.160.1", b"\r\n")),  # CR | LF
        (12, lambda: (add(b"58.67.160.1", b"\r"), add(b"8.8.8.8", b"\n"))),  # CR |
        (12, lambda: add(b"58.67.160.1", b"\n")),  # LF |
        (5, lambda: add(b"222.22.41.12", b"\r\n")),  # an address cut
        (256, lambda: add(b" " * 245 + b"58.67.160.1", b"\r\n")),  # 256 bytes |, an address
        (257, lambda: add(b" " * 246 + b"58.67.160.1", b"\n")),  # 257 bytes |
        (100, lambda: add(b"\t" * 245 + b"58.67.160.1", b"\r")),  # 256 bytes cut
        (1000, lambda: add(LONG_UNIT * 2000, b"\n")),  # across one
        (70001, lambda: add((LONG_UNIT * 2000)[:70000], b"\r\n")),  # ends in CR | LF
        (1031, lambda: add(b"x" * 1000 + b"\xe2\x82\xac" * 1000, b"\n")),  # cut in a sequence
    ]
    # Each comes four times, so that it crosses a multiple of 256 KiB too;
    # once, a line of 700,000 bytes takes several of them.
    features = features * 4
    features.insert(len(features) // 2, (1000, lambda: add(LONG_UNIT * 20000, b"\n")))
    boundary = 0
    for before, place in features:
        boundary += 1 << 16
        while len(data) > boundary - before:
            boundary += 1 << 16
        fill_to(boundary - before)
        place()
    return texts, bytes(data)


def check_jobs(checker, folder):
    """--jobs N writes the same bytes, the same summary and the same exit
    status as one job, for N from 1 to 8: on lines laid out across the places
    where blocks end, read from a file and from a pipe in pieces of another
    size; on an empty file and one without a final line end; and the rows
    are right. Output that cannot be written is reported once."""
    texts, data = boundary_input(checker.reference)
    # Each input in the formats that matter for it: jsonl keeps the most
    # across blocks (a UTF-8 sequence cut by a piece's end).
    inputs = [("lines across block ends", data, ("tsv", "csv", "jsonl")),
              ("the same after 60,000 addresses", b"58.67.160.1\n" * 60000 + data, ("tsv",)),
              ("the same, ending in a long line", data + LONG_UNIT * 3000, ("jsonl",)),
              ("the same, ending without a line end", data + b"58.67.160.1", ("jsonl",)),
              ("an empty file", b"", ("tsv",)), ("a single CR", b"\r", ("tsv",))]
    for name, content, form in ((n, c, f) for n, c, forms in inputs for f in forms):
        path = os.path.join(folder, "jobs.txt")
        with open(path, "wb") as out:
            out.write(content)
        args = ["--batch", path, "--format", form]
        one = run([checker.command, *args])
        if name == "lines across block ends":
            checker.compare_rows(f"{name} as {form}", texts, one.stdout, form, "utf-8")
            checker.compare_summary(f"{name} as {form}", texts, one.stderr, "line")
        if name == "the same after 60,000 addresses":
            checker.compare_summary(name, [b"58.67.160.1"] * 60000 + texts, one.stderr, "line")
        for jobs in range(1, 9):
            result = run([checker.command, *args, "--jobs", str(jobs)])
            if (result.returncode, result.stdout, result.stderr) != (one.returncode, one.stdout,
                                                                      one.stderr):
                checker.fail(f"--jobs {jobs} on {name} as {form}: exit {result.returncode}, "
                             f"{len(result.stdout)} bytes, standard error "
                             f"{show(result.stderr, 200)}; one job: exit {one.returncode}, "
                             f"{len(one.stdout)} bytes, {show(one.stderr, 200)}")
        if name != "lines across block ends":
            continue
        for jobs, piece in ((1, 7919), (3, 4093), (8, 65537)):
            output = bytearray()
            pieces = (content[at:at + piece] for at in range(0, len(content), piece))
            status, stderr = Stream(checker.command, ["--batch", "--format", form, "--jobs",
                                                      str(jobs)], pieces, output.extend).result()
            if (status, bytes(output), stderr) != (one.returncode, one.stdout, one.stderr):
                checker.fail(f"--jobs {jobs} on {name} as {form} from a pipe in pieces of "
                             f"{piece} bytes: exit {status}, {len(output)} bytes, "
                             f"{show(stderr, 200)}; from the file: {len(one.stdout)} bytes")

    path = os.path.join(folder, "jobs.txt")
    with open(path, "wb") as out:
        out.write(data)
    for jobs in (1, 4):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([checker.command, "--batch", path, "--jobs", str(jobs)],
                                    stdout=full, stderr=subprocess.PIPE)
        if result.returncode != 1 or result.stderr.count(b"cannot write the output") != 1:
            checker.fail(f"--jobs {jobs} with output to /dev/full: exit {result.returncode}, "
                         f"{show(result.stderr, 300)}")
        result = run([checker.command, "--batch", folder, "--jobs", str(jobs)])
        if result.returncode != 1 or result.stderr.count(b"cannot read") != 1:
            checker.fail(f"--jobs {jobs} reading a folder: exit {result.returncode}, "
                         f"{show(result.stderr, 300)}")


def check_output_growth(checker, folder):
    """Lines whose output is far longer than they are (in jsonl, a byte
    below 0x20 becomes six), 256 of them after a varying count of empty
    lines, so that in one of the files they come just as a block's output
    nears the point where it is written out, and take it past the room that
    output starts with: every row comes out whole and in order."""
    short, wide = b"", b"\x01" * LINE_LIMIT
    rows = {}
    for text in (short, wide):
        result = run([checker.command, "--batch", "--format", "jsonl"], input=text + b"\n")
        checker.compare_rows(f"the row of {show(text)}", [text], result.stdout, "jsonl", "utf-8")
        rows[text] = result.stdout
    path = os.path.join(folder, "growth.txt")
    for shorts in range(0, 121 * 256, 4 * 256):
        with open(path, "wb") as out:
            out.write(b"\n" * shorts + (wide + b"\n") * 512)
        expected = rows[short] * shorts + rows[wide] * 512
        for jobs in (1, 3):
            result = run([checker.command, "--batch", path, "--format", "jsonl", "--jobs",
                          str(jobs)])
            if result.returncode != 0 or result.stdout != expected:
                checker.fail(f"{shorts} empty lines and 512 of {show(wide, 20)} with --jobs "
                             f"{jobs}: exit {result.returncode}, {len(result.stdout)} bytes, "
                             f"expected {len(expected)}")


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
    terminal, and clears it at the end, on one thread or several; not when
    it is a file."""
    path = os.path.join(folder, "long.txt")
    lines = 5 << 19  # long enough for the progress to be redrawn
    with open(path, "wb") as out:
        out.write(b"58.67.160.1\n" * lines)
    output = os.path.join(folder, "long.out")
    text, region, city = expected_row(checker.reference, b"58.67.160.1", "tsv", "utf-8")
    row = text + b"\t" + region + b"\t" + city + b"\n"
    for jobs in ([], ["--jobs", "4"]):
        label = " ".join(["progress on a terminal"] + jobs)
        master, slave = pty.openpty()
        with open(output, "wb") as out:
            process = subprocess.Popen([checker.command, "--batch", *jobs, path], stdout=out,
                                       stderr=slave)
        os.close(slave)
        shown = read_terminal(master)
        os.close(master)
        status = process.wait()
        counts = [int(n) for n in re.findall(rb"\rvantelric: (\d+) lines", shown)]
        if status != 0 or not counts or counts != sorted(counts) or counts[-1] > lines:
            checker.fail(f"{label}: exit {status}, shown {show(shown, 200)}")
        if not shown.endswith(b"\r\x1b[K"):
            checker.fail(f"{label}: not cleared at the end: {show(shown[-40:])}")
        with open(output, "rb") as out:
            first = out.readline()
        if first != row or os.path.getsize(output) != lines * len(row):
            checker.fail(f"the long batch{' '.join([''] + jobs)}: first row {first!r} of "
                         f"{os.path.getsize(output)} bytes, expected {lines} rows {row!r}")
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
        check_long_lines(checker, folder)
        check_jobs(checker, folder)
        check_output_growth(checker, folder)
        check_bounded_memory(checker)
        check_progress(checker, folder)
    for failure in checker.failures[:50]:
        print(failure, file=sys.stderr)
    if len(checker.failures) > 50:
        print(f"... and {len(checker.failures) - 50} more", file=sys.stderr)
    print("cli_test: " + ("FAILED" if checker.failures else "all checks passed"))
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
