import os
import subprocess
import sys

import pytest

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
# some addresses of the regions have no carrier
CARRIER = [
    "1.0.0.128\t1.0.0.255\t127\tSmarTone",
    "1.0.0.0\t1.0.0.127\t127\t电信",
    "127.0.0.0\t127.255.255.255\t16777215\t电信",
    "128.0.0.0\t128.0.0.255\t255\t电信",
    "4.0.0.0\t4.0.0.255\t255\t中华电信",
]


def text(lines):
    return "".join(line + "\r\n" for line in lines).encode("gbk")


def replaced(lines, index, line):
    out = list(lines)
    out[index] = line
    return out


def assert_named(problems, label, line, words):
    assert any(p.startswith("%s:%d: " % (label, line)) and words in p
               for p in problems), \
        "want line %d with %r, got %r" % (line, words, problems)


def test_good_texts_pass():
    assert checktexts.check_text(text(PROVINCE), "province", "p") == []
    assert checktexts.check_text(text(CITY), "city", "c") == []
    assert checktexts.check_text(text(CARRIER), "carrier", "n") == []


GOOD_P = text(PROVINCE)


# (province bytes, line, words of the message)
@pytest.mark.parametrize("data, line, words", [
    pytest.param(b"\xef\xbb\xbf" + GOOD_P, 1, "byte order mark",
                 id="byte order mark"),
    pytest.param(GOOD_P[:-2], 7, "CR LF", id="last line without CR LF"),
    pytest.param(GOOD_P.replace(b"\r\n", b"\n"), 1, "CR or LF",
                 id="LF endings"),
    pytest.param(text(PROVINCE[:2] + [""] + PROVINCE[2:]), 3, "blank",
                 id="blank line"),
    pytest.param(text(replaced(PROVINCE, 1, "3.0.0.0\t3.0.0.9\t9\t安徽 ")),
                 2, "space", id="space"),
    pytest.param(text(replaced(PROVINCE, 1, "3.0.0.0\t3.0.0.9\t9\t安\u3000徽")),
                 2, "white space", id="ideographic space"),
    pytest.param(GOOD_P.replace("北京".encode("gbk"),
                                b"\x00" + "北".encode("gbk")),
                 3, "zero byte", id="zero byte"),
    pytest.param(GOOD_P.replace("北京".encode("gbk"), b"\xff\xff"), 3, "GBK",
                 id="not GBK"),
    # UTF-8 bytes of these names happen to be valid GBK: the names then read
    # as garbage and are no region names
    pytest.param("".join(l + "\r\n" for l in PROVINCE).encode("utf-8"), 1,
                 "34 region", id="UTF-8 instead of GBK"),
    pytest.param(text(replaced(PROVINCE, 2, "2.0.0.0\t2.0.0.0\t0")),
                 3, "3 TAB-separated fields", id="three fields"),
    pytest.param(text(replaced(PROVINCE, 2, "2.0.0.0\t\t2.0.0.0\t0\t北京")),
                 3, "fields", id="two TABs"),
    pytest.param(text(replaced(PROVINCE, 2, "2.0.0.00\t2.0.0.0\t0\t北京")),
                 3, "dotted address", id="leading zero in address"),
    pytest.param(text(replaced(PROVINCE, 2, "2.0.0.0\t2.0.0.256\t256\t北京")),
                 3, "dotted address", id="octet over 255"),
    pytest.param(text(replaced(PROVINCE, 2, "2.0.0\t2.0.0\t0\t北京")),
                 3, "dotted address", id="three octets"),
    pytest.param(text(replaced(PROVINCE, 2, "2.0.0.0\t2.0.0.0\t00\t北京")),
                 3, "leading", id="count with leading zero"),
    pytest.param(text(replaced(PROVINCE, 0, "1.0.0.0\t1.0.0.255\t256\t安徽")),
                 1, "end minus start",
                 id="count is the size, not end minus start"),
    pytest.param(text(replaced(PROVINCE, 2, "2.0.0.9\t2.0.0.0\t0\t北京")),
                 3, "below start", id="end below start"),
    pytest.param(text(replaced(PROVINCE, 4,
                               "127.255.255.255\t128.0.0.255\t256\t吉林")),
                 5, "128.0.0.0", id="across 128.0.0.0"),
    pytest.param(text(replaced(PROVINCE, 5,
                               "4.0.0.0\t4.0.255.255\t65535\t内蒙古")),
                 6, "34 region", id="long name 内蒙古"),
    pytest.param(text(replaced(PROVINCE, 5,
                               "4.0.0.0\t4.0.255.255\t65535\t内蒙内蒙内蒙x")),
                 6, "13 bytes", id="name over 12 bytes"),
    pytest.param(text([PROVINCE[2]] + PROVINCE[:2] + PROVINCE[3:]), 2,
                 "ascending GBK", id="groups out of GBK order"),
    pytest.param(text(PROVINCE[:1] + PROVINCE[2:3] + PROVINCE[1:2]
                      + PROVINCE[3:]), 3, "again", id="group split in two"),
    pytest.param(text([PROVINCE[1], PROVINCE[0]] + PROVINCE[2:]), 2, "ascend",
                 id="starts descend in a group"),
    pytest.param(text(replaced(PROVINCE, 2, "1.0.0.0\t1.0.0.0\t0\t北京")), 3,
                 "shares its start", id="shared start"),
    pytest.param(text(replaced(PROVINCE, 1, "1.0.1.0\t1.0.1.9\t9\t安徽")), 2,
                 "touches line 1", id="neighbours not merged"),
    pytest.param(text(replaced(PROVINCE, 5,
                               "3.0.0.5\t4.0.255.255\t16842746\t内蒙")),
                 6, "overlaps line 2", id="overlap across groups"),
])
def test_each_broken_rule_is_named_with_its_line(data, line, words):
    assert_named(checktexts.check_text(data, "province", "p.txt"), "p.txt",
                 line, words)


@pytest.mark.parametrize("lines, line, words", [
    pytest.param(replaced(CITY, 0, "1.0.0.0\t1.0.0.127\t127\t安徽\t安庆"), 1,
                 "34 region", id="province before city"),
    pytest.param(replaced(CITY, 0, "1.0.0.0\t1.0.0.127\t127\t安徽"), 1,
                 "not 5", id="four fields"),
    pytest.param(replaced(CITY, 2, "2.0.0.0\t2.0.0.0\t0\t朝阳\t北京"), 3,
                 "must be 北京", id="municipality with a district"),
    pytest.param([CITY[1], CITY[0]] + CITY[2:], 2, "ascending GBK",
                 id="cities out of GBK order in a province"),
    pytest.param(replaced(CITY, 1, "1.0.0.127\t1.0.0.255\t128\t合肥\t安徽"), 2,
                 "overlaps", id="overlap between two cities"),
])
def test_city_rules(lines, line, words):
    assert_named(checktexts.check_text(text(lines), "city", "c.txt"), "c.txt",
                 line, words)


@pytest.mark.parametrize("lines, line, words", [
    pytest.param(replaced(CARRIER, 1, "1.0.0.0\t1.0.0.127\t127\t0"), 2,
                 "no carrier", id="the source's empty mark"),
    pytest.param(replaced(CARRIER, 1, "1.0.0.0\t1.0.0.127\t127\t电信\t北京"),
                 2, "not 4", id="five fields"),
    pytest.param(replaced(CARRIER, 1, "1.0.0.0\t1.0.0.127\t127\t"), 2,
                 "0 bytes", id="empty name"),
    pytest.param(replaced(CARRIER, 4,
                          "4.0.0.0\t4.0.0.255\t255\t北京北方星辰信息"), 5,
                 "16 bytes", id="name over 12 bytes"),
    pytest.param(replaced(CARRIER, 1, "1.0.0.0\t1.0.0.127\t127\t中国 电信"), 2,
                 "space", id="space in a name"),
    pytest.param(CARRIER[:1] + [CARRIER[4]] + CARRIER[1:4], 3,
                 "ascending GBK", id="中华电信 before 电信"),
    pytest.param(replaced(CARRIER, 1, "1.0.0.0\t1.0.0.127\t127\t电信")[:2]
                 + ["1.0.0.200\t1.0.0.255\t55\t电信"] + CARRIER[2:], 3,
                 "overlaps line 1", id="overlap with another carrier"),
    pytest.param(CARRIER[:2] + ["1.0.0.128\t1.0.0.255\t127\t电信"]
                 + CARRIER[2:], 3, "shares its start",
                 id="two carriers for one address"),
    pytest.param(CARRIER[:2] + ["1.0.0.128\t1.0.0.255\t127\t电信"]
                 + CARRIER[2:], 3, "touches line 2",
                 id="neighbours not merged"),
])
def test_carrier_rules(lines, line, words):
    assert_named(checktexts.check_text(text(lines), "carrier", "n.txt"),
                 "n.txt", line, words)


def test_empty_text_fails():
    assert checktexts.check_text(b"", "province", "p") != []


def run_check(tmp_path, province, city, carrier=None):
    args = []
    for name, data in (("province", province), ("city", city),
                       ("carrier", carrier)):
        if data is None:
            continue
        path = tmp_path / (name + ".txt")
        path.write_bytes(data)
        args += ["--" + name, str(path)]
    proc = subprocess.run(
        [sys.executable, os.path.join(fixtures.TOOLS, "checktexts.py")] + args,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return proc.returncode, proc.stdout.decode("utf-8")


@pytest.mark.parametrize("city, province, line", [
    pytest.param(CITY[:5] + ["6.0.0.0\t6.0.0.255\t255\t海南\t青海"],
                 PROVINCE[:6], 6, id="no province row for the region"),
    pytest.param(replaced(CITY, 2, "2.0.0.0\t2.0.0.1\t1\t北京\t北京"),
                 PROVINCE, 3, id="runs past the province row"),
    pytest.param(replaced(CITY, 2, "1.0.0.0\t1.0.0.0\t0\t北京\t北京")[1:],
                 PROVINCE, 2, id="inside another region's row"),
])
def test_city_rows_must_lie_inside_their_province_rows(tmp_path, city,
                                                        province, line):
    status, out = run_check(tmp_path, text(province), text(city))
    assert status == 1, out
    assert "city.txt:%d: not inside" % line in out


def test_exit_status(tmp_path):
    status, out = run_check(tmp_path, text(PROVINCE), text(CITY))
    assert status == 0, out
    bad_city = text(replaced(CITY, 3,
                             "127.0.0.0\t128.0.0.0\t16777216\t吉林\t吉林"))
    status, out = run_check(tmp_path, text(PROVINCE), bad_city)
    assert status == 1, out
    assert "city.txt:4: runs across" in out


@pytest.mark.parametrize("carrier, line", [
    pytest.param(CARRIER[:2] + ["6.0.1.0\t6.0.1.0\t0\t电信"] + CARRIER[2:],
                 3, id="an address with no region"),
    pytest.param(replaced(CARRIER, 0, "1.0.0.128\t1.0.1.0\t128\tSmarTone"),
                 1, id="runs past the region rows"),
])
def test_carrier_rows_must_lie_inside_province_rows(tmp_path, carrier, line):
    status, out = run_check(tmp_path, text(PROVINCE), text(CITY),
                            text(CARRIER))
    assert status == 0, out
    status, out = run_check(tmp_path, text(PROVINCE), None, text(carrier))
    assert status == 1, out
    assert "carrier.txt:%d: not inside the province rows of any region" \
        % line in out


# ---------------------------------------------------------------------------
# The IPv6 range text

IPV6 = [
    "::ffff:3a43:a000\t::ffff:3a43:a0ff\t广东\t佛山\t电信",
    "2001:db8::\t2001:db8::ff\t广东\t深圳\t",
    "2001:db8::100\t2001:db8::1ff\t广东\t深圳\t电信",
    "2001:db8:1::\t2001:db8:1:0:ffff:ffff:ffff:ffff\t内蒙\t\t",
    "2001:db8:2::\t2001:db8:2::\t香港\t香港\t电讯盈科",
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00\t"
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff\t台湾\t台湾\t中华电信",
]


def test_a_good_ipv6_text_passes():
    assert checktexts.check_ipv6_text(text(IPV6), "v6") == []
    assert checktexts.check_ipv6_text(b"", "v6") == []


@pytest.mark.parametrize("lines, line, words", [
    pytest.param(replaced(IPV6, 1, "2001:DB8::\t2001:db8::ff\t广东\t深圳\t"), 2,
                 "RFC 5952", id="upper case"),
    pytest.param(replaced(IPV6, 1, "2001:0db8::\t2001:db8::ff\t广东\t深圳\t"), 2,
                 "RFC 5952", id="leading zero"),
    pytest.param(replaced(IPV6, 1,
                          "2001:db8:0:0:0:0:0:0\t2001:db8::ff\t广东\t深圳\t"),
                 2, "RFC 5952", id="zero groups not shortened"),
    pytest.param(replaced(IPV6, 3, "2001:db8:1::\t"
                          "2001:db8:1::ffff:ffff:ffff:ffff\t内蒙\t\t"),
                 4, "RFC 5952", id="zero run of one group shortened"),
    pytest.param(replaced(IPV6, 0, "::ffff:58.67.160.0\t::ffff:3a43:a0ff\t"
                          "广东\t佛山\t电信"), 1, "RFC 5952",
                 id="dotted IPv4 tail"),
    pytest.param(replaced(IPV6, 1, "2001:db8::%1\t2001:db8::ff\t广东\t深圳\t"), 2,
                 "RFC 5952", id="zone id"),
    pytest.param(replaced(IPV6, 1, "2001:db8::\t2001:db8::ff\t广东\t深圳"), 2,
                 "not 5", id="four fields"),
    pytest.param(replaced(IPV6, 1, "2001:db8::\t2001:db8::ff\t\t深圳\t"), 2,
                 "region", id="empty region"),
    pytest.param(replaced(IPV6, 1, "2001:db8::\t2001:db8::ff\t广东省\t深圳\t"),
                 2, "34 region", id="long region name"),
    pytest.param(replaced(IPV6, 4, "2001:db8:2::\t2001:db8:2::\t香港\t\t"), 5,
                 "must be 香港", id="香港 without its city"),
    pytest.param(replaced(IPV6, 1, "2001:db8::\t2001:db8::ff\t广东\t深圳\t0"), 2,
                 "no carrier", id="carrier 0"),
    pytest.param(replaced(IPV6, 1, "2001:db8::\t2001:db8::ff\t广东\t深圳\t"
                          "北京北方星辰信息"), 2, "16 bytes",
                 id="carrier over 12 bytes"),
    pytest.param(replaced(IPV6, 1, "2001:db8::ff\t2001:db8::\t广东\t深圳\t"), 2,
                 "below first", id="last below first"),
    pytest.param([IPV6[1], IPV6[0]] + IPV6[2:], 2, "ascend",
                 id="out of order"),
    pytest.param(replaced(IPV6, 2, "2001:db8::ff\t2001:db8::1ff\t广东\t深圳\t电信"),
                 3, "overlap", id="overlap"),
    pytest.param(replaced(IPV6, 2, "2001:db8::100\t2001:db8::1ff\t广东\t深圳\t"),
                 3, "touches line 2", id="neighbours not merged"),
    pytest.param(replaced(IPV6, 1, "2001:db8::\t2001:db8::ff\t广东\t深圳 \t"), 2,
                 "space", id="space"),
])
def test_each_broken_ipv6_rule_is_named_with_its_line(lines, line, words):
    assert_named(checktexts.check_ipv6_text(text(lines), "v6.txt"), "v6.txt",
                 line, words)


def test_ipv6_text_with_lf_endings_fails():
    problems = checktexts.check_ipv6_text(
        text(IPV6).replace(b"\r\n", b"\n"), "v6.txt")
    assert_named(problems, "v6.txt", 1, "CR or LF")
