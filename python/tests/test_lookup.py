"""lookup, lookup_many, lookup_range and lookup_column against the command
and the independent reading of the range texts."""
import array
import ipaddress
import os
import random
import re
import subprocess
import sys

import numpy
import pandas
import pytest

import vantelric
from conftest import REPOSITORY, command_answers
from reference import NOT_AN_ADDRESS, dotted

# Texts that are not addresses in the strict reading.
REFUSED = [
    "", " ", "\t", "-", "not an address", "1.2.3", "1.2.3.4.5", "1.2.3.", ".1.2.3",
    "010.1.1.1", "222.022.041.012", "1.2.3.04", "0x3a.43.160.1", "+1.2.3.4", "-1.2.3.4",
    "1.2.3.256", "256.1.1.1", "1..2.3", "58.67.160.1 junk", "58.67.160.1x", "58 .67.160.1",
    "１.２.３.４", "3627729921", "::ffff:1.2.3", "::ffff:010.1.1.1", "ffff:58.67.160.1",
    "58.67.160.1\n", "\r58.67.160.1", "58.67.160.1\0", "58.67.160.1\v",
    "a\tb\\c", "\udcff", "58.67.160.1\u00a0", "fe80::1%eth0", "[::1]", "::1/128", ":::",
    "1::2::3", "12345::",
]

# IPv6 addresses that carry no IPv4 address: the bundled library has no IPv6
# ranges, so they are valid addresses whose answer is unknown.
NO_DATA = ["::1", "2001:db8::1", "::58.67.160.1", "::fffe:58.67.160.1", "240e::1", "FE80::1"]

# Texts that are addresses in another spelling, with the address they are.
SPELLED = [
    (" 58.67.160.1", "58.67.160.1"), ("58.67.160.1\t", "58.67.160.1"),
    ("\t 61.133.167.5  \t", "61.133.167.5"), ("::ffff:58.67.160.1", "58.67.160.1"),
    ("::FFFF:61.133.167.5", "61.133.167.5"), ("::Ffff:8.8.8.8", "8.8.8.8"),
    (" ::ffff:58.67.160.1 ", "58.67.160.1"), ("::ffff:3a43:a001", "58.67.160.1"),
    # NAT64, 6to4 and Teredo, the last with the address's bits inverted.
    ("64:ff9b::3a43:a001", "58.67.160.1"), ("2002:3a43:a001::1", "58.67.160.1"),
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
    """The Location the independent reading gives a text, or None."""
    answer = reference.lookup(text.encode())
    if answer.results[0] == NOT_AN_ADDRESS:
        return None
    return vantelric.Location(*(name.decode("gbk") for name in answer[:3]))


def test_addresses_against_the_reading(reference, addresses):
    misses = city_less = carriers = 0
    for text in addresses:
        location = vantelric.lookup(text)
        assert location == oracle(reference, text), text
        assert all(type(name) is str for name in location)
        misses += location.region == vantelric.OVERSEAS
        city_less += location.region != vantelric.OVERSEAS and location.city == ""
        carriers += location.carrier != ""
    # The table holds every kind of answer.
    assert misses > 20 and city_less > 5 and carriers > 100


def test_the_issue_examples():
    assert vantelric.lookup("58.67.160.1") == ("广东", "佛山", "电信")
    assert vantelric.lookup("202.112.0.1") == ("北京", "北京", "教育网")
    assert vantelric.lookup("8.8.8.8") == ("海外", "", "")


@pytest.mark.parametrize("text", NO_DATA)
def test_ipv6_addresses_without_data_have_empty_names(reference, text):
    assert vantelric.lookup(text) == ("", "", "") == oracle(reference, text)
    assert vantelric.lookup_many([text]) == [("", "", "")]


def test_ipaddress_objects_are_addresses():
    for text in ["58.67.160.1", "::ffff:58.67.160.1", "2002:3a43:a001::1", "240e::1"]:
        address = ipaddress.ip_address(text)
        assert vantelric.lookup(address) is vantelric.lookup(text)
        assert vantelric.lookup_many([address, text]) == [vantelric.lookup(text)] * 2
        assert vantelric.lookup_range(address) == vantelric.lookup_range(text)


def test_bytes_are_read_as_their_text(addresses):
    for text in addresses[:300]:
        assert vantelric.lookup(text.encode()) == vantelric.lookup(text), text


def test_refusals_and_spellings_against_the_command(command):
    texts = REFUSED + [text for text, _ in SPELLED] + NO_DATA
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
    assert str(raised.value) == f"not an address: {text!r}"
    with pytest.raises(ValueError, match="not an address"):
        vantelric.lookup_range(text)
    assert vantelric.lookup_many([text]) == [None]


def test_the_error_names_a_long_text_shortened():
    with pytest.raises(ValueError) as raised:
        vantelric.lookup("x" * (1 << 20))
    assert str(raised.value) == "not an address: '" + "x" * 98 + "\u2026"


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
            with pytest.raises(TypeError, match="expected str, bytes or an ipaddress address"):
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
    texts += NO_DATA
    expected += [("", "", "")] * len(NO_DATA)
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
    assert results[6] is results[7] and results[6] == ("海外", "", "")
    assert vantelric.lookup(same_row[1]) is results[0]
    assert vantelric.lookup_many(same_row)[0] is results[0]


def test_location_is_small_and_immutable():
    location = vantelric.lookup("58.67.160.1")
    region, city, carrier = location
    assert (region, city, carrier) == (location.region, location.city, location.carrier)
    with pytest.raises(AttributeError):
        location.region = "x"
    assert not hasattr(location, "__dict__")


def test_lookup_column(addresses):
    texts = addresses[:500] + ["-", None, float("nan"), "::ffff:58.67.160.1"]
    column = pandas.Series(texts, index=pandas.RangeIndex(1000, 1000 + 2 * len(texts), 2))
    frame = vantelric.lookup_column(column)
    assert list(frame.columns) == ["region", "city", "carrier"]
    assert frame.index.equals(column.index)
    locations = vantelric.lookup_many(text if isinstance(text, str) else "" for text in texts)
    for (index, row), location, text in zip(frame.iterrows(), locations, texts):
        if location is None:
            assert row.isna().all(), (index, text)
        else:
            assert (row.region, row.city, row.carrier) == location, (index, text)
    assert frame.iloc[-4:-1].isna().all().all()
    empty = vantelric.lookup_column(pandas.Series([], dtype=object))
    assert empty.shape == (0, 3)


def test_the_package_error_is_public():
    """A call of the C library that fails as a whole raises vantelric.Error,
    a RuntimeError, so that code catching either keeps working."""
    assert "Error" in vantelric.__all__
    assert issubclass(vantelric.Error, RuntimeError)
    assert repr(vantelric.Error("x")) == "Error('x')" and vantelric.Error.__module__ == "vantelric"
    # The binding's one way to make the library refuse a call: an encoding
    # it does not know.
    from vantelric import _vantelric

    with pytest.raises(vantelric.Error, match="failed with result"):
        _vantelric.answer(b"58.67.160.1", 99)


def test_the_constants_are_the_headers():
    """The extension takes its constants from vantelric_c.h when it is
    built: they are the header's."""
    from vantelric import _vantelric

    header = (REPOSITORY / "include" / "vantelric_c.h").read_text()
    for name in ("UTF8", "GBK", "LENIENT", "RANGE", "FOUND", "NOT_FOUND", "NOT_AN_ADDRESS",
                 "NO_DATA"):
        match = re.search(rf"VANTELRIC_{name} = (0x[0-9a-f]+|[0-9]+)", header)
        assert match and getattr(_vantelric, name) == int(match.group(1), 0), name


def range_of(text):
    found = vantelric.lookup_range(text)
    return found.location, int(found.first), int(found.last), found.first.version


@pytest.mark.parametrize("text", ["58.67.160.1", "202.112.0.1", "8.8.8.8", "0.0.0.0",
                                  "255.255.255.255", "127.255.255.255", "128.0.0.0"])
def test_an_ipv4_range_is_the_run_of_the_reading(reference, text):
    location, first, last, version = range_of(text)
    assert location is vantelric.lookup(text) and version == 4
    assert (first, last) == reference.ipv4_run(int(ipaddress.IPv4Address(text)))


def test_ranges_end_where_the_answer_changes(addresses):
    for text in addresses[::7] + NO_DATA + [text for text, _ in SPELLED]:
        location, first, last, version = range_of(text)
        value = int(ipaddress.ip_address(text.strip()))
        top = (1 << (32 if version == 4 else 128)) - 1
        assert first <= value <= last, text
        address = ipaddress.IPv4Address if version == 4 else ipaddress.IPv6Address
        for inside in (first, last, (first + last) // 2):
            assert vantelric.lookup(address(inside)) is location, (text, inside)
        if first > 0:
            assert vantelric.lookup(address(first - 1)) is not location, text
        if last < top:
            assert vantelric.lookup(address(last + 1)) is not location, text
    found = vantelric.lookup_range("58.67.160.1")
    assert found.networks()[0].network_address == found.first
    assert found.networks()[-1].broadcast_address == found.last


# Run in a process pointed at the C interface built with the IPv6 ranges of
# the C interface's tests (tests/capi/ipv6_source.txt, converted by rangegen).
WITH_IPV6 = r"""
import sys
import vantelric
for text in sys.argv[1:]:
    print(text, *vantelric.lookup(text), sep="	")
"""


@pytest.mark.skipif(not os.environ.get("VANTELRIC_C_WITH_IPV6"),
                    reason="VANTELRIC_C_WITH_IPV6 names no library built with IPv6 ranges")
def test_a_build_with_ipv6_ranges_answers_them():
    from reference import Reference

    reference = Reference(REPOSITORY / "data" / "province.txt", REPOSITORY / "data" / "city.txt",
                          REPOSITORY / "data" / "carrier.txt", os.environ["VANTELRIC_IPV6_RANGES"])
    texts = ["240e::1", "240e:100::5", "2408:8000::1", "2001:da8::1", "2001:b000::1", "240f::1",
             "::1", "2002:3a43:a001::1", "2002:100::1"]
    environment = dict(os.environ, LD_LIBRARY_PATH=os.environ["VANTELRIC_C_WITH_IPV6"])
    result = subprocess.run([sys.executable, "-c", WITH_IPV6, *texts], capture_output=True,
                            env=environment, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    rows = [line.split("	") for line in result.stdout.decode().splitlines()]
    for text, row in zip(texts, rows):
        answer = reference.lookup(text.encode())
        assert row == [text] + [name.decode("gbk") for name in answer[:3]], text
    assert rows[0][1:] == ["广东", "广州", "电信"] and rows[5][1] == "海外"
