#!/usr/bin/env python3
"""Checks an installed Vantelric tree: runs the installed vantelric command,
and builds and runs a tiny consumer project (consumer/) against the tree,
once through the CMake package and once through pkg-config. Every answer is
compared with an independent reading of the range texts.

usage: install_test.py --build BUILD_DIR [options] VERSION PROVINCE_TEXT CITY_TEXT
       install_test.py --tree PREFIX [--root ROOT] [options] VERSION PROVINCE_TEXT CITY_TEXT

--build installs BUILD_DIR with `cmake --install` into a scratch prefix
first, and after the checks moves the tree and checks the command and
pkg-config again from the new place. --tree checks a tree already installed under PREFIX; with --root, the
tree was unpacked under ROOT (as `dpkg -x` does) and PREFIX is the prefix it
was made for. Options: --cmake CMAKE, --generator GENERATOR.
"""
import argparse
import os
import random
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from reference import Reference, dotted  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class Failed(Exception):
    pass


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise Failed(f"{shlex.join(args)} exited {result.returncode}:\n"
                     f"{result.stdout.decode(errors='replace')[-3000:]}"
                     f"{result.stderr.decode(errors='replace')[-3000:]}")
    return result


def clean_env(**extra):
    """The environment without anything that would find libraries or
    packages elsewhere than the tree under test."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "PKG_CONFIG_SYSROOT_DIR",
                        "CMAKE_PREFIX_PATH")}
    env.update(extra)
    return env


def compare(label, output, addresses, reference, encoding, failures, strict=True):
    """`strict`: the program reads the text as the command and the C interface
    do; else as the C++ functions do."""
    lines = output.split(b"\n")
    want = []
    for address in addresses:
        region, city = reference.answer(address.encode(), strict=strict)
        if encoding == "utf-8":
            region, city = region.decode("gbk").encode(), city.decode("gbk").encode()
        want.append(address.encode() + b"\t" + region + b"\t" + city)
    if lines != want + [b""]:
        failures.append(f"{label}: printed {lines[:8]}..., expected {want[:8]}...")


def find_libdir(tree):
    for folder, _, files in os.walk(tree):
        if "libvantelric.so" in files:
            return folder
    raise Failed(f"no libvantelric.so under {tree}")


def check_tree(tree, root, options, reference, failures, scratch):
    addresses = probe_addresses(reference)
    for path in ("bin/vantelric", "include/vantelric.h", "include/vantelric_c.h"):
        if not os.path.exists(os.path.join(tree, path)):
            failures.append(f"{path} is not installed under {tree}")
    check_command(tree, addresses, reference, failures)
    check_cmake_package(tree, options, addresses, reference, failures, scratch)
    check_pkg_config(tree, root, options, addresses, reference, failures, scratch)


def probe_addresses(reference):
    rng = random.Random(9)
    return [dotted(v) for v in rng.sample(reference.probes(), 40)] + ["8.8.8.8", "x"]


def check_command(tree, addresses, reference, failures):
    """The command finds its library by itself."""
    result = run([os.path.join(tree, "bin/vantelric"), "--batch", "-"],
                 input="\n".join(addresses).encode(), env=clean_env())
    compare(f"vantelric installed in {tree}", result.stdout, addresses, reference, "utf-8",
            failures)


def check_cmake_package(tree, options, addresses, reference, failures, scratch):
    build = os.path.join(scratch, "cmake-consumer")
    run([options.cmake, "-S", os.path.join(HERE, "consumer"), "-B", build,
         "-G", options.generator, f"-DCMAKE_PREFIX_PATH={tree}",
         f"-DVANTELRIC_VERSION={options.version}"], env=clean_env())
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        found = [line.strip() for line in cache if line.startswith("Vantelric_DIR:")]
    if not found or not os.path.realpath(found[0].split("=", 1)[1]).startswith(
            os.path.realpath(tree)):
        failures.append(f"find_package(Vantelric) found {found}, not the tree under {tree}")
    run([options.cmake, "--build", build], env=clean_env())
    for program, encoding in (("consumer_cxx", "gbk"), ("consumer_c", "utf-8")):
        result = run([os.path.join(build, program), *addresses], env=clean_env())
        compare(f"{program} built with find_package", result.stdout, addresses, reference,
                encoding, failures, strict=program == "consumer_c")


def check_pkg_config(tree, root, options, addresses, reference, failures, scratch):
    """Consumers built through pkg-config, with the compilers called by hand."""
    libdir = find_libdir(tree)
    pc_env = clean_env(PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
    if root:
        pc_env["PKG_CONFIG_SYSROOT_DIR"] = root
    run_env = clean_env(LD_LIBRARY_PATH=libdir)
    for module, compiler, source, flags, encoding in (
            ("vantelric", os.environ.get("CXX", "c++"), "consumer.cpp", ["-std=c++17"], "gbk"),
            ("vantelric_c", os.environ.get("CC", "cc"), "consumer.c",
             ["-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror"], "utf-8")):
        version = run(["pkg-config", "--modversion", module], env=pc_env).stdout.decode().strip()
        if version != options.version:
            failures.append(f"pkg-config {module} has version {version}, not {options.version}")
        pc_flags = run(["pkg-config", "--cflags", "--libs", module], env=pc_env).stdout.decode()
        program = os.path.join(scratch, f"pc-{module}-{os.path.basename(tree)}")
        run([compiler, *flags, os.path.join(HERE, "consumer", source), "-o", program,
             *shlex.split(pc_flags)], env=pc_env)
        result = run([program, *addresses], env=run_env)
        compare(f"{source} built with pkg-config {module} from {tree}", result.stdout, addresses,
                reference, encoding, failures, strict=module == "vantelric_c")


def main():
    parser = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[-1])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build")
    where.add_argument("--tree")
    parser.add_argument("--root", default="")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("version")
    parser.add_argument("province_text")
    parser.add_argument("city_text")
    options = parser.parse_args()
    reference = Reference(options.province_text, options.city_text)
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        try:
            if options.build:
                tree = os.path.join(scratch, "prefix")
                run([options.cmake, "--install", options.build, "--prefix", tree])
                check_tree(tree, "", options, reference, failures, scratch)
                # Moved elsewhere, the tree still serves its command and
                # pkg-config: nothing in it names the place it was installed in.
                moved = os.path.join(scratch, "moved")
                os.rename(tree, moved)
                addresses = probe_addresses(reference)
                check_command(moved, addresses, reference, failures)
                check_pkg_config(moved, "", options, addresses, reference, failures, scratch)
            else:
                root = options.root
                tree = root + options.tree if root else options.tree
                check_tree(tree, root, options, reference, failures, scratch)
        except Failed as error:
            failures.append(str(error))
    for failure in failures:
        print(failure, file=sys.stderr)
    print("install_test: " + ("FAILED" if failures else "all checks passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
