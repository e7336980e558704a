"""Shared fixtures of the MMDB export's tests: the file written from the
shipped texts by scripts/export-mmdb.sh, the reader tests/mmdb/mmdb_read.c
built against libmaxminddb, and the vantelric command named by the
environment variable VANTELRIC_COMMAND, which embeds the same texts
(data/province.txt and data/city.txt), and the carrier text
(data/carrier.txt) the C interface answers from."""
import os
import subprocess
from pathlib import Path

import pytest

from mmdb_test import carriers, command_answers, edge_addresses, export

REPOSITORY = Path(__file__).resolve().parents[2]
PROVINCE_TEXT = REPOSITORY / "data" / "province.txt"
CITY_TEXT = REPOSITORY / "data" / "city.txt"
CARRIER_TEXT = REPOSITORY / "data" / "carrier.txt"


@pytest.fixture(scope="session")
def command():
    """The path of the vantelric command."""
    path = os.environ.get("VANTELRIC_COMMAND")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set VANTELRIC_COMMAND to the built vantelric command")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def mmdb_read(tmp_path_factory):
    """tests/mmdb/mmdb_read.c, built against libmaxminddb."""
    program = tmp_path_factory.mktemp("reader") / "mmdb_read"
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", str(program),
                    str(Path(__file__).with_name("mmdb_read.c")), "-lmaxminddb"], check=True)
    return str(program)


@pytest.fixture(scope="session")
def shipped_mmdb(tmp_path_factory):
    """The file written from the shipped texts."""
    path = tmp_path_factory.mktemp("shipped") / "vantelric-city.mmdb"
    export(str(path))
    return str(path)


@pytest.fixture(scope="session")
def shipped_answers(command):
    """{dotted address: (region, city, carrier)}, the region and the city as
    the command answers them and the carrier by the independent reading,
    for every row edge +-1 of the shipped texts and thousands of random
    addresses."""
    texts = [str(PROVINCE_TEXT), str(CITY_TEXT), str(CARRIER_TEXT)]
    addresses = edge_addresses(*texts)
    carrier = carriers(*texts, addresses)
    return {address: (region, city, carrier[address])
            for address, (region, city) in command_answers(command, addresses).items()}
