"""Builds the vantelric package.

Building runs the project's CMake build of the C interface, libvantelric_c,
through its preset `python` (the repository's root is this folder's parent;
the build folder is setuptools' temporary one), then compiles the extension
module vantelric._vantelric against it and puts the library beside the
module, which finds it through its run path ($ORIGIN). Nothing else is needed
at run time but the C library every Debian system has.

Environment: CMAKE names the cmake program (default: cmake on PATH);
CMAKE_BUILD_PARALLEL_LEVEL limits the build's parallel jobs, as cmake reads
it; VANTELRIC_IPV6_RANGES names an IPv6 range text to build into the library
(data/FORMAT.md), as -DVANTELRIC_IPV6_RANGES does for the project's build.
"""
import os
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

# The C interface, under its soname, the name the extension module needs.
C_LIBRARY = "libvantelric_c.so.1"


def project_version():
    """The version the CMake project declares, so that there is one."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*Vantelric\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError(f"no project version in {ROOT / 'CMakeLists.txt'}")
    return match.group(1)


def run(command):
    print("vantelric build:", " ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True, cwd=ROOT)


class FreshBuild(build_py):
    """Copies the Python files into a fresh copy of the package: pip builds
    in this folder, and setuptools keeps build/lib from one build to the
    next, so that a file of an earlier build (a removed module) would slip
    into this one."""

    def run(self):
        shutil.rmtree(Path(self.build_lib) / "vantelric", ignore_errors=True)
        super().run()


class BuildWithLibrary(build_ext):
    """Builds libvantelric_c with CMake, then the extension module against it,
    then copies the library beside the module."""

    def run(self):
        cmake = os.environ.get("CMAKE") or shutil.which("cmake")
        if not cmake:
            raise RuntimeError("building vantelric needs cmake: run 'bash scripts/install-deps.sh' "
                               "from the repository's root")
        build_dir = (HERE / self.build_temp / "cmake").resolve()
        configure = [cmake, "--preset", "python", "-B", build_dir]
        ipv6_ranges = os.environ.get("VANTELRIC_IPV6_RANGES")
        configure.append(f"-DVANTELRIC_IPV6_RANGES={Path(ipv6_ranges).resolve()}"
                         if ipv6_ranges else "-DVANTELRIC_IPV6_RANGES=")
        run(configure)
        run([cmake, "--build", build_dir, "--target", "vantelric_c"])
        library_dir = build_dir / "capi"
        for extension in self.extensions:
            extension.library_dirs.append(str(library_dir))
        super().run()
        for extension in self.extensions:
            package_dir = Path(self.get_ext_fullpath(extension.name)).parent
            # The soname is a link to the versioned file: copy the file under it.
            shutil.copyfile(library_dir / C_LIBRARY, package_dir / C_LIBRARY)


setup(
    version=project_version(),
    ext_modules=[
        Extension(
            "vantelric._vantelric",
            sources=["extension/_vantelric.c"],
            include_dirs=[str(ROOT / "include")],
            libraries=["vantelric_c"],
            runtime_library_dirs=["$ORIGIN"],
            extra_compile_args=["-Wall", "-Wextra", "-Werror"],
        )
    ],
    cmdclass={"build_py": FreshBuild, "build_ext": BuildWithLibrary},
)
