"""Debian's GoAccess reads a mixed log (IPv4 and IPv6 clients) with the
exported file and writes its JSON report, naming each client's region, city
and country as the vantelric command answers them.

GoAccess runs offline (no resolver, no real-time server) in a temporary
folder, on a generated log in its COMBINED format: 20,000 lines from about
300 clients, one line in ten from an IPv6 client, some of which carry an
IPv4 address the file answers for (mapped, NAT64, 6to4) and some not
(Chinese IPv6 ranges, Teredo). GoAccess reads names in the language its
messages are translated to and else in English; the file has only zh-CN
names, so it runs with its Simplified Chinese messages (LANGUAGE=zh_CN).
"""
import ipaddress
import json
import random
import shutil
import subprocess
from collections import Counter

import pytest

from mmdb_test import OVERSEAS, OWN_COUNTRY, command_answers

LINES = 20_000
IPV4_CLIENTS = 270

# IPv6 clients that carry an IPv4 one: the form, from the IPv4 value.
CARRYING = [
    lambda value: f"::ffff:{ipaddress.IPv4Address(value)}",
    lambda value: f"64:ff9b::{value >> 16:x}:{value & 0xFFFF:x}",
    lambda value: f"2002:{value >> 16:x}:{value & 0xFFFF:x}::1",
]
# IPv6 clients the file has no data for.
WITHOUT_DATA = ["240e:3b0:1::1", "2408:8456:a01::2", "2409:8a00::3", "240e::1",
                "2001:0:4136:e378:8000:63bf:c5bc:5ffe", "fe80::1"]


def shown_country(region):
    """The country as GoAccess shows it: code and name, or Unknown."""
    return "CN 中国" if region not in OWN_COUNTRY | {OVERSEAS} else "Unknown"


def shown_city(region, city):
    """The city field as GoAccess shows it: city, region, N/A for each one
    the record lacks."""
    return f"{city or 'N/A City'}, {'N/A Region' if region == OVERSEAS else region}"


@pytest.fixture(scope="module")
def clients(command, shipped_answers):
    """{client address text: (region, city)}: IPv4 clients of each kind of
    answer, and IPv6 ones with the answer of the IPv4 address they carry,
    or 海外 and no city where they carry none."""
    rng = random.Random(25)
    by_kind = {}
    for address, (region, city, _) in shipped_answers.items():
        kind = (region != OVERSEAS, region in OWN_COUNTRY, city != "")
        by_kind.setdefault(kind, []).append(address)
    assert len(by_kind) >= 4, f"the shipped addresses give only the kinds {list(by_kind)}"
    ipv4 = ["58.67.160.1"]
    while len(ipv4) < IPV4_CLIENTS:
        ipv4.append(rng.choice(by_kind[rng.choice(sorted(by_kind))]))
    answers = command_answers(command, ipv4)
    clients = dict(answers)
    # Each form of 58.67.160.1, then of 8 more clients each.
    carried = [(form, "58.67.160.1") for form in CARRYING]
    carried += [(CARRYING[n % len(CARRYING)], address)
                for n, address in enumerate(ipv4[1:len(CARRYING) * 8 + 1])]
    for form, address in carried:
        clients[form(int(ipaddress.IPv4Address(address)))] = answers[address]
    clients.update({address: (OVERSEAS, "") for address in WITHOUT_DATA})
    return clients


def test_goaccess_reads_a_mixed_log(shipped_mmdb, clients, tmp_path):
    goaccess = shutil.which("goaccess")
    assert goaccess, "GoAccess is not installed (scripts/install-deps.sh installs it)"
    rng = random.Random(7)
    ipv6 = [a for a in clients if ":" in a]
    ipv4 = [a for a in clients if ":" not in a]
    hosts = [rng.choice(ipv6) if n % 10 == 0 else rng.choice(ipv4) for n in range(LINES)]
    with open(tmp_path / "access.log", "w") as log:
        for n, host in enumerate(hosts):
            time = f"{n // 3600 % 24:02d}:{n // 60 % 60:02d}:{n % 60:02d}"
            log.write(f'{host} - - [15/Dec/2025:{time} +0800] "GET /page/{n % 17} HTTP/1.1" '
                      f'200 {100 + n % 900} "-" "curl/8.0"\n')

    run = subprocess.run([goaccess, "access.log", "--log-format=COMBINED", "--no-global-config",
                          f"--geoip-database={shipped_mmdb}", "--output=report.json"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120,
                         env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path),
                              "LC_ALL": "C.UTF-8", "LANGUAGE": "zh_CN", "TZ": "UTC"})
    assert run.returncode == 0, run.stderr
    report = json.loads((tmp_path / "report.json").read_text())

    general = report["general"]
    assert (general["total_requests"], general["valid_requests"], general["failed_requests"]) \
        == (LINES, LINES, 0)

    # Every client, with the names GoAccess shows for it.
    shown = {item["data"]: (item["country"], item["city"]) for item in report["hosts"]["data"]}
    expected = {a: (shown_country(region), shown_city(region, city))
                for a, (region, city) in clients.items() if a in set(hosts)}
    assert shown == expected
    assert shown["58.67.160.1"] == ("CN 中国", "佛山, 广东")
    assert {shown[a] for a in ipv6 if a in shown} >= {("CN 中国", "佛山, 广东"),
                                                      ("Unknown", "N/A City, N/A Region")}

    # Its count of lines by country: no continent is in the file.
    [continent] = report["geolocation"]["data"]
    assert continent["data"] == "Unknown"
    counted = {item["data"]: item["hits"]["count"] for item in continent["items"]}
    assert counted == dict(Counter(shown_country(clients[host][0]) for host in hosts))
