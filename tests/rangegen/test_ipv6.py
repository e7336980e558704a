"""The IPv6 converter: ip2region's 3.x IPv6 source text to the IPv6 range
text.  ipv6_source_example.txt is a small source made for these tests, all
in the documentation prefix 2001:db8::/32: no real data."""

import hashlib
import os
import re
import subprocess
import sys

import pytest

import fixtures

import checktexts
import ipv6
import sources

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "ipv6_source_example.txt")

# What the example converts to, written out by hand.
EXAMPLE_ROWS = [
    # two source lines (one compressed, one full and upper case) with the
    # same names once 中国电信 is 电信: one row
    ["2001:db8::", "2001:db8:1:ffff:ffff:ffff:ffff:ffff", "广东", "深圳", "电信"],
    # 美国 dropped
    ["2001:db8:3::", "2001:db8:3:ffff:ffff:ffff:ffff:ffff", "台湾", "台湾",
     "中华电信"],
    # a dotted IPv4 tail; no city, no carrier
    ["2001:db8:4::", "2001:db8:4::ffff:ffff", "内蒙", "", ""],
    # 中国 without a province dropped
    ["2001:db8:5::", "2001:db8:5::ff", "香港", "香港", "电讯盈科"],
    # touches the row above, but without a carrier: a row of its own
    ["2001:db8:5::100", "2001:db8:5::1ff", "香港", "香港", ""],
    # a county (明光市) is no city of the list
    ["2001:db8:6::", "2001:db8:6:ffff:ffff:ffff:ffff:ffff", "安徽", "", "联通"],
    ["2001:db8:8:0:1::", "2001:db8:8:0:1::ffff", "吉林", "延边", "移动"],
]


def text_of(rows):
    return "".join("\t".join(r) + "\r\n" for r in rows).encode("gbk")


def convert(data, stats=None):
    return ipv6.convert_text(data, fixtures.matcher(), stats)


def source(*lines):
    return ("\n".join(lines) + "\n").encode("utf-8")


def line(start, end, rest="中国|广东省|深圳市|电信|CN"):
    return "%s|%s|%s" % (start, end, rest)


def test_the_example_converts_to_the_rows_written_out_by_hand():
    with open(EXAMPLE, "rb") as f:
        data = f.read()
    stats = ipv6.Stats()
    got = convert(data, stats)
    assert got == text_of(EXAMPLE_ROWS)
    assert checktexts.check_ipv6_text(got, "ipv6.txt") == []
    assert (stats.source_ranges, stats.kept_ranges, stats.dropped_ranges) == \
        (10, 8, 2)
    assert dict(stats.unplaced) == {("安徽", "明光市"): 1}


@pytest.mark.parametrize("written, canonical", [
    ("2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"),
    ("2001:DB8::1", "2001:db8::1"),
    ("2001:Db8:0:0:0:0:0:1", "2001:db8::1"),
    ("0:0:0:0:0:0:0:0", "::"),
    ("::", "::"),
    ("0::1", "::1"),
    ("1::", "1::"),
    ("1:0:0:0:0:0:0:0", "1::"),
    # one zero group is not shortened
    ("1:0:1:1:1:1:1:1", "1:0:1:1:1:1:1:1"),
    ("1::1:1:1:1:1:1", "1:0:1:1:1:1:1:1"),
    ("1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"),
    # the longest run, and the first of two equally long
    ("1:0:0:1:0:0:0:1", "1:0:0:1::1"),
    ("1:0:0:1:1:0:0:1", "1::1:1:0:0:1"),
    ("0:0:1:0:0:1:0:0", "::1:0:0:1:0:0"),
    # a dotted IPv4 tail
    ("::ffff:58.67.160.1", "::ffff:3a43:a001"),
    ("::FFFF:3A43:A001", "::ffff:3a43:a001"),
    ("64:ff9b::58.67.160.1", "64:ff9b::3a43:a001"),
    ("::1.2.3.4", "::102:304"),
    ("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
    # spaces around a field
    (" 2001:db8::1 ", "2001:db8::1"),
])
def test_any_rfc_4291_form_is_read_and_written_in_rfc_5952_form(written,
                                                                 canonical):
    got = convert(source(line(written, written)))
    assert got == ("%s\t%s\t广东\t深圳\t电信\r\n"
                   % (canonical, canonical)).encode("gbk")
    assert checktexts.check_ipv6_text(got, "ipv6.txt") == []


@pytest.mark.parametrize("address", [
    "fe80::1%eth0",
    "fe80::1%1",
    "[2001:db8::1]",
    "2001:db8::/32",
    "2001:db8::1/128",
    "1:2:3:4:5:6:7:8:9",
    "1:2:3:4:5:6:7",
    ":::",
    "1::2::3",
    "12345::",
    "::g",
    "1.2.3.4",
    "::1.2.3",
    "::1.2.3.04",
    "::256.0.0.0",
    "0",
    "",
])
def test_a_text_that_is_no_ipv6_address_stops_with_its_line(address):
    data = source(line("2001:db8::", "2001:db8::ff"),
                  line(address, "2001:db8::1:0"))
    with pytest.raises(sources.SourceError,
                       match=re.escape("line 2: '%s' is not an IPv6 address"
                                       % address)):
        convert(data)


@pytest.mark.parametrize("lines, message", [
    pytest.param([line("2001:db8::100", "2001:db8::1ff"),
                  line("2001:db8::", "2001:db8::ff")],
                 "line 2 starts at 2001:db8::, not after 2001:db8::1ff where "
                 "line 1 ends", id="out of order"),
    pytest.param([line("2001:db8::", "2001:db8::ff"),
                  line("2001:db8::80", "2001:db8::1ff")],
                 "line 2 starts at 2001:db8::80, not after 2001:db8::ff",
                 id="overlap"),
    pytest.param([line("2001:db8::", "2001:db8::ff"),
                  line("2001:db8::", "2001:db8::ff")],
                 "line 2 starts at 2001:db8::, not after", id="the same range"),
    pytest.param([line("2001:db8::", "2001:db8::ff"),
                  line("2001:db8::ff", "2001:db8::1ff")],
                 "line 2 starts at 2001:db8::ff", id="one address shared"),
    pytest.param([line("2001:db8::", "2001:db8::ff"),
                  line("2001:db8::200", "2001:db8::1ff")],
                 "line 2 ends at 2001:db8::1ff, before its start "
                 "2001:db8::200", id="end before start"),
    # the check is on every line, also those that are dropped
    pytest.param([line("2001:db8::", "2001:db8::ff", "美国|0|0|0|US"),
                  line("2001:db8::80", "2001:db8::1ff", "美国|0|0|0|US")],
                 "line 2 starts at", id="overlap abroad"),
    pytest.param([line("2001:db8::", "2001:db8::ff", "中国|广东省|深圳市|电信")],
                 "line 1 has 6 fields, not 7", id="six fields"),
    pytest.param([line("2001:db8::", "2001:db8::ff", "中国|广东省|深圳市|电信|CN|x")],
                 "line 1 has 8 fields", id="eight fields"),
    pytest.param([line("2001:db8::", "2001:db8::ff", "中国|华南|广东省|深圳市|电信")],
                 "line 1 ends in '电信', not a two-letter country code",
                 id="the 2.x layout"),
    pytest.param([], "no ranges", id="an empty file"),
])
def test_order_overlap_and_layout_errors_name_the_line(lines, message):
    with pytest.raises(sources.SourceError, match=message):
        convert(source(*lines))


def test_blank_lines_cr_lf_and_a_byte_order_mark_are_read():
    data = (b"\xef\xbb\xbf\r\n" + line("2001:db8::", "2001:db8::ff")
            .encode("utf-8") + b"\r\n\r\n" + line(
                "2001:db8::200", "2001:db8::2ff", "中国|广东省|深圳市|电信|CN  ")
            .encode("utf-8") + b"\r\n")
    assert convert(data) == text_of([
        ["2001:db8::", "2001:db8::ff", "广东", "深圳", "电信"],
        ["2001:db8::200", "2001:db8::2ff", "广东", "深圳", "电信"]])
    with pytest.raises(sources.SourceError, match="line 4: '2001:db8::1000:'"):
        convert(data.replace(b"2001:db8::200", b"2001:db8::1000:"))


@pytest.mark.parametrize("rest, row", [
    ("中国|广东省|深圳市|电信|CN", ["广东", "深圳", "电信"]),
    ("中国|广东|深圳|中国电信|CN", ["广东", "深圳", "电信"]),
    ("中国|内蒙古自治区|0|0|CN", ["内蒙", "", ""]),
    ("中国|广东省|0|联通|CN", ["广东", "", "联通"]),
    ("中国|广东省|深圳市|0|CN", ["广东", "深圳", ""]),
    ("中国|广东省|深圳市||CN", ["广东", "深圳", ""]),
    ("中国|吉林延边|0|移动|CN", ["吉林", "延边", "移动"]),
    ("中国|台湾省|台北|中华电信|TW", ["台湾", "台湾", "中华电信"]),
    ("中国|香港|0|0|HK", ["香港", "香港", ""]),
    ("中国|澳门|0|澳门电讯|MO", ["澳门", "澳门", "澳门电讯"]),
    ("香港|0|0|0|HK", ["香港", "香港", ""]),
    ("中国|山东省|莱芜市|电信|CN", ["山东", "济南", "电信"]),
    ("中国|广东省|深圳市|Hurricane-Electric|CN", ["广东", "深圳", "HE"]),
    ("中国|广东省|深圳市|北京某某网络科技有限公司|CN", ["广东", "深圳", ""]),
    ("中国|广东省|深圳市|电信|0", ["广东", "深圳", "电信"]),
    # not ours: dropped
    ("美国|0|0|0|US", None),
    ("中国|0|0|电信|CN", None),
    ("中国|火星|0|0|CN", None),
    ("0|0|0|0|0", None),
    ("日本|北京|0|0|JP", None),
])
def test_names_follow_the_rules_of_the_ipv4_build(rest, row):
    got = convert(source(line("2001:db8::", "2001:db8::ff", rest)))
    want = [] if row is None else [["2001:db8::", "2001:db8::ff"] + row]
    assert got == text_of(want)


def test_neighbours_with_the_same_names_merge_and_others_do_not():
    got = convert(source(
        line("2001:db8::", "2001:db8::ff"),
        line("2001:db8::100", "2001:db8::1ff", "中国|广东|深圳|中国电信|CN"),
        # a gap
        line("2001:db8::300", "2001:db8::3ff"),
        # another city
        line("2001:db8::400", "2001:db8::4ff", "中国|广东省|广州市|电信|CN"),
        # abroad, then the same names again: the dropped range is a gap
        line("2001:db8::500", "2001:db8::5ff", "美国|0|0|0|US"),
        line("2001:db8::600", "2001:db8::6ff", "中国|广东省|广州市|电信|CN"),
        # across the middle of the address space: no split
        line("7fff:ffff:ffff:ffff:ffff:ffff:ffff:ff00",
             "7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
        line("8000::", "8000::ff")))
    assert got == text_of([
        ["2001:db8::", "2001:db8::1ff", "广东", "深圳", "电信"],
        ["2001:db8::300", "2001:db8::3ff", "广东", "深圳", "电信"],
        ["2001:db8::400", "2001:db8::4ff", "广东", "广州", "电信"],
        ["2001:db8::600", "2001:db8::6ff", "广东", "广州", "电信"],
        ["7fff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", "8000::ff", "广东", "深圳",
         "电信"]])


def test_no_range_of_ours_gives_an_empty_text():
    assert convert(source(line("2001:db8::", "2001:db8::ff",
                               "美国|0|0|0|US"))) == b""


# ---------------------------------------------------------------------------
# The command


def run(*argv):
    return subprocess.run(
        [sys.executable, os.path.join(fixtures.TOOLS, "rangegen.py"), "ipv6"]
        + list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        encoding="utf-8", env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))


@pytest.fixture
def div(tmp_path):
    path = tmp_path / "divisions.tsv"
    path.write_text(fixtures.DIVISIONS_TSV, encoding="utf-8")
    return str(path)


def test_the_command_writes_the_text_and_says_what_it_kept(tmp_path, div):
    out = tmp_path / "ipv6.txt"
    proc = run("--source-file", EXAMPLE, "--output", str(out),
               "--divisions-file", div)
    assert proc.returncode == 0, proc.stderr
    assert out.read_bytes() == text_of(EXAMPLE_ROWS)
    with open(EXAMPLE, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    assert "source file sha256: %s\n" % digest in proc.stdout
    assert "source: 10 ranges; 8 of the 34 regions kept, 2 others dropped\n" \
        in proc.stdout
    assert "%s: 7 rows, %d bytes; 5 with a city, 5 with a carrier\n" % (
        out, len(text_of(EXAMPLE_ROWS))) in proc.stdout
    assert "  安徽 明光市: 1 ranges\n" in proc.stdout
    check = subprocess.run(
        [sys.executable, os.path.join(fixtures.TOOLS, "checktexts.py"),
         "--ipv6", str(out)], stdout=subprocess.PIPE, encoding="utf-8")
    assert check.returncode == 0, check.stdout


def test_the_command_uses_the_committed_division_list_by_default(tmp_path):
    out = tmp_path / "ipv6.txt"
    proc = run("--source-file", EXAMPLE, "--output", str(out))
    assert proc.returncode == 0, proc.stderr
    # 明光市 is a county of 安徽 in any list; 深圳 and 延边 are in both
    assert out.read_bytes() == text_of(EXAMPLE_ROWS)


@pytest.mark.parametrize("broken, message", [
    pytest.param(b"2001:db8::|2001:db8::ff|\xd6\xd0\xb9\xfa|0|0|0|CN\n",
                 "line 1 is not UTF-8", id="GBK source"),
    pytest.param(b"2001:db8::1%eth0|2001:db8::ff|0|0|0|0|0\n",
                 "line 1: '2001:db8::1%eth0' is not an IPv6 address",
                 id="zone id"),
    pytest.param(b"2001:db8::|2001:db8::ff|0|0|0|0|0\n"
                 b"2001:db8::80|2001:db8::1ff|0|0|0|0|0\n",
                 "line 2 starts at 2001:db8::80", id="overlap"),
])
def test_the_command_stops_with_the_line_and_writes_nothing(tmp_path, div,
                                                             broken, message):
    bad = tmp_path / "bad.txt"
    bad.write_bytes(broken)
    out = tmp_path / "ipv6.txt"
    out.write_bytes(b"kept as it was\r\n")
    proc = run("--source-file", str(bad), "--output", str(out),
               "--divisions-file", div)
    assert proc.returncode == 1, proc.stdout
    assert message in proc.stderr
    assert "Traceback" not in proc.stderr
    assert out.read_bytes() == b"kept as it was\r\n"
    assert sorted(os.listdir(tmp_path)) == ["bad.txt", "divisions.tsv",
                                            "ipv6.txt"]


@pytest.mark.parametrize("argv, message", [
    pytest.param(["--source-file", "/nonexistent/source.txt", "--output",
                  "OUT"], "cannot read /nonexistent/source.txt",
                 id="no source"),
    pytest.param(["--source-file", EXAMPLE, "--output",
                  "/nonexistent/folder/ipv6.txt"],
                 "cannot write /nonexistent/folder/ipv6.txt",
                 id="no folder for the output"),
    pytest.param(["--source-file", EXAMPLE], "--output", id="no output"),
])
def test_the_command_says_what_it_cannot_do(tmp_path, argv, message):
    argv = [str(tmp_path / "x") if a == "OUT" else a for a in argv]
    proc = run(*argv)
    assert proc.returncode != 0
    assert message in proc.stderr
    assert "Traceback" not in proc.stderr
