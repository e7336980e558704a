"""Tagging files of addresses, one address a line, into the TSV that
`vantelric --batch FILE` writes, a block of a file at a time, so that the
blocks of one file can be tagged in parallel and their rows put together in
order.

A line ends at LF, at CR LF or at a lone CR; the last line may lack its end.
Each output row is the line less its line end (backslash and TAB written as
\\\\ and \\t; a line holds no CR or LF), its region and its city, TAB-separated,
ending in LF. A text that is not an address gets empty region and city.
"""
from __future__ import annotations

import os
import re
import uuid
from typing import BinaryIO, Dict, Iterator, List, NamedTuple, Tuple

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


# The id of the answer to a text that is not an address.
_NOT_AN_ADDRESS_ID = 0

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


def _tag_piece(data: bytes) -> Tuple[List[bytes], int, int]:
    """The rows for the lines of `data`, as a list of each line's text and
    its row's end, one after the other; the number of lines that are not
    addresses, and the number of the first of them (from 1; 0 when none)."""
    # Escaping adds no line end, so the escaped text has the same lines.
    lines = data.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").splitlines()
    answers = _vantelric.lookup_lines(data, len(lines))
    if answers is None:
        raise Error("vantelric_lookup_lines read the lines otherwise")
    ids = memoryview(answers).cast("I").tolist()
    row_ends = _row_ends_of(ids)
    not_addresses = ids.count(_NOT_AN_ADDRESS_ID)
    first = ids.index(_NOT_AN_ADDRESS_ID) + 1 if not_addresses else 0
    parts: List[bytes] = [b""] * (2 * len(lines))
    parts[0::2] = lines
    parts[1::2] = row_ends  # type: ignore[assignment]
    return parts, not_addresses, first


def _write_all(descriptor: int, data: bytes) -> None:
    # A write may take fewer bytes than given (the next one then reports why).
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


def _write_block(file: BinaryIO, size: int, descriptor: int) -> TaggedBlock:
    """Writes the rows of the next `size` bytes of `file` (whole lines) to
    `descriptor`; returns the counts, without the part's name."""
    written = lines = not_addresses = first_not_address = 0
    for data in read_pieces(file, size):
        parts, piece_not_addresses, piece_first = _tag_piece(data)
        if piece_first and not first_not_address:
            first_not_address = lines + piece_first
        lines += len(parts) // 2
        not_addresses += piece_not_addresses
        for at in range(0, len(parts), 2 * _ROWS_PER_WRITE):
            rows = b"".join(parts[at:at + 2 * _ROWS_PER_WRITE])
            _write_all(descriptor, rows)
            written += len(rows)
    return TaggedBlock("", written, lines, not_addresses, first_not_address)


def tag_block(path: str, start: int, stop: int, size: int, part_prefix: str) -> TaggedBlock:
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
                if os.fstat(file.fileno()).st_size < size:
                    raise _shortened(file)
                first = line_start(file, start, size)
                end = line_start(file, stop, size)
                file.seek(first)
                block = _write_block(file, end - first, descriptor)
        finally:
            os.close(descriptor)  # which may report a failed write too
    except BaseException:
        try:
            os.unlink(part)
        except FileNotFoundError:
            pass
        raise
    return block._replace(part=part)
