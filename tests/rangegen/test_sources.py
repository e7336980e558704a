import struct
import unittest

import fixtures
from fixtures import ip

import sources

FULL = (1 << 32) - 1


class Ip2regionReader(unittest.TestCase):
    def test_reads_every_block_with_empty_fields_as_blank(self):
        rows = [
            (0, ip("1.0.0.255"), "0|0|0|内网IP|内网IP"),
            ("1.0.1.0", "1.0.1.255", "中国|0|广东省|深圳市|电信"),
            ("1.0.2.0", "1.0.2.7", "中国|0|内蒙古|0|联通"),
            ("1.0.2.8", "1.0.2.8", "中国|0|广东省|深圳市|电信"),
            ("1.0.2.9", FULL, "美国|0|0|0|0"),
        ]
        got = list(sources.read_ip2region(fixtures.ip2region_db(rows)))
        want = [
            (0, ip("1.0.0.255"), "", "", "内网IP"),
            (ip("1.0.1.0"), ip("1.0.1.255"), "中国", "广东省", "深圳市"),
            (ip("1.0.2.0"), ip("1.0.2.7"), "中国", "内蒙古", ""),
            (ip("1.0.2.8"), ip("1.0.2.8"), "中国", "广东省", "深圳市"),
            (ip("1.0.2.9"), FULL, "美国", "", ""),
        ]
        self.assertEqual(got, want)

    def test_refuses_broken_files(self):
        cases = [
            ("gap between blocks",
             [(0, 9, "a|0|0|0|0"), (11, FULL, "b|0|0|0|0")], "expected"),
            ("index stops short of the end",
             [(0, 9, "a|0|0|0|0")], "instead of 255.255.255.255"),
            ("record with four fields",
             [(0, FULL, "a|0|0|0")], "fields"),
            ("end below start",
             [(0, 9, "a|0|0|0|0"), (10, 5, "b|0|0|0|0")], "expected"),
        ]
        for name, rows, message in cases:
            with self.subTest(name):
                data = fixtures.ip2region_db(rows)
                with self.assertRaisesRegex(sources.SourceError, message):
                    list(sources.read_ip2region(data))

    def test_refuses_header_pointing_past_the_file(self):
        data = fixtures.ip2region_db([(0, FULL, "a|0|0|0|0")])
        broken = struct.pack("<II", 8, len(data) + 12) + data[8:]
        with self.assertRaisesRegex(sources.SourceError, "index bounds"):
            list(sources.read_ip2region(broken))


class IpdbReader(unittest.TestCase):
    RANGES = [
        ("1.0.1.0", "1.0.1.255", ("中国", "广东", "深圳", "电信")),
        ("1.0.2.0", "1.0.3.255", ("中国", "内蒙古", "", "联通")),
        # three CIDR blocks with one record come back as one range
        ("1.0.4.0", "1.0.6.127", ("中国", "香港", "", "")),
        ("1.0.6.128", "1.0.6.128", ("日本", "东京都", "", "")),
        ("128.0.0.0", "128.0.0.3", ("中国", "吉林", "延边", "")),
    ]

    def expected(self):
        return [(ip(s), ip(e), v[0], v[1], v[2]) for s, e, v in self.RANGES]

    def test_reads_ipv4_below_the_ipv6_prefix(self):
        data = fixtures.ipdb(self.RANGES, with_ipv6=True)
        self.assertEqual(list(sources.read_ipdb(data)), self.expected())

    def test_reads_an_ipv4_only_file(self):
        data = fixtures.ipdb(self.RANGES, with_ipv6=False)
        self.assertEqual(list(sources.read_ipdb(data)), self.expected())

    def test_finds_fields_by_header_name_and_language_offset(self):
        fields = ("isp_domain", "city_name", "region_name", "country_name")
        ranges = [(s, e, tuple(reversed(v))) for s, e, v in self.RANGES]
        data = fixtures.ipdb(ranges, fields=fields,
                             languages={"EN": 0, "CN": 4},
                             leading=("x", "y", "z", "w"))
        self.assertEqual(list(sources.read_ipdb(data)), self.expected())

    def test_merges_neighbours_with_one_record_but_not_across_a_hole(self):
        rec = ("中国", "广东", "深圳", "")
        data = fixtures.ipdb([("10.0.0.0", "10.0.0.255", rec),
                              ("10.0.1.0", "10.0.1.255", rec),
                              ("10.0.3.0", "10.0.3.255", rec)])
        self.assertEqual(
            [(s, e) for s, e, *_ in sources.read_ipdb(data)],
            [(ip("10.0.0.0"), ip("10.0.1.255")),
             (ip("10.0.3.0"), ip("10.0.3.255"))])

    def test_refuses_a_header_without_region_field(self):
        data = fixtures.ipdb(self.RANGES[:1], fields=("country_name", "city_name",
                                                      "a", "b"))
        with self.assertRaisesRegex(sources.SourceError, "region_name"):
            list(sources.read_ipdb(data))

    def test_refuses_a_tree_larger_than_the_file(self):
        data = fixtures.ipdb(self.RANGES[:1])
        with self.assertRaisesRegex(sources.SourceError, "do not fit"):
            list(sources.read_ipdb(data[:len(data) // 2]))


if __name__ == "__main__":
    unittest.main()
