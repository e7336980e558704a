import unittest

import fixtures  # noqa: F401  (puts the converter on sys.path)

import agree


class Compare(unittest.TestCase):
    def test_shares_are_weighted_by_address_count(self):
        a = [(0, 99, "广东", "深圳"), (100, 199, "广东", None),
             (300, 399, "北京", "北京")]
        b = [(0, 49, "广东", "广州"), (50, 149, "广东", "深圳"),
             (150, 349, "河北", "石家庄")]
        res = agree.compare(a, b)
        self.assertEqual((res.region_a, res.region_b), (300, 350))
        self.assertEqual((res.city_a, res.city_b), (200, 350))
        # both answer a region on 0..199 and 300..349
        self.assertEqual(res.region_both, 250)
        self.assertEqual(res.region_same, 150)
        # both answer a city on 0..99 and 300..349
        self.assertEqual(res.city_both, 150)
        self.assertEqual(res.city_same, 50)
        self.assertAlmostEqual(res.region_share(), 0.6)
        self.assertAlmostEqual(res.city_share(), 1 / 3)

    def test_a_city_of_the_same_name_in_another_region_differs(self):
        res = agree.compare([(0, 9, "吉林", "吉林")], [(0, 9, "青海", "吉林")])
        self.assertEqual((res.city_both, res.city_same), (10, 0))

    def test_cases(self):
        cases = [
            ("identical", [(0, 9, "广东", "深圳")], [(0, 9, "广东", "深圳")],
             (1.0, 1.0)),
            ("disjoint", [(0, 9, "广东", "深圳")], [(10, 19, "广东", "深圳")],
             (0.0, 0.0)),
            ("one side empty", [], [(10, 19, "广东", "深圳")], (0.0, 0.0)),
            ("many small against one large",
             [(i * 10, i * 10 + 9, "广东", "深圳") for i in range(10)],
             [(0, 49, "广东", "深圳"), (50, 99, "广东", "广州")], (1.0, 0.5)),
        ]
        for name, a, b, want in cases:
            with self.subTest(name):
                res = agree.compare(a, b)
                self.assertAlmostEqual(res.region_share(), want[0])
                self.assertAlmostEqual(res.city_share(), want[1])

    def test_report_names_both_sources_and_percentages(self):
        res = agree.compare([(0, 3, "广东", "深圳")],
                            [(0, 1, "广东", "深圳"), (2, 3, "广东", "广州")])
        text = agree.report(res, "left", "right")
        self.assertIn("A: left", text)
        self.assertIn("B: right", text)
        self.assertIn("same region: 4 (100.00%)", text)
        self.assertIn("same city: 2 (50.00%)", text)


if __name__ == "__main__":
    unittest.main()
