"""IPv6 ranges: ip2region's 3.x IPv6 source text to the IPv6 range text.

The source has one range a line, in the layout of the 3.x IPv4 source text:
``start|end|country|province|city|isp|country code``, UTF-8, ``0`` marking
an empty field, the two addresses in any text form of RFC 4291 section 2.2
(eight groups, ``::`` once, a dotted IPv4 tail, either letter case).  Lines
must ascend and must not overlap; gaps are allowed.

The output (see data/FORMAT.md) has one row per merged range of the 34
regions: ``first TAB last TAB region TAB city TAB carrier``, GBK, CR LF,
the addresses in the canonical form of RFC 5952 section 4, city and carrier
empty when unknown.  Names are made by the rules of the IPv4 build
(``names``, ``carriers``).
"""

import collections
import ipaddress

import carriers
import convert
import names
import sources

FIELDS = 7
SHAPE = "start|end|country|province|city|isp|country code"


class Stats:
    """What the conversion kept, and what it could not place."""

    def __init__(self):
        self.source_ranges = 0
        self.kept_ranges = 0
        self.dropped_ranges = 0  # outside the 34 regions
        self.regions = collections.Counter()  # region -> rows
        self.rows_with_city = 0
        self.rows_with_carrier = 0
        self.unplaced = collections.Counter()  # (region, city text) -> ranges
        self.unwritten = collections.Counter()  # carrier name -> ranges


def parse_address(text):
    """The value of an IPv6 address text, or None.

    Any form of RFC 4291 section 2.2, nothing else: no zone (``%eth0``), no
    brackets, no prefix length, no IPv4 address alone."""
    if "%" in text:
        return None  # ipaddress would take it as a zone id
    try:
        return int(ipaddress.IPv6Address(text))
    except ValueError:
        return None


def canonical(value):
    """RFC 5952 section 4: lower-case hex groups without leading zeros, the
    longest run of two or more zero groups (the first of equal runs) as
    ``::``.  No dotted IPv4 tail."""
    groups = [(value >> (112 - 16 * i)) & 0xFFFF for i in range(8)]
    best_at, best_len = -1, 1
    at = None
    for i, group in enumerate(groups + [1]):
        if group == 0 and at is None:
            at = i
        elif group != 0 and at is not None:
            if i - at > best_len:
                best_at, best_len = at, i - at
            at = None
    text = ["%x" % g for g in groups]
    if best_at < 0:
        return ":".join(text)
    return (":".join(text[:best_at]) + "::"
            + ":".join(text[best_at + best_len:]))


def read_source(data):
    """Yield ``(line number, start, end, country, province, city, isp)``.

    A line that breaks the layout, a range that ends before it starts and
    one that starts at or before the end of the range before are refused
    with the line's number (``sources.SourceError``)."""
    prev = None  # (line number, end)
    for number, line in sources._text_lines(data):
        parts = line.split("|")
        if len(parts) != FIELDS:
            raise sources.SourceError(
                "IPv6 source: line %d has %d fields, not %d (%s): %r"
                % (number, len(parts), FIELDS, SHAPE, line))
        start, end = (parse_address(parts[0].strip()),
                      parse_address(parts[1].strip()))
        for text, value in ((parts[0], start), (parts[1], end)):
            if value is None:
                raise sources.SourceError(
                    "IPv6 source: line %d: %r is not an IPv6 address"
                    % (number, text))
        code = parts[6].strip()
        if code != "0" and not sources._is_country_code(code):
            raise sources.SourceError(
                "IPv6 source: line %d ends in %r, not a two-letter country "
                "code or 0 (%s)" % (number, code, SHAPE))
        if end < start:
            raise sources.SourceError(
                "IPv6 source: line %d ends at %s, before its start %s"
                % (number, parts[1].strip(), parts[0].strip()))
        if prev is not None and start <= prev[1]:
            raise sources.SourceError(
                "IPv6 source: line %d starts at %s, not after %s where line "
                "%d ends: ranges must ascend and must not overlap"
                % (number, parts[0].strip(), canonical(prev[1]), prev[0]))
        prev = (number, end)
        yield (number, start, end) + tuple(
            sources._field(parts[i]) for i in (2, 3, 4, 5))
    if prev is None:
        raise sources.SourceError("IPv6 source: no ranges in the file")


def rows(records, matcher, stats=None):
    """Merged rows ``(first, last, region, city, carrier)`` of the ranges of
    the 34 regions; city and carrier are ``""`` when unknown."""
    if stats is None:
        stats = Stats()
    out = []
    for _number, start, end, country, province, city, isp in records:
        stats.source_ranges += 1
        region, rest = names.region_of(country, province)
        if region is None:
            stats.dropped_ranges += 1
            continue
        stats.kept_ranges += 1
        text = city or rest
        placed, _how = matcher.place(region, text)
        if placed is None and text:
            stats.unplaced[(region, text)] += 1
        carrier = carriers.carrier_name(isp)
        if carrier is not None and not convert.writable(carrier):
            stats.unwritten[carrier] += 1
            carrier = None
        key = (region, placed or "", carrier or "")
        if out and out[-1][2:] == key and out[-1][1] + 1 == start:
            out[-1] = (out[-1][0], end) + key
        else:
            out.append((start, end) + key)
    for _s, _e, region, city, carrier in out:
        stats.regions[region] += 1
        stats.rows_with_city += bool(city)
        stats.rows_with_carrier += bool(carrier)
    return out


def render(rows_):
    """GBK bytes of the IPv6 range text."""
    out = bytearray()
    for first, last, region, city, carrier in rows_:
        fields = [canonical(first).encode("ascii"),
                  canonical(last).encode("ascii"), convert.gbk_name(region),
                  convert.gbk_name(city) if city else b"",
                  convert.gbk_name(carrier) if carrier else b""]
        out += b"\t".join(fields) + b"\r\n"
    return bytes(out)


def convert_text(data, matcher, stats=None):
    """The IPv6 range text for a source text's bytes."""
    return render(rows(read_source(data), matcher, stats))
