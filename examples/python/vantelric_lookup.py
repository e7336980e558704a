#!/usr/bin/env python3
"""Prints the province-level region and the city of IPv4 addresses, calling
Vantelric's C interface (libvantelric_c) through ctypes, from Python's
standard library alone.

usage: vantelric_lookup.py ADDRESS...

The library is found as libvantelric_c.so.0 on the system's library path
(where the package installs it), or at the path in the environment variable
VANTELRIC_C_LIBRARY.
"""
import ctypes
import os
import sys

# Values from vantelric_c.h.
VANTELRIC_UTF8 = 0
VANTELRIC_GBK = 1
VANTELRIC_FOUND = 0
VANTELRIC_NOT_FOUND = 1
VANTELRIC_BUFFER_TOO_SMALL = 2
VANTELRIC_ANSWER_SIZE_MAX = 64


def load(path=None):
    """Loads libvantelric_c and declares its two functions' signatures."""
    library = ctypes.CDLL(path or os.environ.get("VANTELRIC_C_LIBRARY") or "libvantelric_c.so.0")
    for function in (library.vantelric_region, library.vantelric_city):
        function.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                             ctypes.POINTER(ctypes.c_size_t)]
        function.restype = ctypes.c_int
    return library


def ask(function, address, encoding=VANTELRIC_UTF8):
    """Calls vantelric_region or vantelric_city. Returns (answer, found): the
    answer as bytes in the asked encoding, found False on a miss."""
    size = VANTELRIC_ANSWER_SIZE_MAX
    needed = ctypes.c_size_t(0)
    while True:
        buffer = ctypes.create_string_buffer(size)
        result = function(address.encode(), encoding, buffer, size, ctypes.byref(needed))
        if result == VANTELRIC_BUFFER_TOO_SMALL:
            size = needed.value
            continue
        if result not in (VANTELRIC_FOUND, VANTELRIC_NOT_FOUND):
            raise OSError(f"{function.__name__}({address!r}) failed with result {result}")
        return buffer.value, result == VANTELRIC_FOUND


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr if len(sys.argv) < 2 else sys.stdout)
        return 2 if len(sys.argv) < 2 else 0
    library = load()
    for address in sys.argv[1:]:
        region, _ = ask(library.vantelric_region, address)
        city, _ = ask(library.vantelric_city, address)
        print(f"{address}\t{region.decode()}\t{city.decode()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
