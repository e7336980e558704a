"""How far two sources agree, address by address.

Both sides are normalised ranges ``(start, end, region, city, carrier)`` in
address order (``city`` and ``carrier`` may be ``None``), as
``convert.normalise`` yields them.
"""

import collections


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
        self.carrier_a = 0
        self.carrier_b = 0
        self.carrier_both = 0  # addresses where both give a carrier
        self.carrier_same = 0
        # carrier in A -> addresses where B gives a carrier, and where the
        # same one
        self.carrier_both_by_a = collections.Counter()
        self.carrier_same_by_a = collections.Counter()
        self.carrier_differ = collections.Counter()  # (in A, in B) -> addrs

    def region_share(self):
        return self.region_same / self.region_both if self.region_both else 0.0

    def city_share(self):
        return self.city_same / self.city_both if self.city_both else 0.0

    def carrier_share(self):
        return (self.carrier_same / self.carrier_both if self.carrier_both
                else 0.0)


def compare(a, b):
    """Return an ``Agreement`` of two normalised range lists."""
    res = Agreement()
    for s, e, _r, c, n in a:
        res.region_a += e - s + 1
        if c is not None:
            res.city_a += e - s + 1
        if n is not None:
            res.carrier_a += e - s + 1
    for s, e, _r, c, n in b:
        res.region_b += e - s + 1
        if c is not None:
            res.city_b += e - s + 1
        if n is not None:
            res.carrier_b += e - s + 1
    i = j = 0
    while i < len(a) and j < len(b):
        sa, ea, ra, ca, na = a[i]
        sb, eb, rb, cb, nb = b[j]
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
            if na is not None and nb is not None:
                res.carrier_both += size
                res.carrier_both_by_a[na] += size
                if na == nb:
                    res.carrier_same += size
                    res.carrier_same_by_a[na] += size
                else:
                    res.carrier_differ[(na, nb)] += size
        if ea <= eb:
            i += 1
        else:
            j += 1
    return res


def report(res, name_a, name_b, top=10):
    def pct(part, whole):
        return "%.2f%%" % (100.0 * part / whole) if whole else "n/a"
    lines = [
        "A: %s: %d addresses with a region, %d with a city, %d with a carrier"
        % (name_a, res.region_a, res.city_a, res.carrier_a),
        "B: %s: %d addresses with a region, %d with a city, %d with a carrier"
        % (name_b, res.region_b, res.city_b, res.carrier_b),
        "region given by both: %d addresses; same region: %d (%s)"
        % (res.region_both, res.region_same,
           pct(res.region_same, res.region_both)),
        "city given by both: %d addresses; same city: %d (%s)"
        % (res.city_both, res.city_same, pct(res.city_same, res.city_both)),
        "carrier given by both: %d addresses; same carrier: %d (%s)"
        % (res.carrier_both, res.carrier_same,
           pct(res.carrier_same, res.carrier_both)),
    ]
    if res.carrier_both_by_a:
        lines.append("carrier of A, where both give one: addresses, same in B")
        for name, both in sorted(res.carrier_both_by_a.items(),
                                 key=lambda kv: (-kv[1], kv[0]))[:top]:
            same = res.carrier_same_by_a[name]
            lines.append("  %s: %d, %d (%s)" % (name, both, same,
                                                 pct(same, both)))
    if res.carrier_differ:
        lines.append("largest carrier disagreements (A, B): addresses")
        for (na, nb), size in sorted(res.carrier_differ.items(),
                                     key=lambda kv: (-kv[1], kv[0]))[:top]:
            lines.append("  %s, %s: %d" % (na, nb, size))
    return "\n".join(lines) + "\n"
