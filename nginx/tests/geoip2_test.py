"""Reads the exported MMDB file through Debian's geoip2 nginx module, loaded
next to ngx_http_vantelric_module in the same nginx on 127.0.0.1.

For every row edge +-1 of both range texts and thousands of random addresses
one location answers with both modules' variables: geoip2's region
(subdivisions/0/names/zh-CN, empty standing for 海外), city and country code
must equal what the vantelric command prints (the country CN exactly for
mainland regions), and so must $vantelric_region and $vantelric_city.

Run by scripts/test-nginx.sh with pytest (conftest.py tells the environment);
the MMDB file is exported with scripts/export-mmdb.sh into a temporary folder.
"""
import subprocess

import pytest
from conftest import REPOSITORY, checked, no_failures, started
from mmdb_test import OVERSEAS, OWN_COUNTRY, command_answers, edge_addresses

GEOIP2_MODULE = "/usr/lib/nginx/modules/ngx_http_geoip2_module.so"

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


@pytest.fixture(scope="module")
def mmdb(tmp_path_factory):
    path = tmp_path_factory.mktemp("mmdb") / "vantelric-city.mmdb"
    subprocess.run(["bash", str(REPOSITORY / "scripts" / "export-mmdb.sh"), str(path)],
                   check=True, stdin=subprocess.DEVNULL)
    return path


@pytest.fixture(scope="module")
def server(module, mmdb):
    for running in started([GEOIP2_MODULE, module], HTTP.replace("MMDB", str(mmdb))):
        yield from checked(running)


def test_both_modules_answer_as_the_command(server, vantelric, range_texts):
    addresses = edge_addresses(*range_texts)
    expected = command_answers(vantelric, addresses)
    with server.connect() as connection:
        responses = connection.get_many([(b"/both?ip=" + a.encode(), []) for a in addresses])
    failures = []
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
    no_failures(failures, shown=50)
