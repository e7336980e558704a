#!/usr/bin/env python3
"""Check range texts against every rule of data/FORMAT.md.

    python3 tools/rangegen/checktexts.py --province data/province.txt \\
        --city data/city.txt --carrier data/carrier.txt

    python3 tools/rangegen/checktexts.py --ipv6 ipv6.txt

Prints one line per broken rule, naming the file and line, and exits 1 if
any rule is broken (0 otherwise).  This checker shares no code with the
converter on purpose: it reads the bytes as the library would.
"""

import argparse
import bisect
import sys

REGIONS = frozenset(
    "安徽 澳门 北京 福建 甘肃 广东 广西 贵州 海南 河北 河南 黑龙江 湖北 湖南 吉林 "
    "江苏 江西 辽宁 内蒙 宁夏 青海 山东 山西 陕西 上海 四川 台湾 天津 西藏 香港 "
    "新疆 云南 浙江 重庆".split())
SELF_CITY = frozenset("北京 天津 上海 重庆 香港 澳门 台湾".split())
MAX_NAME_BYTES = 12
SIGN_BOUNDARY = 1 << 31


def parse_address(text):
    parts = text.split(".")
    if len(parts) != 4:
        return None
    value = 0
    for part in parts:
        if not part.isdigit() or not part.isascii():
            return None
        if len(part) > 1 and part[0] == "0":
            return None
        n = int(part)
        if n > 255:
            return None
        value = value * 256 + n
    return value


def parse_count(text):
    if not text.isdigit() or not text.isascii():
        return None
    if len(text) > 1 and text[0] == "0":
        return None
    return int(text)


# The texts of four fields (start, end, count, name) and five (start, end,
# count, city, region).
FIELDS = {"province": 4, "city": 5, "carrier": 4}


def check_text(data, kind, label):
    """Return the list of problems of one text (empty when all is well);
    ``kind`` is ``province``, ``city`` or ``carrier``."""
    return _check(data, kind, label)[0]


def _lines(data, bad):
    """Yield ``(lineno, text)`` of the lines that keep the rules of bytes and
    lines (GBK, CR LF, no blank line, no white space but TABs); report the
    others through ``bad(lineno, message)``."""
    if data.startswith(b"\xef\xbb\xbf"):
        bad(1, "starts with a UTF-8 byte order mark")
    if data and not data.endswith(b"\r\n"):
        bad(data.count(b"\n") + 1, "the last line does not end with CR LF")
    lines = data.split(b"\r\n")
    if lines[-1] == b"":
        lines.pop()
    for lineno, raw in enumerate(lines, 1):
        if b"\x00" in raw:
            bad(lineno, "holds a zero byte")
            continue
        if b"\r" in raw or b"\n" in raw:
            bad(lineno, "holds a CR or LF that is not part of a CR LF ending")
            continue
        if not raw:
            bad(lineno, "is blank")
            continue
        if b" " in raw:
            bad(lineno, "holds a space")
            continue
        try:
            line = raw.decode("gbk")
        except UnicodeDecodeError:
            bad(lineno, "is not valid GBK")
            continue
        if "\u3000" in line or any(ch.isspace() and ch != "\t" for ch in line):
            bad(lineno, "holds white space other than the field TABs")
            continue
        yield lineno, line


def _check(data, kind, label):
    """Return ``(problems, rows)``; rows are ``(lineno, start, end, key)``
    for the lines that parsed, key being the GBK bytes of the names."""
    problems = []

    def bad(lineno, message):
        problems.append("%s:%d: %s" % (label, lineno, message))

    if not data:
        return ["%s: the text is empty" % label], []
    nfields = FIELDS[kind]
    rows = []  # (lineno, start, end, group_key)
    for lineno, line in _lines(data, bad):
        fields = line.split("\t")
        if len(fields) != nfields:
            bad(lineno, "has %d TAB-separated fields, not %d"
                % (len(fields), nfields))
            continue
        start, end = parse_address(fields[0]), parse_address(fields[1])
        if start is None or end is None:
            bad(lineno, "start or end is not a dotted address (0..255, no "
                "leading zeros): %s" % line)
            continue
        count = parse_count(fields[2])
        if count is None:
            bad(lineno, "count %r is not a decimal number without leading "
                "zeros" % fields[2])
            continue
        if end < start:
            bad(lineno, "end %s lies below start %s" % (fields[1], fields[0]))
            continue
        if count != end - start:
            bad(lineno, "count %d is not end minus start (%d)"
                % (count, end - start))
            continue
        if start < SIGN_BOUNDARY <= end:
            bad(lineno, "runs across 127.255.255.255 to 128.0.0.0")
            continue
        names = fields[3:]
        name_ok = True
        for name in names:
            size = len(name.encode("gbk"))
            if size == 0 or size > MAX_NAME_BYTES:
                bad(lineno, "name %r takes %d bytes, allowed 1..%d"
                    % (name, size, MAX_NAME_BYTES))
                name_ok = False
        region = names[-1]
        if kind == "carrier":
            if region == "0":
                bad(lineno, "carrier 0 is the source's mark for no carrier")
                name_ok = False
        elif region not in REGIONS:
            bad(lineno, "region %r is not one of the 34 region names" % region)
            name_ok = False
        if kind == "city" and region in SELF_CITY and names[0] != region:
            bad(lineno, "the city of %s must be %s, not %r"
                % (region, region, names[0]))
            name_ok = False
        if not name_ok:
            continue
        if kind == "city":
            key = (region.encode("gbk"), names[0].encode("gbk"))
        else:
            key = (region.encode("gbk"),)
        rows.append((lineno, start, end, key))

    # grouping and order
    seen_groups = set()
    prev = None
    for lineno, start, end, key in rows:
        if prev is None or key != prev[3]:
            if key in seen_groups:
                bad(lineno, "group %s appears again after other groups"
                    % "/".join(k.decode("gbk") for k in key))
            elif prev is not None and key < prev[3]:
                bad(lineno, "group %s comes after group %s; groups go in "
                    "ascending GBK order"
                    % ("/".join(k.decode("gbk") for k in key),
                       "/".join(k.decode("gbk") for k in prev[3])))
            seen_groups.add(key)
        elif start <= prev[1]:
            bad(lineno, "start does not ascend within its group (previous "
                "row at line %d)" % prev[0])
        elif start == prev[2] + 1 and start != SIGN_BOUNDARY:
            bad(lineno, "touches line %d of the same group; neighbours with "
                "the same names are one row" % prev[0])
        prev = (lineno, start, end, key)

    # shared starts and overlaps over the whole text
    by_start = sorted(rows, key=lambda r: (r[1], r[0]))
    reach = None  # the row reaching furthest so far: (end, lineno, start)
    for lineno, start, end, _key in by_start:
        if reach is not None:
            if start == reach[2]:
                bad(lineno, "shares its start with line %d" % reach[1])
            elif start <= reach[0]:
                bad(lineno, "overlaps line %d" % reach[1])
        if reach is None or end > reach[0]:
            reach = (end, lineno, start)
    return problems, rows


_HEX = frozenset("0123456789abcdef")


def _ipv6_canonical(value):
    groups = [(value >> (112 - 16 * i)) & 0xFFFF for i in range(8)]
    best = (1, -1)  # (length, start) of the longest run of zero groups
    i = 0
    while i < 8:
        if groups[i] == 0:
            j = i
            while j < 8 and groups[j] == 0:
                j += 1
            if j - i > best[0]:
                best = (j - i, i)
            i = j
        else:
            i += 1
    text = ["%x" % g for g in groups]
    length, start = best
    if start < 0:
        return ":".join(text)
    return ":".join(text[:start]) + "::" + ":".join(text[start + length:])


def parse_ipv6(text):
    """The value of an IPv6 address written in the canonical form of RFC 5952
    section 4, or None for any other text."""
    if text.count("::") > 1:
        return None
    if "::" in text:
        head, tail = text.split("::")
        parts = (head.split(":") if head else []) + (
            tail.split(":") if tail else [])
        if len(parts) > 6:
            return None
        missing = 8 - len(parts)
        head_n = len(head.split(":")) if head else 0
        parts = parts[:head_n] + ["0"] * missing + parts[head_n:]
    else:
        parts = text.split(":")
    if len(parts) != 8:
        return None
    value = 0
    for part in parts:
        if not 1 <= len(part) <= 4 or not set(part) <= _HEX:
            return None
        value = (value << 16) | int(part, 16)
    return value if _ipv6_canonical(value) == text else None


def check_ipv6_text(data, label):
    """Return the problems of an IPv6 range text (five fields: first, last,
    region, city, carrier; city and carrier may be empty)."""
    problems = []

    def bad(lineno, message):
        problems.append("%s:%d: %s" % (label, lineno, message))

    prev = None  # (lineno, first, last, names)
    for lineno, line in _lines(data, bad):
        fields = line.split("\t")
        if len(fields) != 5:
            bad(lineno, "has %d TAB-separated fields, not 5" % len(fields))
            continue
        first, last = parse_ipv6(fields[0]), parse_ipv6(fields[1])
        if first is None or last is None:
            bad(lineno, "first or last is not an IPv6 address in the form of "
                "RFC 5952 (lower case, no leading zeros, the longest run of "
                "zero groups as ::): %s" % line)
            continue
        if last < first:
            bad(lineno, "last %s lies below first %s" % (fields[1], fields[0]))
            continue
        region, city, carrier = fields[2:]
        name_ok = True
        for what, name, may_be_empty in (("region", region, False),
                                         ("city", city, True),
                                         ("carrier", carrier, True)):
            size = len(name.encode("gbk"))
            if size > MAX_NAME_BYTES or (size == 0 and not may_be_empty):
                bad(lineno, "%s %r takes %d bytes, allowed %s..%d"
                    % (what, name, size, "0" if may_be_empty else "1",
                       MAX_NAME_BYTES))
                name_ok = False
        if region not in REGIONS:
            bad(lineno, "region %r is not one of the 34 region names" % region)
            name_ok = False
        elif region in SELF_CITY and city != region:
            bad(lineno, "the city of %s must be %s, not %r"
                % (region, region, city))
            name_ok = False
        if carrier == "0":
            bad(lineno, "carrier 0 is the source's mark for no carrier")
            name_ok = False
        if not name_ok:
            continue
        if prev is not None:
            if first <= prev[2]:
                bad(lineno, "first does not lie above the last address of "
                    "line %d: rows ascend and do not overlap" % prev[0])
            elif first == prev[2] + 1 and fields[2:] == prev[3]:
                bad(lineno, "touches line %d with the same names; neighbours "
                    "with the same names are one row" % prev[0])
        prev = (lineno, first, last, fields[2:])
    return problems


def check_cover(province_rows, rows, label, same_region=True):
    """Every row must lie inside province rows: a city row inside those of
    its own region, a carrier row (``same_region`` false) inside those of
    any regions."""
    spans = {}
    for _lineno, start, end, key in province_rows:
        spans.setdefault(key[0] if same_region else b"",
                         []).append([start, end])
    for region, lst in spans.items():
        lst.sort()
        merged = [lst[0]]
        for start, end in lst[1:]:
            if start <= merged[-1][1] + 1:
                merged[-1][1] = max(merged[-1][1], end)
            else:
                merged.append([start, end])
        spans[region] = merged
    problems = []
    for lineno, start, end, key in rows:
        lst = spans.get(key[0] if same_region else b"", [])
        i = bisect.bisect_right(lst, [start, float("inf")]) - 1
        if i < 0 or lst[i][1] < end:
            problems.append(
                "%s:%d: not inside the province rows of %s" % (
                    label, lineno, key[0].decode("gbk") if same_region
                    else "any region"))
    return problems


def check_files(province=None, city=None, carrier=None, ipv6=None,
                out=sys.stdout):
    problems = []
    parsed = {}
    if ipv6 is not None:
        try:
            with open(ipv6, "rb") as f:
                problems += check_ipv6_text(f.read(), ipv6)
        except OSError as exc:
            problems.append("%s: cannot read: %s" % (ipv6, exc))
    paths = {"province": province, "city": city, "carrier": carrier}
    for kind, path in paths.items():
        if path is None:
            continue
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as exc:
            problems.append("%s: cannot read: %s" % (path, exc))
            continue
        found, rows = _check(data, kind, path)
        problems += found
        parsed[kind] = rows
    if not problems and "province" in parsed:
        if "city" in parsed:
            problems += check_cover(parsed["province"], parsed["city"], city)
        if "carrier" in parsed:
            problems += check_cover(parsed["province"], parsed["carrier"],
                                    carrier, same_region=False)
    for problem in problems:
        out.write(problem + "\n")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--province", help="a province text (4 fields)")
    parser.add_argument("--city", help="a city text (5 fields)")
    parser.add_argument("--carrier", help="a carrier text (4 fields)")
    parser.add_argument("--ipv6", help="an IPv6 range text (5 fields)")
    args = parser.parse_args(argv)
    given = [p for p in (args.province, args.city, args.carrier, args.ipv6)
             if p]
    if not given:
        parser.error("give --province, --city, --carrier, --ipv6 or several")
    problems = check_files(args.province, args.city, args.carrier, args.ipv6)
    if problems:
        sys.stdout.write("%d problem(s)\n" % len(problems))
        return 1
    sys.stdout.write("ok: %s\n" % " ".join(given))
    return 0


if __name__ == "__main__":
    sys.exit(main())
