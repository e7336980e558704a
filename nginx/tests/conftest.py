"""Shared fixtures, and the table of address texts, of the nginx module's tests (pytest).

They test the module named by the environment variable VANTELRIC_NGINX_MODULE
in Debian's nginx, started on 127.0.0.1 (nginx_server.py), against the
vantelric command named by VANTELRIC_COMMAND (the region and the city) and
the independent reading of the range texts in data/ (tests/support/
reference.py: the region, the city and the carrier, as the C interface
answers them).
nginx must find libvantelric_c: LD_LIBRARY_PATH=build/capi for a module
built in build/. scripts/test-nginx.sh sets all three and runs them.
"""
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parents[1]
for folder in (HERE, REPOSITORY / "tests" / "support", REPOSITORY / "tests" / "mmdb"):
    sys.path.insert(0, str(folder))

from nginx_server import Nginx  # noqa: E402
from mmdb_test import command_answers  # noqa: E402
from reference import Reference, Table, dotted  # noqa: E402

# Texts the strict reading refuses: not an address, so both answers empty.
REFUSED = [b"", b"not an address", b"58.67.160", b"58.67.160.1.", b"1.2.3.4.5", b"058.67.160.1",
           b"58.067.160.1", b"58.67.160.256", b"256.0.0.1", b"+58.67.160.1", b"-1.0.0.0",
           b"0x3a.43.160.1", b"58.67.160.1x", b"58.67.160.1:80", b"58.67.160.0/24", b"::1/128",
           b"::ffff:58.67.160", b"::ffff:058.67.160.1", b"::ffff::58.67.160.1", b"ffff:58.67.160.1",
           b"[::ffff:58.67.160.1]", b"fe80::1%eth0", b"1:2:3:4:5:6:7:8:9",
           b"\xef\xbc\x95" + b"8.67.160.1", b"58.67.160.1%00", b"58 .67.160.1",
           # Blanks around an address are ignored, but no text longer than
           # 256 bytes is an address. (nginx keeps a header value's TABs.)
           b"\t" * 246 + b"58.67.160.1"]
# The longest text that is still read as an address.
LONGEST = b"\t" * 245 + b"58.67.160.1"
# IPv6 addresses the library has no data for (built without IPv6 ranges):
# both answers empty, and "error":"no data".
NO_DATA = [b"::1", b"240e::1", b"fe80::1", b"2408:8456:a01::2", b"::ffff:0:58.67.160.1",
           b"::58.67.160.1"]
# IPv6 addresses that carry 58.67.160.1, answered as it: NAT64, 6to4, Teredo
# and the mapped form in hexadecimal.
CARRYING = [b"64:ff9b::3a43:a001", b"64:ff9b::58.67.160.1", b"2002:3a43:a001::1",
            b"2001:0:4136:e378:8000:63bf:c5bc:5ffe", b"::ffff:3a43:a001"]

# Lines of nginx's error log that no request of the tests may cause.
SERIOUS = ("[alert]", "[emerg]", "[crit]")


def _executable(variable, what):
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise RuntimeError(f"set {variable} to {what} (scripts/test-nginx.sh does)")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def module():
    """The path of ngx_http_vantelric_module.so."""
    return _executable("VANTELRIC_NGINX_MODULE", "the built ngx_http_vantelric_module.so")


@pytest.fixture(scope="session")
def vantelric():
    """The path of the vantelric command."""
    return _executable("VANTELRIC_COMMAND", "the built vantelric command")


@pytest.fixture(scope="session")
def range_texts():
    """The province and city texts the library embeds, and the carrier text
    the C interface answers from."""
    return tuple(str(REPOSITORY / "data" / name) for name in ("province.txt", "city.txt",
                                                             "carrier.txt"))


@pytest.fixture(scope="session")
def reference(range_texts):
    """The independent reading of the three texts."""
    return Reference(*range_texts)


@pytest.fixture(scope="session")
def texts(range_texts):
    """(dotted texts, IPv4-mapped texts) of the table."""
    return table_texts(*range_texts)


def table_values(province_path, city_path, carrier_path):
    """Address values: row edges +-1 spread over the three texts, rows no city
    row touches (hits without a city), and a few fixed addresses."""
    provinces, cities = Table(province_path, 4), Table(city_path, 5)
    values = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x08080808, 0x7F000001,
              0x3A43A001, 0x3D85A705, 0xCA700001}  # and 58.67.160.1, 61.133.167.5, 202.112.0.1
    for table in (provinces, cities, Table(carrier_path, 4)):
        rows = table.rows
        for start, end, _ in rows[:3] + rows[-3:] + rows[::max(1, len(rows) // 60)]:
            for value in (start - 1, start, start + 1, end - 1, end, end + 1):
                values.add(value & 0xFFFFFFFF)
    province_only = [row for row in provinces.rows
                     if cities.holder(row[0] & 0xFFFFFFFF) is None][:5]
    values.update(((start + end) // 2) & 0xFFFFFFFF for start, end, _ in province_only)
    return sorted(values)


def table_texts(province_path, city_path, carrier_path):
    """(dotted texts, IPv4-mapped texts) of the table."""
    dotted_texts = [dotted(v).encode() for v in table_values(province_path, city_path,
                                                             carrier_path)]
    mapped = [b"::ffff:" + t for t in dotted_texts[::7]]
    mapped += [b"::FFFF:58.67.160.1", b"::fFfF:61.133.167.5", b"::ffff:0.0.0.0"]
    return dotted_texts, mapped


def command_json_lines(vantelric, texts):
    """The command's JSON Lines output for address texts (bytes, no line
    ends), one line each."""
    run = subprocess.run([vantelric, "--format", "jsonl", "--batch", "-"],
                         input=b"".join(text + b"\n" for text in texts),
                         capture_output=True, check=True)
    return run.stdout.split(b"\n")[:len(texts)]


def carrier_of(reference, text):
    """The carrier (str) of an address text (str or bytes) by the reading."""
    return reference.lookup(text if isinstance(text, bytes) else text.encode()).carrier.decode(
        "gbk")


def answers(vantelric, reference, texts):
    """{text: (region, city, carrier)} for address texts (str or bytes, no
    line ends): the region and the city as the command prints them, which
    must be the independent reading's too, and the reading's carrier."""
    found = {}
    for text, (region, city) in command_answers(vantelric, texts).items():
        answer = reference.lookup(text if isinstance(text, bytes) else text.encode())
        read = (answer.region.decode("gbk"), answer.city.decode("gbk"))
        if read != (region, city):
            raise AssertionError(f"{text!r}: the command answers {(region, city)}, the "
                                 f"independent reading {read}")
        found[text] = (region, city, answer.carrier.decode("gbk"))
    return found


def with_carrier(line, carrier):
    """The command's JSON Lines line (bytes) with "carrier" after "city", as
    $vantelric_json and the service write the JSON."""
    city = json.dumps(json.loads(line)["city"], ensure_ascii=False).encode()
    # A key's quotes are the first unescaped ones of that text in the line.
    end = line.index(b',"city":') + len(b',"city":') + len(city)
    assert line[end - len(city):end] == city, line
    return line[:end] + b',"carrier":' + json.dumps(carrier, ensure_ascii=False).encode() + \
        line[end:]


def json_lines(vantelric, reference, texts):
    """The JSON (bytes) the module writes for address texts (bytes, no line
    ends): the command's JSON Lines line with the reading's carrier."""
    return [with_carrier(line, carrier_of(reference, text))
            for text, line in zip(texts, command_json_lines(vantelric, texts))]


def readme_blocks():
    """The README's fenced blocks: [(their kind, such as "nginx", their text)]."""
    readme = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    return re.findall(r"^```(\w*)\n(.*?)^```$", readme, re.M | re.S)


def logged_lines(path, count, timeout=10):
    """The first `count` lines of an access log (str), once nginx has written
    them (it writes a line after it has sent the answer)."""
    deadline = time.monotonic() + timeout
    while True:
        lines = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.05)


def serious_errors(log):
    return [line for line in log.splitlines() if any(level in line for level in SERIOUS)]


def started(modules, http_body, **options):
    """A fixture's nginx: yields the running server, stopped afterwards."""
    with Nginx(modules, http_body, **options) as server:
        yield server


def checked(server):
    """Yields the server to one test, which fails when nginx logged an alert,
    an emergency or a critical error while it ran."""
    before = len(server.error_log())
    yield server
    errors = serious_errors(server.error_log()[before:])
    assert not errors, f"nginx's error log: {errors[:5]}"


def no_failures(failures, shown=60):
    """Passes when a table's list of failures is empty; otherwise fails with
    the first `shown` of them, each naming its input."""
    if failures:
        more = f"\n... and {len(failures) - shown} more" if len(failures) > shown else ""
        pytest.fail(f"{len(failures)} failures:\n" + "\n".join(failures[:shown]) + more,
                    pytrace=False)
