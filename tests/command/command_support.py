"""What the tests of the vantelric command share: running it, reading its
rows back, the rows and the summary it should write by the independent
reading of the range texts (tests/support/reference.py), and inputs built to
reach the places where it cuts its input into blocks."""
import csv
import io
import json
import os
import random
import re
import resource
import subprocess
import threading

from reference import NO_DATA, carried_ipv4, dotted, is_dotted_quad, strict_ip

# A line longer than this is not an address, in either reading.
LINE_LIMIT = 256

# One input line is a megabyte long.
csv.field_size_limit(1 << 30)

SUMMARY = re.compile(rb"vantelric: (\d+) of (\d+) (line|argument)s were not addresses "
                     rb"\(first: (?:line|argument) (\d+)\)\n")
NO_DATA_SUMMARY = re.compile(rb"vantelric: (\d+) of (\d+) (line|argument)s were IPv6 addresses "
                             rb"with no data \(this build has no IPv6 ranges\)\n")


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


def row_problems(reference, label, texts, output, form, encoding, lenient=False):
    """What is wrong with the rows of `output` for the input line `texts`:
    a list of messages, empty when every row is right."""
    try:
        rows = parse(output, form)
    except (ValueError, csv.Error, json.JSONDecodeError, KeyError) as error:
        return [f"{label}: output does not parse as {form}: {error}"]
    problems = []
    if len(rows) != len(texts):
        problems.append(f"{label}: {len(rows)} rows for {len(texts)} input lines")
    for text, row in zip(texts, rows):
        expected = expected_row(reference, text, form, encoding, lenient)
        if tuple(row) != expected:
            problems.append(f"{label}: input {show(text)}: got {show(row)}, "
                            f"expected {show(expected)}")
    return problems


def has_no_data(text):
    """Whether the shipped build, without IPv6 ranges, has no data for a text
    read strictly: an IPv6 address that carries no IPv4 address."""
    read = strict_ip(text) if len(text) <= LINE_LIMIT else None
    return read is not None and read[0] == 6 and carried_ipv4(read[1]) is None


def summary_problems(label, texts, stderr, unit, lenient=False):
    """What is wrong with the summary on standard error of the lines
    `texts`: a list of messages, empty when it is right. It has a line for
    the lines that are not addresses and one for those with no data, each
    only when there are some."""
    bad = [i for i, text in enumerate(texts) if not is_address(text, lenient)]
    no_data = 0 if lenient else sum(map(has_no_data, texts))
    expected_stderr = b""
    if bad:
        expected_stderr += (f"vantelric: {len(bad)} of {len(texts)} {unit}s were not addresses "
                            f"(first: {unit} {bad[0] + 1})\n").encode()
    if no_data:
        expected_stderr += (f"vantelric: {no_data} of {len(texts)} {unit}s were IPv6 addresses "
                            "with no data (this build has no IPv6 ranges)\n").encode()
    if stderr != expected_stderr:
        return [f"{label}: summary {show(stderr, 300)}, expected {show(expected_stderr, 300)}"]
    return []


def report(problems, limit=50):
    """The failure message of a list of problems."""
    shown = problems[:limit]
    if len(problems) > limit:
        shown.append(f"... and {len(problems) - limit} more")
    return "\n".join(shown)


# Texts that the two readings tell apart, and texts next to the line limit.
READING_TEXTS = [
    b"222.022.041.012", b"222.22.41.12", b"010.001.1.1", b"0x3a.0x43.0xa0.1", b"58.67.41217",
    b"58.67.160.1.", b"+58.67.160.1", b"58.67.160.1 trailing", b"58.67.160.1\tx",
    b" 58.67.160.1", b"\t 61.133.167.5 \t", b"::ffff:58.67.160.1", b"::FFFF:61.133.167.5",
    b" ::fFfF:222.22.41.12\t", b"::ffff:058.67.160.1", b"::ffff: 58.67.160.1", b"::1",
    b"58.67.160.1\x0b", b"\x0c58.67.160.1", b"\xef\xbc\x95\x38.67.160.1",
    b" " * (LINE_LIMIT - 11) + b"58.67.160.1", b" " * (LINE_LIMIT - 10) + b"58.67.160.1",
    b"58.67.160.1" + b"\t" * (LINE_LIMIT - 11), b"58.67.160.1" + b" " * LINE_LIMIT,
    # IPv6 addresses, some with digits at both ends as a dotted quad has,
    # some longer than any dotted quad, some carrying an IPv4 address.
    b"2001:db8:85a3::8a2e:370:7334", b"64:ff9b::3a43:a001", b"2002:3a43:a001::1",
    b"240e:1::1", b"1::2", b" 2001:db8::1 ", b"::ffff:3a43:a001", b"2001:0:4136:e378::1",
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


# Well-formed and ill-formed UTF-8, and bytes every format escapes: the text
# of long lines, 35 bytes, an odd length, so that pieces of a line cut at
# even offsets cut it at every offset in it.
LONG_UNIT = (b'a\xe2\x82\xac\xf0\x9d\x84\x9e\xe2\x82X\xf0\x9f"\\\x01\xc3\xa9\xed\xa0\x80'
             b'\xe0\x80\xf4\x90\x80\xc3,\t\xc0\xaf\x80\xf5bc')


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


class Node:
    """An element of an HTML page: its tag, attributes, children and text."""

    def __init__(self, tag, attrs):
        self.tag = tag
        self.attrs = dict(attrs)
        self.children = []
        self.parts = []

    def text(self):
        """The text of the element and of all its descendants, in order."""
        return "".join(part if isinstance(part, str) else part.text() for part in self.parts)

    def find_all(self, tag=None, id=None, cls=None):
        """The descendants with this tag, id and class, in document order."""
        found = []
        for child in self.children:
            if ((tag is None or child.tag == tag) and (id is None or child.attrs.get("id") == id)
                    and (cls is None or cls in (child.attrs.get("class") or "").split())):
                found.append(child)
            found += child.find_all(tag, id, cls)
        return found

    def find(self, tag=None, id=None, cls=None):
        found = self.find_all(tag, id, cls)
        assert len(found) == 1, f"{len(found)} elements {tag} #{id} .{cls}"
        return found[0]


VOID_ELEMENTS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                 "source", "track", "wbr"}


def parse_html(text):
    """The document's root Node, read with Python's own HTML parser."""
    from html.parser import HTMLParser

    class Builder(HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.root = Node("#document", [])
            self.open = [self.root]

        def handle_starttag(self, tag, attrs):
            node = Node(tag, attrs)
            self.open[-1].children.append(node)
            self.open[-1].parts.append(node)
            if tag not in VOID_ELEMENTS:
                self.open.append(node)

        def handle_endtag(self, tag):
            for depth in range(len(self.open) - 1, 0, -1):
                if self.open[depth].tag == tag:
                    del self.open[depth:]
                    return

        def handle_data(self, data):
            self.open[-1].parts.append(data)

    builder = Builder()
    builder.feed(text)
    builder.close()
    return builder.root


def report_contents(page):
    """What a report shows, read from its page (HTML text): the input's
    name, the line count, the lines that are not addresses and their share,
    the chart's (label, count) bars and the city table's rows of (rank,
    names..., lines, share), the numbers as int."""
    root = parse_html(page)

    def number(text):
        return int(text.replace(",", ""))

    facts = {
        "input": root.find(id="input-name").text(),
        "lines": number(root.find(id="line-count").text()),
        "not addresses": number(root.find(id="not-addresses").find(cls="number").text()),
        "share": root.find(id="not-address-share").text(),
    }
    chart = [(bar.find(cls="label").text(), number(bar.find(cls="count").text()))
             for bar in root.find(id="region-chart").find_all("li")]
    table = root.find(id="top-cities")
    cities = []
    for row in table.find("tbody").find_all("tr"):
        cells = [cell.text() for cell in row.find_all("td")]
        cities.append((int(cells[0]), *cells[1:-2], number(cells[-2]), cells[-1]))
    return facts, chart, cities


def report_input(reference, lines=30000, seed=25):
    """Lines of an access log over many regions and cities: addresses of
    city rows picked with uneven weights, addresses anywhere, and lines
    that are not addresses (a long one among them)."""
    rng = random.Random(seed)
    starts = [start & 0xFFFFFFFF for start, _, _ in reference.cities.rows]
    picks = [dotted(rng.choice(starts)).encode() for _ in range(400)]
    weights = [1 / (k + 1) for k in range(len(picks))]
    out = []
    for _ in range(lines):
        pick = rng.random()
        if pick < 0.04:
            out.append(rng.choice([b"-", b"not an address", b"058.67.160.1", b"x" * 300]))
        elif pick < 0.2:
            out.append(dotted(rng.getrandbits(32)).encode())
        else:
            out.append(rng.choices(picks, weights)[0])
    return b"\n".join(out) + b"\n"


def expected_contents(command, path):
    """What the report of `path` should show, from the command's summaries:
    the facts, the chart's bars and the top 20 cities."""
    rows = {}
    for grouping in ("region", "city"):
        result = run([command, "--batch", path, f"--summary={grouping}", "--format", "json"])
        assert result.returncode == 0
        rows[grouping] = [json.loads(line) for line in result.stdout.decode().splitlines()]
    lines = sum(row["count"] for row in rows["region"])
    not_addresses = sum(row["count"] for row in rows["region"] if "error" in row)
    facts = {"lines": lines, "not addresses": not_addresses,
             "share": f"{100 * not_addresses / lines:.1f}%"}
    chart = [(row["region"], row["count"]) for row in rows["region"] if "error" not in row]
    cities = [row for row in rows["city"] if "error" not in row][:20]
    table = [(rank, row["region"], row["city"], row["count"], f"{100 * row['count'] / lines:.1f}%")
             for rank, row in enumerate(cities, 1)]
    return facts, chart, table
