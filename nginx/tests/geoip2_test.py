#!/usr/bin/env python3
"""Reads the exported MMDB file through Debian's geoip2 nginx module, loaded
next to ngx_http_vantelric_module in the same nginx on 127.0.0.1.

For every row edge +-1 of both range texts and thousands of random addresses
one location answers with both modules' variables: geoip2's region
(subdivisions/0/names/zh-CN, empty standing for 海外), city and country code
must equal what the vantelric command prints (the country CN exactly for
mainland regions), and so must $vantelric_region and $vantelric_city.

usage: geoip2_test.py MODULE GEOIP2_MODULE MMDB VANTELRIC PROVINCE_TEXT CITY_TEXT
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "mmdb"))
from mmdb_test import OVERSEAS, OWN_COUNTRY, command_answers, edge_addresses  # noqa: E402
from nginx_server import Nginx  # noqa: E402

HTTP = r"""
    geoip2 MMDB {
        $geoip2_region source=$arg_ip subdivisions 0 names zh-CN;
        $geoip2_city source=$arg_ip city names zh-CN;
        $geoip2_country source=$arg_ip country iso_code;
    }
    server {
        listen 127.0.0.1:{port};
        location = /both {
            vantelric_address $arg_ip;
            return 200 "$vantelric_region\t$vantelric_city\t$geoip2_region\t$geoip2_city\t$geoip2_country";
        }
    }
"""


def main():
    if len(sys.argv) != 7:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    module, geoip2_module, mmdb, vantelric, province_path, city_path = sys.argv[1:]
    addresses = edge_addresses(province_path, city_path)
    expected = command_answers(vantelric, addresses)
    failures = []
    http = HTTP.replace("MMDB", os.path.abspath(mmdb))
    with Nginx([geoip2_module, module], http) as server, server.connect() as connection:
        responses = connection.get_many([(b"/both?ip=" + a.encode(), []) for a in addresses])
    for address, (status, _, body) in zip(addresses, responses):
        region, city = expected[address]
        country = "CN" if region not in OWN_COUNTRY | {OVERSEAS} else ""
        want = [region, city, region, city, country]
        fields = body.decode().split("\t") if status == 200 else []
        if len(fields) == 5 and fields[2] == "":
            fields[2] = OVERSEAS
        if fields != want:
            failures.append(f"{address}: status {status}, (vantelric region, city, geoip2 "
                            f"region, city, country) {fields}, expected {want}")
    for failure in failures[:50]:
        print(failure, file=sys.stderr)
    print(f"geoip2_test: {len(addresses)} addresses through both modules")
    print(f"geoip2_test: {len(addresses) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
