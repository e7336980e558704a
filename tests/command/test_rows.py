"""The vantelric command's rows: every output row checked against the
independent reading of the range texts (reference.py), in the strict reading
and with --lenient, in every format and encoding; line ends, lines of any
length in bounded memory, and the same output for any number of jobs."""
import os
import subprocess
import tempfile

import pytest

from command_support import (LINE_LIMIT, LONG_UNIT, READING_TEXTS, Expect, Stream, batch_texts,
                             boundary_input, report, row_problems, run, show,
                             summary_problems, write_input)
from reference import dotted

FORMS = [(form, encoding) for form in ("tsv", "csv", "jsonl")
         for encoding in (("utf-8", "gbk") if form != "jsonl" else ("utf-8",))]


@pytest.fixture(scope="module")
def batch_input(reference):
    """The texts of batch_texts, written with every kind of line end, and
    the path of the file."""
    texts = batch_texts(reference)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input.txt")
        write_input(path, texts)
        yield texts, path


@pytest.mark.parametrize("lenient", [False, True], ids=["strict", "lenient"])
@pytest.mark.parametrize("form,encoding", FORMS)
def test_batch_rows(command, reference, batch_input, form, encoding, lenient):
    texts, path = batch_input
    args = ["--batch", path, "--format", form, "--encoding", encoding]
    args += ["--lenient"] if lenient else []
    label = " ".join(args[:1] + args[2:])
    result = run([command, *args])
    problems = [] if result.returncode == 0 else [f"{label}: exit {result.returncode}"]
    problems += row_problems(reference, label, texts, result.stdout, form, encoding, lenient)
    problems += summary_problems(label, texts, result.stderr, "line", lenient)
    assert not problems, report(problems)


@pytest.mark.parametrize("args", [["--batch"], ["--batch", "-"]])
def test_standard_input(command, batch_input, args):
    """TSV in UTF-8 is the default; standard input reads the same, as - or
    with no FILE."""
    _, path = batch_input
    expected = run([command, "--batch", path, "--format", "tsv"]).stdout
    with open(path, "rb") as data:
        result = run([command, *args], stdin=data)
    assert result.returncode == 0
    assert result.stdout == expected, f"{args} from standard input differs from --batch FILE"


def test_line_end_variants(command, reference, batch_input):
    """LF, CR LF or CR alone, and a final line end or none, give the same
    rows."""
    plain = [t for t in batch_input[0] if t]
    variants = {"LF": b"\n".join(plain) + b"\n", "CR LF": b"\r\n".join(plain) + b"\r\n",
                "CR": b"\r".join(plain) + b"\r", "no final line end": b"\n".join(plain)}
    problems = []
    for name, data in variants.items():
        result = run([command, "--batch", "-"], input=data)
        problems += row_problems(reference, f"--batch with {name}", plain, result.stdout, "tsv",
                                 "utf-8")
    assert not problems, report(problems)


@pytest.mark.parametrize("name,data,lines", [
    ("an empty file", b"", []), ("a single LF", b"\n", [b""]), ("a single CR", b"\r", [b""]),
    ("CR CR LF", b"\r\r\n", [b"", b""]), ("LF CR", b"\n\r", [b"", b""]),
    ("CR LF and CR", b"58.67.160.1\r\r\n8.8.8.8\r61.133.167.5\n\r222.22.41.12",
     [b"58.67.160.1", b"", b"8.8.8.8", b"61.133.167.5", b"", b"222.22.41.12"])])
def test_line_ends(command, reference, name, data, lines):
    result = run([command, "--batch"], input=data)
    problems = row_problems(reference, f"--batch of {name}", lines, result.stdout, "tsv", "utf-8")
    problems += summary_problems(f"--batch of {name}", lines, result.stderr, "line")
    assert not problems, report(problems)


def test_cr_lf_across_a_block_end(command, reference, folder):
    """A CR LF cut by the end of the first block read from a file (1 MiB):
    the LF that starts the next block ends no line of its own."""
    filler = b"58.67.160.1\n"
    count = ((1 << 20) - 1) // len(filler)
    last = b"8" * ((1 << 20) - 1 - count * len(filler))
    lines = [b"58.67.160.1"] * count + [last, b"61.133.167.5"]
    path = os.path.join(folder, "cut.txt")
    with open(path, "wb") as out:
        out.write(filler * count + last + b"\r\n61.133.167.5\r\n")
    result = run([command, "--batch", path])
    problems = row_problems(reference, "--batch with CR LF across a block's end", lines,
                            result.stdout, "tsv", "utf-8")
    assert not problems, report(problems)


@pytest.mark.parametrize("lenient", [False, True], ids=["strict", "lenient"])
@pytest.mark.parametrize("form,encoding", [("tsv", "utf-8"), ("tsv", "gbk"), ("csv", "utf-8"),
                                           ("jsonl", "utf-8")])
def test_argument_rows(command, reference, form, encoding, lenient):
    probes = [dotted(v).encode() for v in reference.probes()[::7]]
    texts = probes + [b"1.2.3", b"", b"a\tb", b"not,an address", b"a\rb\nc"] + READING_TEXTS
    args = [f"--format={form}", f"--encoding={encoding}"] + (["--lenient"] if lenient else [])
    label = f"ADDRESS... {' '.join(args)}"
    result = run([command, *args, "--", *texts])
    problems = [] if result.returncode == 0 else [f"{label}: exit {result.returncode}"]
    problems += row_problems(reference, label, texts, result.stdout, form, encoding, lenient)
    problems += summary_problems(label, texts, result.stderr, "argument", lenient)
    assert not problems, report(problems)


def test_zero_padded_text(command, reference):
    """The zero-padded text that inet_addr reads as octal (222.18.33.10, in
    another province than 222.22.41.12) is not an address; --lenient still
    answers it as the library does."""
    result = run([command, "222.022.041.012"])
    assert (result.returncode, result.stdout) == (0, b"222.022.041.012\t\t\n")
    region, city = reference.answer(b"222.022.041.012")
    assert region and city
    wanted = (b"222.022.041.012\t" + region.decode("gbk").encode() + b"\t" +
              city.decode("gbk").encode() + b"\n")
    result = run([command, "--lenient", "222.022.041.012"])
    assert (result.returncode, result.stdout) == (0, wanted)


@pytest.mark.parametrize("form,encoding", [("jsonl", "utf-8"), ("tsv", "gbk"), ("csv", "utf-8")])
def test_long_lines(command, reference, folder, form, encoding):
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
    label = f"long lines as {form}"
    result = run([command, "--batch", path, "--format", form, "--encoding", encoding])
    problems = row_problems(reference, f"{label} from a file", texts, result.stdout, form,
                            encoding)
    # Written in small blocks of a prime size, so that reads end at other
    # places than in the file.
    output = bytearray()
    blocks = (data[at:at + 7919] for at in range(0, len(data), 7919))
    status, _ = Stream(command, ["--batch", "--format", form, "--encoding", encoding], blocks,
                       output.extend).result()
    if status != 0:
        problems.append(f"{label} from a pipe: exit {status}")
    problems += row_problems(reference, f"{label} from a pipe", texts, bytes(output), form,
                             encoding)
    if form == "csv" and not output.endswith(b'\n"' + texts[-1] + b'",,\n'):
        problems.append(f"{label}: a long line is not quoted: {show(output[-300:])}")
    assert not problems, report(problems)


@pytest.fixture(scope="module")
def boundary(reference):
    return boundary_input(reference)


# Each input in the formats that matter for it: jsonl keeps the most across
# blocks (a UTF-8 sequence cut by a piece's end).
JOB_INPUTS = {
    "lines across block ends": (lambda data: data, ("tsv", "csv", "jsonl")),
    "the same after 60,000 addresses": (lambda data: b"58.67.160.1\n" * 60000 + data, ("tsv",)),
    "the same, ending in a long line": (lambda data: data + LONG_UNIT * 3000, ("jsonl",)),
    "the same, ending without a line end": (lambda data: data + b"58.67.160.1", ("jsonl",)),
    "an empty file": (lambda data: b"", ("tsv",)),
    "a single CR": (lambda data: b"\r", ("tsv",)),
}


@pytest.mark.parametrize("name,form", [(name, form) for name, (_, forms) in JOB_INPUTS.items()
                                       for form in forms])
def test_jobs(command, reference, boundary, folder, name, form):
    """--jobs N writes the same bytes, the same summary and the same exit
    status as one job, for N from 1 to 8: on lines laid out across the
    places where blocks end, read from a file and from a pipe in pieces of
    another size; on an empty file and one without a final line end; and
    the rows are right."""
    texts, data = boundary
    content = JOB_INPUTS[name][0](data)
    path = os.path.join(folder, "jobs.txt")
    with open(path, "wb") as out:
        out.write(content)
    args = ["--batch", path, "--format", form]
    one = run([command, *args])
    problems = []
    if name == "lines across block ends":
        problems += row_problems(reference, f"{name} as {form}", texts, one.stdout, form, "utf-8")
        problems += summary_problems(f"{name} as {form}", texts, one.stderr, "line")
    if name == "the same after 60,000 addresses":
        problems += summary_problems(name, [b"58.67.160.1"] * 60000 + texts, one.stderr, "line")
    for jobs in range(1, 9):
        result = run([command, *args, "--jobs", str(jobs)])
        if (result.returncode, result.stdout, result.stderr) != (one.returncode, one.stdout,
                                                                  one.stderr):
            problems.append(f"--jobs {jobs} on {name} as {form}: exit {result.returncode}, "
                            f"{len(result.stdout)} bytes, standard error "
                            f"{show(result.stderr, 200)}; one job: exit {one.returncode}, "
                            f"{len(one.stdout)} bytes, {show(one.stderr, 200)}")
    if name == "lines across block ends":
        for jobs, piece in ((1, 7919), (3, 4093), (8, 65537)):
            output = bytearray()
            pieces = (content[at:at + piece] for at in range(0, len(content), piece))
            status, stderr = Stream(command, ["--batch", "--format", form, "--jobs", str(jobs)],
                                    pieces, output.extend).result()
            if (status, bytes(output), stderr) != (one.returncode, one.stdout, one.stderr):
                problems.append(f"--jobs {jobs} on {name} as {form} from a pipe in pieces of "
                                f"{piece} bytes: exit {status}, {len(output)} bytes, "
                                f"{show(stderr, 200)}; from the file: {len(one.stdout)} bytes")
    assert not problems, report(problems)


@pytest.mark.parametrize("jobs", [1, 4])
def test_jobs_report_errors_once(command, boundary, folder, jobs):
    """Output that cannot be written, and input that cannot be read, are
    reported once, whatever the jobs."""
    path = os.path.join(folder, "jobs.txt")
    with open(path, "wb") as out:
        out.write(boundary[1])
    with open("/dev/full", "wb") as full:
        result = subprocess.run([command, "--batch", path, "--jobs", str(jobs)], stdout=full,
                                stderr=subprocess.PIPE)
    assert result.returncode == 1
    assert result.stderr.count(b"cannot write the output") == 1, show(result.stderr, 300)
    result = run([command, "--batch", folder, "--jobs", str(jobs)])
    assert result.returncode == 1
    assert result.stderr.count(b"cannot read") == 1, show(result.stderr, 300)


def test_output_growth(command, reference, folder):
    """Lines whose output is far longer than they are (in jsonl, a byte
    below 0x20 becomes six), 256 of them after a varying count of empty
    lines, so that in one of the files they come just as a block's output
    nears the point where it is written out, and take it past the room that
    output starts with: every row comes out whole and in order."""
    short, wide = b"", b"\x01" * LINE_LIMIT
    rows = {}
    problems = []
    for text in (short, wide):
        result = run([command, "--batch", "--format", "jsonl"], input=text + b"\n")
        problems += row_problems(reference, f"the row of {show(text)}", [text], result.stdout,
                                 "jsonl", "utf-8")
        rows[text] = result.stdout
    path = os.path.join(folder, "growth.txt")
    for shorts in range(0, 121 * 256, 4 * 256):
        with open(path, "wb") as out:
            out.write(b"\n" * shorts + (wide + b"\n") * 512)
        expected = rows[short] * shorts + rows[wide] * 512
        for jobs in (1, 3):
            result = run([command, "--batch", path, "--format", "jsonl", "--jobs", str(jobs)])
            if result.returncode != 0 or result.stdout != expected:
                problems.append(f"{shorts} empty lines and 512 of {show(wide, 20)} with --jobs "
                                f"{jobs}: exit {result.returncode}, {len(result.stdout)} bytes, "
                                f"expected {len(expected)}")
    assert not problems, report(problems)


GIB = 1 << 30
PERIOD = b"0123456789abcdef"
BLOCK = PERIOD * ((1 << 20) // len(PERIOD))
BOUNDED_CASES = {
    # label: (output length before the tail, input blocks, the output's
    # period, lines)
    "a 300 MiB line": (300 * (1 << 20), [BLOCK] * 300 + [b"\n58.67.160.1\n"], PERIOD, 2),
    "1 GiB of zero bytes": (GIB, [bytes(1 << 20)] * 1024, b"\0", 1),
}


@pytest.mark.parametrize("jobs", [1, 4])
@pytest.mark.parametrize("label", list(BOUNDED_CASES))
def test_bounded_memory(command, reference, label, jobs):
    """A line of 300 MiB, and 1 GiB of zero bytes (one line without an end),
    through pipes, with the command's memory limited to 1 GiB: each is
    answered as not an address in one output line holding the whole line,
    and the line after a long one is answered as usual."""
    region, city = reference.answer(b"58.67.160.1")
    after = (b"58.67.160.1\t" + region.decode("gbk").encode() + b"\t" +
             city.decode("gbk").encode() + b"\n")
    length, blocks, body, lines = BOUNDED_CASES[label]
    tail = b"\t\t\n" + (after if lines == 2 else b"")
    expect = Expect(body, length, tail)
    status, stderr = Stream(command, ["--batch", "--jobs", str(jobs)], iter(blocks), expect,
                            GIB).result()
    summary = f"vantelric: 1 of {lines} lines were not addresses (first: line 1)\n"
    assert (status, expect.problem(), stderr) == (0, None, summary.encode())

