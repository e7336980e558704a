"""An installed Vantelric tree: the installed vantelric command runs, and a
tiny consumer project (consumer/) builds and runs against the tree, once
through the CMake package and once through pkg-config. Every answer is
compared with an independent reading of the range texts.

With --build, the build folder is installed with `cmake --install` into
scratch prefixes, and a tree moved elsewhere after it was installed must
still serve its command and pkg-config. With --tree, the tree already installed under PREFIX is checked
(--root ROOT: unpacked under ROOT, as `dpkg -x` does). See conftest.py for
the options.
"""
import os
import random
import shlex
import subprocess
from collections import namedtuple

import pytest

from reference import Reference, dotted

HERE = os.path.dirname(os.path.abspath(__file__))

# Where the tree under test lies (path), and the folder it was unpacked
# under ("" when installed where it was made for).
Tree = namedtuple("Tree", "path root")


def run(args, **kwargs):
    """Runs a program that must succeed; returns the finished process."""
    result = subprocess.run([str(arg) for arg in args], capture_output=True, timeout=600,
                            **kwargs)
    assert result.returncode == 0, (
        f"{shlex.join(str(arg) for arg in args)} exited {result.returncode}:\n"
        f"{result.stdout.decode(errors='replace')[-3000:]}"
        f"{result.stderr.decode(errors='replace')[-3000:]}")
    return result


def clean_env(**extra):
    """The environment without anything that would find libraries or
    packages elsewhere than the tree under test."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "PKG_CONFIG_SYSROOT_DIR",
                        "CMAKE_PREFIX_PATH")}
    env.update({k: str(v) for k, v in extra.items()})
    return env


def expected_lines(addresses, reference, encoding, strict):
    """What a program prints for the addresses: one line each, the address,
    region and city. `strict`: it reads the text as the command and the C
    interface do; else as the C++ functions do."""
    want = []
    for address in addresses:
        region, city = reference.answer(address.encode(), strict=strict)
        if encoding == "utf-8":
            region, city = region.decode("gbk").encode(), city.decode("gbk").encode()
        want.append(address.encode() + b"\t" + region + b"\t" + city)
    return want + [b""]


def find_libdir(tree):
    for folder, _, files in os.walk(tree):
        if "libvantelric.so" in files:
            return folder
    pytest.fail(f"no libvantelric.so under {tree}")


@pytest.fixture(scope="module")
def version(options):
    if not options.project_version:
        pytest.fail("give --project-version, the version the installed tree must have")
    return options.project_version


@pytest.fixture(scope="module")
def reference(options):
    return Reference(options.province_text, options.city_text)


@pytest.fixture(scope="module")
def addresses(reference):
    rng = random.Random(9)
    return [dotted(v) for v in rng.sample(reference.probes(), 40)] + ["8.8.8.8", "x"]


def install(options, prefix):
    run([options.cmake, "--install", options.build, "--prefix", prefix])
    return Tree(str(prefix), "")


@pytest.fixture(scope="module")
def tree(options, tmp_path_factory):
    """The tree under test."""
    if bool(options.build) == bool(options.tree):
        pytest.fail("give either --build BUILD_DIR or --tree PREFIX")
    if options.build:
        return install(options, tmp_path_factory.mktemp("prefix"))
    root = options.root
    return Tree(root + options.tree if root else options.tree, root)


PKG_CONFIG_CONSUMERS = {
    # module: compiler, source, flags, encoding of the answers
    "vantelric": (os.environ.get("CXX", "c++"), "consumer.cpp", ["-std=c++17"], "gbk"),
    "vantelric_c": (os.environ.get("CC", "cc"), "consumer.c",
                    ["-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror"], "utf-8"),
}


@pytest.mark.parametrize("path", ["bin/vantelric", "include/vantelric.h", "include/vantelric_c.h"])
def test_tree_holds(tree, path):
    assert os.path.exists(os.path.join(tree.path, path))


def pytest_generate_tests(metafunc):
    """A tree is moved only when the test installs it itself (--build)."""
    if "placed_tree" in metafunc.fixturenames:
        places = ["in place", "moved"] if metafunc.config.option.build else ["in place"]
        metafunc.parametrize("placed_tree", places, indirect=True, scope="module")


@pytest.fixture(scope="module")
def placed_tree(request, tree, options, tmp_path_factory):
    """The tree under test where it was installed, and a tree moved after
    it was installed: nothing in it may name the place it was installed in."""
    if request.param == "in place":
        return tree
    installed = install(options, tmp_path_factory.mktemp("to-move") / "prefix")
    moved = tmp_path_factory.mktemp("moved") / "prefix"
    os.rename(installed.path, moved)
    return Tree(str(moved), "")


def test_command_finds_its_library(placed_tree, addresses, reference):
    result = run([os.path.join(placed_tree.path, "bin/vantelric"), "--batch", "-"],
                 input="\n".join(addresses).encode(), env=clean_env())
    assert result.stdout.split(b"\n") == expected_lines(addresses, reference, "utf-8", True)


@pytest.fixture(scope="module")
def cmake_consumer(tree, options, version, tmp_path_factory):
    """The consumer project built against the tree through its CMake
    package; its build folder."""
    build = tmp_path_factory.mktemp("cmake-consumer")
    run([options.cmake, "-S", os.path.join(HERE, "consumer"), "-B", build,
         "-G", options.generator, f"-DCMAKE_PREFIX_PATH={tree.path}",
         f"-DVANTELRIC_VERSION={version}"], env=clean_env())
    run([options.cmake, "--build", build], env=clean_env())
    return build


def test_cmake_package_is_the_trees(tree, cmake_consumer):
    with open(os.path.join(cmake_consumer, "CMakeCache.txt")) as cache:
        found = [line.strip() for line in cache if line.startswith("Vantelric_DIR:")]
    assert found, "find_package(Vantelric) set no Vantelric_DIR"
    assert os.path.realpath(found[0].split("=", 1)[1]).startswith(
        os.path.realpath(tree.path)), f"find_package(Vantelric) found {found[0]}"


@pytest.mark.parametrize("program, encoding", [("consumer_cxx", "gbk"), ("consumer_c", "utf-8")])
def test_cmake_package_consumer_answers(cmake_consumer, program, encoding, addresses, reference):
    result = run([os.path.join(cmake_consumer, program), *addresses], env=clean_env())
    assert result.stdout.split(b"\n") == expected_lines(
        addresses, reference, encoding, strict=program == "consumer_c")


@pytest.mark.parametrize("module", sorted(PKG_CONFIG_CONSUMERS))
def test_pkg_config_consumer_answers(placed_tree, module, version, addresses, reference, tmp_path):
    """A consumer built through pkg-config, with the compiler called by hand."""
    compiler, source, flags, encoding = PKG_CONFIG_CONSUMERS[module]
    libdir = find_libdir(placed_tree.path)
    pc_env = clean_env(PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
    if placed_tree.root:
        pc_env["PKG_CONFIG_SYSROOT_DIR"] = placed_tree.root
    found = run(["pkg-config", "--modversion", module], env=pc_env).stdout.decode().strip()
    assert found == version, f"pkg-config {module} has version {found}"
    pc_flags = run(["pkg-config", "--cflags", "--libs", module], env=pc_env).stdout.decode()
    program = tmp_path / f"pc-{module}"
    run([compiler, *flags, os.path.join(HERE, "consumer", source), "-o", program,
         *shlex.split(pc_flags)], env=pc_env)
    result = run([program, *addresses], env=clean_env(LD_LIBRARY_PATH=libdir))
    assert result.stdout.split(b"\n") == expected_lines(
        addresses, reference, encoding, strict=module == "vantelric_c")
