"""The options of the tests in this folder, which check what a build makes
and installs. ctest gives them (tests/install/CMakeLists.txt), and
scripts/test-package.sh gives install_test.py an installed package's tree:

    python3 -m pytest install_test.py --build BUILD_DIR [options]
    python3 -m pytest install_test.py --tree PREFIX [--root ROOT] [options]
    python3 -m pytest default_build_type_test.py [--cmake CMAKE] [--generator GENERATOR]
"""
import sys
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPOSITORY / "tests" / "support"))


def pytest_addoption(parser):
    group = parser.getgroup("vantelric", "what a build makes and installs")
    group.addoption("--cmake", default="cmake", help="the cmake to configure and install with")
    group.addoption("--generator", default="Ninja", help="the generator of scratch builds")
    group.addoption("--source", default=str(REPOSITORY), help="the project's source folder")
    group.addoption("--build", help="install this build folder with `cmake --install` into "
                    "scratch folders and check the trees")
    group.addoption("--tree", help="check the tree installed under this prefix")
    group.addoption("--root", default="", help="with --tree: the tree was unpacked under ROOT "
                    "(as `dpkg -x` does) and PREFIX is the prefix it was made for")
    group.addoption("--project-version", help="the version the installed tree must have")
    group.addoption("--province-text", default=str(REPOSITORY / "data" / "province.txt"),
                    help="the province range text the libraries embed")
    group.addoption("--city-text", default=str(REPOSITORY / "data" / "city.txt"),
                    help="the city range text the libraries embed")


@pytest.fixture(scope="session")
def options(request):
    return request.config.option
