"""Builds the vantelric package.

Building runs the project's CMake build (the repository's root is this
folder's parent), installs its result into a staging folder and copies the C
interface, libvantelric_c, into the package, with any library of the project
that it needs (they find each other through their run path, $ORIGIN). The
module loads libvantelric_c by its path beside the module. Nothing else is
needed at run time but the C and C++ runtimes every Debian system has.

Environment: CMAKE names the cmake program (default: cmake on PATH);
CMAKE_BUILD_PARALLEL_LEVEL limits the build's parallel jobs, as cmake reads it.
"""
import os
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

# The C interface, under its soname, the name the module loads.
C_LIBRARY = "libvantelric_c.so.1"


def project_version():
    """The version the CMake project declares, so that there is one."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*Vantelric\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError(f"no project version in {ROOT / 'CMakeLists.txt'}")
    return match.group(1)


def needed_libraries(path):
    """The sonames the shared library at `path` needs, as readelf lists them."""
    dynamic = subprocess.run(["readelf", "--dynamic", str(path)], check=True,
                             capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def bundled_libraries(library_dir):
    """The C interface and every library of this project that it needs, by
    the names the dynamic linker looks for; the system's own (the C and C++
    runtimes) stay out."""
    names = [C_LIBRARY]
    for name in names:
        names += [needed for needed in needed_libraries(library_dir / name)
                  if (library_dir / needed).exists() and needed not in names]
    return names


def run(command):
    print("vantelric build:", " ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True)


class BuildWithLibraries(build_py):
    """Copies the Python files, then builds and bundles the libraries."""

    def run(self):
        # pip builds in this folder, and setuptools keeps build/lib from one
        # build to the next: start the package's copy afresh, so that no file
        # of an earlier build (a library no longer needed, a removed module)
        # slips into this one.
        shutil.rmtree(Path(self.build_lib) / "vantelric", ignore_errors=True)
        super().run()
        cmake = os.environ.get("CMAKE") or shutil.which("cmake")
        if not cmake:
            raise RuntimeError("building vantelric needs cmake: run 'bash scripts/install-deps.sh' "
                               "from the repository's root")
        build_temp = Path(self.get_finalized_command("build").build_temp)
        build_dir = (HERE / build_temp / "cmake").resolve()
        staging = (HERE / build_temp / "staging").resolve()
        configure = [cmake, "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DCMAKE_INSTALL_LIBDIR=lib", "-DVANTELRIC_BUILD_TESTS=OFF",
                     "-DVANTELRIC_BUILD_TOOLS=OFF"]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        run(configure)
        run([cmake, "--build", build_dir])
        if staging.exists():
            shutil.rmtree(staging)
        run([cmake, "--install", build_dir, "--prefix", staging])
        package_dir = Path(self.build_lib) / "vantelric"
        for name in bundled_libraries(staging / "lib"):
            # The installed names are symbolic links to the versioned files:
            # copy the files themselves under those names.
            shutil.copyfile(staging / "lib" / name, package_dir / name)


class PlatformWheel(bdist_wheel):
    """A wheel for this platform (it carries shared libraries) that any
    Python 3 can use (they are loaded with ctypes, not as extensions)."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(version=project_version(),
      cmdclass={"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel})
