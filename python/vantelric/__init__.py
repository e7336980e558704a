"""The province-level region, the city and the carrier of IPv4 and IPv6
addresses in mainland China, Hong Kong, Macao and Taiwan.

    >>> import vantelric
    >>> vantelric.lookup("58.67.160.1")
    Location(region='广东', city='佛山', carrier='电信')
    >>> vantelric.lookup("8.8.8.8")          # outside every range
    Location(region='海外', city='', carrier='')
    >>> vantelric.lookup_many(["61.133.167.5", "-", "8.8.8.8"])
    [Location(region='安徽', city='合肥', carrier='电信'), None, Location(region='海外', city='', carrier='')]

An address is an IPv4 address (four decimal numbers 0-255 joined by dots,
without leading zeros, signs or short forms) or an IPv6 address in any form
of RFC 4291, spaces and TABs around ignored; an ipaddress.IPv4Address or
IPv6Address object is one too. An IPv6 address that carries an IPv4 address
(IPv4-mapped, NAT64, 6to4, Teredo) is answered as that address; the bundled
library has no IPv6 ranges, so any other IPv6 address gets a Location with
empty names: a valid address whose answer is unknown. Anything else is not
an address: :func:`lookup` raises :class:`ValueError`, :func:`lookup_many`
answers None.

The answers come from libvantelric_c, bundled in this package, through its
extension module; calls may come from any number of threads. A call that the
library fails as a whole (a fault of the binding, not a text) raises
:class:`Error`, a RuntimeError.
"""
from __future__ import annotations

import ipaddress
from typing import TYPE_CHECKING, Iterable, List, NamedTuple, Optional, Union

from . import _vantelric

if TYPE_CHECKING:
    import pandas

__all__ = ["Location", "Range", "lookup", "lookup_many", "lookup_range", "lookup_column",
           "OVERSEAS", "Error"]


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


class Error(RuntimeError):
    """A call of the C library failed as a whole: a fault of this binding,
    never a text that is not an address (that is a ValueError)."""


#: The region of an address that no range holds.
OVERSEAS = "海外"

Text = Union[str, bytes, ipaddress.IPv4Address, ipaddress.IPv6Address]


class Location(NamedTuple):
    """Where an address lies. Immutable; equal answers are one shared object.

    An address that no range holds gets ``Location("海外", "", "")``; one that
    a range holds but no city range does gets its region and ``city == ""``;
    an IPv6 address the library has no data for gets all three empty.
    """

    region: str
    """The province-level region, such as 广东, or 海外 (overseas) when no
    range holds the address."""
    city: str
    """The city, such as 佛山, or "" when no city range holds the address."""
    carrier: str
    """The network's carrier, such as 电信, 联通, 移动 or 教育网, or "" when
    none is known."""


class Range(NamedTuple):
    """An address's answer and the range of addresses around it that share
    it: from ``first`` to ``last``, as wide as it goes, so that the address
    before ``first`` and the one after ``last`` answer otherwise. IPv4 or
    IPv6 addresses (ipaddress objects), as the looked-up address is."""

    location: Location
    first: Union[ipaddress.IPv4Address, ipaddress.IPv6Address]
    last: Union[ipaddress.IPv4Address, ipaddress.IPv6Address]

    def networks(self) -> List[Union[ipaddress.IPv4Network, ipaddress.IPv6Network]]:
        """The range as the fewest networks (CIDR blocks) that make it up."""
        return list(ipaddress.summarize_address_range(self.first, self.last))


_vantelric.set_types(Location, ValueError, ipaddress._BaseAddress, Error)

#: lookup(text) -> Location: the location of the address `text`, a str, ASCII
#: bytes or an ipaddress address. Raises ValueError, naming the text, when it
#: is not an address; TypeError for any other type. The extension's function
#: itself, so that a call costs no Python frame.
lookup = _vantelric.lookup


def lookup_many(texts: Iterable[Text]) -> List[Optional[Location]]:
    """The location of each text, in order: a Location, or None where the
    text is not an address, so one bad line never stops a batch.

    Equal answers are one shared Location object. Much faster per address
    than a loop of :func:`lookup`: the texts go to the library in batches,
    one call of the C library each. Raises TypeError when a text is neither
    str, bytes nor an ipaddress address, wherever it is.
    """
    return _vantelric.lookup_many(texts if isinstance(texts, (list, tuple)) else
                                  _listed(texts))


def _listed(texts: Iterable[Text]) -> List[Text]:
    if isinstance(texts, (str, bytes)):
        raise TypeError("lookup_many: expected an iterable of texts, not one text")
    return list(texts)


def lookup_range(text: Text) -> Range:
    """The location of the address `text` and the range of addresses around
    it that share that answer (see :class:`Range`). Raises as :func:`lookup`."""
    (answer_id, _, _, _, region_result, _, _, _, first,
     last) = _vantelric.answer(text, _vantelric.UTF8 | _vantelric.RANGE)
    if region_result == _vantelric.NOT_AN_ADDRESS:
        return lookup(text)  # raises the error that names the text
    return Range(_vantelric.location(answer_id), ipaddress.ip_address(first),
                 ipaddress.ip_address(last))


def lookup_column(column: "pandas.Series") -> "pandas.DataFrame":
    """A pandas column of addresses in, a DataFrame with the columns
    ``region``, ``city`` and ``carrier`` out, on the same index. All are
    categorical; a row whose text is missing (None, NaN) or is not an address
    gets missing values.

        >>> frame[["region", "city", "carrier"]] = vantelric.lookup_column(frame["address"])
    """
    import numpy
    import pandas

    texts = column.astype(object).where(column.notna(), "").tolist()
    ids = numpy.frombuffer(_vantelric.lookup_ids(texts), dtype=numpy.uintc)
    codes, distinct = pandas.factorize(ids)
    locations = [_vantelric.location(int(answer_id)) for answer_id in distinct]
    columns = {}
    for field in Location._fields:
        names = sorted({getattr(location, field) for location in locations if location})
        number = {name: index for index, name in enumerate(names)}
        # A category code for each distinct answer; -1, missing, for None.
        code_of = numpy.array([number[getattr(location, field)] if location else -1
                               for location in locations], dtype=numpy.int32)
        columns[field] = pandas.Categorical.from_codes(code_of[codes], categories=names)
    return pandas.DataFrame(columns, index=column.index)
