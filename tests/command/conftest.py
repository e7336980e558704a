"""Options and fixtures of the vantelric command's tests, which ctest runs as

    python3 -m pytest -p no:cacheprovider tests/command/test_*.py \\
        --vantelric=BUILT_COMMAND --province-text=data/province.txt \\
        --city-text=data/city.txt --project-version=VERSION [--readme=README.md]

with tests/support on PYTHONPATH (reference.py, the independent reading of
the range texts). Each option takes its value after "=": pytest reads the
arguments before it finds this file, and would take a value after a space
for a test path."""
import os
import tempfile

import pytest

from reference import Reference


def pytest_addoption(parser):
    group = parser.getgroup("vantelric")
    group.addoption("--vantelric", help="the built vantelric command")
    group.addoption("--province-text", help="the province range text the command embeds")
    group.addoption("--city-text", help="the city range text the command embeds")
    group.addoption("--carrier-text", help="the carrier range text the command's library embeds")
    group.addoption("--with-ipv6", help="a folder holding the C interface built with the IPv6 "
                    "ranges of --ipv6-ranges, to point the command at")
    group.addoption("--ipv6-ranges", help="the IPv6 range text of --with-ipv6")
    group.addoption("--project-version", help="the version the command names")
    group.addoption("--readme", help="the README whose examples are run")
    group.addoption("--build-dir", help="the build folder that test_installed.py installs")
    group.addoption("--cmake", help="the cmake that installs it")
    group.addoption("--tree", help="an installed tree for test_installed.py to check instead")
    group.addoption("--root", help="the folder that --tree was unpacked under, as dpkg -x does")
    group.addoption("--artefacts", help="where tests keep what they make for people to see "
                    "(the report's screenshot); VANTELRIC_ARTEFACTS overrides it")


def required_option(config, name):
    value = config.getoption(name)
    if not value:
        raise pytest.UsageError(f"--{name.replace('_', '-')} is required")
    return value


@pytest.fixture(scope="session")
def command(pytestconfig):
    """The absolute path of the built vantelric command."""
    path = os.path.abspath(required_option(pytestconfig, "vantelric"))
    if not os.access(path, os.X_OK):
        raise pytest.UsageError(f"no vantelric command at {path}")
    return path


@pytest.fixture(scope="session")
def reference(pytestconfig):
    return Reference(required_option(pytestconfig, "province_text"),
                     required_option(pytestconfig, "city_text"),
                     pytestconfig.getoption("carrier_text"))


@pytest.fixture(scope="session")
def version(pytestconfig):
    return required_option(pytestconfig, "project_version")


@pytest.fixture(scope="session")
def readme(pytestconfig):
    return required_option(pytestconfig, "readme")


@pytest.fixture
def folder():
    """A scratch folder, removed after the test (pytest's own keeps the
    large inputs of the last runs)."""
    with tempfile.TemporaryDirectory() as path:
        yield path
