import os
import subprocess
import sys
import tempfile
import unittest

import fixtures

import checktexts

PROVINCE = [
    "1.0.0.0\t1.0.0.255\t255\t安徽",
    "3.0.0.0\t3.0.0.9\t9\t安徽",
    "2.0.0.0\t2.0.0.0\t0\t北京",
    "127.0.0.0\t127.255.255.255\t16777215\t吉林",
    "128.0.0.0\t128.0.0.255\t255\t吉林",
    "4.0.0.0\t4.0.255.255\t65535\t内蒙",
    "6.0.0.0\t6.0.0.255\t255\t青海",
]
CITY = [
    "1.0.0.0\t1.0.0.127\t127\t安庆\t安徽",
    "1.0.0.128\t1.0.0.255\t127\t合肥\t安徽",
    "2.0.0.0\t2.0.0.0\t0\t北京\t北京",
    "127.0.0.0\t127.255.255.255\t16777215\t吉林\t吉林",
    "128.0.0.0\t128.0.0.255\t255\t延边\t吉林",
    "6.0.0.0\t6.0.0.255\t255\t海南\t青海",
]


def text(lines):
    return "".join(line + "\r\n" for line in lines).encode("gbk")


def replaced(lines, index, line):
    out = list(lines)
    out[index] = line
    return out


class Checker(unittest.TestCase):
    def test_good_texts_pass(self):
        self.assertEqual(checktexts.check_text(text(PROVINCE), False, "p"), [])
        self.assertEqual(checktexts.check_text(text(CITY), True, "c"), [])

    def test_each_broken_rule_is_named_with_its_line(self):
        good_p = text(PROVINCE)
        cases = [
            # (what, province bytes, line, words of the message)
            ("byte order mark", b"\xef\xbb\xbf" + good_p, 1, "byte order mark"),
            ("last line without CR LF", good_p[:-2], 7, "CR LF"),
            ("LF endings", good_p.replace(b"\r\n", b"\n"), 1, "CR or LF"),
            ("blank line", text(PROVINCE[:2] + [""] + PROVINCE[2:]), 3, "blank"),
            ("space", text(replaced(PROVINCE, 1, "3.0.0.0\t3.0.0.9\t9\t安徽 ")),
             2, "space"),
            ("ideographic space",
             text(replaced(PROVINCE, 1, "3.0.0.0\t3.0.0.9\t9\t安\u3000徽")),
             2, "white space"),
            ("zero byte", good_p.replace("北京".encode("gbk"),
                                         b"\x00" + "北".encode("gbk")),
             3, "zero byte"),
            ("not GBK", good_p.replace("北京".encode("gbk"), b"\xff\xff"),
             3, "GBK"),
            # UTF-8 bytes of these names happen to be valid GBK: the names
            # then read as garbage and are no region names
            ("UTF-8 instead of GBK",
             "".join(l + "\r\n" for l in PROVINCE).encode("utf-8"), 1,
             "34 region"),
            ("three fields", text(replaced(PROVINCE, 2, "2.0.0.0\t2.0.0.0\t0")),
             3, "3 TAB-separated fields"),
            ("two TABs", text(replaced(PROVINCE, 2, "2.0.0.0\t\t2.0.0.0\t0\t北京")),
             3, "fields"),
            ("leading zero in address",
             text(replaced(PROVINCE, 2, "2.0.0.00\t2.0.0.0\t0\t北京")),
             3, "dotted address"),
            ("octet over 255",
             text(replaced(PROVINCE, 2, "2.0.0.0\t2.0.0.256\t256\t北京")),
             3, "dotted address"),
            ("three octets", text(replaced(PROVINCE, 2, "2.0.0\t2.0.0\t0\t北京")),
             3, "dotted address"),
            ("count with leading zero",
             text(replaced(PROVINCE, 2, "2.0.0.0\t2.0.0.0\t00\t北京")),
             3, "leading"),
            ("count is the size, not end minus start",
             text(replaced(PROVINCE, 0, "1.0.0.0\t1.0.0.255\t256\t安徽")),
             1, "end minus start"),
            ("end below start",
             text(replaced(PROVINCE, 2, "2.0.0.9\t2.0.0.0\t0\t北京")),
             3, "below start"),
            ("across 128.0.0.0",
             text(replaced(PROVINCE, 4,
                           "127.255.255.255\t128.0.0.255\t256\t吉林")),
             5, "128.0.0.0"),
            ("long name 内蒙古", text(replaced(PROVINCE, 5,
                                             "4.0.0.0\t4.0.255.255\t65535\t内蒙古")),
             6, "34 region"),
            ("name over 12 bytes", text(replaced(
                PROVINCE, 5, "4.0.0.0\t4.0.255.255\t65535\t内蒙内蒙内蒙x")),
             6, "13 bytes"),
            ("groups out of GBK order", text(
                [PROVINCE[2]] + PROVINCE[:2] + PROVINCE[3:]), 2, "ascending GBK"),
            ("group split in two", text(
                PROVINCE[:1] + PROVINCE[2:3] + PROVINCE[1:2] + PROVINCE[3:]),
             3, "again"),
            ("starts descend in a group", text(
                [PROVINCE[1], PROVINCE[0]] + PROVINCE[2:]), 2, "ascend"),
            ("shared start", text(replaced(
                PROVINCE, 2, "1.0.0.0\t1.0.0.0\t0\t北京")), 3, "shares its start"),
            ("neighbours not merged", text(replaced(
                PROVINCE, 1, "1.0.1.0\t1.0.1.9\t9\t安徽")), 2, "touches line 1"),
            ("overlap across groups", text(replaced(
                PROVINCE, 5, "3.0.0.5\t4.0.255.255\t16842746\t内蒙")),
             6, "overlaps line 2"),
        ]
        for what, data, line, words in cases:
            with self.subTest(what):
                problems = checktexts.check_text(data, False, "p.txt")
                self.assertTrue(
                    any(p.startswith("p.txt:%d: " % line) and words in p
                        for p in problems),
                    "%s: want line %d with %r, got %r"
                    % (what, line, words, problems))

    def test_city_rules(self):
        cases = [
            ("province before city", replaced(
                CITY, 0, "1.0.0.0\t1.0.0.127\t127\t安徽\t安庆"), 1, "34 region"),
            ("four fields", replaced(CITY, 0, "1.0.0.0\t1.0.0.127\t127\t安徽"),
             1, "not 5"),
            ("municipality with a district", replaced(
                CITY, 2, "2.0.0.0\t2.0.0.0\t0\t朝阳\t北京"), 3, "must be 北京"),
            ("cities out of GBK order in a province",
             [CITY[1], CITY[0]] + CITY[2:], 2, "ascending GBK"),
            ("overlap between two cities", replaced(
                CITY, 1, "1.0.0.127\t1.0.0.255\t128\t合肥\t安徽"), 2, "overlaps"),
        ]
        for what, lines, line, words in cases:
            with self.subTest(what):
                problems = checktexts.check_text(text(lines), True, "c.txt")
                self.assertTrue(
                    any(p.startswith("c.txt:%d: " % line) and words in p
                        for p in problems),
                    "%s: want line %d with %r, got %r"
                    % (what, line, words, problems))

    def test_empty_text_fails(self):
        self.assertNotEqual(checktexts.check_text(b"", False, "p"), [])


class CheckerCommand(unittest.TestCase):
    def run_check(self, province, city):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name, data in (("province.txt", province), ("city.txt", city)):
                paths.append(os.path.join(tmp, name))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            proc = subprocess.run(
                [sys.executable, os.path.join(fixtures.TOOLS, "checktexts.py"),
                 "--province", paths[0], "--city", paths[1]],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return proc.returncode, proc.stdout.decode("utf-8")

    def test_city_rows_must_lie_inside_their_province_rows(self):
        cases = [
            ("no province row for the region", CITY[:5] + [
                "6.0.0.0\t6.0.0.255\t255\t海南\t青海"], PROVINCE[:6], 6),
            ("runs past the province row", replaced(
                CITY, 2, "2.0.0.0\t2.0.0.1\t1\t北京\t北京"), PROVINCE, 3),
            ("inside another region's row", replaced(
                CITY, 2, "1.0.0.0\t1.0.0.0\t0\t北京\t北京")[1:], PROVINCE, 2),
        ]
        for what, city, province, line in cases:
            with self.subTest(what):
                status, out = self.run_check(text(province), text(city))
                self.assertEqual(status, 1, out)
                self.assertIn("city.txt:%d: not inside" % line, out)

    def test_exit_status(self):
        status, out = self.run_check(text(PROVINCE), text(CITY))
        self.assertEqual(status, 0, out)
        bad_city = text(replaced(CITY, 3, "127.0.0.0\t128.0.0.0\t16777216\t吉林\t吉林"))
        status, out = self.run_check(text(PROVINCE), bad_city)
        self.assertEqual(status, 1, out)
        self.assertIn("city.txt:4: runs across", out)


if __name__ == "__main__":
    unittest.main()
