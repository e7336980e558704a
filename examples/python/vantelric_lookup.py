#!/usr/bin/env python3
"""Prints the province-level region and the city of IPv4 addresses, calling
Vantelric's C interface (libvantelric_c) through ctypes, from Python's
standard library alone.

usage: vantelric_lookup.py ADDRESS...

Prints what `vantelric ADDRESS...` prints: one line per argument, the
argument, its region and its city, TAB-separated, in UTF-8. An argument that
is not an IPv4 address (the C interface reads the text strictly) gets empty
region and city fields and is counted in a summary on standard error; so does
an argument that is not even valid UTF-8.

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
VANTELRIC_NOT_AN_ADDRESS = 5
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
    """Calls vantelric_region or vantelric_city on `address` (bytes). Returns
    the answer as bytes in the asked encoding, or None when the text is not
    an address."""
    size = VANTELRIC_ANSWER_SIZE_MAX
    needed = ctypes.c_size_t(0)
    while True:
        buffer = ctypes.create_string_buffer(size)
        result = function(address, encoding, buffer, size, ctypes.byref(needed))
        if result == VANTELRIC_BUFFER_TOO_SMALL:
            size = needed.value
            continue
        if result == VANTELRIC_NOT_AN_ADDRESS:
            return None
        if result not in (VANTELRIC_FOUND, VANTELRIC_NOT_FOUND):
            raise OSError(f"{function.__name__}({address!r}) failed with result {result}")
        return buffer.value


def tsv_field(text):
    """`text` (bytes) as a TSV field, escaped as the command escapes it."""
    for byte, escaped in ((b"\\", b"\\\\"), (b"\t", b"\\t"), (b"\n", b"\\n"),
                          (b"\r", b"\\r")):
        text = text.replace(byte, escaped)
    return text


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr if len(sys.argv) < 2 else sys.stdout)
        return 2 if len(sys.argv) < 2 else 0
    try:
        library = load()
    except OSError as error:
        print(f"vantelric_lookup.py: cannot load libvantelric_c: {error}\n"
              "(set VANTELRIC_C_LIBRARY to its path)", file=sys.stderr)
        return 1
    not_addresses = []
    for number, argument in enumerate(sys.argv[1:], 1):
        # The argument's own bytes, also when they are not valid UTF-8: the
        # library tells whether they are an address.
        address = os.fsencode(argument)
        region = ask(library.vantelric_region, address)
        city = ask(library.vantelric_city, address)
        if region is None or city is None:
            not_addresses.append(number)
            region = city = b""
        sys.stdout.buffer.write(tsv_field(address) + b"\t" + region + b"\t" + city + b"\n")
    sys.stdout.flush()
    if not_addresses:
        print(f"vantelric_lookup.py: {len(not_addresses)} of {len(sys.argv) - 1} arguments "
              f"were not IPv4 addresses (first: argument {not_addresses[0]})", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
