"""Tagging files of addresses, one address a line, into the TSV that
`vantelric --batch FILE` writes, a block of a file at a time, so that the
blocks of one file can be tagged in parallel and their rows put together in
order; or counting their lines by answer, as `vantelric --batch FILE
--summary` does.

A line ends at LF, at CR LF or at a lone CR; the last line may lack its end.
Each output row is the line less its line end (backslash and TAB written as
\\\\ and \\t; a line holds no CR or LF), its region and its city, TAB-separated,
ending in LF; or the columns that `vantelric --fields` names. A text that is
not an address gets empty names.
"""
from __future__ import annotations

import collections
import os
import re
import socket
import uuid
from typing import BinaryIO, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

from . import Error, _vantelric

# Text is tagged in pieces of about this many bytes of lines, and the rows
# are joined and written a few hundred at a time, so that every buffer is
# small and comes from the heap's free memory, which serves piece after
# piece. A larger buffer is fresh memory each time, paid in page faults: in
# Dask's workers, whose heaps give free memory back to the system early
# (MALLOC_TRIM_THRESHOLD_=65536), joining the rows of 16 KiB pieces into one
# buffer each already made a worker several times slower.
_PIECE_SIZE = 1 << 15
_ROWS_PER_WRITE = 512

# The bytes read at a time when looking for a line end.
_READ_SIZE = 1 << 16
_LINE_END = re.compile(rb"[\r\n]")


class TaggedBlock(NamedTuple):
    """What the task of one block reports: the file it wrote the block's rows
    to, and what the summary needs."""

    part: str
    size: int
    """The bytes of rows in the file."""
    lines: int
    not_addresses: int
    first_not_address: int
    """The number of the first line in the block that is not an address,
    counting from 1; 0 when every line is one."""
    no_data: int = 0
    """The lines that are IPv6 addresses the library has no data for."""
    counts: Optional[Dict[Tuple[str, str, str, str], int]] = None
    """When the block's lines were counted rather than tagged: the lines of
    each answer, by (problem, region, city, carrier), the problem "" for an
    answer with names."""


# The columns a row may have, in the names of `vantelric --fields`, and the
# columns of a row unless told otherwise.
COLUMNS = ("address", "region", "city", "carrier", "first", "last")
DEFAULT_COLUMNS = ("address", "region", "city")


def parse_columns(text: str) -> Tuple[str, ...]:
    """The columns of a --fields list, such as "address,region,carrier".
    Raises ValueError for an unknown, repeated or missing name."""
    columns = tuple(text.split(","))
    if any(column not in COLUMNS for column in columns) or len(set(columns)) != len(columns):
        raise ValueError(f"--fields takes a list of {', '.join(COLUMNS)}, each once, "
                         f"not {text!r}")
    return columns


def blocks(size: int, block_size: int) -> List[Tuple[int, int]]:
    """The byte ranges [start, stop) that a file of `size` bytes is cut into
    (one, possibly empty, when it is small). A block's lines are those that
    start inside its range, so the cuts need not fall on line boundaries."""
    count = max(1, -(-size // block_size))
    return [(index * size // count, (index + 1) * size // count) for index in range(count)]


def _shortened(file: BinaryIO) -> OSError:
    """The error of a file found shorter than the size it had when the run
    took it: its rows would lack lines, wherever the block is."""
    return OSError(f"{file.name} became shorter while it was read")


def line_start(file: BinaryIO, position: int, size: int) -> int:
    """The first place at or after `position` where a line starts, in a file
    of `size` bytes, or `size` when no line starts there. A line starts at 0
    and right after each line end; the place between a CR and the LF after it
    is inside a line end, not a line start."""
    if position <= 0:
        return 0
    if position >= size:
        return size
    # The line end that ends the line holding position - 1.
    offset = position - 1
    file.seek(offset)
    while True:
        window = file.read(_READ_SIZE)
        if not window:
            if offset < size:
                raise _shortened(file)
            return size
        match = _LINE_END.search(window)
        if match is None:
            offset += len(window)
            continue
        end = offset + match.start()
        if match.group() == b"\n":
            return end + 1
        following = window[match.start() + 1:match.start() + 2]
        if not following:
            file.seek(end + 1)
            following = file.read(1)
        return end + 2 if following == b"\n" else end + 1


def read_pieces(file: BinaryIO, size: int) -> Iterator[bytes]:
    """The next `size` bytes of `file`, in pieces of whole lines of about
    _PIECE_SIZE bytes: each piece but the last ends after an LF, which always
    ends a line (alone or after a CR)."""
    held: List[bytes] = []  # read, and not yet ended by an LF
    while size > 0:
        chunk = file.read(min(_PIECE_SIZE, size))
        if not chunk:
            raise _shortened(file)
        size -= len(chunk)
        cut = chunk.rfind(b"\n") + 1 if size > 0 else len(chunk)
        if cut == 0:
            held.append(chunk)
            continue
        yield b"".join(held + [chunk[:cut]]) if held else chunk[:cut]
        held = [chunk[cut:]]
    if held and held[0]:
        yield b"".join(held)


def escape_tsv(field: bytes) -> bytes:
    """A field as the command writes it in TSV."""
    return (field.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").replace(b"\n", b"\\n")
            .replace(b"\r", b"\\r"))


# The ids of the answers to a text that is not an address and to an IPv6
# address without data (vantelric_c.h).
_NOT_AN_ADDRESS_ID = 0
_NO_DATA_ID = 1

# For each distinct answer, by its id: the end of its row (the names in TSV).
_row_ends: Dict[int, bytes] = {}


def _row_end(answer_id: int) -> bytes:
    location = _vantelric.location(answer_id)
    if location is None:
        return b"\t\t\n"
    return (b"\t" + escape_tsv(location.region.encode()) + b"\t" +
            escape_tsv(location.city.encode()) + b"\n")


def _row_ends_of(ids: List[int]) -> List[bytes]:
    """The row ends of answers by their ids, each made once."""
    for new_id in set(ids).difference(_row_ends):
        _row_ends[new_id] = _row_end(new_id)
    return [_row_ends[answer_id] for answer_id in ids]


def _ids_of_lines(data: bytes, count: int) -> List[int]:
    answers = _vantelric.lookup_lines(data, count)
    if answers is None:
        raise Error("vantelric_lookup_lines read the lines otherwise")
    return memoryview(answers).cast("I").tolist()


def _range_texts(text: bytes) -> Tuple[bytes, bytes]:
    """The two ends of the range of a line's answer, as the command writes
    them (the C library's inet_ntop), or two empty texts for a line that is
    not an address."""
    answer = _vantelric.answer(text, _vantelric.UTF8 | _vantelric.RANGE)
    version, first, last = answer[7:]
    if version == 0:
        return b"", b""
    family = socket.AF_INET if version == 4 else socket.AF_INET6
    return socket.inet_ntop(family, first).encode(), socket.inet_ntop(family, last).encode()


def _rows_of_columns(data: bytes, lines: List[bytes], ids: List[int],
                     columns: Sequence[str]) -> List[bytes]:
    """The rows of the lines of `data` (escaped in `lines`) with the columns
    named."""
    texts = data.splitlines() if "first" in columns or "last" in columns else lines
    rows = []
    for text, escaped, answer_id in zip(texts, lines, ids):
        location = _vantelric.location(answer_id)
        ends = _range_texts(text) if texts is not lines else (b"", b"")
        values = []
        for column in columns:
            if column == "address":
                values.append(escaped)
            elif column in ("first", "last"):
                values.append(ends[column == "last"])
            else:
                values.append(escape_tsv(getattr(location, column).encode()) if location else b"")
        rows.append(b"\t".join(values) + b"\n")
    return rows


def _tag_piece(data: bytes, columns: Sequence[str]) -> Tuple[List[bytes], int, int, int]:
    """The rows for the lines of `data`, as a list of each line's text and
    its row's end, one after the other, or of whole rows for other columns
    than the default ones; the number of lines that are not addresses, the
    number of the first of them (from 1; 0 when none), and the number of
    lines with no data."""
    # Escaping adds no line end, so the escaped text has the same lines.
    lines = data.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").splitlines()
    ids = _ids_of_lines(data, len(lines))
    not_addresses = ids.count(_NOT_AN_ADDRESS_ID)
    first = ids.index(_NOT_AN_ADDRESS_ID) + 1 if not_addresses else 0
    if tuple(columns) != DEFAULT_COLUMNS:
        return (_rows_of_columns(data, lines, ids, columns), not_addresses, first,
                ids.count(_NO_DATA_ID))
    row_ends = _row_ends_of(ids)
    parts: List[bytes] = [b""] * (2 * len(lines))
    parts[0::2] = lines
    parts[1::2] = row_ends  # type: ignore[assignment]
    return parts, not_addresses, first, ids.count(_NO_DATA_ID)


def _write_all(descriptor: int, data: bytes) -> None:
    # A write may take fewer bytes than given (the next one then reports why).
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


def _write_block(file: BinaryIO, size: int, descriptor: int,
                 columns: Sequence[str]) -> TaggedBlock:
    """Writes the rows of the next `size` bytes of `file` (whole lines) to
    `descriptor`; returns the counts, without the part's name."""
    written = lines = not_addresses = first_not_address = no_data = 0
    for data in read_pieces(file, size):
        parts, piece_not_addresses, piece_first, piece_no_data = _tag_piece(data, columns)
        if piece_first and not first_not_address:
            first_not_address = lines + piece_first
        lines += len(parts) // 2 if tuple(columns) == DEFAULT_COLUMNS else len(parts)
        not_addresses += piece_not_addresses
        no_data += piece_no_data
        step = 2 * _ROWS_PER_WRITE
        for at in range(0, len(parts), step):
            rows = b"".join(parts[at:at + step])
            _write_all(descriptor, rows)
            written += len(rows)
    return TaggedBlock("", written, lines, not_addresses, first_not_address, no_data)


def _block_of(file: BinaryIO, start: int, stop: int, size: int) -> int:
    """Seeks `file` to the first line of the block [start, stop) and returns
    the bytes of its lines."""
    if os.fstat(file.fileno()).st_size < size:
        raise _shortened(file)
    first = line_start(file, start, size)
    end = line_start(file, stop, size)
    file.seek(first)
    return end - first


def count_block(path: str, start: int, stop: int, size: int) -> TaggedBlock:
    """Counts the lines of the file at `path`, `size` bytes long, that start
    in [start, stop) by their answer, as `vantelric --batch --summary` counts
    them; writes nothing."""
    counts: Dict[Tuple[str, str, str, str], int] = collections.Counter()
    lines = not_addresses = first_not_address = no_data = 0
    with open(path, "rb") as file:
        for data in read_pieces(file, _block_of(file, start, stop, size)):
            ids = _ids_of_lines(data, len(data.splitlines()))
            if not first_not_address and _NOT_AN_ADDRESS_ID in ids:
                first_not_address = lines + ids.index(_NOT_AN_ADDRESS_ID) + 1
            for answer_id, count in collections.Counter(ids).items():
                location = _vantelric.location(answer_id)
                problem = ("not an address" if answer_id == _NOT_AN_ADDRESS_ID else
                           "no data" if answer_id == _NO_DATA_ID else "")
                counts[(problem, *(location or ("", "", "")))] += count
            lines += len(ids)
            not_addresses += ids.count(_NOT_AN_ADDRESS_ID)
            no_data += ids.count(_NO_DATA_ID)
    return TaggedBlock("", 0, lines, not_addresses, first_not_address, no_data, dict(counts))


def tag_block(path: str, start: int, stop: int, size: int, part_prefix: str,
              columns: Sequence[str] = DEFAULT_COLUMNS) -> TaggedBlock:
    """Writes the rows for the lines of the file at `path`, `size` bytes
    long, that start in [start, stop) to a new file, named `part_prefix` and
    a random ending (so that a task run twice writes two files), and reports
    that file. Memory stays small whatever the block's size. On failure, the
    new file is removed."""
    part = f"{part_prefix}.{uuid.uuid4().hex[:12]}"
    try:
        descriptor = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except FileNotFoundError as error:
        raise FileNotFoundError(error.errno, f"{error.strerror}; the output folder must be at "
                                "the same path on the workers as on the client", part) from None
    try:
        try:
            with open(path, "rb") as file:
                block = _write_block(file, _block_of(file, start, stop, size), descriptor,
                                     columns)
        finally:
            os.close(descriptor)  # which may report a failed write too
    except BaseException:
        try:
            os.unlink(part)
        except FileNotFoundError:
            pass
        raise
    return block._replace(part=part)
