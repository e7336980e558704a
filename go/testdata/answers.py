"""What the independent reading of the range texts (tests/support/reference.py)
answers for texts, for the package's tests.

usage: /usr/bin/python3 answers.py REPOSITORY < TEXTS

Reads one text a line, hex-encoded (so that a text may hold any byte), and
writes one line for each: region, city, carrier (UTF-8), the region's result
of the C interface, and the first and last address of the answer's range for
an IPv4 text ("-" for others), TAB-separated.
"""
import ipaddress
import sys
from pathlib import Path

repository = Path(sys.argv[1])
sys.path.insert(0, str(repository / "tests" / "support"))

from reference import Reference, strict_ip  # noqa: E402

data = repository / "data"
reference = Reference(data / "province.txt", data / "city.txt", data / "carrier.txt")
lines = []
for line in sys.stdin:
    text = bytes.fromhex(line.strip())
    answer = reference.lookup(text)
    first = last = "-"
    read = strict_ip(text)
    if read is not None and read[0] == 4:
        first, last = (str(ipaddress.IPv4Address(value)) for value in reference.ipv4_run(read[1]))
    names = [name.decode("gbk") for name in (answer.region, answer.city, answer.carrier)]
    lines.append("\t".join([*names, str(answer.results[0]), first, last]) + "\n")
sys.stdout.write("".join(lines))
