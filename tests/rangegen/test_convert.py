import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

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


class Normalise(unittest.TestCase):
    def test_names_and_stats(self):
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
        self.assertEqual([(r[2], r[3]) for r in got], [
            ("安徽", "安庆"), ("吉林", "延边"), ("山东", "济南"),
            ("北京", "北京"), ("香港", "香港"), ("台湾", "台湾"),
            ("内蒙", None), ("安徽", None), ("吉林", "延边")])
        self.assertEqual(stats.source_ranges, 12)
        self.assertEqual(stats.region_addresses, 9 * 256)
        self.assertEqual(stats.city_addresses, 7 * 256)
        self.assertEqual(dict(stats.unplaced), {("安徽", "明光市"): 256})
        self.assertEqual(dict(stats.no_city), {"内蒙": 256})
        self.assertEqual(stats.china_without_region, 256)
        self.assertEqual(dict(stats.unknown_region), {"火星省": 256})


class Texts(unittest.TestCase):
    def convert(self, records, stats=None):
        return convert.convert(records, fixtures.matcher(), stats)

    def test_layout_and_city_before_province(self):
        p, c = self.convert([
            rec(0, "1.2.3.255", "", "", ""),
            rec("1.2.4.0", "1.2.4.9", "中国", "安徽省", "安庆市"),
            rec("1.2.4.10", FULL, "", "", ""),
        ])
        self.assertEqual(p, "1.2.4.0\t1.2.4.9\t9\t安徽\r\n".encode("gbk"))
        self.assertEqual(c, "1.2.4.0\t1.2.4.9\t9\t安庆\t安徽\r\n".encode("gbk"))

    def test_merges_neighbours_with_the_same_names(self):
        p, c = self.convert([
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
        self.assertEqual(lines(p), [
            row("2.0.0.0", "2.0.3.255", "广东"),
            row("2.0.5.0", "2.0.7.255", "广东"),
        ])
        self.assertEqual(lines(c), [
            row("2.0.2.0", "2.0.2.255", "广州", "广东"),
            row("2.0.0.0", "2.0.1.255", "深圳", "广东"),
            row("2.0.3.0", "2.0.3.255", "深圳", "广东"),
            row("2.0.5.0", "2.0.5.255", "深圳", "广东"),
            row("2.0.7.0", "2.0.7.255", "深圳", "广东"),
        ])

    def test_splits_at_128(self):
        cases = [
            ("one source range across the boundary",
             [rec("127.255.255.0", "128.0.0.255", "中国", "吉林省", "延边")]),
            ("two ranges that merge across the boundary",
             [rec("127.255.255.0", "127.255.255.255", "中国", "吉林省", "延边"),
              rec("128.0.0.0", "128.0.0.255", "中国", "吉林省", "延边")]),
        ]
        for name, records in cases:
            with self.subTest(name):
                p, c = self.convert(records)
                self.assertEqual(lines(p), [
                    row("127.255.255.0", "127.255.255.255", "吉林"),
                    row("128.0.0.0", "128.0.0.255", "吉林")])
                self.assertEqual(lines(c), [
                    row("127.255.255.0", "127.255.255.255", "延边", "吉林"),
                    row("128.0.0.0", "128.0.0.255", "延边", "吉林")])

    def test_a_range_from_0_to_the_end_is_split_once(self):
        p, _ = self.convert([rec(0, FULL, "香港", "", "")])
        self.assertEqual(lines(p), [row("0.0.0.0", "127.255.255.255", "香港"),
                                    row("128.0.0.0", "255.255.255.255", "香港")])

    def test_groups_follow_gbk_byte_order_not_unicode(self):
        # in Unicode 北 (U+5317) sorts before 安 (U+5B89); in GBK 安 comes first
        p, c = self.convert([
            rec("4.0.0.0", "4.0.0.255", "中国", "安徽", "合肥"),
            rec("5.0.0.0", "5.0.0.255", "中国", "海南", ""),
            rec("6.0.0.0", "6.0.0.255", "中国", "青海", "海南"),
            rec("7.0.0.0", "7.0.0.255", "中国", "安徽", "安庆"),
            rec("8.0.0.0", "8.0.0.255", "中国", "安徽", "合肥"),
            rec("9.0.0.0", "9.0.0.255", "中国", "北京", ""),
        ])
        self.assertEqual([r[3] for r in lines(p)],
                         ["安徽", "安徽", "安徽", "北京", "海南", "青海"])
        self.assertEqual([r[0] for r in lines(p)][:3],
                         ["4.0.0.0", "7.0.0.0", "8.0.0.0"])
        self.assertEqual([(r[4], r[3], r[0]) for r in lines(c)], [
            ("安徽", "安庆", "7.0.0.0"), ("安徽", "合肥", "4.0.0.0"),
            ("安徽", "合肥", "8.0.0.0"), ("北京", "北京", "9.0.0.0"),
            ("青海", "海南", "6.0.0.0")])

    def test_unplaced_city_gets_a_province_row_only(self):
        stats = convert.Stats()
        p, c = self.convert(
            [rec("3.0.0.0", "3.0.0.255", "中国", "安徽省", "明光市")], stats)
        self.assertEqual(lines(p), [row("3.0.0.0", "3.0.0.255", "安徽")])
        self.assertEqual(c, b"")
        self.assertEqual(dict(stats.unplaced_ranges), {("安徽", "明光市"): 1})

    def test_refuses_names_the_library_cannot_hold(self):
        cases = [
            ("not in GBK", "安徽\t安庆市\t\U0001F600\n", "GBK"),
            ("thirteen bytes", "安徽\t安庆市\t安庆安庆安庆安\n", "bytes"),
        ]
        for name, tail, message in cases:
            with self.subTest(name):
                matcher = names.CityMatcher(names.parse_divisions("1\t" + tail))
                with self.assertRaisesRegex(convert.NameRefused, message):
                    convert.convert([rec("1.0.0.0", "1.0.0.255", "中国", "安徽",
                                         "安庆市")], matcher)

    def test_twelve_bytes_are_allowed(self):
        matcher = names.CityMatcher(names.parse_divisions(
            "1\t安徽\t安庆市\t安庆安庆安庆\n"))
        _, c = convert.convert(
            [rec("1.0.0.0", "1.0.0.255", "中国", "安徽", "安庆市")], matcher)
        self.assertEqual(lines(c)[0][3], "安庆安庆安庆")

    def test_refuses_overlapping_source_ranges(self):
        with self.assertRaisesRegex(ValueError, "overlap"):
            self.convert([rec("1.0.0.0", "1.0.0.255", "中国", "安徽", ""),
                          rec("1.0.0.128", "1.0.1.255", "中国", "北京", "")])

    def test_output_passes_the_checker(self):
        records = [rec("%d.0.0.0" % i, "%d.255.255.255" % i, "中国",
                       ("安徽", "北京", "吉林", "广东")[i % 4],
                       ("安庆", "", "吉林市", "深圳")[i % 4])
                   for i in range(100, 160)]
        first = self.convert(records)
        self.assertEqual(checktexts.check_text(first[0], False, "p"), [])
        self.assertEqual(checktexts.check_text(first[1], True, "c"), [])


class BothInputFormats(unittest.TestCase):
    """The same data as an ip2region db, as ip2region's source text and as an
    ipdb gives the same texts."""

    DATA = [
        ("1.0.0.0", "1.0.0.255", "中国", "广东省", "深圳市"),
        ("1.0.1.0", "1.0.1.255", "中国", "广东省", "广州市"),
        ("1.0.2.0", "1.0.3.255", "中国", "内蒙古", ""),
        ("127.0.0.0", "128.0.0.255", "中国", "吉林省", "延边朝鲜族自治州"),
        ("128.0.1.0", "128.0.1.255", "中国", "香港", "九龙"),
    ]

    def ip2region(self):
        rows, at = [], 0
        for s, e, *f in self.DATA:
            if ip(s) > at:
                rows.append((at, ip(s) - 1, "0|0|0|0|0"))
            rows.append((s, e, "%s|0|%s|%s|0" % (f[0], f[1], f[2] or "0")))
            at = ip(e) + 1
        rows.append((at, FULL, "0|0|0|0|0"))
        return fixtures.ip2region_db(rows)

    def ip2region_text(self, layout):
        """The source text in the 2.x or the 3.x field layout."""
        fields = {"2.x": "%s|0|%s|%s|0", "3.x": "%s|%s|%s|0|CN"}[layout]
        rows, at = [], 0
        for s, e, *f in self.DATA:
            if ip(s) > at:
                rows.append((at, ip(s) - 1, "0|0|0|0|0"))
            rows.append((s, e, fields % (f[0], f[1], f[2] or "0")))
            at = ip(e) + 1
        rows.append((at, FULL, "0|0|0|0|0"))
        return fixtures.ip2region_text(rows)

    def ipdb(self):
        return fixtures.ipdb([(s, e, (f[0], f[1], f[2], "")) for s, e, *f in
                              self.DATA])

    PROVINCE_ROWS = [
        row("1.0.0.0", "1.0.1.255", "广东"),
        row("127.0.0.0", "127.255.255.255", "吉林"),
        row("128.0.0.0", "128.0.0.255", "吉林"),
        row("1.0.2.0", "1.0.3.255", "内蒙"),
        row("128.0.1.0", "128.0.1.255", "香港"),
    ]

    def test_same_texts(self):
        a = convert.convert(sources.read_ip2region(self.ip2region()),
                            fixtures.matcher())
        b = convert.convert(sources.read_ipdb(self.ipdb()), fixtures.matcher())
        self.assertEqual(a, b)
        for layout in ("2.x", "3.x"):
            with self.subTest(layout):
                c = convert.convert(sources.read_ip2region_text(
                    self.ip2region_text(layout)), fixtures.matcher())
                self.assertEqual(a, c)
        self.assertEqual(lines(a[0]), self.PROVINCE_ROWS)
        self.assertEqual(lines(a[1]), [
            row("1.0.1.0", "1.0.1.255", "广州", "广东"),
            row("1.0.0.0", "1.0.0.255", "深圳", "广东"),
            row("127.0.0.0", "127.255.255.255", "延边", "吉林"),
            row("128.0.0.0", "128.0.0.255", "延边", "吉林"),
            row("128.0.1.0", "128.0.1.255", "香港", "香港"),
        ])


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.div = self.path("divisions.tsv")
        with open(self.div, "w", encoding="utf-8") as f:
            f.write(fixtures.DIVISIONS_TSV)
        self.db = self.path("tiny.db")
        with open(self.db, "wb") as f:
            f.write(BothInputFormats().ip2region())

    def path(self, *parts):
        return os.path.join(self.tmp.name, *parts)

    def argv(self, out_dir, *extra):
        return ["build", "--divisions-file", self.div,
                "--cache-dir", self.path("cache"), *extra,
                "--source-file", self.db, "--out-dir", out_dir]

    def test_build_in_two_processes_gives_identical_bytes(self):
        reports = []
        for seed, name in (("1", "one"), ("2", "two")):
            env = dict(os.environ, PYTHONHASHSEED=seed)
            proc = subprocess.run(
                [sys.executable, os.path.join(fixtures.TOOLS, "rangegen.py")]
                + self.argv(self.path(name), "--accept-unpinned"),
                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode())
            reports.append(proc.stdout.decode("utf-8"))
        for name in ("province.txt", "city.txt"):
            with self.subTest(name):
                with open(self.path("one", name), "rb") as f:
                    one = f.read()
                with open(self.path("two", name), "rb") as f:
                    two = f.read()
                self.assertEqual(one, two)
        self.assertEqual(reports[0], reports[1])
        self.assertIn("city.txt: 5 rows", reports[0])
        self.assertIn("province.txt: 5 rows", reports[0])
        # a given division list is used as it is, not rewritten
        self.assertFalse(os.path.exists(self.path("one", "divisions.tsv")))

    def test_refuses_a_file_that_is_not_the_pinned_one(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = rangegen.main(self.argv(self.path("x")))
        self.assertEqual(status, 1)
        self.assertIn("sha256", err.getvalue())
        self.assertFalse(os.path.exists(self.path("x", "city.txt")))

    def test_rebuilds_both_texts_from_ip2region_text(self):
        # the documented command, in a scratch folder: one run per layout
        texts = {}
        for layout in ("2.x", "3.x"):
            with self.subTest(layout):
                source = self.path("ip-%s.txt" % layout)
                with open(source, "wb") as f:
                    f.write(BothInputFormats().ip2region_text(layout))
                out = self.path("out-" + layout)
                proc = self.run_tool(
                    "rangegen.py", "build", "--source", "ip2region-text",
                    "--source-file", source, "--divisions-file", self.div,
                    "--out-dir", out)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("source layout: ip2region %s text" % layout,
                              proc.stdout)
                check = self.run_tool(
                    "checktexts.py", "--province",
                    os.path.join(out, "province.txt"),
                    "--city", os.path.join(out, "city.txt"))
                self.assertEqual(check.returncode, 0,
                                 check.stdout + check.stderr)
                texts[layout] = [self.read(out, name) for name in
                                 ("province.txt", "city.txt")]
                self.assertEqual(lines(texts[layout][0]),
                                 BothInputFormats.PROVINCE_ROWS)
                self.assertEqual(lines(texts[layout][1]), [
                    row("1.0.1.0", "1.0.1.255", "广州", "广东"),
                    row("1.0.0.0", "1.0.0.255", "深圳", "广东"),
                    row("127.0.0.0", "127.255.255.255", "延边", "吉林"),
                    row("128.0.0.0", "128.0.0.255", "延边", "吉林"),
                    row("128.0.1.0", "128.0.1.255", "香港", "香港"),
                ])
        self.assertEqual(texts["2.x"], texts["3.x"])

    def test_ip2region_text_goes_into_data_by_default(self):
        source = self.path("ip.merge.txt")
        with open(source, "wb") as f:
            f.write(BothInputFormats().ip2region_text("2.x"))
        data_dir = self.path("data")
        os.makedirs(data_dir)
        with mock.patch.object(rangegen, "DATA_DIR", data_dir), \
                contextlib.redirect_stdout(io.StringIO()):
            status = rangegen.main(["build", "--source", "ip2region-text",
                                    "--source-file", source,
                                    "--divisions-file", self.div])
        self.assertEqual(status, 0)
        self.assertEqual(sorted(os.listdir(data_dir)),
                         ["city.txt", "province.txt"])

    def test_refuses_a_broken_text_and_writes_nothing(self):
        good = BothInputFormats().ip2region_text("2.x")
        cases = [
            ("malformed line", good.replace(b"|0|0|0|0|0\n", b"|0|0|0|0\n", 1),
             "line 1 has 6 fields"),
            ("layouts mixed", good.replace(b"|0\n", b"|CN\n", 1)
             .replace(b"0|0|0|0|0", "0|0|0|0|电信".encode("utf-8"), 1),
             "ends in a country code"),
            ("cut short", good[:good.rindex(b"\n", 0, -1) + 1],
             "instead of 255.255.255.255"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                source = self.path("bad.txt")
                with open(source, "wb") as f:
                    f.write(data)
                out = self.path("bad-out")
                proc = self.run_tool(
                    "rangegen.py", "build", "--source", "ip2region-text",
                    "--source-file", source, "--divisions-file", self.div,
                    "--out-dir", out)
                self.assertEqual(proc.returncode, 1, proc.stdout)
                self.assertRegex(proc.stderr, message)
                self.assertFalse(os.path.exists(out))

    def test_ip2region_text_needs_a_file(self):
        with self.assertRaisesRegex(SystemExit, "--source-file"):
            rangegen.main(["build", "--source", "ip2region-text",
                           "--divisions-file", self.div,
                           "--out-dir", self.path("x")])

    def test_builds_from_the_2022_qqwry_ipdb_layout(self):
        # IPv4 below ::ffff:0:0/96 in a file whose header says IPv4 only
        # and names node 96 as the IPv4 root
        source = self.path("qqwry.ipdb")
        with open(source, "wb") as f:
            f.write(fixtures.ipdb(
                [(s, e, (c, p, city, "")) for s, e, c, p, city in
                 BothInputFormats.DATA],
                ipv4_at="mapped", ip_version=1, v4node=True,
                empty_record=True))
        out = self.path("ipdb-out")
        proc = self.run_tool(
            "rangegen.py", "build", "--source", "ipdb", "--accept-unpinned",
            "--source-file", source, "--divisions-file", self.div,
            "--out-dir", out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(lines(self.read(out, "province.txt")),
                         BothInputFormats.PROVINCE_ROWS)

    def run_tool(self, script, *argv):
        return subprocess.run(
            [sys.executable, os.path.join(fixtures.TOOLS, script)] + list(argv),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            encoding="utf-8", env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    def test_keeps_other_sources_out_of_data(self):
        argv = ["build", "--divisions-file", self.div, "--source", "ipdb",
                "--source-file", self.db]
        with self.assertRaisesRegex(SystemExit, "only ip2region"):
            rangegen.main(argv)


if __name__ == "__main__":
    unittest.main()
