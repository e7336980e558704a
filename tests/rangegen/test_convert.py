import os
import subprocess
import sys

import pytest

import fixtures
from fixtures import ip

import checktexts
import convert
import names
import rangegen
import sources

FULL = (1 << 32) - 1


def rec(start, end, country, province, city="", isp=""):
    s = ip(start) if isinstance(start, str) else start
    e = ip(end) if isinstance(end, str) else end
    return (s, e, country, province, city, isp)


def lines(data):
    """Decode a text into rows of fields, checking the CR LF endings."""
    text = data.decode("gbk")
    assert text.endswith("\r\n"), text[-20:]
    return [line.split("\t") for line in text[:-2].split("\r\n")]


def row(start, end, *names_):
    return [start, end, str(ip(end) - ip(start))] + list(names_)


def texts(records, stats=None):
    return convert.convert(records, fixtures.matcher(), stats)


def test_normalise_names_and_stats():
    records = [
        rec("1.0.0.0", "1.0.0.255", "中国", "安徽省", "安庆市", "电信"),
        rec("1.0.1.0", "1.0.1.255", "中国", "吉林省", "延边朝鲜族自治州",
            "中国联通"),
        rec("1.0.2.0", "1.0.2.255", "中国", "山东省", "莱芜市"),
        rec("1.0.3.0", "1.0.3.255", "中国", "北京", "北京市"),
        rec("1.0.4.0", "1.0.4.255", "中国", "香港", "沙田"),
        rec("1.0.5.0", "1.0.5.255", "中国", "台湾省", ""),
        rec("1.0.6.0", "1.0.6.255", "中国", "内蒙古", ""),
        rec("1.0.7.0", "1.0.7.255", "中国", "安徽省", "明光市"),
        rec("1.0.8.0", "1.0.8.255", "中国", "", ""),
        rec("1.0.9.0", "1.0.9.255", "美国", "", "", "威瑞森"),
        rec("1.0.10.0", "1.0.10.255", "中国", "火星省", ""),
        rec("1.0.11.0", "1.0.11.255", "中国", "吉林延边", ""),
    ]
    stats = convert.Stats()
    got = list(convert.normalise(records, fixtures.matcher(), stats))
    assert [r[2:] for r in got] == [
        ("安徽", "安庆", "电信"), ("吉林", "延边", "联通"),
        ("山东", "济南", None), ("北京", "北京", None), ("香港", "香港", None),
        ("台湾", "台湾", None), ("内蒙", None, None), ("安徽", None, None),
        ("吉林", "延边", None)]
    assert stats.source_ranges == 12
    assert stats.region_addresses == 9 * 256
    assert stats.city_addresses == 7 * 256
    assert dict(stats.unplaced) == {("安徽", "明光市"): 256}
    assert dict(stats.no_city) == {"内蒙": 256}
    assert stats.china_without_region == 256
    assert dict(stats.unknown_region) == {"火星省": 256}


def test_layout_and_city_before_province():
    p, c, n = texts([
        rec(0, "1.2.3.255", "", "", "", "电信"),
        rec("1.2.4.0", "1.2.4.9", "中国", "安徽省", "安庆市", "电信"),
        rec("1.2.4.10", FULL, "", "", ""),
    ])
    assert p == "1.2.4.0\t1.2.4.9\t9\t安徽\r\n".encode("gbk")
    assert c == "1.2.4.0\t1.2.4.9\t9\t安庆\t安徽\r\n".encode("gbk")
    # no carrier outside the 34 regions
    assert n == "1.2.4.0\t1.2.4.9\t9\t电信\r\n".encode("gbk")


def test_merges_neighbours_with_the_same_names():
    p, c, _ = texts([
        rec("2.0.0.0", "2.0.0.255", "中国", "广东省", "深圳市"),
        rec("2.0.1.0", "2.0.1.255", "中国", "广东", "深圳"),
        rec("2.0.2.0", "2.0.2.255", "中国", "广东省", "广州市"),
        rec("2.0.3.0", "2.0.3.255", "中国", "广东省", "深圳市"),
        # a hole: not a neighbour
        rec("2.0.5.0", "2.0.5.255", "中国", "广东省", "深圳市"),
        # province without city splits the city range, not the province
        rec("2.0.6.0", "2.0.6.255", "中国", "广东省", ""),
        rec("2.0.7.0", "2.0.7.255", "中国", "广东省", "深圳市"),
    ])
    assert lines(p) == [
        row("2.0.0.0", "2.0.3.255", "广东"),
        row("2.0.5.0", "2.0.7.255", "广东"),
    ]
    assert lines(c) == [
        row("2.0.2.0", "2.0.2.255", "广州", "广东"),
        row("2.0.0.0", "2.0.1.255", "深圳", "广东"),
        row("2.0.3.0", "2.0.3.255", "深圳", "广东"),
        row("2.0.5.0", "2.0.5.255", "深圳", "广东"),
        row("2.0.7.0", "2.0.7.255", "深圳", "广东"),
    ]


@pytest.mark.parametrize("records", [
    pytest.param([rec("127.255.255.0", "128.0.0.255", "中国", "吉林省", "延边")],
                 id="one source range across the boundary"),
    pytest.param([rec("127.255.255.0", "127.255.255.255", "中国", "吉林省",
                      "延边"),
                  rec("128.0.0.0", "128.0.0.255", "中国", "吉林省", "延边")],
                 id="two ranges that merge across the boundary"),
])
def test_splits_at_128(records):
    p, c, _ = texts(records)
    assert lines(p) == [row("127.255.255.0", "127.255.255.255", "吉林"),
                        row("128.0.0.0", "128.0.0.255", "吉林")]
    assert lines(c) == [
        row("127.255.255.0", "127.255.255.255", "延边", "吉林"),
        row("128.0.0.0", "128.0.0.255", "延边", "吉林")]


def test_a_range_from_0_to_the_end_is_split_once():
    p, _, _ = texts([rec(0, FULL, "香港", "", "")])
    assert lines(p) == [row("0.0.0.0", "127.255.255.255", "香港"),
                        row("128.0.0.0", "255.255.255.255", "香港")]


def test_groups_follow_gbk_byte_order_not_unicode():
    # in Unicode 北 (U+5317) sorts before 安 (U+5B89); in GBK 安 comes first
    p, c, _ = texts([
        rec("4.0.0.0", "4.0.0.255", "中国", "安徽", "合肥"),
        rec("5.0.0.0", "5.0.0.255", "中国", "海南", ""),
        rec("6.0.0.0", "6.0.0.255", "中国", "青海", "海南"),
        rec("7.0.0.0", "7.0.0.255", "中国", "安徽", "安庆"),
        rec("8.0.0.0", "8.0.0.255", "中国", "安徽", "合肥"),
        rec("9.0.0.0", "9.0.0.255", "中国", "北京", ""),
    ])
    assert [r[3] for r in lines(p)] == ["安徽", "安徽", "安徽", "北京", "海南",
                                        "青海"]
    assert [r[0] for r in lines(p)][:3] == ["4.0.0.0", "7.0.0.0", "8.0.0.0"]
    assert [(r[4], r[3], r[0]) for r in lines(c)] == [
        ("安徽", "安庆", "7.0.0.0"), ("安徽", "合肥", "4.0.0.0"),
        ("安徽", "合肥", "8.0.0.0"), ("北京", "北京", "9.0.0.0"),
        ("青海", "海南", "6.0.0.0")]


def test_unplaced_city_gets_a_province_row_only():
    stats = convert.Stats()
    p, c, _ = texts([rec("3.0.0.0", "3.0.0.255", "中国", "安徽省", "明光市")],
                    stats)
    assert lines(p) == [row("3.0.0.0", "3.0.0.255", "安徽")]
    assert c == b""
    assert dict(stats.unplaced_ranges) == {("安徽", "明光市"): 1}


@pytest.mark.parametrize("tail, message", [
    pytest.param("安徽\t安庆市\t\U0001F600\n", "GBK", id="not in GBK"),
    pytest.param("安徽\t安庆市\t安庆安庆安庆安\n", "bytes", id="thirteen bytes"),
])
def test_refuses_names_the_library_cannot_hold(tail, message):
    matcher = names.CityMatcher(names.parse_divisions("1\t" + tail))
    with pytest.raises(convert.NameRefused, match=message):
        convert.convert([rec("1.0.0.0", "1.0.0.255", "中国", "安徽", "安庆市")],
                        matcher)


def test_twelve_bytes_are_allowed():
    matcher = names.CityMatcher(names.parse_divisions(
        "1\t安徽\t安庆市\t安庆安庆安庆\n"))
    _, c, _ = convert.convert(
        [rec("1.0.0.0", "1.0.0.255", "中国", "安徽", "安庆市")], matcher)
    assert lines(c)[0][3] == "安庆安庆安庆"


def test_refuses_overlapping_source_ranges():
    with pytest.raises(ValueError, match="overlap"):
        texts([rec("1.0.0.0", "1.0.0.255", "中国", "安徽", ""),
               rec("1.0.0.128", "1.0.1.255", "中国", "北京", "")])


def test_output_passes_the_checker():
    records = [rec("%d.0.0.0" % i, "%d.255.255.255" % i, "中国",
                   ("安徽", "北京", "吉林", "广东")[i % 4],
                   ("安庆", "", "吉林市", "深圳")[i % 4],
                   ("电信", "联通", "0", "中华电信", "电信")[i % 5])
               for i in range(100, 160)]
    p, c, n = texts(records)
    assert checktexts.check_text(p, "province", "p") == []
    assert checktexts.check_text(c, "city", "c") == []
    assert checktexts.check_text(n, "carrier", "n") == []
    assert n.count(b"\r\n") > 10


# ---------------------------------------------------------------------------
# The carrier text


def test_carrier_rows_merge_across_regions_but_not_across_gaps():
    _, _, n = texts([
        rec("2.0.0.0", "2.0.0.255", "中国", "广东省", "深圳市", "电信"),
        rec("2.0.1.0", "2.0.1.255", "中国", "广西", "", "中国电信"),
        rec("2.0.2.0", "2.0.2.255", "中国", "广西", "", "联通"),
        rec("2.0.3.0", "2.0.3.255", "中国", "广西", "", "电信"),
        # abroad: no carrier, and so a gap between the two rows of 电信
        rec("2.0.4.0", "2.0.4.255", "美国", "", "", "电信"),
        rec("2.0.5.0", "2.0.5.255", "中国", "广东省", "", "电信"),
        # no carrier in the source: a gap too
        rec("2.0.6.0", "2.0.6.255", "中国", "广东省", "", "0"),
        rec("2.0.7.0", "2.0.7.255", "中国", "广东省", "", "电信"),
        rec("2.0.8.0", "2.0.8.255", "中国", "香港", "", "中华电信"),
    ])
    assert lines(n) == [
        row("2.0.0.0", "2.0.1.255", "电信"),
        row("2.0.3.0", "2.0.3.255", "电信"),
        row("2.0.5.0", "2.0.5.255", "电信"),
        row("2.0.7.0", "2.0.7.255", "电信"),
        row("2.0.2.0", "2.0.2.255", "联通"),
        row("2.0.8.0", "2.0.8.255", "中华电信"),
    ]


def test_carrier_groups_follow_gbk_byte_order_and_split_at_128():
    # GBK: Latin names first, then 电 (B5 E7) before 联 (C1 AA) before
    # 移 (D2 C6); in Unicode 移 (U+79FB) would come before 联 (U+8054)
    _, _, n = texts([
        rec("9.0.0.0", "9.0.0.255", "中国", "北京", "", "移动"),
        rec("10.0.0.0", "10.0.0.255", "中国", "北京", "", "联通"),
        rec("127.255.255.0", "128.0.0.255", "中国", "北京", "", "电信"),
        rec("200.0.0.0", "200.0.0.255", "中国", "香港", "", "SmarTone"),
    ])
    assert lines(n) == [
        row("200.0.0.0", "200.0.0.255", "SmarTone"),
        row("127.255.255.0", "127.255.255.255", "电信"),
        row("128.0.0.0", "128.0.0.255", "电信"),
        row("10.0.0.0", "10.0.0.255", "联通"),
        row("9.0.0.0", "9.0.0.255", "移动"),
    ]


def test_a_carrier_name_the_library_cannot_hold_gets_no_row():
    stats = convert.Stats()
    _, _, n = texts([
        rec("1.0.0.0", "1.0.0.255", "中国", "北京", "", "北京某某网络科技有限公司"),
        rec("1.0.1.0", "1.0.1.255", "中国", "北京", "", "北京某某网络科技有限公司"),
        rec("1.0.2.0", "1.0.2.255", "中国", "北京", "", "\U0001F600"),
        rec("1.0.3.0", "1.0.3.255", "中国", "北京", "", "Hurricane-Electric"),
    ], stats)
    assert lines(n) == [row("1.0.3.0", "1.0.3.255", "HE")]
    assert dict(stats.unwritten) == {"北京某某网络科技有限公司": 512,
                                     "\U0001F600": 256}
    assert dict(stats.unwritten_ranges) == {"北京某某网络科技有限公司": 2,
                                            "\U0001F600": 1}
    assert dict(stats.carriers) == {"HE": 256}


def test_no_carrier_anywhere_gives_an_empty_text():
    _, _, n = texts([rec("1.0.0.0", "1.0.0.255", "中国", "北京", "", "0")])
    assert n == b""


# ---------------------------------------------------------------------------
# The same data as an ip2region db, as ip2region's source text and as an ipdb
# gives the same texts.

DATA = [
    ("1.0.0.0", "1.0.0.255", "中国", "广东省", "深圳市", "电信"),
    ("1.0.1.0", "1.0.1.255", "中国", "广东省", "广州市", "电信"),
    ("1.0.2.0", "1.0.3.255", "中国", "内蒙古", "", "中国联通"),
    ("127.0.0.0", "128.0.0.255", "中国", "吉林省", "延边朝鲜族自治州", ""),
    ("128.0.1.0", "128.0.1.255", "中国", "香港", "九龙", "电讯盈科"),
]


def whole_space(fields):
    """Source rows covering all of IPv4: DATA with the given field layout,
    the holes between as rows of empty fields."""
    rows, at = [], 0
    for s, e, *f in DATA:
        if ip(s) > at:
            rows.append((at, ip(s) - 1, "0|0|0|0|0"))
        rows.append((s, e, fields % tuple(v or "0" for v in f)))
        at = ip(e) + 1
    rows.append((at, FULL, "0|0|0|0|0"))
    return rows


def ip2region_db():
    return fixtures.ip2region_db(whole_space("%s|0|%s|%s|%s"))


def ip2region_text(layout):
    """The source text in the 2.x or the 3.x field layout."""
    fields = {"2.x": "%s|0|%s|%s|%s", "3.x": "%s|%s|%s|%s|CN"}[layout]
    return fixtures.ip2region_text(whole_space(fields))


def ipdb():
    return fixtures.ipdb([(s, e, tuple(f)) for s, e, *f in DATA])


PROVINCE_ROWS = [
    row("1.0.0.0", "1.0.1.255", "广东"),
    row("127.0.0.0", "127.255.255.255", "吉林"),
    row("128.0.0.0", "128.0.0.255", "吉林"),
    row("1.0.2.0", "1.0.3.255", "内蒙"),
    row("128.0.1.0", "128.0.1.255", "香港"),
]
CITY_ROWS = [
    row("1.0.1.0", "1.0.1.255", "广州", "广东"),
    row("1.0.0.0", "1.0.0.255", "深圳", "广东"),
    row("127.0.0.0", "127.255.255.255", "延边", "吉林"),
    row("128.0.0.0", "128.0.0.255", "延边", "吉林"),
    row("128.0.1.0", "128.0.1.255", "香港", "香港"),
]
CARRIER_ROWS = [
    row("1.0.0.0", "1.0.1.255", "电信"),
    row("128.0.1.0", "128.0.1.255", "电讯盈科"),
    row("1.0.2.0", "1.0.3.255", "联通"),
]


def test_every_input_format_gives_the_same_texts():
    a = convert.convert(sources.read_ip2region(ip2region_db()),
                        fixtures.matcher())
    assert lines(a[0]) == PROVINCE_ROWS
    assert lines(a[1]) == CITY_ROWS
    assert lines(a[2]) == CARRIER_ROWS
    assert convert.convert(sources.read_ipdb(ipdb()), fixtures.matcher()) == a
    for layout in ("2.x", "3.x"):
        assert convert.convert(sources.read_ip2region_text(
            ip2region_text(layout)), fixtures.matcher()) == a, layout


# ---------------------------------------------------------------------------
# The command


@pytest.fixture
def div(tmp_path):
    path = tmp_path / "divisions.tsv"
    path.write_text(fixtures.DIVISIONS_TSV, encoding="utf-8")
    return str(path)


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "tiny.db"
    path.write_bytes(ip2region_db())
    return str(path)


def build_argv(tmp_path, div, db, out_dir, *extra):
    return ["build", "--divisions-file", div,
            "--cache-dir", str(tmp_path / "cache"), *extra,
            "--source-file", db, "--out-dir", str(out_dir)]


def run_tool(script, *argv, env=None):
    return subprocess.run(
        [sys.executable, os.path.join(fixtures.TOOLS, script)] + list(argv),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8",
        env=dict(env or os.environ, PYTHONDONTWRITEBYTECODE="1"))


def test_build_in_two_processes_gives_identical_bytes(tmp_path, div, db):
    reports = []
    for seed, name in (("1", "one"), ("2", "two")):
        proc = run_tool("rangegen.py",
                        *build_argv(tmp_path, div, db, tmp_path / name,
                                    "--accept-unpinned"),
                        env=dict(os.environ, PYTHONHASHSEED=seed))
        assert proc.returncode == 0, proc.stderr
        reports.append(proc.stdout)
    for name in ("province.txt", "city.txt", "carrier.txt"):
        assert (tmp_path / "one" / name).read_bytes() == \
            (tmp_path / "two" / name).read_bytes(), name
    assert reports[0] == reports[1]
    assert "city.txt: 5 rows" in reports[0]
    assert "province.txt: 5 rows" in reports[0]
    assert "carrier.txt: 3 rows" in reports[0]
    assert "carriers: 3; addresses with a carrier: 1280 " in reports[0]
    assert "  电信: 512 addresses, 1 rows\n" in reports[0]
    # a given division list is used as it is, not rewritten
    assert not (tmp_path / "one" / "divisions.tsv").exists()


def test_refuses_a_file_that_is_not_the_pinned_one(tmp_path, div, db, capsys):
    status = rangegen.main(build_argv(tmp_path, div, db, tmp_path / "x"))
    assert status == 1
    assert "sha256" in capsys.readouterr().err
    assert not (tmp_path / "x" / "city.txt").exists()


@pytest.mark.parametrize("layout", ["2.x", "3.x"])
def test_rebuilds_both_texts_from_ip2region_text(tmp_path, div, layout):
    # the documented command, in a scratch folder
    source = tmp_path / ("ip-%s.txt" % layout)
    source.write_bytes(ip2region_text(layout))
    out = tmp_path / "out"
    proc = run_tool("rangegen.py", "build", "--source", "ip2region-text",
                    "--source-file", str(source), "--divisions-file", div,
                    "--out-dir", str(out))
    assert proc.returncode == 0, proc.stderr
    assert "source layout: ip2region %s text" % layout in proc.stdout
    check = run_tool("checktexts.py", "--province", str(out / "province.txt"),
                     "--city", str(out / "city.txt"),
                     "--carrier", str(out / "carrier.txt"))
    assert check.returncode == 0, check.stdout + check.stderr
    assert lines((out / "province.txt").read_bytes()) == PROVINCE_ROWS
    assert lines((out / "city.txt").read_bytes()) == CITY_ROWS
    assert lines((out / "carrier.txt").read_bytes()) == CARRIER_ROWS


def test_ip2region_text_goes_into_data_by_default(tmp_path, div, monkeypatch,
                                                  capsys):
    source = tmp_path / "ip.merge.txt"
    source.write_bytes(ip2region_text("2.x"))
    data_dir = tmp_path / "data"
    data_dir.mkdir()
    monkeypatch.setattr(rangegen, "DATA_DIR", str(data_dir))
    status = rangegen.main(["build", "--source", "ip2region-text",
                            "--source-file", str(source),
                            "--divisions-file", div])
    assert status == 0, capsys.readouterr()
    assert sorted(os.listdir(data_dir)) == ["carrier.txt", "city.txt",
                                            "province.txt"]


GOOD_TEXT = ip2region_text("2.x")


@pytest.mark.parametrize("data, message", [
    pytest.param(GOOD_TEXT.replace(b"|0|0|0|0|0\n", b"|0|0|0|0\n", 1),
                 "line 1 has 6 fields", id="malformed line"),
    pytest.param(GOOD_TEXT.replace(b"|0\n", b"|CN\n", 1)
                 .replace(b"0|0|0|0|0", "0|0|0|0|电信".encode("utf-8"), 1),
                 "ends in a country code", id="layouts mixed"),
    pytest.param(GOOD_TEXT[:GOOD_TEXT.rindex(b"\n", 0, -1) + 1],
                 "instead of 255.255.255.255", id="cut short"),
])
def test_refuses_a_broken_text_and_writes_nothing(tmp_path, div, data,
                                                  message):
    source = tmp_path / "bad.txt"
    source.write_bytes(data)
    out = tmp_path / "bad-out"
    proc = run_tool("rangegen.py", "build", "--source", "ip2region-text",
                    "--source-file", str(source), "--divisions-file", div,
                    "--out-dir", str(out))
    assert proc.returncode == 1, proc.stdout
    assert message in proc.stderr
    assert not out.exists()


def test_ip2region_text_needs_a_file(tmp_path, div):
    with pytest.raises(SystemExit, match="--source-file"):
        rangegen.main(["build", "--source", "ip2region-text",
                       "--divisions-file", div, "--out-dir",
                       str(tmp_path / "x")])


def test_builds_from_the_2022_qqwry_ipdb_layout(tmp_path, div):
    # IPv4 below ::ffff:0:0/96 in a file whose header says IPv4 only and
    # names node 96 as the IPv4 root
    source = tmp_path / "qqwry.ipdb"
    source.write_bytes(fixtures.ipdb(
        [(s, e, tuple(f)) for s, e, *f in DATA],
        ipv4_at="mapped", ip_version=1, v4node=True, empty_record=True))
    out = tmp_path / "ipdb-out"
    proc = run_tool("rangegen.py", "build", "--source", "ipdb",
                    "--accept-unpinned", "--source-file", str(source),
                    "--divisions-file", div, "--out-dir", str(out))
    assert proc.returncode == 0, proc.stderr
    assert lines((out / "province.txt").read_bytes()) == PROVINCE_ROWS


def test_keeps_other_sources_out_of_data(div, db):
    argv = ["build", "--divisions-file", div, "--source", "ipdb",
            "--source-file", db]
    with pytest.raises(SystemExit, match="only ip2region"):
        rangegen.main(argv)
