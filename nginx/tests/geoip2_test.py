"""Reads the exported MMDB file through Debian's geoip2 nginx module, loaded
next to ngx_http_vantelric_module in the same nginx on 127.0.0.1.

For every row edge +-1 of the three range texts and thousands of random
addresses one location answers with both modules' variables: geoip2's region
(subdivisions/0/names/zh-CN, empty standing for 海外), city and country code
must equal what the vantelric command prints (the country CN exactly for
mainland regions), and so must $vantelric_region and $vantelric_city;
geoip2's isp must equal $vantelric_carrier, the C interface's carrier, and
the carrier of the independent reading (tests/support/reference.py). The
README's geoip2 block and its log_format log the names as it shows them.

Run by scripts/test-nginx.sh with pytest (conftest.py tells the environment);
the MMDB file is exported with scripts/export-mmdb.sh into a temporary folder.
"""
import subprocess
from pathlib import Path

import pytest
from conftest import (REPOSITORY, answers, checked, logged_lines, no_failures, readme_blocks,
                      serious_errors, started)
from mmdb_test import OVERSEAS, OWN_COUNTRY, edge_addresses
from nginx_server import Nginx

GEOIP2_MODULE = "/usr/lib/nginx/modules/ngx_http_geoip2_module.so"

HTTP = r"""
    geoip2 MMDB {
        $geoip2_region source=$arg_ip subdivisions 0 names zh-CN;
        $geoip2_city source=$arg_ip city names zh-CN;
        $geoip2_country source=$arg_ip country iso_code;
        $geoip2_isp source=$arg_ip isp;
    }
    server {
        listen 127.0.0.1:{port};
        location = /both {
            vantelric_address $arg_ip;
            return 200 "$vantelric_region\t$vantelric_city\t$vantelric_carrier\t$geoip2_region\t$geoip2_city\t$geoip2_isp\t$geoip2_country";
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


def test_both_modules_answer_as_the_command(server, vantelric, reference, range_texts):
    addresses = edge_addresses(*range_texts)
    expected = answers(vantelric, reference, addresses)
    kinds = {(r != OVERSEAS, c != "", i != "") for r, c, i in expected.values()}
    assert len(kinds) == 5, f"the addresses cover only the kinds {kinds}"
    with server.connect() as connection:
        responses = connection.get_many([(b"/both?ip=" + a.encode(), []) for a in addresses])
    failures = []
    for address, (status, _, body) in zip(addresses, responses):
        region, city, carrier = expected[address]
        country = "CN" if region not in OWN_COUNTRY | {OVERSEAS} else ""
        want = [region, city, carrier, region, city, carrier, country]
        fields = body.decode().split("\t") if status == 200 else []
        if len(fields) == 7 and fields[3] == "":
            fields[3] = OVERSEAS
        if fields != want:
            failures.append(f"{address}: status {status}, (vantelric region, city, carrier, "
                            f"geoip2 region, city, isp, country) {fields}, expected {want}")
    no_failures(failures, shown=50)


def test_readme_geoip2_block_logs_as_shown(module, mmdb, vantelric, reference):
    """The README's geoip2 block, pointed at the exported file, with its
    log_format: the names of the file in UTF-8, the carrier as isp."""
    block = next(text for kind, text in readme_blocks()
                 if kind == "nginx" and "$geoip2_isp isp;" in text)
    assert "/usr/share/vantelric/vantelric-city.mmdb" in block
    http = block.replace("/usr/share/vantelric/vantelric-city.mmdb", str(mmdb)) + r"""
        server {
            listen 127.0.0.1:{port};
            set_real_ip_from 127.0.0.1;
            real_ip_header X-Forwarded-For;
            access_log {folder}/access.log geo;
            location / { return 200 "ok"; }
        }
    """
    sent = [b"58.67.160.1", b"202.112.0.1", b"2002:3a43:a001::1", b"8.8.8.8"]
    expected = answers(vantelric, reference, sent)
    with Nginx([GEOIP2_MODULE, module], http) as server:
        with server.connect() as connection:
            for address in sent:
                assert connection.get(b"/", [(b"X-Forwarded-For", address)])[0] == 200
        lines = logged_lines(Path(server.folder) / "access.log", len(sent))
        assert not serious_errors(server.error_log())
    # The file leaves out the region 海外: geoip2 gives it empty.
    assert lines == [f'{address.decode()} {" ".join(expected[address]).replace(OVERSEAS, "")} '
                     f'"GET / HTTP/1.1" 200' for address in sent]
