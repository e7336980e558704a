#!/usr/bin/env python3
"""Checks libvantelric_c through ctypes against an independent reading of
the range texts (tests/support/reference.py): answers, results, buffer sizes, bad
arguments and calls from many threads, of vantelric_region and
vantelric_city and of the lookup calls (vantelric_lookup, _many, _lines) in
both readings; then runs the Python example.

usage: capi_test.py LIBVANTELRIC_C PROVINCE_TEXT CITY_TEXT EXAMPLE
"""
import ctypes
import itertools
import os
import random
import re
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from reference import (LONGEST_ADDRESS_TEXT, OVERSEAS, Reference, address_value,  # noqa: E402
                       dotted, strict_value)

UTF8, GBK, LENIENT = 0, 1, 0x100
FOUND, NOT_FOUND, TOO_SMALL, INVALID, NOT_AN_ADDRESS = 0, 1, 2, 3, 5
CANARY = 0xA5


class Answer(ctypes.Structure):
    """vantelric_answer, its names as addresses (so that equal names can be
    told by their place) and read with ctypes.string_at."""
    _fields_ = [("region", ctypes.c_void_p), ("city", ctypes.c_void_p),
                ("region_result", ctypes.c_int), ("city_result", ctypes.c_int),
                ("id", ctypes.c_uint)]


def fields(answer):
    return (answer.region, answer.city, answer.region_result, answer.city_result, answer.id)


class Calls:
    """The lookup calls, each taking Python values and giving back
    (result, [answer fields...]) or, for lines, (result, fields, lines,
    consumed)."""

    def __init__(self, path):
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


def load(path):
    library = ctypes.CDLL(path)
    functions = {"region": library.vantelric_region, "city": library.vantelric_city}
    for function in functions.values():
        function.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                             ctypes.POINTER(ctypes.c_size_t)]
        function.restype = ctypes.c_int
    return functions


def call(function, address, encoding, size, room=16):
    """Calls with a buffer of `size` bytes inside a larger one filled with a
    canary byte. Returns (result, needed, the bytes the call left in the
    whole larger buffer)."""
    whole = (ctypes.c_ubyte * (size + room))(*([CANARY] * (size + room)))
    needed = ctypes.c_size_t(12345)
    result = function(address, encoding, ctypes.addressof(whole), size, ctypes.byref(needed))
    return result, needed.value, bytes(whole)


def expected(reference, kind, address, encoding):
    """(result, answer bytes) that a call should give, by the strict reading."""
    value = strict_value(address)
    if value is None:
        return NOT_AN_ADDRESS, b""
    region, city = reference.answer(address, strict=True)
    if kind == "region":
        found = reference.region_hit(value)
        name = region
    else:
        found = reference.city_hit(value)
        name = city
    if encoding == UTF8:
        name = name.decode("gbk").encode("utf-8")
    return (FOUND if found else NOT_FOUND), name


# Texts that only the strict reading tells apart: the library's own reading
# (inet_addr) takes some of them as other addresses.
STRICT_TEXTS = [
    b"222.022.041.012", b"58.067.160.1", b"0x3a.0x43.0xa0.1", b"58.67.41217", b"58.67.160.1.",
    b"58.67.160.1 trailing", b"58.67.160.1\r", b"58.67.160.1\n", b"\x0b58.67.160.1",
    b" 58.67.160.1", b"\t58.67.160.1  ", b"::ffff:58.67.160.1", b"::FFFF:61.133.167.5",
    b" \t::fFfF:222.22.41.12\t", b"::ffff:058.67.160.1", b"::ffff: 58.67.160.1", b"::1",
    b"58.67.160.1" + b" " * 5000, b"+58.67.160.1", b"\xef\xbc\x95\x38.67.160.1",
]


def check_answers(functions, reference, failures):
    rng = random.Random(6)
    addresses = [dotted(v).encode() for v in reference.probes()]
    addresses += [dotted(rng.getrandbits(32)).encode() for _ in range(500)]
    addresses += [b"", b"1.2.3", b"not an address", b"\xff\xfe", b"58.67.160.1 trailing",
                  b"255.255.255.255"] + STRICT_TEXTS
    for address in addresses:
        for kind, function in functions.items():
            for encoding in (UTF8, GBK):
                want_result, want = expected(reference, kind, address, encoding)
                result, needed, whole = call(function, address, encoding, 64)
                got = whole[:whole.index(0)] if 0 in whole[:64] else None
                if (result, needed, got) != (want_result, len(want) + 1, want):
                    failures.append(f"{kind}({address[:40]!r}, encoding {encoding}): result "
                                    f"{result}, needed {needed}, wrote {got!r}; expected "
                                    f"{want_result}, {len(want) + 1}, {want!r}")


def check_sizes(functions, reference, failures):
    """Every size from 0 to past the answer: too small until it fits, and no
    byte written at or past `size`. A text that is not an address gets its
    empty answer at every size."""
    hit = next(dotted(v).encode() for v in reference.probes()
               if reference.city_hit(v) and reference.answer(dotted(v).encode())[1])
    for address in (hit, b"8.8.8.8", b"058.67.160.1"):
        for kind, function in functions.items():
            for encoding in (UTF8, GBK):
                want_result, want = expected(reference, kind, address, encoding)
                for size in range(0, len(want) + 3):
                    result, needed, whole = call(function, address, encoding, size)
                    label = f"{kind}({address!r}, encoding {encoding}) into {size} bytes"
                    if any(b != CANARY for b in whole[size:]):
                        failures.append(f"{label}: wrote past the buffer: {whole!r}")
                    if want_result == NOT_AN_ADDRESS:
                        ok = result == NOT_AN_ADDRESS and needed == 1 and (
                            size == 0 or whole[0] == 0)
                    elif size < len(want) + 1:
                        ok = result == TOO_SMALL and needed == len(want) + 1 and (
                            size == 0 or whole[0] == 0)
                    else:
                        ok = result == want_result and whole[:len(want) + 1] == want + b"\0"
                    if not ok:
                        failures.append(f"{label}: result {result}, needed {needed}, "
                                        f"left {whole!r}")
                result = functions[kind](address, encoding, None, 0, None)
                if result != (NOT_AN_ADDRESS if want_result == NOT_AN_ADDRESS else TOO_SMALL):
                    failures.append(f"{kind}({address!r}) with no buffer and no needed: {result}")


def check_bad_arguments(functions, failures):
    cases = [("NULL address", None, UTF8, 8), ("encoding 2", b"8.8.8.8", 2, 8),
             ("encoding -1", b"8.8.8.8", -1, 8), ("encoding 2 and no address", b"x", 2, 8)]
    for kind, function in functions.items():
        for label, address, encoding, size in cases:
            result, needed, whole = call(function, address, encoding, size)
            if result != INVALID or needed != 0 or any(b != CANARY for b in whole):
                failures.append(f"{kind} with {label}: result {result}, needed {needed}, "
                                f"left {whole!r}")
        needed = ctypes.c_size_t(7)
        result = function(b"8.8.8.8", UTF8, None, 8, ctypes.byref(needed))
        if result != INVALID or needed.value != 0:
            failures.append(f"{kind} with NULL buffer of size 8: result {result}, "
                            f"needed {needed.value}")


def run_together(works):
    """Runs each function on a thread of its own, all at once, and waits for
    all of them."""
    threads = [threading.Thread(target=work) for work in works]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def check_threads(functions, reference, failures):
    """Calls from many threads at once (ctypes lets go of the interpreter lock
    during a call) give each thread the same answers as one thread."""
    rng = random.Random(7)
    addresses = [dotted(v).encode() for v in rng.sample(reference.probes(), 200)]
    wanted = {(kind, a, e): expected(reference, kind, a, e)
              for kind in functions for a in addresses for e in (UTF8, GBK)}
    wrong = []

    def work():
        for _ in range(5):
            for (kind, address, encoding), (want_result, want) in wanted.items():
                result, _, whole = call(functions[kind], address, encoding, 64)
                if result != want_result or whole[:len(want) + 1] != want + b"\0":
                    wrong.append((kind, address, encoding, result))

    run_together([work] * 8)
    if wrong:
        failures.append(f"{len(wrong)} wrong answers from threads, first {wrong[0]}")


def check_example(example, library_path, reference, failures):
    """The example prints what the command prints: the argument's own bytes,
    its region and city in UTF-8, empty fields and a summary on standard
    error for arguments that are not addresses, also when an argument is not
    valid UTF-8."""
    rng = random.Random(8)
    addresses = [dotted(v).encode() for v in rng.sample(reference.probes(), 50)]
    addresses += [b"8.8.8.8", b"x", b"222.022.041.012", b" ::ffff:61.133.167.5\t",
                  b"\xff\xfe58.67.160.1", "中文".encode("gbk"), b"a\tb\\c"]
    env = dict(os.environ, VANTELRIC_C_LIBRARY=library_path)
    env.pop("PYTHONIOENCODING", None)
    run = subprocess.run([sys.executable, example, *addresses], capture_output=True, env=env)
    want = b""
    not_addresses = []
    for number, address in enumerate(addresses, 1):
        if strict_value(address) is None:
            not_addresses.append(number)
        region, city = reference.answer(address, strict=True)
        field = address.replace(b"\\", b"\\\\").replace(b"\t", b"\\t")
        want += (field + b"\t" + region.decode("gbk").encode("utf-8") + b"\t" +
                 city.decode("gbk").encode("utf-8") + b"\n")
    summary = (f"vantelric_lookup.py: {len(not_addresses)} of {len(addresses)} arguments were "
               f"not IPv4 addresses (first: argument {not_addresses[0]})\n").encode()
    if (run.returncode, run.stdout, run.stderr) != (0, want, summary):
        failures.append(f"example {addresses}: exit {run.returncode}, printed {run.stdout!r}, "
                        f"expected {want!r}, standard error {run.stderr[-500:]!r}, expected "
                        f"{summary!r}")


# --- The lookup calls -----------------------------------------------------


def expected_answer(reference, text, lenient=False):
    """(region, city, region result, city result) that a lookup of `text`
    should give, names in GBK: by the strict reading, or by the library's own
    (inet_aton) with `lenient`; a text longer than LONGEST_ADDRESS_TEXT is not
    an address in either."""
    if lenient:
        value = address_value(text) if len(text) <= LONGEST_ADDRESS_TEXT else None
    else:
        value = strict_value(text)
    if value is None:
        return b"", b"", NOT_AN_ADDRESS, NOT_AN_ADDRESS
    region = reference.provinces.holder(value)
    city = reference.cities.holder(value)
    return (region[0] if region else OVERSEAS, city[0] if city else b"",
            FOUND if region else NOT_FOUND, FOUND if city else NOT_FOUND)


def in_encoding(name, encoding):
    return name.decode("gbk").encode("utf-8") if encoding == UTF8 else name


def edge_texts(reference):
    """Every row's start and end and their neighbours in both texts, the
    middle of every gap between rows, random addresses inside rows and
    uniform ones, as dotted texts."""
    values = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000}
    rng = random.Random(61)
    for table in (reference.provinces, reference.cities):
        for (start, end, _), following in zip(table.rows, table.rows[1:] + [None]):
            for value in (start - 1, start, start + 1, end - 1, end, end + 1):
                values.add(value & 0xFFFFFFFF)
            if following is not None and following[0] > end + 1:
                values.add(((end + following[0]) // 2) & 0xFFFFFFFF)
        for start, end, _ in rng.sample(table.rows, 5000):
            values.add(rng.randint(min(start, end), max(start, end)) & 0xFFFFFFFF)
    values.update(rng.getrandbits(32) for _ in range(20000))
    return [dotted(value).encode() for value in sorted(values)]


# Texts that the two readings tell apart, and the bound on length.
ODD_TEXTS = [
    b"", b" ", b"x", b"1", b"1.2", b"1.2.3", b"16909060", b"0x3a.0x43.0xa0.1", b"0x3a43a001",
    b"072.067.0240.01", b"222.022.041.012", b"58.067.160.1", b"58.67.41217", b"58.67.160.1.",
    b"58.67.160.1 junk", b"58.67.160.1\tjunk", b"58.67.160.1x", b" 58.67.160.1",
    b"\t58.67.160.1 \t", b"::ffff:58.67.160.1", b" ::FFFF:61.133.167.5\t", b"::ffff:1.2.3",
    b"58.67.160.1\0junk", b"\x0058.67.160.1", b"255.255.255.255", b"1.2.3.256", b"-1",
    b"\xef\xbc\x95\x38.67.160.1", b"58.67.160.1\xa0",
    b" " * (LONGEST_ADDRESS_TEXT - 11) + b"58.67.160.1",
    b" " * (LONGEST_ADDRESS_TEXT - 10) + b"58.67.160.1",
    b"58.67.160.1" + b" " * (LONGEST_ADDRESS_TEXT - 11),
    b"58.67.160.1" + b" " * (LONGEST_ADDRESS_TEXT - 10),
    b"1" * LONGEST_ADDRESS_TEXT, b"1" * (LONGEST_ADDRESS_TEXT + 1), b"58.67.160.1" + b"x" * 5000,
]


def check_answer_fields(reference, texts, got, encoding, lenient, label, failures):
    """Each answer is the expected one: results, and names (read once per
    id, as every answer of an id must point to the same names); ids are equal
    exactly when answers are. Returns the id of each text."""
    names_of_id = {}
    id_of_answer = {}
    ids = []
    for text, (region, city, region_result, city_result, answer_id) in zip(texts, got):
        want = expected_answer(reference, text, lenient)
        if answer_id not in names_of_id:
            names_of_id[answer_id] = ((region, city),
                                      (ctypes.string_at(region), ctypes.string_at(city)))
        places, names = names_of_id[answer_id]
        wanted_names = (in_encoding(want[0], encoding), in_encoding(want[1], encoding))
        if (places, names, (region_result, city_result)) != ((region, city), wanted_names,
                                                            want[2:]):
            failures.append(f"{label}: {text[:60]!r} got id {answer_id}, {names!r}, results "
                            f"{(region_result, city_result)}; expected {wanted_names!r}, "
                            f"{want[2:]}")
        if id_of_answer.setdefault(want, answer_id) != answer_id:
            failures.append(f"{label}: one answer {want!r} has ids {id_of_answer[want]} and "
                            f"{answer_id}")
        ids.append(answer_id)
    if len(set(id_of_answer.values())) != len(id_of_answer):
        failures.append(f"{label}: {len(id_of_answer)} distinct answers have only "
                        f"{len(set(id_of_answer.values()))} ids")
    if (NOT_AN_ADDRESS, NOT_AN_ADDRESS) in [w[2:] for w in id_of_answer] and \
            id_of_answer[(b"", b"", NOT_AN_ADDRESS, NOT_AN_ADDRESS)] != 0:
        failures.append(f"{label}: the answer to a text that is not an address is not id 0")
    return ids


def check_lookups(calls, reference, texts, lenient, label, failures):
    """vantelric_lookup on each text, in both encodings, against the
    reference; vantelric_lookup_many (with lengths, and zero-terminated for
    the texts without a zero byte) and vantelric_lookup_lines (for the texts
    without a line end) give exactly the single calls' answers."""
    ids_in = {}
    for encoding in (UTF8, GBK):
        flags = encoding | (LENIENT if lenient else 0)
        where = f"{label}, encoding {flags:#x}"
        singles = [calls.lookup(text, flags) for text in texts]
        wrong = [(t, r, a) for t, (r, a) in zip(texts, singles) if r != a[2]]
        if wrong:
            failures.append(f"{where}: vantelric_lookup returned other than the region result, "
                            f"first {wrong[0]!r}")
        single = [answer for _, answer in singles]
        ids_in[encoding] = check_answer_fields(reference, texts, single, encoding, lenient,
                                               f"{where}, vantelric_lookup", failures)
        result, many = calls.many(texts, flags)
        if (result, many) != (FOUND, single):
            failures.append(f"{where}: vantelric_lookup_many gave {result} and "
                            f"{sum(a != b for a, b in zip(many, single))} other answers")
        terminated = [i for i, text in enumerate(texts) if b"\0" not in text]
        result, many = calls.many([texts[i] for i in terminated], flags, with_lengths=False)
        if (result, many) != (FOUND, [single[i] for i in terminated]):
            failures.append(f"{where}: vantelric_lookup_many without lengths gave {result} and "
                            f"other answers")
        one_line = [i for i, text in enumerate(texts) if not re.search(b"[\r\n]", text)]
        text = b"\n".join(texts[i] for i in one_line)
        result, lines, count, consumed = calls.lines(text, flags, len(one_line))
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
    (b" " * 300 + A + b"\n" + b" " * 200 + A, None, [b" " * 300 + A, b" " * 200 + A], 501 + 2 * len(A)),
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


def check_line_splitting(calls, failures):
    """The table of cases, then random texts of lines against the oracle,
    cut by every capacity."""
    for text, capacity, want_lines, want_consumed in LINE_CASES:
        capacity = len(text) + 1 if capacity is None else capacity
        for encoding in (UTF8, GBK | LENIENT):
            result, got, count, consumed = calls.lines(text, encoding, capacity)
            want = [calls.lookup(line, encoding)[1] for line in want_lines]
            if (result, got, count, consumed) != (FOUND, want, len(want_lines), want_consumed):
                failures.append(f"lines of {text[:80]!r}, capacity {capacity}, encoding "
                                f"{encoding:#x}: result {result}, {count} lines, consumed "
                                f"{consumed}; expected {len(want_lines)} lines "
                                f"{want_lines!r}, consumed {want_consumed}"
                                + ("" if got == want else ", other answers"))
    rng = random.Random(62)
    pieces = [A, B, C, b"", b"x", b"\0", b"1.2.3"]
    for _ in range(300):
        text = b"".join(rng.choice(pieces) + rng.choice([b"\n", b"\r", b"\r\n", b""])
                        for _ in range(rng.randint(0, 40)))
        lines, ends = line_oracle(text)
        for capacity in sorted({0, 1, len(lines) // 2, max(len(lines) - 1, 0), len(lines),
                                len(lines) + 5}):
            result, got, count, consumed = calls.lines(text, GBK, capacity)
            answered = min(capacity, len(lines))
            want = [calls.lookup(line, GBK)[1] for line in lines[:answered]]
            want_consumed = ends[answered - 1] if answered else 0
            if (result, got, count, consumed) != (FOUND, want, answered, want_consumed):
                failures.append(f"lines of {text!r}, capacity {capacity}: {count} lines, "
                                f"consumed {consumed}; the oracle: {answered} lines "
                                f"{lines[:answered]!r}, consumed {want_consumed}")
                return


def check_lookup_bad_arguments(library_path, failures):
    """NULL where a text, an answer or a count is due, and unknown encoding
    bits: VANTELRIC_INVALID_ARGUMENT with nothing written. NULL with a length
    of 0 is the empty text."""
    library = ctypes.CDLL(library_path)
    lookup, many, lines_function = (library.vantelric_lookup, library.vantelric_lookup_many,
                                    library.vantelric_lookup_lines)
    for function in (lookup, many, lines_function):
        function.argtypes = None
        function.restype = ctypes.c_int
    size_t, voidp = ctypes.c_size_t, ctypes.c_void_p
    fresh = lambda n=2: (Answer * n).from_buffer_copy(bytes([CANARY]) * ctypes.sizeof(Answer) * n)
    untouched = bytes([CANARY]) * ctypes.sizeof(Answer) * 2
    text = ctypes.c_char_p(b"58.67.160.1")
    texts = (ctypes.c_char_p * 2)(b"58.67.160.1", b"8.8.8.8")
    with_null = (ctypes.c_char_p * 2)(b"58.67.160.1", None)
    lengths = (size_t * 2)(11, 7)
    zero_second = (size_t * 2)(11, 0)
    bad_encodings = [2, 3, -1, 0x200, LENIENT | 2, LENIENT << 1, 0x10]

    cases = [("lookup(NULL, 11)", lambda a: lookup(None, size_t(11), UTF8, a))]
    cases += [(f"lookup encoding {e:#x}", lambda a, e=e: lookup(text, size_t(11), e, a))
              for e in bad_encodings]
    cases += [("lookup_many(NULL addresses)",
               lambda a: many(None, lengths, size_t(2), UTF8, a)),
              ("lookup_many(a NULL address, no lengths)",
               lambda a: many(with_null, None, size_t(2), UTF8, a)),
              ("lookup_many(a NULL address of length 7)",
               lambda a: many(with_null, lengths, size_t(2), UTF8, a))]
    cases += [(f"lookup_many encoding {e:#x}", lambda a, e=e: many(texts, lengths, size_t(2), e, a))
              for e in bad_encodings]
    counts = (size_t(CANARY), size_t(CANARY))
    line_text = ctypes.c_char_p(b"58.67.160.1\n8.8.8.8")
    cases += [("lookup_lines(NULL text, 19)",
               lambda a: lines_function(None, size_t(19), UTF8, a, size_t(2), *map(ctypes.byref, counts))),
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
        if result != INVALID or bytes(answers) != untouched or \
                (counts[0].value, counts[1].value) != (CANARY, CANARY):
            failures.append(f"{label}: result {result}, answers or counts written")
    # NULL answers with a count: nothing to write to.
    for label, result in [
            ("lookup(NULL answer)", lookup(text, size_t(11), UTF8, None)),
            ("lookup_many(NULL answers)", many(texts, lengths, size_t(2), UTF8, None)),
            ("lookup_lines(NULL answers, capacity 2)",
             lines_function(line_text, size_t(19), UTF8, None, size_t(2),
                            *map(ctypes.byref, counts)))]:
        if result != INVALID or (counts[0].value, counts[1].value) != (CANARY, CANARY):
            failures.append(f"{label}: result {result}")
    # NULL with no bytes, and no answers with no count, are fine.
    answers = fresh()
    if lookup(None, size_t(0), GBK, answers) != NOT_AN_ADDRESS or answers[0].id != 0:
        failures.append("lookup(NULL, 0): not the answer for a text that is not an address")
    answers = fresh()
    if many(with_null, zero_second, size_t(2), GBK, answers) != FOUND or \
            (answers[0].region_result, answers[1].region_result) != (FOUND, NOT_AN_ADDRESS):
        failures.append("lookup_many with a NULL address of length 0: not answered as empty")
    if many(None, None, size_t(0), GBK, None) != FOUND:
        failures.append("lookup_many of nothing: not VANTELRIC_FOUND")
    if lines_function(None, size_t(0), GBK, None, size_t(0), *map(ctypes.byref, counts)) != FOUND \
            or (counts[0].value, counts[1].value) != (0, 0):
        failures.append("lookup_lines of nothing: not VANTELRIC_FOUND with no lines")
    # The old calls take no option bits.
    buffer = ctypes.create_string_buffer(64)
    for function in (library.vantelric_region, library.vantelric_city):
        if function(b"58.67.160.1", UTF8 | LENIENT, buffer, size_t(64), None) != INVALID:
            failures.append(f"{function.__name__} with VANTELRIC_LENIENT: not invalid")


def check_lookup_threads(calls, reference, failures):
    """The batch calls from many threads at once give each thread the answers
    of the single calls."""
    texts = [dotted(v).encode() for v in random.Random(63).sample(reference.probes(), 400)]
    texts += ODD_TEXTS[:10]
    single = {e: [calls.lookup(t, e)[1] for t in texts] for e in (UTF8, GBK, GBK | LENIENT)}
    joined = b"\r\n".join(texts)
    wrong = []

    def work(encoding):
        for _ in range(20):
            if calls.many(texts, encoding) != (FOUND, single[encoding]):
                wrong.append(("many", encoding))
            result, answers, _, _ = calls.lines(joined, encoding, len(texts))
            if (result, answers) != (FOUND, single[encoding]):
                wrong.append(("lines", encoding))

    run_together([lambda e=e: work(e) for e in (UTF8, GBK, GBK | LENIENT) * 3])
    if wrong:
        failures.append(f"{len(wrong)} wrong batches from threads, first {wrong[0]}")


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    library_path, province_path, city_path, example = sys.argv[1:5]
    reference = Reference(province_path, city_path)
    functions = load(library_path)
    calls = Calls(library_path)
    failures = []
    check_lookups(calls, reference, edge_texts(reference), False, "row edges", failures)
    check_lookups(calls, reference, ODD_TEXTS, False, "odd texts, strict", failures)
    check_lookups(calls, reference, ODD_TEXTS + STRICT_TEXTS, True, "odd texts, lenient",
                  failures)
    check_line_splitting(calls, failures)
    check_lookup_bad_arguments(library_path, failures)
    check_lookup_threads(calls, reference, failures)
    check_answers(functions, reference, failures)
    check_sizes(functions, reference, failures)
    check_bad_arguments(functions, failures)
    check_threads(functions, reference, failures)
    check_example(example, library_path, reference, failures)
    for failure in failures[:50]:
        print(failure, file=sys.stderr)
    print("capi_test: " + ("FAILED" if failures else "all checks passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
