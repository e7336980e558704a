"""From source ranges to the three range texts.

``normalise`` turns raw source ranges into ``(start, end, region, city,
carrier)`` with the 34 region names, short city names and carrier names
(``city`` and ``carrier`` may be ``None``).  ``province_rows``,
``city_rows`` and ``carrier_rows`` merge neighbouring ranges with the same
names, split at 128.0.0.0 and order the rows; ``render`` writes the GBK
bytes the library loads.
"""

import collections

import carriers
import names

SIGN_BOUNDARY = 1 << 31  # 128.0.0.0: the library compares signed 32-bit values
MAX_NAME_BYTES = 12


class NameRefused(ValueError):
    """A name cannot go into the texts (not GBK, or too long)."""


class Stats:
    """What the conversion kept, and what it could not place."""

    def __init__(self):
        self.source_ranges = 0
        self.source_addresses = 0
        self.region_addresses = 0
        self.city_addresses = 0
        self.placed_by = collections.Counter()  # how a city was placed -> addrs
        self.china_without_region = 0  # country is China, no province given
        self.unknown_region = collections.Counter()  # province text -> addrs
        self.no_city = collections.Counter()  # region -> addrs with no city text
        self.unplaced = collections.Counter()  # (region, city text) -> addrs
        self.unplaced_ranges = collections.Counter()
        self.carriers = collections.Counter()  # carrier -> addrs in its rows
        self.carrier_rows = collections.Counter()  # carrier -> rows
        self.unwritten = collections.Counter()  # carrier name -> addrs
        self.unwritten_ranges = collections.Counter()

    def unplaced_addresses(self):
        return sum(self.unplaced.values())


def normalise(records, matcher, stats=None,
              carrier_of=carriers.carrier_name):
    """Yield ``(start, end, region, city, carrier)`` for ranges inside the 34
    regions; ``carrier_of`` reads the source's ISP text."""
    if stats is None:
        stats = Stats()
    for start, end, country, province, city, isp in records:
        size = end - start + 1
        stats.source_ranges += 1
        stats.source_addresses += size
        region, rest = names.region_of(country, province)
        if region is None:
            if country in names.COUNTRY_CHINA:
                if province:
                    stats.unknown_region[province] += size
                else:
                    stats.china_without_region += size
            continue
        stats.region_addresses += size
        text = city or rest
        placed, how = matcher.place(region, text)
        if placed is not None:
            stats.city_addresses += size
            stats.placed_by[how] += size
        elif text:
            stats.unplaced[(region, text)] += size
            stats.unplaced_ranges[(region, text)] += 1
        else:
            stats.no_city[region] += size
        yield start, end, region, placed, carrier_of(isp)


def gbk_name(name):
    """The GBK bytes of a name; refuses what the library could not hold."""
    try:
        raw = name.encode("gbk")
    except UnicodeEncodeError:
        raise NameRefused("name %r cannot be written in GBK" % name) from None
    if not raw or len(raw) > MAX_NAME_BYTES:
        raise NameRefused("name %r takes %d bytes in GBK; the limit is %d"
                          % (name, len(raw), MAX_NAME_BYTES))
    if any(b <= 0x20 for b in raw) or "\u3000" in name:
        raise NameRefused("name %r holds white space or control bytes" % name)
    return raw


def _merge(ranges):
    """Merge ``(start, end, key)`` ranges (address order) that touch and share
    a key, then split any range that runs across 128.0.0.0."""
    out = []
    for start, end, key in ranges:
        if out and out[-1][2] == key and out[-1][1] + 1 == start:
            out[-1] = (out[-1][0], end, key)
        else:
            out.append((start, end, key))
    split = []
    for start, end, key in out:
        if start < SIGN_BOUNDARY <= end:
            split.append((start, SIGN_BOUNDARY - 1, key))
            split.append((SIGN_BOUNDARY, end, key))
        else:
            split.append((start, end, key))
    return split


def _check_order(ranges):
    prev_end = -1
    for start, end, _key in ranges:
        if start <= prev_end or end < start:
            raise ValueError("source ranges overlap or are out of order at %d"
                             % start)
        prev_end = end


def province_rows(ranges):
    """Rows ``(start, end, region)`` for the province text, in file order."""
    ranges = [(s, e, r) for s, e, r, _c, _n in ranges]
    _check_order(ranges)
    rows = _merge(ranges)
    rows.sort(key=lambda row: (gbk_name(row[2]), row[0]))
    return rows


def city_rows(ranges):
    """Rows ``(start, end, (region, city))`` for the city text, in file order."""
    ranges = [(s, e, (r, c)) for s, e, r, c, _n in ranges if c is not None]
    _check_order(ranges)
    rows = _merge(ranges)
    rows.sort(key=lambda row: (gbk_name(row[2][0]), gbk_name(row[2][1]), row[0]))
    return rows


def writable(name):
    """Whether a name can go into the texts (see ``gbk_name``)."""
    try:
        gbk_name(name)
    except NameRefused:
        return False
    return True


def carrier_rows(ranges, stats=None):
    """Rows ``(start, end, carrier)`` for the carrier text, in file order.

    Ranges with no carrier get no row.  A carrier name that the library
    cannot hold (``gbk_name``) gets none either; it is counted in
    ``stats.unwritten``, for the rules to give it a short name.
    """
    if stats is None:
        stats = Stats()
    kept = []
    for s, e, _r, _c, carrier in ranges:
        if carrier is None:
            continue
        if not writable(carrier):
            stats.unwritten[carrier] += e - s + 1
            stats.unwritten_ranges[carrier] += 1
            continue
        kept.append((s, e, carrier))
    _check_order(kept)
    rows = _merge(kept)
    rows.sort(key=lambda row: (gbk_name(row[2]), row[0]))
    for s, e, carrier in rows:
        stats.carriers[carrier] += e - s + 1
        stats.carrier_rows[carrier] += 1
    return rows


def dotted(value):
    return "%d.%d.%d.%d" % (value >> 24, (value >> 16) & 255,
                            (value >> 8) & 255, value & 255)


def render(rows):
    """GBK bytes of a text: TAB-separated fields, every line ending CR LF.

    A row's key is one name (province and carrier rows) or the pair
    ``(region, city)``, which city rows carry city first."""
    out = bytearray()
    for start, end, key in rows:
        fields = [dotted(start).encode("ascii"), dotted(end).encode("ascii"),
                  str(end - start).encode("ascii")]
        if isinstance(key, tuple):
            region, city = key
            fields += [gbk_name(city), gbk_name(region)]
        else:
            fields.append(gbk_name(key))
        out += b"\t".join(fields) + b"\r\n"
    return bytes(out)


def convert(records, matcher, stats=None):
    """Return ``(province_bytes, city_bytes, carrier_bytes)`` for the given
    source ranges."""
    if stats is None:
        stats = Stats()
    ranges = list(normalise(records, matcher, stats))
    return (render(province_rows(ranges)), render(city_rows(ranges)),
            render(carrier_rows(ranges, stats)))
