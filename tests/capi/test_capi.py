"""libvantelric_c through ctypes against the independent reading of the
range texts (tests/support/reference.py): answers, results, ids and ranges of
the lookup calls (vantelric_lookup, _many, _lines) in both readings and both
encodings, IPv6 in every form, line splitting, the calls that copy one name
(vantelric_region, _city, _carrier), bad arguments and calls from many
threads; on the shipped library and on a variant built with IPv6 ranges.

The environment names the libraries and the texts (tests/capi/CMakeLists.txt).
"""
import ctypes
import ipaddress
import os
import random
import re
import sys
import threading

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from reference import (FOUND, LONGEST_ADDRESS_TEXT, NO_DATA, NOT_AN_ADDRESS,  # noqa: E402
                       NOT_AN_ADDRESS_ANSWER, NOT_FOUND, Answer as Expected, Reference,
                       address_value, carried_ipv4, dotted, strict_ip)

UTF8, GBK, LENIENT, RANGE = 0, 1, 0x100, 0x200
TOO_SMALL, INVALID = 2, 3
CANARY = 0xA5
ENV = os.environ


class Answer(ctypes.Structure):
    """vantelric_answer, its names as addresses (so that equal names can be
    told by their place) and read with ctypes.string_at."""
    _fields_ = [("region", ctypes.c_void_p), ("city", ctypes.c_void_p),
                ("carrier", ctypes.c_void_p), ("region_result", ctypes.c_int),
                ("city_result", ctypes.c_int), ("carrier_result", ctypes.c_int),
                ("id", ctypes.c_uint), ("range_version", ctypes.c_int),
                ("first", ctypes.c_ubyte * 16), ("last", ctypes.c_ubyte * 16)]


def fields(answer):
    return (answer.region, answer.city, answer.carrier, answer.region_result,
            answer.city_result, answer.carrier_result, answer.id, answer.range_version,
            bytes(answer.first), bytes(answer.last))


class Library:
    """One built libvantelric_c and the reading of the texts it was built
    from."""

    def __init__(self, path, reference):
        self.path = path
        self.reference = reference
        library = ctypes.CDLL(path)
        self.lookup_function = library.vantelric_lookup
        self.lookup_function.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                         ctypes.POINTER(Answer)]
        self.many_function = library.vantelric_lookup_many
        self.many_function.argtypes = [ctypes.POINTER(ctypes.c_char_p),
                                       ctypes.POINTER(ctypes.c_size_t), ctypes.c_size_t,
                                       ctypes.c_int, ctypes.POINTER(Answer)]
        self.lines_function = library.vantelric_lookup_lines
        self.lines_function.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                        ctypes.POINTER(Answer), ctypes.c_size_t,
                                        ctypes.POINTER(ctypes.c_size_t),
                                        ctypes.POINTER(ctypes.c_size_t)]
        for function in (self.lookup_function, self.many_function, self.lines_function):
            function.restype = ctypes.c_int
        self.names = {"region": library.vantelric_region, "city": library.vantelric_city,
                      "carrier": library.vantelric_carrier}
        for function in self.names.values():
            function.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                                 ctypes.POINTER(ctypes.c_size_t)]
            function.restype = ctypes.c_int
        self.raw = ctypes.CDLL(path)

    def lookup(self, text, encoding):
        answer = Answer()
        result = self.lookup_function(text, len(text), encoding, ctypes.byref(answer))
        return result, fields(answer)

    def many(self, texts, encoding, with_lengths=True):
        answers = (Answer * len(texts))()
        lengths = (ctypes.c_size_t * len(texts))(*map(len, texts)) if with_lengths else None
        result = self.many_function((ctypes.c_char_p * len(texts))(*texts), lengths, len(texts),
                                    encoding, answers)
        return result, [fields(answer) for answer in answers]

    def lines(self, text, encoding, capacity):
        answers = (Answer * max(capacity, 1))()
        lines = ctypes.c_size_t(CANARY)
        consumed = ctypes.c_size_t(CANARY)
        result = self.lines_function(text, len(text), encoding, answers, capacity,
                                     ctypes.byref(lines), ctypes.byref(consumed))
        return result, [fields(answer) for answer in answers[:lines.value]], lines.value, \
            consumed.value

    def name(self, kind, address, encoding, size, room=16):
        """Calls one of the name functions with a buffer of `size` bytes inside
        a larger one filled with a canary byte. Returns (result, needed, the
        bytes the call left in the whole larger buffer)."""
        whole = (ctypes.c_ubyte * (size + room))(*([CANARY] * (size + room)))
        needed = ctypes.c_size_t(12345)
        result = self.names[kind](address, encoding, ctypes.addressof(whole), size,
                                  ctypes.byref(needed))
        return result, needed.value, bytes(whole)


def texts_reference(ipv6=False):
    carrier = ENV.get("VANTELRIC_CARRIER_TEXT") or None
    return Reference(ENV["VANTELRIC_PROVINCE_TEXT"], ENV["VANTELRIC_CITY_TEXT"], carrier,
                     ENV["VANTELRIC_IPV6_RANGES"] if ipv6 else None)


@pytest.fixture(scope="module")
def shipped():
    return Library(ENV["VANTELRIC_C_LIBRARY"], texts_reference())


@pytest.fixture(scope="module")
def with_ipv6():
    return Library(ENV["VANTELRIC_C_LIBRARY_WITH_IPV6"], texts_reference(ipv6=True))


@pytest.fixture(scope="module", params=["shipped", "with_ipv6"])
def library(request):
    return request.getfixturevalue(request.param)


def in_encoding(name, encoding):
    return name.decode("gbk").encode("utf-8") if encoding == UTF8 else name


def expected_answer(reference, text, lenient=False):
    """The Answer a lookup of `text` should give, names in GBK: by the strict
    reading, or by the library's own (inet_aton) with `lenient`; a text longer
    than LONGEST_ADDRESS_TEXT is not an address in either."""
    if lenient:
        if len(text) > LONGEST_ADDRESS_TEXT:
            return NOT_AN_ADDRESS_ANSWER
        return reference.ipv4_answer(address_value(text))
    return reference.lookup(text)


def check_answer_fields(reference, texts, got, encoding, lenient, label):
    """Each answer is the expected one: results, and names (read once per id,
    as every answer of an id must point to the same names); ids are equal
    exactly when answers are. Returns the failures."""
    failures = []
    names_of_id = {}
    id_of_answer = {}
    for text, answer in zip(texts, got):
        region, city, carrier, results, answer_id = answer[0], answer[1], answer[2], \
            answer[3:6], answer[6]
        want = expected_answer(reference, text, lenient)
        if answer_id not in names_of_id:
            names_of_id[answer_id] = ((region, city, carrier),
                                      tuple(ctypes.string_at(p) for p in (region, city, carrier)))
        places, names = names_of_id[answer_id]
        wanted_names = tuple(in_encoding(name, encoding) for name in want[:3])
        if (places, names, results) != ((region, city, carrier), wanted_names, want.results):
            failures.append(f"{label}: {text[:60]!r} got id {answer_id}, {names!r}, results "
                            f"{results}; expected {wanted_names!r}, {want.results}")
        if id_of_answer.setdefault(want, answer_id) != answer_id:
            failures.append(f"{label}: one answer {want!r} has ids {id_of_answer[want]} and "
                            f"{answer_id}")
    if len(set(id_of_answer.values())) != len(id_of_answer):
        failures.append(f"{label}: {len(id_of_answer)} distinct answers have only "
                        f"{len(set(id_of_answer.values()))} ids")
    if NOT_AN_ADDRESS_ANSWER in id_of_answer and id_of_answer[NOT_AN_ADDRESS_ANSWER] != 0:
        failures.append(f"{label}: the answer to a text that is not an address is not id 0")
    return failures


def check_lookups(library, texts, lenient, label):
    """vantelric_lookup on each text, in both encodings, against the
    reference; vantelric_lookup_many (with lengths, and zero-terminated for
    the texts without a zero byte) and vantelric_lookup_lines (for the texts
    without a line end) give exactly the single calls' answers."""
    failures = []
    ids_in = {}
    for encoding in (UTF8, GBK):
        flags = encoding | (LENIENT if lenient else 0)
        where = f"{label}, encoding {flags:#x}"
        singles = [library.lookup(text, flags) for text in texts]
        wrong = [(t, r, a) for t, (r, a) in zip(texts, singles) if r != a[3]]
        if wrong:
            failures.append(f"{where}: vantelric_lookup returned other than the region result, "
                            f"first {wrong[0]!r}")
        single = [answer for _, answer in singles]
        failures += check_answer_fields(library.reference, texts, single, encoding, lenient,
                                        f"{where}, vantelric_lookup")
        ids_in[encoding] = [answer[6] for answer in single]
        result, many = library.many(texts, flags)
        if (result, many) != (FOUND, single):
            failures.append(f"{where}: vantelric_lookup_many gave {result} and "
                            f"{sum(a != b for a, b in zip(many, single))} other answers")
        terminated = [i for i, text in enumerate(texts) if b"\0" not in text]
        result, many = library.many([texts[i] for i in terminated], flags, with_lengths=False)
        if (result, many) != (FOUND, [single[i] for i in terminated]):
            failures.append(f"{where}: vantelric_lookup_many without lengths gave {result} and "
                            f"other answers")
        one_line = [i for i, text in enumerate(texts) if not re.search(b"[\r\n]", text)]
        text = b"\n".join(texts[i] for i in one_line)
        result, lines, count, consumed = library.lines(text, flags, len(one_line))
        # An empty last text makes no line of its own after the last LF.
        wanted = [single[i] for i in one_line]
        if one_line and texts[one_line[-1]] == b"":
            wanted.pop()
        if (result, lines, count, consumed) != (FOUND, wanted, len(wanted), len(text)):
            failures.append(f"{where}: vantelric_lookup_lines gave {result}, {count} lines, "
                            f"{consumed} of {len(text)} bytes, "
                            f"{sum(a != b for a, b in zip(lines, wanted))} other answers")
    if ids_in[UTF8] != ids_in[GBK]:
        failures.append(f"{label}: ids differ between the encodings")
    return failures


def edge_values(reference, samples=5000, uniform=20000):
    """Every row's start and end and their neighbours in every text, the
    middle of every gap between rows, random addresses inside rows and
    uniform ones."""
    values = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000}
    rng = random.Random(61)
    tables = [reference.provinces, reference.cities] + (
        [reference.carriers] if reference.carriers else [])
    for table in tables:
        for (start, end, _), following in zip(table.rows, table.rows[1:] + [None]):
            for value in (start - 1, start, start + 1, end - 1, end, end + 1):
                values.add(value & 0xFFFFFFFF)
            if following is not None and following[0] > end + 1:
                values.add(((end + following[0]) // 2) & 0xFFFFFFFF)
        for start, end, _ in rng.sample(table.rows, min(samples, len(table.rows))):
            values.add(rng.randint(min(start, end), max(start, end)) & 0xFFFFFFFF)
    values.update(rng.getrandbits(32) for _ in range(uniform))
    return sorted(values)


def ipv6_texts(library):
    """IPv6 texts of every kind: carrying IPv4 addresses of the edges in each
    way and spelling, in and between the IPv6 ranges, and elsewhere."""
    rng = random.Random(64)
    values = rng.sample(edge_values(library.reference, samples=200, uniform=200), 600)
    texts = []
    for value in values:
        quad = dotted(value)
        hex_pair = f"{value >> 16:x}:{value & 0xFFFF:x}"
        texts += [f"::ffff:{quad}", f"::FFFF:{hex_pair}", f"0:0:0:0:0:ffff:{hex_pair}",
                  f"64:ff9b::{quad}", f"64:FF9B::{hex_pair}",
                  f"2002:{value >> 16:x}:{value & 0xFFFF:x}:{rng.getrandbits(16):x}::"
                  f"{rng.getrandbits(16):x}",
                  f"2001:0:{rng.getrandbits(16):x}:{rng.getrandbits(16):x}:"
                  f"{rng.getrandbits(16):x}:{rng.getrandbits(16):x}:"
                  f"{(~value >> 16) & 0xFFFF:x}:{~value & 0xFFFF:x}"]
    ranges = library.reference.ipv6
    if ranges:
        for first, last in zip(ranges.firsts, ranges.lasts):
            for value in (first - 1, first, first + 1, (first + last) // 2, last, last + 1):
                texts.append(str(ipaddress.IPv6Address(value % (1 << 128))))
    texts += ["::", "::1", "240e::1", "2408:8000::5", "fe80::1", "ff02::1", "2001:1::1",
              "2003::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::fffe:ffff:ffff",
              "::1:0:0:0", "64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", "64:ff9b::1:0:0",
              " \t2002:3a43:a001::1\t ", "2001:DB8::1", "0000:0000:0000:0000:0000:ffff:3a43:a001"]
    texts += [str(ipaddress.IPv6Address(rng.getrandbits(128))) for _ in range(300)]
    return [text.encode() for text in texts]


# Texts that the two readings tell apart, and the bound on length.
ODD_TEXTS = [
    b"", b" ", b"x", b"1", b"1.2", b"1.2.3", b"16909060", b"0x3a.0x43.0xa0.1", b"0x3a43a001",
    b"072.067.0240.01", b"222.022.041.012", b"58.067.160.1", b"58.67.41217", b"58.67.160.1.",
    b"58.67.160.1 junk", b"58.67.160.1\tjunk", b"58.67.160.1x", b" 58.67.160.1",
    b"\t58.67.160.1 \t", b"::ffff:58.67.160.1", b" ::FFFF:61.133.167.5\t", b"::ffff:1.2.3",
    b"58.67.160.1\0junk", b"\x0058.67.160.1", b"255.255.255.255", b"1.2.3.256", b"-1",
    b"\xef\xbc\x95\x38.67.160.1", b"58.67.160.1\xa0", b"fe80::1%eth0", b"[::1]", b"::1/128",
    b"1:2:3:4:5:6:7:8:9", b":::", b"12345::", b"1::2::3", b"::ffff:058.67.160.1",
    b"2001:db8::1\0", b"\xef\xbc\x9a:1",
    b" " * (LONGEST_ADDRESS_TEXT - 11) + b"58.67.160.1",
    b" " * (LONGEST_ADDRESS_TEXT - 10) + b"58.67.160.1",
    b"58.67.160.1" + b" " * (LONGEST_ADDRESS_TEXT - 11),
    b"58.67.160.1" + b" " * (LONGEST_ADDRESS_TEXT - 10),
    b"::1" + b"\t" * (LONGEST_ADDRESS_TEXT - 3), b"::1" + b"\t" * (LONGEST_ADDRESS_TEXT - 2),
    b"1" * LONGEST_ADDRESS_TEXT, b"1" * (LONGEST_ADDRESS_TEXT + 1), b"58.67.160.1" + b"x" * 5000,
]


def test_the_issue_examples(shipped):
    """The four ways of carrying 58.67.160.1 in IPv6 answer 广东 佛山; an IPv6
    address without data is no data, not 海外; a zone id is no address."""
    for text in (b"2002:3a43:a001::1", b"64:ff9b::3a43:a001", b"::ffff:3a43:a001",
                 b"2001:0:4136:e378:8000:63bf:c5bc:5ffe"):
        result, answer = shipped.lookup(text, UTF8)
        assert (result, ctypes.string_at(answer[0]), ctypes.string_at(answer[1])) == \
            (FOUND, "广东".encode(), "佛山".encode()), text
    result, answer = shipped.lookup(b"240e::1", UTF8)
    assert (result, answer[3:6], ctypes.string_at(answer[0])) == (NO_DATA, (NO_DATA,) * 3, b"")
    assert answer[6] == 1
    assert shipped.lookup(b"fe80::1%eth0", UTF8)[0] == NOT_AN_ADDRESS


def test_row_edges(library):
    texts = [dotted(value).encode() for value in edge_values(library.reference)]
    assert check_lookups(library, texts, False, "row edges")[:20] == []


def test_odd_texts(library):
    assert check_lookups(library, ODD_TEXTS, False, "odd texts, strict")[:20] == []
    assert check_lookups(library, ODD_TEXTS, True, "odd texts, lenient")[:20] == []


def test_ipv6_texts(library):
    texts = ipv6_texts(library)
    assert all(strict_ip(text) for text in texts)
    assert check_lookups(library, texts, False, "IPv6")[:20] == []


def range_of(answer):
    """(version, first, last) of an answer's range, as numbers."""
    version = answer[7]
    size = 4 if version == 4 else 16
    return (version, int.from_bytes(answer[8][:size], "big"),
            int.from_bytes(answer[9][:size], "big"))


def test_ipv4_ranges_are_the_runs_of_the_texts(library):
    """With VANTELRIC_RANGE each IPv4 answer's range is the run the reference
    finds; without it, and for a text that is not an address, there is none."""
    reference = library.reference
    values = edge_values(reference, samples=1000, uniform=3000)
    texts = [dotted(value).encode() for value in values]
    for flags in (GBK | RANGE, UTF8 | RANGE | LENIENT):
        result, answers = library.many(texts, flags)
        assert result == FOUND
        wrong = [(dotted(v), range_of(a)[1:], reference.ipv4_run(v))
                 for v, a in zip(values, answers)
                 if range_of(a) != (4,) + reference.ipv4_run(v)]
        assert wrong[:5] == []
    for text in (b"58.67.160.1", b"::ffff:58.67.160.1", b"not one"):
        answer = library.lookup(text, UTF8)[1]
        assert (answer[7], answer[8], answer[9]) == (0, bytes(16), bytes(16))
    assert library.lookup(b"x", GBK | RANGE)[1][7:] == (0, bytes(16), bytes(16))


def test_ipv6_ranges_are_widest_runs(library):
    """Each IPv6 answer's range holds the address, both its ends have the
    answer and the addresses beyond them do not; an address that carries an
    IPv4 one away from the IPv4 space's ends gets that address's run, carried
    the same way."""
    reference = library.reference
    texts = ipv6_texts(library)
    result, answers = library.many(texts, GBK | RANGE)
    assert result == FOUND
    failures = []
    for text, answer in zip(texts, answers):
        version, first, last = range_of(answer)
        value = strict_ip(text)[1]
        want = reference.ipv6_answer(value)
        ends = [reference.ipv6_answer(first), reference.ipv6_answer(last)]
        beyond = ([reference.ipv6_answer(first - 1)] if first > 0 else []) + \
            ([reference.ipv6_answer(last + 1)] if last < (1 << 128) - 1 else [])
        if version != 6 or not first <= value <= last or ends != [want, want] or want in beyond:
            failures.append(f"{text!r}: range {ipaddress.IPv6Address(first)}.."
                            f"{ipaddress.IPv6Address(last)}")
        ipv4 = carried_ipv4(value)
        if ipv4 is not None and value >> 32 in (0xFFFF, 0x0064FF9B << 64):
            run = reference.ipv4_run(ipv4)
            if run[0] > 0 and run[1] < 0xFFFFFFFF and \
                    (first - (value & ~0xFFFFFFFF), last - (value & ~0xFFFFFFFF)) != run:
                failures.append(f"{text!r}: range {first:x}..{last:x}, the IPv4 run is {run}")
    assert failures[:10] == []


# Line splitting: text, capacity (None: all), the lines answered, consumed.
A, B, C = b"58.67.160.1", b"8.8.8.8", b" ::ffff:61.133.167.5\t"
LINE_CASES = [
    (b"", None, [], 0),
    (b"\n", None, [b""], 1),
    (b"\r", None, [b""], 1),
    (b"\r\n", None, [b""], 2),
    (b"\n\r", None, [b"", b""], 2),
    (A, None, [A], len(A)),
    (A + b"\n", None, [A], len(A) + 1),
    (A + b"\n" + B, None, [A, B], len(A) + 1 + len(B)),
    (A + b"\r\n" + B + b"\r\n", None, [A, B], len(A) + len(B) + 4),
    (A + b"\r" + B + b"\r", None, [A, B], len(A) + len(B) + 2),
    (A + b"\r\r\n" + B, None, [A, b"", B], len(A) + 3 + len(B)),
    (A + b"\n\r" + B, None, [A, b"", B], len(A) + 2 + len(B)),
    (b"\n\n\r\n\r" + C, None, [b"", b"", b"", b"", C], 5 + len(C)),
    (A + b"\0" + B + b"\n" + C, None, [A + b"\0" + B, C], len(A) + len(B) + 2 + len(C)),
    (b"\0\n\0", None, [b"\0", b"\0"], 3),
    (A + b"\n" + B + b"\n" + C + b"\n", 2, [A, B], len(A) + len(B) + 2),
    (A + b"\r\n" + B + b"\r\n" + C, 2, [A, B], len(A) + len(B) + 4),
    (A + b"\r\n" + B + b"\r\n" + C, 1, [A], len(A) + 2),
    (A + b"\r", 1, [A], len(A) + 1),
    (A + b"\n" + B, 2, [A, B], len(A) + len(B) + 1),
    (A + b"\n" + B, 0, [], 0),
    (b" " * 300 + A + b"\n" + b" " * 200 + A, None, [b" " * 300 + A, b" " * 200 + A],
     501 + 2 * len(A)),
    (b"\n".join([A, B, C] * 20), 37, ([A, B, C] * 13)[:37],
     len(b"\n".join(([A, B, C] * 13)[:37])) + 1),
]


def line_oracle(text):
    """The lines of `text` and where each ends, line end included, by a
    regular expression."""
    lines, ends = [], []
    for match in re.finditer(rb"([^\r\n]*)(\r\n|\r|\n|$)", text):
        if match.start() == len(text):
            break
        lines.append(match.group(1))
        ends.append(match.end())
    return lines, ends


@pytest.mark.parametrize("text, capacity, want_lines, want_consumed", LINE_CASES)
def test_line_cases(shipped, text, capacity, want_lines, want_consumed):
    capacity = len(text) + 1 if capacity is None else capacity
    for encoding in (UTF8, GBK | LENIENT, UTF8 | RANGE):
        result, got, count, consumed = shipped.lines(text, encoding, capacity)
        want = [shipped.lookup(line, encoding)[1] for line in want_lines]
        assert (result, count, consumed) == (FOUND, len(want_lines), want_consumed)
        assert got == want


def test_random_lines_against_an_oracle(shipped):
    rng = random.Random(62)
    pieces = [A, B, C, b"", b"x", b"\0", b"1.2.3", b"240e::1"]
    for _ in range(300):
        text = b"".join(rng.choice(pieces) + rng.choice([b"\n", b"\r", b"\r\n", b""])
                        for _ in range(rng.randint(0, 40)))
        lines, ends = line_oracle(text)
        for capacity in sorted({0, 1, len(lines) // 2, max(len(lines) - 1, 0), len(lines),
                                len(lines) + 5}):
            result, got, count, consumed = shipped.lines(text, GBK, capacity)
            answered = min(capacity, len(lines))
            want = [shipped.lookup(line, GBK)[1] for line in lines[:answered]]
            want_consumed = ends[answered - 1] if answered else 0
            assert (result, got, count, consumed) == (FOUND, want, answered, want_consumed), \
                (text, capacity)


def test_lookup_bad_arguments(shipped):
    """NULL where a text, an answer or a count is due, and unknown encoding
    bits: VANTELRIC_INVALID_ARGUMENT with nothing written. NULL with a length
    of 0 is the empty text."""
    library = ctypes.CDLL(shipped.path)
    lookup, many, lines_function = (library.vantelric_lookup, library.vantelric_lookup_many,
                                    library.vantelric_lookup_lines)
    for function in (lookup, many, lines_function):
        function.argtypes = None
        function.restype = ctypes.c_int
    size_t = ctypes.c_size_t

    def fresh(n=2):
        return (Answer * n).from_buffer_copy(bytes([CANARY]) * ctypes.sizeof(Answer) * n)

    untouched = bytes([CANARY]) * ctypes.sizeof(Answer) * 2
    text = ctypes.c_char_p(b"58.67.160.1")
    texts = (ctypes.c_char_p * 2)(b"58.67.160.1", b"8.8.8.8")
    with_null = (ctypes.c_char_p * 2)(b"58.67.160.1", None)
    lengths = (size_t * 2)(11, 7)
    zero_second = (size_t * 2)(11, 0)
    bad_encodings = [2, 3, -1, 0x400, LENIENT | 2, RANGE | 3, 0x10, 0x100000]
    counts = (size_t(CANARY), size_t(CANARY))
    line_text = ctypes.c_char_p(b"58.67.160.1\n8.8.8.8")

    cases = [("lookup(NULL, 11)", lambda a: lookup(None, size_t(11), UTF8, a))]
    cases += [(f"lookup encoding {e:#x}", lambda a, e=e: lookup(text, size_t(11), e, a))
              for e in bad_encodings]
    cases += [("lookup_many(NULL addresses)",
               lambda a: many(None, lengths, size_t(2), UTF8, a)),
              ("lookup_many(a NULL address, no lengths)",
               lambda a: many(with_null, None, size_t(2), UTF8, a)),
              ("lookup_many(a NULL address of length 7)",
               lambda a: many(with_null, lengths, size_t(2), UTF8, a))]
    cases += [(f"lookup_many encoding {e:#x}",
               lambda a, e=e: many(texts, lengths, size_t(2), e, a)) for e in bad_encodings]
    cases += [("lookup_lines(NULL text, 19)",
               lambda a: lines_function(None, size_t(19), UTF8, a, size_t(2),
                                        *map(ctypes.byref, counts))),
              ("lookup_lines(NULL lines)",
               lambda a: lines_function(line_text, size_t(19), UTF8, a, size_t(2), None,
                                        ctypes.byref(counts[1]))),
              ("lookup_lines(NULL consumed)",
               lambda a: lines_function(line_text, size_t(19), UTF8, a, size_t(2),
                                        ctypes.byref(counts[0]), None))]
    cases += [(f"lookup_lines encoding {e:#x}",
               lambda a, e=e: lines_function(line_text, size_t(19), e, a, size_t(2),
                                             *map(ctypes.byref, counts)))
              for e in bad_encodings]
    for label, call in cases:
        answers = fresh()
        result = call(answers)
        assert (result, bytes(answers), counts[0].value, counts[1].value) == \
            (INVALID, untouched, CANARY, CANARY), label
    # NULL answers with a count: nothing to write to.
    for label, result in [
            ("lookup(NULL answer)", lookup(text, size_t(11), UTF8, None)),
            ("lookup_many(NULL answers)", many(texts, lengths, size_t(2), UTF8, None)),
            ("lookup_lines(NULL answers, capacity 2)",
             lines_function(line_text, size_t(19), UTF8, None, size_t(2),
                            *map(ctypes.byref, counts)))]:
        assert (result, counts[0].value, counts[1].value) == (INVALID, CANARY, CANARY), label
    # NULL with no bytes, and no answers with no count, are fine.
    answers = fresh()
    assert lookup(None, size_t(0), GBK, answers) == NOT_AN_ADDRESS and answers[0].id == 0
    answers = fresh()
    assert many(with_null, zero_second, size_t(2), GBK, answers) == FOUND
    assert (answers[0].region_result, answers[1].region_result) == (FOUND, NOT_AN_ADDRESS)
    assert many(None, None, size_t(0), GBK, None) == FOUND
    assert lines_function(None, size_t(0), GBK, None, size_t(0),
                          *map(ctypes.byref, counts)) == FOUND
    assert (counts[0].value, counts[1].value) == (0, 0)
    # The calls that copy a name take no option bits.
    buffer = ctypes.create_string_buffer(64)
    for kind in ("region", "city", "carrier"):
        for option in (LENIENT, RANGE):
            assert shipped.names[kind](b"58.67.160.1", UTF8 | option, buffer, 64, None) == INVALID


def expected_name(reference, kind, address, encoding):
    """(result, name bytes) that a name call should give: it reads a
    zero-terminated text."""
    want = reference.lookup(address.split(b"\0")[0])
    index = ("region", "city", "carrier").index(kind)
    return want[3 + index], in_encoding(want[index], encoding)


def test_name_calls_answer(library):
    rng = random.Random(6)
    reference = library.reference
    addresses = [dotted(v).encode() for v in rng.sample(edge_values(reference, 300, 300), 500)]
    addresses += [b"", b"1.2.3", b"not an address", b"\xff\xfe", b"58.67.160.1 trailing",
                  b"255.255.255.255", b"240e::1", b"2002:3a43:a001::1", b"fe80::1%eth0"]
    addresses += ODD_TEXTS
    for address in addresses:
        for kind in library.names:
            for encoding in (UTF8, GBK):
                want_result, want = expected_name(reference, kind, address, encoding)
                result, needed, whole = library.name(kind, address, encoding, 64)
                got = whole[:whole.index(0)] if 0 in whole[:64] else None
                assert (result, needed, got) == (want_result, len(want) + 1, want), \
                    (kind, address[:40], encoding)


def test_name_calls_respect_sizes(shipped):
    """Every size from 0 to past the answer: too small until it fits, and no
    byte written at or past `size`. A text that is not an address gets its
    empty answer at every size."""
    for address in (b"58.67.160.1", b"8.8.8.8", b"058.67.160.1", b"240e::1"):
        for kind in shipped.names:
            for encoding in (UTF8, GBK):
                want_result, want = expected_name(shipped.reference, kind, address, encoding)
                for size in range(0, len(want) + 3):
                    result, needed, whole = shipped.name(kind, address, encoding, size)
                    label = (kind, address, encoding, size)
                    assert all(b == CANARY for b in whole[size:]), label
                    if want_result == NOT_AN_ADDRESS:
                        ok = result == NOT_AN_ADDRESS and needed == 1 and (
                            size == 0 or whole[0] == 0)
                    elif size < len(want) + 1:
                        ok = result == TOO_SMALL and needed == len(want) + 1 and (
                            size == 0 or whole[0] == 0)
                    else:
                        ok = result == want_result and whole[:len(want) + 1] == want + b"\0"
                    assert ok, (label, result, needed, whole)
                result = shipped.names[kind](address, encoding, None, 0, None)
                assert result == (NOT_AN_ADDRESS if want_result == NOT_AN_ADDRESS
                                  else TOO_SMALL), (kind, address)


def test_name_calls_bad_arguments(shipped):
    cases = [("NULL address", None, UTF8, 8), ("encoding 2", b"8.8.8.8", 2, 8),
             ("encoding -1", b"8.8.8.8", -1, 8), ("encoding 2 and no address", b"x", 2, 8)]
    for kind in shipped.names:
        for label, address, encoding, size in cases:
            result, needed, whole = shipped.name(kind, address, encoding, size)
            assert (result, needed) == (INVALID, 0) and all(b == CANARY for b in whole), \
                (kind, label)
        needed = ctypes.c_size_t(7)
        result = shipped.names[kind](b"8.8.8.8", UTF8, None, 8, ctypes.byref(needed))
        assert (result, needed.value) == (INVALID, 0), kind


def run_together(works):
    """Runs each function on a thread of its own, all at once, and waits for
    all of them."""
    threads = [threading.Thread(target=work) for work in works]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def test_calls_from_many_threads(library):
    """The batch calls and the name calls from many threads at once (ctypes
    lets go of the interpreter lock during a call) give each thread the
    answers of one thread."""
    rng = random.Random(63)
    texts = [dotted(v).encode() for v in rng.sample(edge_values(library.reference, 300, 300),
                                                    400)]
    texts += ODD_TEXTS[:10] + ipv6_texts(library)[:100]
    encodings = (UTF8, GBK, GBK | LENIENT, UTF8 | RANGE)
    single = {e: [library.lookup(t, e)[1] for t in texts] for e in encodings}
    names = {(kind, t, e): expected_name(library.reference, kind, t, e)
             for kind in library.names for t in texts[:100] for e in (UTF8, GBK)}
    joined = b"\r\n".join(texts)
    wrong = []

    def batches(encoding):
        for _ in range(10):
            if library.many(texts, encoding) != (FOUND, single[encoding]):
                wrong.append(("many", encoding))
            result, answers, _, _ = library.lines(joined, encoding, len(texts))
            if (result, answers) != (FOUND, single[encoding]):
                wrong.append(("lines", encoding))

    def name_calls():
        for _ in range(3):
            for (kind, text, encoding), (want_result, want) in names.items():
                result, _, whole = library.name(kind, text, encoding, 64)
                if result != want_result or whole[:len(want) + 1] != want + b"\0":
                    wrong.append((kind, text, encoding, result))

    run_together([lambda e=e: batches(e) for e in encodings * 2] + [name_calls] * 4)
    assert wrong[:5] == []
