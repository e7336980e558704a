"""Tiny source files for the converter tests, built here byte by byte."""

import ipaddress
import json
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools", "rangegen")
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)


def ip(text):
    return int(ipaddress.IPv4Address(text))


def ip2region_db(rows):
    """An ip2region legacy .db from ``(start, end, "country|area|prov|city|isp")``.

    Start and end may be dotted text or integers.  Identical texts share one
    record, as in real files.
    """
    header = 8
    records = bytearray()
    where = {}
    for _s, _e, text in rows:
        if text not in where:
            where[text] = len(records)
            records += struct.pack("<I", 1) + text.encode("utf-8")
    index_at = header + len(records)
    index = bytearray()
    for s, e, text in rows:
        s = ip(s) if isinstance(s, str) else s
        e = ip(e) if isinstance(e, str) else e
        raw_len = 4 + len(text.encode("utf-8"))
        ptr = ((header + where[text]) & 0xFFFFFF) | (raw_len << 24)
        index += struct.pack("<III", s, e, ptr)
    first, last = index_at, index_at + len(index) - 12
    return struct.pack("<II", first, last) + bytes(records) + bytes(index)


def _cidrs(start, end):
    first = ipaddress.IPv4Address(start)
    last = ipaddress.IPv4Address(end)
    return ipaddress.summarize_address_range(first, last)


# ::ffff:0:0/96, where files that also hold IPv6 keep the IPv4 addresses
MAPPED_PREFIX = [0] * 80 + [1] * 16


def ipdb(ranges, fields=("country_name", "region_name", "city_name", "isp_domain"),
         with_ipv6=True, languages=None, leading=(), ipv4_at=None,
         ip_version=None, v4node=None, ipv6=(), empty_record=False):
    """An ipdb file holding the given ``(start, end, (field values...))``.

    Addresses outside every range have no record.  ``leading`` fields go
    before the ones named in the header (another language's block, say).

    ``ipv4_at`` says where the IPv4 tree hangs: ``"mapped"`` below 80 zero
    bits and 16 one bits from node 0 (files holding both families, and the
    IPv4-only files of IPIP.net and of ipdb-packer), ``"root"`` at node 0
    itself, or ``"detached"`` at a node of its own that only the header's
    ``v4node`` names.  The default is ``"mapped"`` with ``with_ipv6`` and
    ``"root"`` without; ``ip_version`` defaults to 3 and 1 the same way.
    ``v4node`` is left out of the header when None, is the IPv4 root's node
    number when True, and is written as given otherwise.  ``ipv6`` holds
    ``(cidr, values)`` ranges stored at their IPv6 addresses.  With
    ``empty_record`` every absent child points to a record of empty fields,
    as ipdb-packer writes them, instead of meaning "no data".
    """
    if ipv4_at is None:
        ipv4_at = "mapped" if with_ipv6 else "root"
    if ip_version is None:
        ip_version = 3 if with_ipv6 else 1
    nodes = [[None, None]]  # children: int node index, ("rec", key) or None
    # Real files open the data area with 8 filler bytes: a pointer equal to
    # node_count means "no data", so no record can sit at offset 0.
    data = bytearray(8)
    rec_at = {}

    def record(values):
        text = "\t".join(tuple(leading) + tuple(values)).encode("utf-8")
        if text not in rec_at:
            rec_at[text] = len(data)
            data.extend(struct.pack(">H", len(text)) + text)
        return ("rec", rec_at[text])

    def new_node():
        nodes.append([None, None])
        return len(nodes) - 1

    def descend(node, bits):
        for bit in bits[:-1]:
            child = nodes[node][bit]
            if child is None:
                child = new_node()
                nodes[node][bit] = child
            elif isinstance(child, tuple):
                raise ValueError("ranges overlap")
            node = child
        return node

    def insert(top, bits, values):
        if not bits:
            raise ValueError("a range covering the whole tree cannot be a leaf")
        parent = descend(top, bits)
        if nodes[parent][bits[-1]] is not None:
            raise ValueError("ranges overlap")
        nodes[parent][bits[-1]] = record(values)

    v4_top = new_node() if ipv4_at == "detached" else 0
    v4_prefix = MAPPED_PREFIX if ipv4_at == "mapped" else []
    for start, end, values in ranges:
        for net in _cidrs(start, end):
            insert(v4_top, v4_prefix + [
                (int(net.network_address) >> (31 - i)) & 1
                for i in range(net.prefixlen)], values)
    for cidr, values in ipv6:
        net = ipaddress.IPv6Network(cidr)
        insert(0, [(int(net.network_address) >> (127 - i)) & 1
                   for i in range(net.prefixlen)], values)
    node_count = len(nodes)
    absent = record([""] * len(fields)) if empty_record else None

    def encode(child):
        if child is None:
            child = absent
        if child is None:
            return node_count
        if isinstance(child, tuple):
            return node_count + child[1]
        return child

    tree = b"".join(struct.pack(">II", encode(l), encode(r)) for l, r in nodes)
    meta = {
        "build": 0,
        "ip_version": ip_version,
        "languages": languages or {"CN": 0},
        "fields": list(fields),
        "node_count": node_count,
        "total_size": len(tree) + len(data),
    }
    if v4node is True:
        root = v4_top
        for bit in v4_prefix:
            root = nodes[root][bit]
        meta["v4node"] = root
    elif v4node is not None:
        meta["v4node"] = v4node
    head = json.dumps(meta).encode("utf-8")
    return struct.pack(">I", len(head)) + head + tree + bytes(data)


def ip2region_text(rows, newline="\n"):
    """ip2region's source text from ``(start, end, "field|field|...")``.

    Start and end may be dotted text or integers; the fields are written as
    given, so either the 2.x or the 3.x field layout can be made.
    """
    def dotted(value):
        return value if isinstance(value, str) else str(ipaddress.IPv4Address(value))
    return "".join("%s|%s|%s%s" % (dotted(s), dotted(e), text, newline)
                   for s, e, text in rows).encode("utf-8")


DIVISIONS_TSV = """# tiny reference list for tests
3408\t安徽\t安庆市\t安庆
3401\t安徽\t合肥市\t合肥
2224\t吉林\t延边朝鲜族自治州\t延边
2202\t吉林\t吉林市\t吉林
3701\t山东\t济南市\t济南
4206\t湖北\t襄阳市\t襄阳
5308\t云南\t普洱市\t普洱
6325\t青海\t海南藏族自治州\t海南
4403\t广东\t深圳市\t深圳
4401\t广东\t广州市\t广州
"""


def divisions():
    import names
    return names.parse_divisions(DIVISIONS_TSV)


def matcher():
    import names
    return names.CityMatcher(divisions())
