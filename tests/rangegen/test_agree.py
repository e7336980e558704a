import os
import subprocess
import sys

import pytest

import fixtures
from fixtures import ip

import agree


def test_shares_are_weighted_by_address_count():
    a = [(0, 99, "广东", "深圳", "电信"), (100, 199, "广东", None, None),
         (300, 399, "北京", "北京", "联通")]
    b = [(0, 49, "广东", "广州", "电信"), (50, 149, "广东", "深圳", "移动"),
         (150, 349, "河北", "石家庄", None)]
    res = agree.compare(a, b)
    assert (res.region_a, res.region_b) == (300, 350)
    assert (res.city_a, res.city_b) == (200, 350)
    assert (res.carrier_a, res.carrier_b) == (200, 150)
    # both answer a region on 0..199 and 300..349
    assert res.region_both == 250
    assert res.region_same == 150
    # both answer a city on 0..99 and 300..349
    assert res.city_both == 150
    assert res.city_same == 50
    # both answer a carrier on 0..99 only
    assert res.carrier_both == 100
    assert res.carrier_same == 50
    assert res.region_share() == pytest.approx(0.6)
    assert res.city_share() == pytest.approx(1 / 3)
    assert res.carrier_share() == pytest.approx(0.5)
    assert dict(res.carrier_differ) == {("电信", "移动"): 50}


def test_a_city_of_the_same_name_in_another_region_differs():
    res = agree.compare([(0, 9, "吉林", "吉林", None)],
                        [(0, 9, "青海", "吉林", None)])
    assert (res.city_both, res.city_same) == (10, 0)


def test_a_carrier_is_compared_whatever_the_regions_say():
    res = agree.compare([(0, 9, "北京", None, "电信")],
                        [(0, 9, "河北", None, "电信")])
    assert (res.carrier_both, res.carrier_same) == (10, 10)
    assert (res.region_both, res.region_same) == (10, 0)


@pytest.mark.parametrize("a, b, want", [
    pytest.param([(0, 9, "广东", "深圳", "电信")],
                 [(0, 9, "广东", "深圳", "电信")],
                 (1.0, 1.0, 1.0), id="identical"),
    pytest.param([(0, 9, "广东", "深圳", "电信")],
                 [(10, 19, "广东", "深圳", "电信")],
                 (0.0, 0.0, 0.0), id="disjoint"),
    pytest.param([], [(10, 19, "广东", "深圳", "电信")], (0.0, 0.0, 0.0),
                 id="one side empty"),
    pytest.param([(i * 10, i * 10 + 9, "广东", "深圳", "电信")
                  for i in range(10)],
                 [(0, 49, "广东", "深圳", "电信"),
                  (50, 99, "广东", "广州", "中华电信")],
                 (1.0, 0.5, 0.5), id="many small against one large"),
])
def test_shares(a, b, want):
    res = agree.compare(a, b)
    assert res.region_share() == pytest.approx(want[0])
    assert res.city_share() == pytest.approx(want[1])
    assert res.carrier_share() == pytest.approx(want[2])


def test_report_names_both_sources_and_percentages():
    res = agree.compare([(0, 3, "广东", "深圳", "电信"),
                         (4, 7, "广东", "深圳", "联通")],
                        [(0, 1, "广东", "深圳", "电信"),
                         (2, 3, "广东", "广州", "移动"),
                         (4, 7, "广东", "深圳", "联通")])
    text = agree.report(res, "left", "right")
    assert "A: left" in text
    assert "B: right" in text
    assert "same region: 8 (100.00%)" in text
    assert "same city: 6 (75.00%)" in text
    assert "same carrier: 6 (75.00%)" in text
    assert "  电信: 4, 2 (50.00%)\n" in text
    assert "  联通: 4, 4 (100.00%)\n" in text
    assert "  电信, 移动: 2\n" in text


def test_the_command_reads_b_as_the_carriers_of_a(tmp_path):
    """``rangegen agree`` reads A's carriers by the rules and B's free text as
    one of A's names where it can."""
    full = (1 << 32) - 1
    a = tmp_path / "a.db"
    a.write_bytes(fixtures.ip2region_db([
        (0, ip("0.255.255.255"), "0|0|0|0|0"),
        ("1.0.0.0", "1.0.0.255", "中国|0|北京|0|鹏博士"),
        ("1.0.1.0", "1.0.1.255", "中国|0|北京|0|中国电信"),
        ("1.0.2.0", full, "0|0|0|0|0")]))
    b = tmp_path / "b.ipdb"
    b.write_bytes(fixtures.ipdb([
        ("1.0.0.0", "1.0.0.127", ("中国", "北京", "", "鹏博士宽带")),
        ("1.0.0.128", "1.0.0.255", ("中国", "北京", "", "北京某某数据中心")),
        ("1.0.1.0", "1.0.1.255", ("中国", "北京", "", "电信ADSL"))]))
    div = tmp_path / "divisions.tsv"
    div.write_text(fixtures.DIVISIONS_TSV, encoding="utf-8")
    proc = subprocess.run(
        [sys.executable, os.path.join(fixtures.TOOLS, "rangegen.py"), "agree",
         "--a", "ip2region:%s" % a, "--b", "ipdb:%s" % b,
         "--divisions-file", str(div)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8")
    assert proc.returncode == 0, proc.stderr
    assert "carrier given by both: 512 addresses; same carrier: 384 " \
        "(75.00%)" in proc.stdout
    assert "  鹏博士, 北京某某数据中心: 128\n" in proc.stdout
