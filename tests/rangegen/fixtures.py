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


def ipdb(ranges, fields=("country_name", "region_name", "city_name", "isp_domain"),
         with_ipv6=True, languages=None, leading=()):
    """An ipdb file holding the given ``(start, end, (field values...))``.

    Addresses outside every range have no record.  With ``with_ipv6`` the
    IPv4 tree hangs below 80 zero bits and 16 one bits, as in files that
    hold both families.  ``leading`` fields go before the ones named in the
    header (another language's block, say).
    """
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

    def descend(bits):
        node = 0
        for bit in bits[:-1]:
            child = nodes[node][bit]
            if child is None:
                nodes.append([None, None])
                child = len(nodes) - 1
                nodes[node][bit] = child
            node = child
        return node

    root_bits = [0] * 80 + [1] * 16 if with_ipv6 else []
    for start, end, values in ranges:
        leaf = record(values)
        for net in _cidrs(start, end):
            bits = root_bits + [
                (int(net.network_address) >> (31 - i)) & 1
                for i in range(net.prefixlen)]
            if not bits:
                raise ValueError("a /0 range cannot be a leaf here")
            parent = descend(bits)
            nodes[parent][bits[-1]] = leaf
    node_count = len(nodes)

    def encode(child):
        if child is None:
            return node_count
        if isinstance(child, tuple):
            return node_count + child[1]
        return child

    tree = b"".join(struct.pack(">II", encode(l), encode(r)) for l, r in nodes)
    meta = {
        "build": 0,
        "ip_version": 3 if with_ipv6 else 1,
        "languages": languages or {"CN": 0},
        "fields": list(fields),
        "node_count": node_count,
        "total_size": len(tree) + len(data),
    }
    head = json.dumps(meta).encode("utf-8")
    return struct.pack(">I", len(head)) + head + tree + bytes(data)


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
