#!/usr/bin/env python3
"""Answers texts by the independent reading of the range texts,
tests/support/reference.py, for the Node.js package's tests.

usage: reference_answers.py REPOSITORY TEXTS

TEXTS holds one JSON string a line. Each is looked up as its UTF-8 bytes,
a lone surrogate as U+FFFD (as a JavaScript string reaches the C interface).
Prints one JSON line per text: null when it is not an address, else an
object with region, city and carrier (UTF-8), and range, [first, last] as
dotted quads for an IPv4 address (null for IPv6).
"""
import json
import re
import sys
from pathlib import Path

LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def main():
    repository, texts = Path(sys.argv[1]), sys.argv[2]
    sys.path.insert(0, str(repository / "tests" / "support"))
    from reference import NOT_AN_ADDRESS, Reference, dotted, strict_ip

    data = repository / "data"
    reference = Reference(data / "province.txt", data / "city.txt", data / "carrier.txt")
    out = []
    with open(texts, encoding="utf-8", errors="surrogatepass") as lines:
        for line in lines:
            text = LONE_SURROGATE.sub("\ufffd", json.loads(line)).encode("utf-8")
            answer = reference.lookup(text)
            if answer.results[0] == NOT_AN_ADDRESS:
                out.append("null")
                continue
            read = strict_ip(text)
            span = None
            if read[0] == 4:
                span = [dotted(value) for value in reference.ipv4_run(read[1])]
            out.append(json.dumps({
                "region": answer.region.decode("gbk"),
                "city": answer.city.decode("gbk"),
                "carrier": answer.carrier.decode("gbk"),
                "range": span,
            }, ensure_ascii=False))
    sys.stdout.write("\n".join(out) + "\n" if out else "")


if __name__ == "__main__":
    main()
