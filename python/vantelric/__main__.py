"""python -m vantelric ADDRESS...: prints what the vantelric command prints
for the same arguments, one line per address."""
from __future__ import annotations

import json
import os
import sys
from typing import List, Optional, Sequence, Tuple

from . import __version__, _vantelric
from ._tagging import escape_tsv

USAGE = """\
usage: python -m vantelric [--encoding utf-8|gbk] [--format tsv|csv|jsonl] ADDRESS...
"""

HELP = """
Prints one line per IPv4 address (dotted decimal, such as 58.67.160.1): the
address, its province-level region and its city, as the vantelric command
prints them. An address outside the known ranges gets the region 海外 and an
empty city; a text that is not an address gets empty region and city fields.

  --format FORMAT    tsv (the default): TAB-separated, with backslash, TAB,
                       CR and LF in a field written as \\\\, \\t, \\r, \\n;
                     csv: comma-separated, quoted where needed as in
                       RFC 4180, lines ending in LF;
                     jsonl: one JSON object per line with the keys
                       address, region and city (always UTF-8)
  --encoding ENC     utf-8 (the default), or gbk for the names' GBK bytes
  -h, --help         show this help and exit
  --version          show the version and exit

Files of addresses: the vantelric command (vantelric --batch FILE), or
python -m vantelric.dask to tag many files on a Dask cluster.

Exit status: 0 when every address was answered, 1 when the output could not
be written, 2 for wrong usage.
"""

PROGRAM = "vantelric"
FORMATS = ("tsv", "csv", "jsonl")
ENCODINGS = {"utf-8": _vantelric.UTF8, "utf8": _vantelric.UTF8, "gbk": _vantelric.GBK}


class UsageError(Exception):
    pass


def escape_csv(field: bytes) -> bytes:
    """A CSV field as the command writes it: quoted, quotes doubled, when it
    holds a comma, a double quote, CR or LF, or is longer than any address
    (the command writes those as they come, quoted at once)."""
    if len(field) > _vantelric.LONGEST_ADDRESS_TEXT or any(special in field
                                               for special in (b",", b'"', b"\r", b"\n")):
        return b'"' + field.replace(b'"', b'""') + b'"'
    return field


def json_string(field: bytes) -> bytes:
    """A JSON string as the command writes it: UTF-8, with each ill-formed
    byte sequence replaced by U+FFFD."""
    text = field.decode("utf-8", "replace")
    return json.dumps(text, ensure_ascii=False).encode("utf-8")


def render_row(address: bytes, region: bytes, city: bytes, error: Optional[str],
               form: str) -> bytes:
    if form == "tsv":
        return b"\t".join(map(escape_tsv, (address, region, city))) + b"\n"
    if form == "csv":
        return b",".join(map(escape_csv, (address, region, city))) + b"\n"
    row = (b'{"address":' + json_string(address) + b',"region":' + json_string(region) +
           b',"city":' + json_string(city))
    if error:
        row += b',"error":' + json_string(error.encode())
    return row + b"}\n"


def parse_arguments(argv: Sequence[str]) -> Optional[Tuple[str, int, List[str]]]:
    """(format, encoding, addresses), or None after --help or --version.
    Raises UsageError."""
    form, encoding, operands = "tsv", _vantelric.UTF8, []
    only_operands = False
    arguments = iter(argv)
    for argument in arguments:
        if only_operands or len(argument) < 2 or not argument.startswith("-"):
            operands.append(argument)
        elif argument == "--":
            only_operands = True
        elif argument in ("-h", "--help"):
            sys.stdout.write(USAGE + HELP)
            return None
        elif argument == "--version":
            sys.stdout.write(f"vantelric {__version__} (Python package)\n")
            return None
        elif argument == "--batch":
            raise UsageError("--batch is the vantelric command's; to tag files on a Dask "
                             "cluster, use python -m vantelric.dask")
        else:
            name, equals, value = argument.partition("=")
            if name not in ("--format", "--encoding"):
                raise UsageError(f"unknown option '{argument}'")
            if not equals:
                value = next(arguments, None)
                if value is None:
                    raise UsageError(f"{name} needs a value")
            if name == "--format":
                if value.lower() not in FORMATS:
                    raise UsageError(f"unknown format '{value}' (tsv, csv, jsonl)")
                form = value.lower()
            else:
                if value.lower() not in ENCODINGS:
                    raise UsageError(f"unknown encoding '{value}' (utf-8, gbk)")
                encoding = ENCODINGS[value.lower()]
    if form == "jsonl" and encoding == _vantelric.GBK:
        raise UsageError("--format jsonl writes UTF-8 only, not --encoding gbk")
    if not operands:
        raise UsageError("")
    return form, encoding, operands


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command with `argv` (default: sys.argv[1:]); returns the
    exit status."""
    try:
        parsed = parse_arguments(sys.argv[1:] if argv is None else argv)
    except UsageError as error:
        if str(error):
            print(f"{PROGRAM}: {error}", file=sys.stderr)
        sys.stderr.write(USAGE)
        return 2
    except OSError as error:
        print(f"{PROGRAM}: cannot write the output: {error.strerror}", file=sys.stderr)
        return 1
    if parsed is None:
        return 0
    form, encoding, operands = parsed
    rows = []
    not_addresses, first, no_data = 0, 0, 0
    for number, operand in enumerate(operands, 1):
        # The argument's own bytes, as the command sees them.
        address = os.fsencode(operand)
        _, region, city, _, result, _, _, _, _, _ = _vantelric.answer(address, encoding)
        if result == _vantelric.NOT_AN_ADDRESS:
            not_addresses += 1
            first = first or number
        no_data += result == _vantelric.NO_DATA
        error = {_vantelric.NOT_AN_ADDRESS: "not an address", _vantelric.NO_DATA: "no data"}
        rows.append(render_row(address, region, city, error.get(result), form))
    status = 0
    try:
        sys.stdout.buffer.write(b"".join(rows))
        sys.stdout.buffer.flush()
    except OSError as error:
        print(f"{PROGRAM}: cannot write the output: {error.strerror}", file=sys.stderr)
        status = 1
        # Nothing more can go there; keep the exit from trying again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    if not_addresses:
        print(f"{PROGRAM}: {not_addresses} of {len(operands)} arguments were not addresses "
              f"(first: argument {first})", file=sys.stderr)
    if no_data:
        print(f"{PROGRAM}: {no_data} of {len(operands)} arguments were IPv6 addresses with no "
              "data (this build has no IPv6 ranges)", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
