"""The installed package carries its libraries and loads them from its own
folder, with no library path set."""
import os
import subprocess
import sys
from pathlib import Path

import vantelric

PACKAGE = Path(vantelric.__file__).resolve().parent


def test_libraries_are_loaded_from_the_package():
    # A fresh process with no library path, so nothing else can be found.
    environment = {key: value for key, value in os.environ.items()
                   if key != "LD_LIBRARY_PATH"}
    result = subprocess.run(
        [sys.executable, "-c", "import vantelric; vantelric.lookup('58.67.160.1');"
         "print(open('/proc/self/maps').read())"],
        env=environment, capture_output=True, text=True, timeout=60, check=True)
    mapped = {Path(line.split()[-1]) for line in result.stdout.splitlines()
              if "libvantelric" in line}
    assert "libvantelric_c.so.1" in {path.name for path in mapped}
    assert all(path.parent == PACKAGE for path in mapped), mapped


def test_package_files():
    """The package's own files, its extension module and the C interface,
    and nothing left over from an earlier build in the same folder."""
    source = Path(__file__).resolve().parents[1] / "vantelric"
    names = {path.name for path in PACKAGE.iterdir()} - {"__pycache__"}
    extension = {name for name in names if name.startswith("_vantelric.") and name.endswith(".so")}
    assert len(extension) == 1, names
    assert names == {path.name for path in source.iterdir()} - {"__pycache__"} | {
        "libvantelric_c.so.1"} | extension
    assert vantelric.__version__[0].isdigit()
