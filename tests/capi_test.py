#!/usr/bin/env python3
"""Checks libvantelric_c through ctypes against an independent reading of
the range texts (reference.py): answers, results, buffer sizes, bad
arguments and calls from many threads; then runs the Python example.

usage: capi_test.py LIBVANTELRIC_C PROVINCE_TEXT CITY_TEXT EXAMPLE
"""
import ctypes
import os
import random
import subprocess
import sys
import threading

from reference import Reference, dotted, strict_value

UTF8, GBK = 0, 1
FOUND, NOT_FOUND, TOO_SMALL, INVALID, NOT_AN_ADDRESS = 0, 1, 2, 3, 5
CANARY = 0xA5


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

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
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


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    library_path, province_path, city_path, example = sys.argv[1:5]
    reference = Reference(province_path, city_path)
    functions = load(library_path)
    failures = []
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
