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


def rec(start, end, country, province, city=""):
    s = ip(start) if isinstance(start, str) else start
    e = ip(end) if isinstance(end, str) else end
    return (s, e, country, province, city)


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
        rec("1.0.0.0", "1.0.0.255", "中国", "安徽省", "安庆市"),
        rec("1.0.1.0", "1.0.1.255", "中国", "吉林省", "延边朝鲜族自治州"),
        rec("1.0.2.0", "1.0.2.255", "中国", "山东省", "莱芜市"),
        rec("1.0.3.0", "1.0.3.255", "中国", "北京", "北京市"),
        rec("1.0.4.0", "1.0.4.255", "中国", "香港", "沙田"),
        rec("1.0.5.0", "1.0.5.255", "中国", "台湾省", ""),
        rec("1.0.6.0", "1.0.6.255", "中国", "内蒙古", ""),
        rec("1.0.7.0", "1.0.7.255", "中国", "安徽省", "明光市"),
        rec("1.0.8.0", "1.0.8.255", "中国", "", ""),
        rec("1.0.9.0", "1.0.9.255", "美国", "", ""),
        rec("1.0.10.0", "1.0.10.255", "中国", "火星省", ""),
        rec("1.0.11.0", "1.0.11.255", "中国", "吉林延边", ""),
    ]
    stats = convert.Stats()
    got = list(convert.normalise(records, fixtures.matcher(), stats))
    assert [(r[2], r[3]) for r in got] == [
        ("安徽", "安庆"), ("吉林", "延边"), ("山东", "济南"),
        ("北京", "北京"), ("香港", "香港"), ("台湾", "台湾"),
        ("内蒙", None), ("安徽", None), ("吉林", "延边")]
    assert stats.source_ranges == 12
    assert stats.region_addresses == 9 * 256
    assert stats.city_addresses == 7 * 256
    assert dict(stats.unplaced) == {("安徽", "明光市"): 256}
    assert dict(stats.no_city) == {"内蒙": 256}
    assert stats.china_without_region == 256
    assert dict(stats.unknown_region) == {"火星省": 256}


def test_layout_and_city_before_province():
    p, c = texts([
        rec(0, "1.2.3.255", "", "", ""),
        rec("1.2.4.0", "1.2.4.9", "中国", "安徽省", "安庆市"),
        rec("1.2.4.10", FULL, "", "", ""),
    ])
    assert p == "1.2.4.0\t1.2.4.9\t9\t安徽\r\n".encode("gbk")
    assert c == "1.2.4.0\t1.2.4.9\t9\t安庆\t安徽\r\n".encode("gbk")


def test_merges_neighbours_with_the_same_names():
    p, c = texts([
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
    p, c = texts(records)
    assert lines(p) == [row("127.255.255.0", "127.255.255.255", "吉林"),
                        row("128.0.0.0", "128.0.0.255", "吉林")]
    assert lines(c) == [
        row("127.255.255.0", "127.255.255.255", "延边", "吉林"),
        row("128.0.0.0", "128.0.0.255", "延边", "吉林")]


def test_a_range_from_0_to_the_end_is_split_once():
    p, _ = texts([rec(0, FULL, "香港", "", "")])
    assert lines(p) == [row("0.0.0.0", "127.255.255.255", "香港"),
                        row("128.0.0.0", "255.255.255.255", "香港")]


def test_groups_follow_gbk_byte_order_not_unicode():
    # in Unicode 北 (U+5317) sorts before 安 (U+5B89); in GBK 安 comes first
    p, c = texts([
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
    p, c = texts([rec("3.0.0.0", "3.0.0.255", "中国", "安徽省", "明光市")],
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
    _, c = convert.convert(
        [rec("1.0.0.0", "1.0.0.255", "中国", "安徽", "安庆市")], matcher)
    assert lines(c)[0][3] == "安庆安庆安庆"


def test_refuses_overlapping_source_ranges():
    with pytest.raises(ValueError, match="overlap"):
        texts([rec("1.0.0.0", "1.0.0.255", "中国", "安徽", ""),
               rec("1.0.0.128", "1.0.1.255", "中国", "北京", "")])


def test_output_passes_the_checker():
    records = [rec("%d.0.0.0" % i, "%d.255.255.255" % i, "中国",
                   ("安徽", "北京", "吉林", "广东")[i % 4],
                   ("安庆", "", "吉林市", "深圳")[i % 4])
               for i in range(100, 160)]
    p, c = texts(records)
    assert checktexts.check_text(p, False, "p") == []
    assert checktexts.check_text(c, True, "c") == []


# ---------------------------------------------------------------------------
# The same data as an ip2region db, as ip2region's source text and as an ipdb
# gives the same texts.

DATA = [
    ("1.0.0.0", "1.0.0.255", "中国", "广东省", "深圳市"),
    ("1.0.1.0", "1.0.1.255", "中国", "广东省", "广州市"),
    ("1.0.2.0", "1.0.3.255", "中国", "内蒙古", ""),
    ("127.0.0.0", "128.0.0.255", "中国", "吉林省", "延边朝鲜族自治州"),
    ("128.0.1.0", "128.0.1.255", "中国", "香港", "九龙"),
]


def whole_space(fields):
    """Source rows covering all of IPv4: DATA with the given field layout,
    the holes between as rows of empty fields."""
    rows, at = [], 0
    for s, e, *f in DATA:
        if ip(s) > at:
            rows.append((at, ip(s) - 1, "0|0|0|0|0"))
        rows.append((s, e, fields % (f[0], f[1], f[2] or "0")))
        at = ip(e) + 1
    rows.append((at, FULL, "0|0|0|0|0"))
    return rows


def ip2region_db():
    return fixtures.ip2region_db(whole_space("%s|0|%s|%s|0"))


def ip2region_text(layout):
    """The source text in the 2.x or the 3.x field layout."""
    fields = {"2.x": "%s|0|%s|%s|0", "3.x": "%s|%s|%s|0|CN"}[layout]
    return fixtures.ip2region_text(whole_space(fields))


def ipdb():
    return fixtures.ipdb([(s, e, (f[0], f[1], f[2], "")) for s, e, *f in DATA])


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


def test_every_input_format_gives_the_same_texts():
    a = convert.convert(sources.read_ip2region(ip2region_db()),
                        fixtures.matcher())
    assert lines(a[0]) == PROVINCE_ROWS
    assert lines(a[1]) == CITY_ROWS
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
    for name in ("province.txt", "city.txt"):
        assert (tmp_path / "one" / name).read_bytes() == \
            (tmp_path / "two" / name).read_bytes(), name
    assert reports[0] == reports[1]
    assert "city.txt: 5 rows" in reports[0]
    assert "province.txt: 5 rows" in reports[0]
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
                     "--city", str(out / "city.txt"))
    assert check.returncode == 0, check.stdout + check.stderr
    assert lines((out / "province.txt").read_bytes()) == PROVINCE_ROWS
    assert lines((out / "city.txt").read_bytes()) == CITY_ROWS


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
    assert sorted(os.listdir(data_dir)) == ["city.txt", "province.txt"]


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
        [(s, e, (c, p, city, "")) for s, e, c, p, city in DATA],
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
