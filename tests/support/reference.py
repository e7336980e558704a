"""An independent reading of the range texts in data/, for the tests of the
vantelric command and of the C interface.

It answers a text in one of two readings. The library's own, as its C++
functions are documented to read: the text is converted by the platform's
inet_aton (through Python's socket module), a text that does not convert
standing for 255.255.255.255. The strict reading of the command and the C
interface: a text of at most 256 bytes (LONGEST_ADDRESS_TEXT), spaces and
TABs around it are cut, one "::ffff:" (in any case) is cut from its front,
and the rest must be an IPv4 address as Python's ipaddress module reads one
(four decimal numbers 0..255, no leading zeros); any other text is not an
address and gets empty names. Then each
table is searched by signed start for the last row whose start is not above
the address, which holds it unless the address is above its end.

The C interface reads IPv6 too (strict_ip): an IPv4 address in the plain
form or any IPv6 text that inet_pton takes, among spaces and TABs. Its
answers (Reference.lookup) add the carrier, from a third text of the
province text's layout, and answer an IPv6 address by the IPv4 address it
carries (IPv4-mapped, NAT64, 6to4, Teredo) or else from IPv6 ranges (first,
last, region, city, carrier), with "no data" where there are none. The range
of an answer (Reference.ipv4_run) comes from every place where any table's
answer may change, each side's answer asked of the tables.
"""
import bisect
import ipaddress
import socket

OVERSEAS = "海外".encode("gbk")

# The results of the C interface.
FOUND, NOT_FOUND, NOT_AN_ADDRESS, NO_DATA = 0, 1, 5, 6

# The longest text that is read as an address, in either reading of our own
# interfaces; a longer one is not an address.
LONGEST_ADDRESS_TEXT = 256


def _signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


class Table:
    """One range text: rows of start, end, count and names (the region in
    province.txt; the city, then the region, in city.txt), CR LF line ends."""

    def __init__(self, path, fields):
        rows = []
        with open(path, "rb") as text:
            for line in text.read().split(b"\r\n"):
                parts = line.split(b"\t")
                if len(parts) == fields:
                    start = int(ipaddress.IPv4Address(parts[0].decode()))
                    end = int(ipaddress.IPv4Address(parts[1].decode()))
                    rows.append((_signed(start), _signed(end), parts[3:]))
        # A stable sort: of rows with equal starts the last in the text wins.
        rows.sort(key=lambda row: row[0])
        self.rows = rows
        self.starts = [row[0] for row in rows]

    def holder(self, address):
        """The names of the row that holds the address value, or None."""
        key = _signed(address)
        at = bisect.bisect_right(self.starts, key) - 1
        if at < 0 or key > self.rows[at][1]:
            return None
        return self.rows[at][2]


def address_value(text):
    """The value the platform gives the text (bytes), as the library takes it:
    the text ends at its first NUL, and a text that does not convert is
    255.255.255.255."""
    text = text.split(b"\0", 1)[0]
    try:
        return int.from_bytes(socket.inet_aton(text.decode("latin-1")), "big")
    except (OSError, ValueError):
        return 0xFFFFFFFF


def strict_value(text):
    """The address value of a text (bytes) by the strict reading of the
    command and the C interface, or None when it is not an address."""
    if len(text) > LONGEST_ADDRESS_TEXT:
        return None
    text = text.strip(b" \t")
    if text[:7].lower() == b"::ffff:":
        text = text[7:]
    try:
        return int(ipaddress.IPv4Address(text.decode("ascii")))
    except (UnicodeDecodeError, ValueError):
        return None


def strict_ip(text):
    """(4, value) or (6, value) for a text (bytes) by the strict reading of
    both families, or None when it is not an address."""
    if len(text) > LONGEST_ADDRESS_TEXT or b"\0" in text:
        return None
    text = text.strip(b" \t")
    try:
        decoded = text.decode("ascii")
    except UnicodeDecodeError:
        return None
    try:
        return 4, int(ipaddress.IPv4Address(decoded))
    except ValueError:
        pass
    try:
        return 6, int.from_bytes(socket.inet_pton(socket.AF_INET6, decoded), "big")
    except OSError:
        return None


def carried_ipv4(value):
    """The IPv4 address an IPv6 address carries, or None: IPv4-mapped
    (::ffff:0:0/96), NAT64 (64:ff9b::/96), 6to4 (2002::/16) and a Teredo
    client (2001::/32, its last 32 bits inverted)."""
    if value >> 32 == 0xFFFF:
        return value & 0xFFFFFFFF
    if value >> 32 == 0x0064FF9B << 64:
        return value & 0xFFFFFFFF
    if value >> 112 == 0x2002:
        return (value >> 80) & 0xFFFFFFFF
    if value >> 96 == 0x20010000:
        return ~value & 0xFFFFFFFF
    return None


class Answer(tuple):
    """What the C interface answers: names (GBK) and results of the region,
    the city and the carrier."""
    __slots__ = ()

    def __new__(cls, region, city, carrier, region_result, city_result, carrier_result):
        return tuple.__new__(cls, (region, city, carrier, region_result, city_result,
                                   carrier_result))

    region = property(lambda self: self[0])
    city = property(lambda self: self[1])
    carrier = property(lambda self: self[2])
    results = property(lambda self: self[3:])


NOT_AN_ADDRESS_ANSWER = Answer(b"", b"", b"", NOT_AN_ADDRESS, NOT_AN_ADDRESS, NOT_AN_ADDRESS)
NO_DATA_ANSWER = Answer(b"", b"", b"", NO_DATA, NO_DATA, NO_DATA)
MISS_ANSWER = Answer(OVERSEAS, b"", b"", NOT_FOUND, NOT_FOUND, NOT_FOUND)


class Ipv6Ranges:
    """An IPv6 range text: lines of first, last, region, city, carrier."""

    def __init__(self, path):
        self.firsts, self.lasts, self.answers = [], [], []
        with open(path, "rb") as text:
            for line in text.read().splitlines():
                if not line:
                    continue
                first, last, region, city, carrier = line.split(b"\t")
                self.firsts.append(int(ipaddress.IPv6Address(first.decode())))
                self.lasts.append(int(ipaddress.IPv6Address(last.decode())))
                self.answers.append(Answer(region, city, carrier, FOUND,
                                           FOUND if city else NOT_FOUND,
                                           FOUND if carrier else NOT_FOUND))

    def answer(self, value):
        at = bisect.bisect_right(self.firsts, value) - 1
        if at >= 0 and value <= self.lasts[at]:
            return self.answers[at]
        return MISS_ANSWER if self.firsts else NO_DATA_ANSWER


class Reference:
    def __init__(self, province_path, city_path, carrier_path=None, ipv6_path=None):
        self.provinces_path, self.cities_path = province_path, city_path
        self.carriers_path = carrier_path
        self.provinces = Table(province_path, 4)
        self.cities = Table(city_path, 5)
        self.carriers = Table(carrier_path, 4) if carrier_path else None
        self.ipv6 = Ipv6Ranges(ipv6_path) if ipv6_path else None
        self._runs = None

    def ipv4_answer(self, value):
        """The C interface's Answer for an IPv4 address value."""
        region = self.provinces.holder(value)
        city = self.cities.holder(value)
        carrier = self.carriers.holder(value) if self.carriers else None
        return Answer(region[0] if region else OVERSEAS, city[0] if city else b"",
                      carrier[0] if carrier else b"", FOUND if region else NOT_FOUND,
                      FOUND if city else NOT_FOUND, FOUND if carrier else NOT_FOUND)

    def ipv6_answer(self, value):
        """The C interface's Answer for an IPv6 address value."""
        ipv4 = carried_ipv4(value)
        if ipv4 is not None:
            return self.ipv4_answer(ipv4)
        return self.ipv6.answer(value) if self.ipv6 else NO_DATA_ANSWER

    def lookup(self, text):
        """The C interface's Answer for a text (bytes), by the strict reading."""
        read = strict_ip(text)
        if read is None:
            return NOT_AN_ADDRESS_ANSWER
        version, value = read
        return self.ipv4_answer(value) if version == 4 else self.ipv6_answer(value)

    def ipv4_run(self, value):
        """(first, last): the widest range of IPv4 addresses around the value
        that share its answer, in ascending order of address."""
        if self._runs is None:
            edges = {0, 0x80000000}
            tables = [self.provinces, self.cities] + ([self.carriers] if self.carriers else [])
            for table in tables:
                for start, end, _ in table.rows:
                    edges.add(start & 0xFFFFFFFF)
                    if end & 0xFFFFFFFF < 0xFFFFFFFF:
                        edges.add((end + 1) & 0xFFFFFFFF)
            firsts, answers = [], []
            for edge in sorted(edges):
                answer = self.ipv4_answer(edge)
                if not answers or answers[-1] != answer:
                    firsts.append(edge)
                    answers.append(answer)
            self._runs = firsts
        at = bisect.bisect_right(self._runs, value) - 1
        last = self._runs[at + 1] - 1 if at + 1 < len(self._runs) else 0xFFFFFFFF
        return self._runs[at], last

    def answer(self, text, strict=False):
        """(region, city) as GBK bytes for a text (bytes): the region as
        SearchProvince gives it, the city as SearchCity gives it or b"" on a
        miss. With `strict`, by the strict reading: (b"", b"") for a text
        that is not an address."""
        value = strict_value(text) if strict else address_value(text)
        if value is None:
            return b"", b""
        region = self.provinces.holder(value)
        city = self.cities.holder(value)
        return (region[0] if region else OVERSEAS), (city[0] if city else b"")

    def region_hit(self, value):
        """Whether some province row holds the address value."""
        return self.provinces.holder(value) is not None

    def city_hit(self, value):
        """Whether some city row holds the address value."""
        return self.cities.holder(value) is not None

    def probes(self):
        """Address values around the edges of rows of both tables, and
        between them."""
        values = set()
        for table in (self.provinces, self.cities):
            step = max(1, len(table.rows) // 40)
            for start, end, _ in table.rows[::step] + table.rows[-3:]:
                for value in (start - 1, start, (start + end) // 2, end, end + 1):
                    values.add(value & 0xFFFFFFFF)
        values.update((0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000,
                       int(ipaddress.IPv4Address("8.8.8.8"))))
        return sorted(values)


def is_dotted_quad(text):
    """Whether a text (bytes) is in the plain dotted form: four decimal
    numbers 0..255 with no leading zeros, and nothing else."""
    try:
        ipaddress.IPv4Address(text.decode("ascii"))
        return True
    except (UnicodeDecodeError, ValueError):
        return False


def dotted(value):
    return str(ipaddress.IPv4Address(value))
