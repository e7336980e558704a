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
"""
import bisect
import ipaddress
import socket

OVERSEAS = "海外".encode("gbk")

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


class Reference:
    def __init__(self, province_path, city_path):
        self.provinces = Table(province_path, 4)
        self.cities = Table(city_path, 5)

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
