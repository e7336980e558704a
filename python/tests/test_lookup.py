"""lookup, lookup_many and lookup_column against the command and the
independent reading of the range texts."""
import array
import random
import subprocess
import sys

import numpy
import pandas
import pytest

import vantelric
from conftest import command_answers
from reference import dotted

# Texts that are not addresses in the strict reading.
REFUSED = [
    "", " ", "\t", "-", "not an address", "1.2.3", "1.2.3.4.5", "1.2.3.", ".1.2.3",
    "010.1.1.1", "222.022.041.012", "1.2.3.04", "0x3a.43.160.1", "+1.2.3.4", "-1.2.3.4",
    "1.2.3.256", "256.1.1.1", "1..2.3", "58.67.160.1 junk", "58.67.160.1x", "58 .67.160.1",
    "１.２.３.４", "3627729921", "::1", "::ffff:1.2.3", "::ffff:010.1.1.1", "ffff:58.67.160.1",
    "::fffe:58.67.160.1", "58.67.160.1\n", "\r58.67.160.1", "58.67.160.1\0", "58.67.160.1\v",
    "a\tb\\c", "\udcff", "58.67.160.1\u00a0",
    # IPv6 addresses that carry no IPv4 address: the library has no IPv6
    # ranges, and the command answers them with empty names.
    "2001:db8::1", "::58.67.160.1",
]

# Texts that are addresses in another spelling, with the address they are.
SPELLED = [
    (" 58.67.160.1", "58.67.160.1"), ("58.67.160.1\t", "58.67.160.1"),
    ("\t 61.133.167.5  \t", "61.133.167.5"), ("::ffff:58.67.160.1", "58.67.160.1"),
    ("::FFFF:61.133.167.5", "61.133.167.5"), ("::Ffff:8.8.8.8", "8.8.8.8"),
    (" ::ffff:58.67.160.1 ", "58.67.160.1"),
    # 6to4 and Teredo, the second with the address's bits inverted.
    ("2002:3a43:a001::1", "58.67.160.1"),
    ("2001:0:4136:e378:8000:63bf:c5bc:5ffe", "58.67.160.1"),
]


@pytest.fixture(scope="module")
def addresses(reference):
    """Dotted addresses around the edges of every kind of row, misses and
    random ones."""
    rng = random.Random(12)
    values = reference.probes() + [rng.getrandbits(32) for _ in range(1500)]
    return [dotted(value) for value in values]


def oracle(reference, text):
    region, city = reference.answer(text.encode())
    return vantelric.Location(region.decode("gbk"), city.decode("gbk"))


def test_addresses_against_the_reading(reference, addresses):
    misses = city_less = 0
    for text in addresses:
        location = vantelric.lookup(text)
        assert location == oracle(reference, text), text
        assert type(location.region) is str and type(location.city) is str
        misses += location.region == vantelric.OVERSEAS
        city_less += location.region != vantelric.OVERSEAS and location.city == ""
    # The table holds every kind of answer.
    assert misses > 20 and city_less > 5


def test_bytes_are_read_as_their_text(addresses):
    for text in addresses[:300]:
        assert vantelric.lookup(text.encode()) == vantelric.lookup(text), text


def test_refusals_and_spellings_against_the_command(command):
    texts = REFUSED + [text for text, _ in SPELLED]
    expected = command_answers(command, [text.encode("utf-8", "surrogateescape")
                                         .replace(b"\0", b"") for text in texts])
    for text, want in zip(texts, expected):
        if "\0" in text:  # an argument cannot hold it; the command saw the text without it
            continue
        if want is None:
            with pytest.raises(ValueError):
                vantelric.lookup(text)
        else:
            assert vantelric.lookup(text) == want, repr(text)


@pytest.mark.parametrize("text", REFUSED)
def test_not_an_address_raises_value_error_naming_the_text(text):
    with pytest.raises(ValueError) as raised:
        vantelric.lookup(text)
    assert repr(text) in str(raised.value)
    assert vantelric.lookup_many([text]) == [None]


@pytest.mark.parametrize("text, address", SPELLED)
def test_spellings_of_an_address(text, address):
    assert vantelric.lookup(text) == vantelric.lookup(address)
    assert vantelric.lookup_many([text, address]) == [vantelric.lookup(address)] * 2


# Values that are neither str nor bytes, among them buffers holding an
# address's bytes: none is a text.
NOT_TEXTS = [
    None, 58, 58.0, ["58.67.160.1"], object(), bytearray(b"58.67.160.1"),
    memoryview(b"58.67.160.1"), array.array("b", b"58.67.160.1"), numpy.int64(58),
    numpy.float64(58.0), numpy.array(b"58.67.160.1"), numpy.array(["58.67.160.1"]),
    numpy.frombuffer(b"58.67.160.1", dtype=numpy.uint8),
]


@pytest.mark.parametrize("value", NOT_TEXTS, ids=lambda value: type(value).__name__)
def test_other_types_raise_type_error(value):
    """Whatever comes first in a batch of texts and wherever the value is:
    among str, among bytes, first, last, or first of a later batch."""
    with pytest.raises(TypeError):
        vantelric.lookup(value)
    for texts in (["58.67.160.1"] * 9000, [b"58.67.160.1"] * 9000, ["8.8.8.8", b"8.8.8.8"] * 4500):
        for at in (0, 1, 8191, 8192, len(texts)):
            with pytest.raises(TypeError, match="expected str or bytes"):
                vantelric.lookup_many(texts[:at] + [value] + texts[at:])
    if value is not None:  # a missing value in a column is answered as one
        with pytest.raises(TypeError):
            vantelric.lookup_column(pandas.Series(["58.67.160.1", value, "8.8.8.8"],
                                                  dtype=object))


def test_subclasses_of_str_and_bytes_are_texts():
    want = vantelric.lookup("58.67.160.1")
    texts = [numpy.str_("58.67.160.1"), numpy.bytes_(b"58.67.160.1")]
    assert vantelric.lookup_many(texts) == [want, want]
    assert vantelric.lookup_many(texts[::-1]) == [want, want]
    assert [vantelric.lookup(text) for text in texts] == [want, want]


# Run in a process of its own whose address space may grow by 200 MB only.
LONG_TEXTS = r"""
import resource
import pandas
import vantelric

def address_space():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))

long_str = "5" * (1 << 20)
long_bytes = b"5" * (1 << 20)
# Address-like starts, and line ends past the first 257 bytes.
spaced = "58.67.160.1" + " " * 300 + "\n" + "5" * (1 << 20)
address = vantelric.lookup("58.67.160.1")
limit = address_space() + (200 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for texts in ([long_str] * 2000, [long_bytes] * 2000, [spaced] * 2000,
              [long_str, long_bytes] * 1000):
    assert vantelric.lookup_many(texts + ["58.67.160.1"]) == [None] * len(texts) + [address]
column = vantelric.lookup_column(pandas.Series([long_str] * 2000 + ["58.67.160.1"]))
assert column.region.isna().sum() == 2000 and column.region.iloc[-1] == address.region
print("within the limit")
"""


def test_memory_is_bounded_by_the_number_of_texts():
    """2,000 references to one 1 MB text take memory for 2,000 texts, not
    for 2 GB of text: no more than 257 bytes of a text are read."""
    result = subprocess.run([sys.executable, "-c", LONG_TEXTS], capture_output=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr.decode()[-2000:]
    assert result.stdout == b"within the limit\n"


def test_lookup_many_refuses_one_text():
    with pytest.raises(TypeError):
        vantelric.lookup_many("58.67.160.1")


def test_lookup_many_equals_lookup_in_order(addresses):
    texts = addresses + REFUSED + [text for text, _ in SPELLED]
    random.Random(3).shuffle(texts)
    expected = [vantelric.lookup(text) if text not in REFUSED else None for text in texts]
    assert vantelric.lookup_many(texts) == expected
    # The same through a generator, as bytes, and mixed (each takes its own path).
    assert vantelric.lookup_many(text for text in texts) == expected
    as_bytes = [text.encode("utf-8", "surrogatepass") for text in texts]
    assert vantelric.lookup_many(as_bytes) == expected
    mixed = [text if index % 2 else as_bytes[index] for index, text in enumerate(texts)]
    assert vantelric.lookup_many(mixed) == expected
    assert vantelric.lookup_many([]) == []


@pytest.mark.parametrize("texts", [
    # Joined naively with LF, each of these would be read as other lines.
    ["58.67.160.1\r", "8.8.8.8"],  # CR + LF: one line end
    ["58.67.160.1\n61.133.167.5", "8.8.8.8"],
    ["8.8.8.8", "\r\n", "58.67.160.1"],
    ["\n"], ["\r"], ["58.67.160.1\r\n"],
    [b"58.67.160.1\r", b"8.8.8.8"],
    [b"58.67.160.1\n", b"8.8.8.8"],
], ids=repr)
def test_lookup_many_keeps_texts_with_line_ends_whole(texts):
    def has_line_end(text):
        return any(end in text for end in ((b"\r", b"\n") if isinstance(text, bytes)
                                           else ("\r", "\n")))

    assert vantelric.lookup_many(texts) == [None if has_line_end(text) else vantelric.lookup(text)
                                            for text in texts]


def test_lookup_many_over_many_chunks(addresses):
    texts = (addresses * 60)[:200_003] + ["-"]
    results = vantelric.lookup_many(iter(texts))
    assert len(results) == len(texts)
    expected = {text: vantelric.lookup(text) for text in addresses}
    assert results[:-1] == [expected[text] for text in texts[:-1]]
    assert results[-1] is None


def test_equal_answers_share_one_object(reference):
    # Several addresses of one row, and the same address several times.
    row_start, row_end, _ = reference.cities.rows[len(reference.cities.rows) // 2]
    same_row = [dotted(value & 0xFFFFFFFF) for value in (row_start, (row_start + row_end) // 2,
                                                          row_end)]
    results = vantelric.lookup_many(same_row + same_row + ["8.8.8.8", "1.1.1.1"])
    assert all(result is results[0] for result in results[:6])
    assert results[6] is results[7] and results[6] == ("海外", "")
    assert vantelric.lookup(same_row[1]) is results[0]
    assert vantelric.lookup_many(same_row)[0] is results[0]


def test_location_is_small_and_immutable():
    location = vantelric.lookup("58.67.160.1")
    region, city = location
    assert (region, city) == (location.region, location.city)
    with pytest.raises(AttributeError):
        location.region = "x"
    assert not hasattr(location, "__dict__")


def test_lookup_column(addresses):
    texts = addresses[:500] + ["-", None, float("nan"), "::ffff:58.67.160.1"]
    column = pandas.Series(texts, index=pandas.RangeIndex(1000, 1000 + 2 * len(texts), 2))
    frame = vantelric.lookup_column(column)
    assert list(frame.columns) == ["region", "city"]
    assert frame.index.equals(column.index)
    locations = vantelric.lookup_many(text if isinstance(text, str) else "" for text in texts)
    for (index, row), location, text in zip(frame.iterrows(), locations, texts):
        if location is None:
            assert row.isna().all(), (index, text)
        else:
            assert (row.region, row.city) == location, (index, text)
    assert frame.iloc[-4:-1].isna().all().all()
    empty = vantelric.lookup_column(pandas.Series([], dtype=object))
    assert empty.shape == (0, 2)


def test_the_package_error_is_public():
    """A call of the C library that fails as a whole raises vantelric.Error,
    a RuntimeError, so that code catching either keeps working."""
    assert "Error" in vantelric.__all__
    assert issubclass(vantelric.Error, RuntimeError)
    assert repr(vantelric.Error("x")) == "Error('x')" and vantelric.Error.__module__ == "vantelric"
    # The binding's one way to make the library refuse a call: an encoding
    # it does not know.
    from vantelric import _capi

    with pytest.raises(vantelric.Error, match="failed with result"):
        _capi.lookup_one(b"58.67.160.1", 99)
