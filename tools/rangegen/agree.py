"""How far two sources agree, address by address.

Both sides are normalised ranges ``(start, end, region, city)`` in address
order (``city`` may be ``None``), as ``convert.normalise`` yields them.
"""


class Agreement:
    def __init__(self):
        self.region_a = 0  # addresses with a region in A
        self.region_b = 0
        self.region_both = 0  # addresses where both give a region
        self.region_same = 0
        self.city_a = 0
        self.city_b = 0
        self.city_both = 0  # addresses where both give a city
        self.city_same = 0  # same region and same city

    def region_share(self):
        return self.region_same / self.region_both if self.region_both else 0.0

    def city_share(self):
        return self.city_same / self.city_both if self.city_both else 0.0


def compare(a, b):
    """Return an ``Agreement`` of two normalised range lists."""
    res = Agreement()
    for s, e, _r, c in a:
        res.region_a += e - s + 1
        if c is not None:
            res.city_a += e - s + 1
    for s, e, _r, c in b:
        res.region_b += e - s + 1
        if c is not None:
            res.city_b += e - s + 1
    i = j = 0
    while i < len(a) and j < len(b):
        sa, ea, ra, ca = a[i]
        sb, eb, rb, cb = b[j]
        lo, hi = max(sa, sb), min(ea, eb)
        if lo <= hi:
            size = hi - lo + 1
            res.region_both += size
            if ra == rb:
                res.region_same += size
            if ca is not None and cb is not None:
                res.city_both += size
                if ra == rb and ca == cb:
                    res.city_same += size
        if ea <= eb:
            i += 1
        else:
            j += 1
    return res


def report(res, name_a, name_b):
    def pct(part, whole):
        return "%.2f%%" % (100.0 * part / whole) if whole else "n/a"
    return "\n".join([
        "A: %s: %d addresses with a region, %d with a city"
        % (name_a, res.region_a, res.city_a),
        "B: %s: %d addresses with a region, %d with a city"
        % (name_b, res.region_b, res.city_b),
        "region given by both: %d addresses; same region: %d (%s)"
        % (res.region_both, res.region_same,
           pct(res.region_same, res.region_both)),
        "city given by both: %d addresses; same city: %d (%s)"
        % (res.city_both, res.city_same, pct(res.city_same, res.city_both)),
    ]) + "\n"
