import pytest

import fixtures  # noqa: F401  (puts the converter on sys.path)

import agree


def test_shares_are_weighted_by_address_count():
    a = [(0, 99, "广东", "深圳"), (100, 199, "广东", None),
         (300, 399, "北京", "北京")]
    b = [(0, 49, "广东", "广州"), (50, 149, "广东", "深圳"),
         (150, 349, "河北", "石家庄")]
    res = agree.compare(a, b)
    assert (res.region_a, res.region_b) == (300, 350)
    assert (res.city_a, res.city_b) == (200, 350)
    # both answer a region on 0..199 and 300..349
    assert res.region_both == 250
    assert res.region_same == 150
    # both answer a city on 0..99 and 300..349
    assert res.city_both == 150
    assert res.city_same == 50
    assert res.region_share() == pytest.approx(0.6)
    assert res.city_share() == pytest.approx(1 / 3)


def test_a_city_of_the_same_name_in_another_region_differs():
    res = agree.compare([(0, 9, "吉林", "吉林")], [(0, 9, "青海", "吉林")])
    assert (res.city_both, res.city_same) == (10, 0)


@pytest.mark.parametrize("a, b, want", [
    pytest.param([(0, 9, "广东", "深圳")], [(0, 9, "广东", "深圳")],
                 (1.0, 1.0), id="identical"),
    pytest.param([(0, 9, "广东", "深圳")], [(10, 19, "广东", "深圳")],
                 (0.0, 0.0), id="disjoint"),
    pytest.param([], [(10, 19, "广东", "深圳")], (0.0, 0.0),
                 id="one side empty"),
    pytest.param([(i * 10, i * 10 + 9, "广东", "深圳") for i in range(10)],
                 [(0, 49, "广东", "深圳"), (50, 99, "广东", "广州")],
                 (1.0, 0.5), id="many small against one large"),
])
def test_shares(a, b, want):
    res = agree.compare(a, b)
    assert res.region_share() == pytest.approx(want[0])
    assert res.city_share() == pytest.approx(want[1])


def test_report_names_both_sources_and_percentages():
    res = agree.compare([(0, 3, "广东", "深圳")],
                        [(0, 1, "广东", "深圳"), (2, 3, "广东", "广州")])
    text = agree.report(res, "left", "right")
    assert "A: left" in text
    assert "B: right" in text
    assert "same region: 4 (100.00%)" in text
    assert "same city: 2 (50.00%)" in text
