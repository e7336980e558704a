"""The province-level region and the city of IPv4 addresses in mainland
China, Hong Kong, Macao and Taiwan.

    >>> import vantelric
    >>> vantelric.lookup("58.67.160.1")
    Location(region='广东', city='佛山')
    >>> vantelric.lookup("8.8.8.8")          # outside every range
    Location(region='海外', city='')
    >>> vantelric.lookup_many(["61.133.167.5", "-", "8.8.8.8"])
    [Location(region='安徽', city='合肥'), None, Location(region='海外', city='')]

An address is four decimal numbers 0-255 joined by dots, without leading
zeros, signs or short forms; spaces and TABs around it are ignored, and
``::ffff:`` before it (an IPv4-mapped IPv6 address, as dual-stack servers log
it) is read as the IPv4 address. An IPv6 address that carries an IPv4 address
(6to4, Teredo) is answered as that address too. Anything else, other IPv6
addresses among them (the bundled library has no IPv6 ranges), gets no
answer: :func:`lookup` raises :class:`ValueError`, :func:`lookup_many`
answers None.

The answers come from libvantelric_c, bundled in this package; calls may come
from any number of threads. A call that the library fails as a whole (a fault
of the binding, not a text) raises :class:`Error`, a RuntimeError.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Dict, Iterable, List, NamedTuple, Optional, Union

from . import _capi
from ._capi import Error

if TYPE_CHECKING:
    import pandas

__all__ = ["Location", "lookup", "lookup_many", "lookup_column", "OVERSEAS", "Error"]


def __getattr__(name: str) -> str:
    # The version is read when asked for: importing importlib.metadata takes
    # longer than the rest of this package's import.
    if name != "__version__":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("vantelric")
    except PackageNotFoundError:  # pragma: no cover - only when not installed
        return "unknown"


#: The region of an address that no range holds.
OVERSEAS = "海外"

Text = Union[str, bytes]


class Location(NamedTuple):
    """Where an address lies. Immutable; equal answers are one shared object.

    An address that no range holds gets ``Location("海外", "")``; one that a
    range holds but no city range does gets its region and ``city == ""``.
    """

    region: str
    """The province-level region, such as 广东, or 海外 (overseas) when no
    range holds the address."""
    city: str
    """The city, such as 佛山, or "" when no city range holds the address."""


# Every distinct answer of the library, by its id: its Location, or None for
# "not an address". Ids are stable while the library is loaded, which is as
# long as the process runs.
_locations: Dict[int, Optional[Location]] = {}

# Texts are answered this many at a time, which bounds the memory a call
# takes beyond its result.
_CHUNK = 1 << 13

# The most of a text that goes to the library: a text longer than
# _capi.LONGEST_ADDRESS_TEXT bytes is never an address, and its first
# _READ bytes (or characters of a str, each one byte or more) are enough for
# the library to say so. So a call's memory is bounded by the number of its
# texts, whatever their length.
_READ = _capi.LONGEST_ADDRESS_TEXT + 1


def _location(answer: _capi.Answer) -> Optional[Location]:
    # No location for a text that is not an address, nor for an IPv6
    # address the library has no ranges for (it is built without them).
    if answer.region_result in (_capi.NOT_AN_ADDRESS, _capi.NO_DATA):
        return None
    region, city = _capi.name_pair(answer)
    return Location(region.decode("utf-8"), city.decode("utf-8"))


def _as_bytes(text: object, caller: str) -> bytes:
    """The bytes of a text that go to the library. Only str and bytes are
    texts: a buffer of another type (bytearray, memoryview, an array) is
    refused, as its bytes are not plainly a text."""
    if isinstance(text, str):
        # A text with lone surrogates cannot be an address either; its bytes
        # go to the library like any other text's.
        return text[:_READ].encode("utf-8", "surrogatepass")
    if isinstance(text, bytes):
        return bytes(text[:_READ])
    raise TypeError(f"{caller}: expected str or bytes, not {type(text).__name__}")


def lookup(text: Text) -> Location:
    """The location of the address `text` (str, or bytes in ASCII).

    Raises ValueError, naming the text, when it is not an address; TypeError
    when it is neither str nor bytes.
    """
    answer = _capi.lookup_one(_as_bytes(text, "lookup"))
    try:
        location = _locations[answer.id]
    except KeyError:
        location = _locations.setdefault(answer.id, _location(answer))
    if location is None:
        raise ValueError(f"not an IPv4 address: {text!r}")
    return location


def _joined(chunk: List[Text]) -> Optional[bytes]:
    """The texts of a chunk of str alone or of bytes alone as one buffer of
    lines, within _READ bytes (or characters) a text; None for any other
    chunk."""
    kind = type(chunk[0])
    if kind is not str and kind is not bytes:
        return None
    try:
        # Whole while that keeps the buffer within _READ bytes (or
        # characters) a text; else each text is cut to its first _READ.
        if sum(map(len, chunk)) > _capi.LONGEST_ADDRESS_TEXT * len(chunk):
            chunk = [text[:_READ] for text in chunk]
        if kind is str:
            # Takes str alone.
            return "\n".join(chunk).encode("utf-8", "surrogatepass") + b"\n"  # type: ignore
        # Would take any buffer too.
        if set(map(type, chunk)) != {bytes}:
            return None
        return b"\n".join(chunk) + b"\n"  # type: ignore[arg-type]
    except TypeError:  # something without a length, or not a str
        return None


def _answer_chunk(chunk: List[Text], caller: str) -> tuple:
    """(ids, answers) for one chunk of texts: joined into one buffer of
    lines for one call; a chunk that cannot be joined so as to keep one text
    a line (mixed kinds of texts, a text holding CR or LF) is answered text by
    text, still in one call, and a value that is not a text is refused."""
    buffer = _joined(chunk)
    answers = None
    # A CR in a text could join the LF after it into one line end; an LF in a
    # text makes more lines than texts, which the call reports.
    if buffer is not None and b"\r" not in buffer:
        answers = _capi.lookup_lines(buffer, len(chunk))
    if answers is None:
        answers = _capi.lookup_array([_as_bytes(text, caller) for text in chunk])
    return _capi.answer_ids(answers), answers


def _listed(texts: Iterable[Text], caller: str) -> List[Text]:
    if isinstance(texts, (str, bytes)):
        raise TypeError(f"{caller}: expected an iterable of texts, not one text")
    return texts if isinstance(texts, list) else list(texts)


def lookup_many(texts: Iterable[Text]) -> List[Optional[Location]]:
    """The location of each text, in order: a Location, or None where the
    text is not an address, so one bad line never stops a batch.

    Equal answers are one shared Location object. Much faster per address
    than a loop of :func:`lookup`: the texts go to the library in large
    batches. Raises TypeError when a text is neither str nor bytes.
    """
    texts = _listed(texts, "lookup_many")
    result: List[Optional[Location]] = [None] * len(texts)
    for start in range(0, len(texts), _CHUNK):
        chunk = texts[start:start + _CHUNK]
        ids, answers = _answer_chunk(chunk, "lookup_many")
        result[start:start + len(chunk)] = _capi.answers_by_id(ids, answers, _locations,
                                                               _location)
    return result


def lookup_column(column: "pandas.Series") -> "pandas.DataFrame":
    """A pandas column of addresses in, a DataFrame with the columns
    ``region`` and ``city`` out, on the same index. Both are categorical;
    a row whose text is missing (None, NaN) or is not an address gets
    missing values in both.

        >>> frame[["region", "city"]] = vantelric.lookup_column(frame["address"])
    """
    import numpy
    import pandas

    texts = column.astype(object).where(column.notna(), "").tolist()
    ids = numpy.empty(len(texts), dtype=numpy.uint32)
    for start in range(0, len(texts), _CHUNK):
        chunk_ids, answers = _answer_chunk(texts[start:start + _CHUNK], "lookup_column")
        _capi.remember(chunk_ids, answers, _locations, _location)
        ids[start:start + len(chunk_ids)] = chunk_ids
    codes, distinct = pandas.factorize(ids)
    locations = [_locations[int(answer_id)] for answer_id in distinct]
    columns = {}
    for field in ("region", "city"):
        names = sorted({getattr(location, field) for location in locations if location})
        number = {name: index for index, name in enumerate(names)}
        # A category code for each distinct answer; -1, missing, for None.
        code_of = numpy.array([number[getattr(location, field)] if location else -1
                               for location in locations], dtype=numpy.int32)
        columns[field] = pandas.Categorical.from_codes(code_of[codes], categories=names)
    return pandas.DataFrame(columns, index=column.index)
