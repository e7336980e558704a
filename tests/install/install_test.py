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
import shutil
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


# Installed into /usr/local, as the README's `cmake --install build` does,
# inside a mount namespace of its own where /usr/local is a scratch folder
# and /etc/ld.so.cache a cache of its own. The README's host program then
# fails to start until the cache is remade (`ldconfig`, here told to write
# the namespace's cache and to leave the links in system folders alone);
# the command needs no cache, it finds its library itself.
IN_NAMESPACE = r"""
set -eu
scratch=$1 build=$2
mount --bind "$scratch/usr-local" /usr/local
cp /etc/ld.so.cache "$scratch/ld.so.cache"
mount --bind "$scratch/ld.so.cache" /etc/ld.so.cache
"$CMAKE" --install "$build" >"$scratch/install.log"
cd "$scratch"
g++ -std=c++20 host.cpp -I/usr/local/include -L/usr/local/lib -lvantelric -o host
step() {
  name=$1
  shift
  set +e
  "$@" >"$name.out" 2>"$name.err"
  echo $? >"$name.rc"
  set -e
}
step command-before /usr/local/bin/vantelric 58.67.160.1
step host-before ./host
cc c_host.c $(pkg-config --cflags --libs vantelric_c) -o c_host
step c-host-before ./c_host
"$LDCONFIG" -X -C "$scratch/ld.so.cache.new"
mount --bind "$scratch/ld.so.cache.new" /etc/ld.so.cache
step host-after ./host
step ldd-after ldd ./host
step c-host-after ./c_host
"""

HOST = r"""
#include <cstdio>
#include <string>
#include "vantelric.h"

int main() {
  std::string province = "?", city = "?";
  SearchCity("58.67.160.1", province, city);
  std::printf("%s\t%s\n", province.c_str(), city.c_str());
}
"""

# The README's C example: the first C block of its section on the C
# interface.
README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "README.md")


def readme_c_example():
    with open(README, encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("## The C interface"):]
    return section[section.index("```c\n") + 5:section.index("```", section.index("```c\n") + 5)]


@pytest.fixture(scope="module")
def usr_local(options, tmp_path_factory):
    """The steps run in the namespace: {name: (exit status, stdout, stderr)},
    the output in bytes."""
    if not options.build:
        pytest.skip("installs a build folder (--build)")
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0 or subprocess.run([*unshare, "true"], capture_output=True).returncode:
        pytest.skip("needs root and a mount namespace of its own (unshare --mount)")
    scratch = tmp_path_factory.mktemp("usr-local-install")
    (scratch / "usr-local").mkdir()
    (scratch / "host.cpp").write_text(HOST)
    (scratch / "c_host.c").write_text(readme_c_example())
    ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
    run([*unshare, "bash", "-c", IN_NAMESPACE, "in-namespace", scratch, options.build],
        env=clean_env(CMAKE=options.cmake, LDCONFIG=ldconfig))
    assert (scratch / "usr-local/bin/vantelric").exists(), "cmake --install did not install " \
        "into /usr/local"
    steps = {}
    for rc in scratch.glob("*.rc"):
        name = rc.name[:-3]
        steps[name] = (int(rc.read_text()), (scratch / f"{name}.out").read_bytes(),
                       (scratch / f"{name}.err").read_bytes())
    return steps


def test_usr_local_command_runs_without_ldconfig(usr_local):
    status, out, err = usr_local["command-before"]
    assert (status, out) == (0, "58.67.160.1\t广东\t佛山\n".encode()), err


def test_usr_local_host_fails_until_ldconfig(usr_local):
    system_cache = run([shutil.which("ldconfig") or "/sbin/ldconfig", "-p"]).stdout
    if b"libvantelric.so " in system_cache or b"libvantelric_c.so.1 " in system_cache:
        pytest.skip("this system's cache holds a Vantelric library of its own")
    status, _, err = usr_local["host-before"]
    assert status != 0 and b"libvantelric.so: cannot open shared object file" in err, err
    status, _, err = usr_local["c-host-before"]
    assert status != 0 and b"libvantelric_c.so.1: cannot open shared object file" in err, err


def test_usr_local_host_runs_after_ldconfig(usr_local):
    status, out, err = usr_local["host-after"]
    assert (status, out) == (0, "广东\t佛山\n".encode("gbk")), err
    status, out, err = usr_local["ldd-after"]
    assert b"libvantelric.so => /usr/local/lib/libvantelric.so " in out, out + err
    status, out, err = usr_local["c-host-after"]
    assert status == 0, err
    assert out.decode().splitlines()[0] == "广东 佛山 电信"
