"""--fields: the columns the command writes, in every format, against the
independent reading (the carrier of carrier.txt, the range as the run of the
tables); any order and any subset of the columns, lines of any length among
them; and the command on the C interface built with IPv6 ranges."""
import csv
import io
import ipaddress
import json
import os

import pytest

from command_support import LINE_LIMIT, batch_texts, report, run, show, write_input
from reference import FOUND, NOT_AN_ADDRESS, NO_DATA, Reference, strict_ip

ALL = ["address", "region", "city", "carrier", "first", "last"]


def expected_columns(reference, text, columns, form):
    """The columns a line should get, in UTF-8 text (the address as bytes in
    tsv and csv, as text in JSON), and the JSON "error" member."""
    answer = reference.lookup(text) if len(text) <= LINE_LIMIT else reference.lookup(b"x" * 300)
    read = strict_ip(text) if len(text) <= LINE_LIMIT else None
    first = last = ""
    if read is not None:
        version, value = read
        if version == 4:
            first, last = (str(ipaddress.IPv4Address(end)) for end in reference.ipv4_run(value))
    names = dict(zip(("region", "city", "carrier"), (n.decode("gbk") for n in answer[:3])))
    values = []
    for column in columns:
        if column == "address":
            values.append(text.decode("utf-8", "replace") if form == "jsonl" else text)
        elif column in ("first", "last"):
            values.append({"first": first, "last": last}[column])
        else:
            values.append(names[column])
    error = {NOT_AN_ADDRESS: "not an address", NO_DATA: "no data"}.get(answer.results[0])
    return values, error


def parse(output, columns, form):
    """Each output line's columns, as expected_columns gives them (an IPv6
    range's ends as given), and its "error"."""
    rows = []
    if form == "jsonl":
        for line in output.decode().split("\n")[:-1]:
            obj = json.loads(line)
            assert list(obj)[:len(columns)] == columns, line
            rows.append(([obj[column] for column in columns], obj.get("error")))
        return rows
    if form == "csv":
        text = output.decode("utf-8", "surrogateescape")
        for row in csv.reader(io.StringIO(text, newline=""), strict=True):
            rows.append(([field.encode("utf-8", "surrogateescape") if column == "address"
                          else field for column, field in zip(columns, row)], None))
        return rows
    for line in output.split(b"\n")[:-1]:
        fields = line.split(b"\t")
        rows.append(([field.replace(b"\\\\", b"\\") if column == "address" else field.decode()
                      for column, field in zip(columns, fields)], None))
    return rows


def column_problems(reference, label, texts, output, columns, form):
    problems = []
    rows = parse(output, columns, form)
    if len(rows) != len(texts):
        return [f"{label}: {len(rows)} rows for {len(texts)} lines"]
    for text, (values, error) in zip(texts, rows):
        want, want_error = expected_columns(reference, text, columns, form)
        for column, got, expected in zip(columns, values, want):
            read = strict_ip(text) if len(text) <= LINE_LIMIT else None
            if column in ("first", "last") and read is not None and read[0] == 6:
                # An IPv6 range: checked apart, by the answers at its ends.
                continue
            if got != expected:
                problems.append(f"{label}: {show(text)} column {column}: got {show(got)}, "
                                f"expected {show(expected)}")
        if form == "jsonl" and error != want_error:
            problems.append(f"{label}: {show(text)}: error {error}, expected {want_error}")
    return problems


@pytest.fixture(scope="module")
def texts(reference):
    """Lines without CR, LF or TAB or backslash (so that a tsv row splits
    plainly), some longer than any address."""
    return [text for text in batch_texts(reference)
            if not any(byte in text for byte in b"\r\n\t\\")]


@pytest.mark.parametrize("columns", [
    ALL, ["carrier"], ["last", "first", "address"], ["region", "address", "carrier"],
    ["first", "last"], ["address"],
], ids=",".join)
@pytest.mark.parametrize("form", ["tsv", "csv", "jsonl"])
def test_columns_in_a_batch(command, reference, folder, texts, columns, form):
    path = os.path.join(folder, "input.txt")
    write_input(path, texts)
    result = run([command, "--batch", path, "--fields", ",".join(columns), "--format", form])
    assert result.returncode == 0, result.stderr
    label = f"--fields {','.join(columns)} --format {form}"
    assert not (problems := column_problems(reference, label, texts, result.stdout, columns,
                                             form)), report(problems)


def test_columns_of_arguments_and_the_issue_example(command):
    result = run([command, "--fields", "address,region,city,carrier,first,last", "58.67.160.1",
                  "202.112.0.1", "8.8.8.8"])
    assert result.returncode == 0
    rows = [line.split("\t") for line in result.stdout.decode().splitlines()]
    assert rows[0][:4] == ["58.67.160.1", "广东", "佛山", "电信"]
    assert rows[1][:4] == ["202.112.0.1", "北京", "北京", "教育网"]
    assert rows[2][:4] == ["8.8.8.8", "海外", "", ""]
    for row in rows:
        first, last = (int(ipaddress.IPv4Address(end)) for end in row[4:])
        assert first <= int(ipaddress.IPv4Address(row[0])) <= last


def answer_at(command, address):
    result = run([command, "--fields", "region,city,carrier", "--format", "jsonl", address])
    return json.loads(result.stdout)


def test_ipv6_ranges_end_where_the_answer_changes(command):
    """An IPv6 line's range: its ends answer as the line does, the addresses
    just outside do not."""
    for text in ["2002:3a43:a001::1", "::ffff:58.67.160.1", "64:ff9b::808:808", "240e::1",
                 "2001:0:4136:e378:8000:63bf:c5bc:5ffe", "::1"]:
        result = run([command, "--fields", "region,city,carrier,first,last", "--format", "jsonl",
                      text])
        row = json.loads(result.stdout)
        first, last = (int(ipaddress.IPv6Address(row[end])) for end in ("first", "last"))
        value = int(ipaddress.IPv6Address(text))
        assert first <= value <= last, text
        answer = {key: row[key] for key in ("region", "city", "carrier")}
        if "error" in row:
            answer["error"] = row["error"]
        for inside in (first, last):
            assert answer_at(command, str(ipaddress.IPv6Address(inside))) == answer, text
        for outside in (first - 1, last + 1):
            if 0 <= outside < 1 << 128:
                assert answer_at(command, str(ipaddress.IPv6Address(outside))) != answer, text


@pytest.mark.parametrize("value", ["", "address,", "region,region", "address,isp", "first,,last",
                                   "ADDRESS"])
def test_wrong_lists_are_refused(command, value):
    result = run([command, "--fields", value, "58.67.160.1"])
    assert result.returncode == 2 and b"--fields takes a list of" in result.stderr
    assert result.stdout == b""


def test_not_with_summary_or_report(command, folder):
    path = os.path.join(folder, "input.txt")
    write_input(path, [b"58.67.160.1"])
    for extra in (["--summary"], ["--report", os.path.join(folder, "r.html")]):
        result = run([command, "--batch", path, "--fields", "carrier", *extra])
        assert result.returncode == 2 and b"--fields chooses" in result.stderr


def test_a_build_with_ipv6_ranges(command, pytestconfig, reference):
    """The command on the C interface built with IPv6 ranges answers them."""
    library = pytestconfig.getoption("with_ipv6")
    ranges = pytestconfig.getoption("ipv6_ranges")
    if not library or not os.path.isdir(library):
        pytest.skip("no C interface built with IPv6 ranges (--with-ipv6)")
    with_ipv6 = Reference(reference.provinces_path, reference.cities_path,
                          reference.carriers_path, ranges)
    texts = [b"240e::1", b"240e:100::5", b"2408:8000::1", b"2001:da8::1", b"2001:b000::1",
             b"240f::1", b"::1", b"2002:3a43:a001::1", b"58.67.160.1"]
    environment = dict(os.environ, LD_LIBRARY_PATH=library)
    result = run([command, "--fields", "address,region,city,carrier", "--format", "jsonl",
                  *texts], env=environment)
    assert result.returncode == 0, result.stderr
    rows = [json.loads(line) for line in result.stdout.decode().splitlines()]
    for text, row in zip(texts, rows):
        answer = with_ipv6.lookup(text)
        assert answer.results[0] in (FOUND, 1)
        assert [row[key] for key in ("region", "city", "carrier")] == \
            [name.decode("gbk") for name in answer[:3]], text
    assert rows[0]["city"] == "广州" and rows[5]["region"] == "海外"
