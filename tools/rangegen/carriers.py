"""Carrier names: a source's ISP field made into one spelling per carrier.

The rules, applied to the field's text with the white space around it
removed:

1. An empty field (``0`` in ip2region) names no carrier.
2. A text in ``SPELLINGS`` is written as the name it maps to: the other
   spellings of a carrier that the source writes in one way (中国电信 and
   电信; 华数传媒, 浙江华数 and 华数), and short names of the carriers whose
   name is longer than the 12 GBK bytes a name may take.
3. Any other text is the carrier's name as the source writes it.  Texts are
   compared whole, never by their parts: 中华电信 (Chunghwa Telecom, Taiwan)
   is not 电信 (China Telecom), 阿里巴巴 is not 阿里云, and a province's cable
   network (陕西广电) is not 广电.

``reader`` gives the looser reading of another source's free text, used only
to measure agreement (see ``agree``).
"""

SPELLINGS = {
    # The carriers' full names, as other sources write them.
    "中国电信": "电信",
    "中国联通": "联通",
    "中国移动": "移动",
    "中国铁通": "铁通",
    "中移铁通": "铁通",  # China Mobile's Tietong since 2008
    "中国教育网": "教育网",
    "中国教育和科研计算机网": "教育网",
    "中国科技网": "科技网",
    "HiNet": "中华电信",  # Chunghwa Telecom's network
    # Latin names of carriers that ip2region names in Chinese.
    "Akamai": "阿卡迈",
    "Amazon": "亚马逊",
    "Apple": "苹果",
    "Facebook": "脸书",
    "Google": "谷歌",
    "Microsoft": "微软",
    "Verizon": "威瑞森",
    "Yahoo": "雅虎",
    # One carrier under several names in ip2region 2.3.0: Wasu.
    "华数传媒": "华数",
    "浙江华数": "华数",
    # Longer than 12 GBK bytes: the carrier's own short name.
    "Finance-and-Promoting-Technology": "FPT",
    "Globe-Telecom": "Globe",
    "Hurricane-Electric": "HE",
    "Telia-Company": "Telia",
    "菲律宾长途电话公司": "PLDT",
}

# What the source writes for "no carrier".
_EMPTY = ("", "0")


def carrier_name(text):
    """The carrier's one name for a source's ISP text, or None."""
    text = text.strip()
    if text in _EMPTY:
        return None
    return SPELLINGS.get(text, text)


def _continues_a_word(name, rest):
    """A Latin name followed by more Latin letters or digits (CAT in CATV)."""
    return (rest and name[-1].isascii() and name[-1].isalnum()
            and rest[0].isascii() and rest[0].isalnum())


def reader(known):
    """A reading of another source's free ISP text as one of ``known`` names.

    The returned function reads a text by ``carrier_name``; if that is not
    a known name, the longest known name or ``SPELLINGS`` key that the text
    starts with wins (鹏博士宽带 is 鹏博士, 中华电信(HiNet)数据中心 is 中华电信,
    Google云计算数据中心 is 谷歌), unless a Latin name would end inside a word
    (CAT is not read in CATV).  Otherwise the text stays what
    ``carrier_name`` makes of it, a carrier of its own.
    """
    known = frozenset(known)
    prefixes = sorted(
        [n for n in known] + [k for k, v in SPELLINGS.items() if v in known],
        key=lambda n: (-len(n), n))
    cache = {}

    def read(text):
        if text in cache:
            return cache[text]
        name = carrier_name(text)
        if name is not None and name not in known:
            stripped = text.strip()
            for prefix in prefixes:
                if stripped.startswith(prefix) and not _continues_a_word(
                        prefix, stripped[len(prefix):]):
                    name = SPELLINGS.get(prefix, prefix)
                    break
        cache[text] = name
        return name
    return read
