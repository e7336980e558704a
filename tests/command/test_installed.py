"""The command as `cmake --install` puts it in place: its manual page,
which man renders, and its bash completion, which completes the options and
their values. Both name every option that --help names.

With --tree=PREFIX (and --root=ROOT for a tree unpacked under ROOT, as
`dpkg -x` does), the tests check a tree already installed there
(scripts/test-package.sh, on the Debian package); otherwise they install
--build-dir with --cmake into a scratch prefix."""
import os
import re
import shlex
import subprocess
import tempfile

import pytest

MAN_PAGE = "share/man/man1/vantelric.1"
COMPLETION = "share/bash-completion/completions/vantelric"


@pytest.fixture(scope="module")
def tree(pytestconfig):
    """The installed tree, as a folder of this file system."""
    given = pytestconfig.getoption("tree")
    if given:
        yield (pytestconfig.getoption("root") or "") + given
        return
    build = pytestconfig.getoption("build_dir")
    if not build:
        raise pytest.UsageError("--build-dir or --tree is required")
    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.join(scratch, "prefix")
        result = subprocess.run([pytestconfig.getoption("cmake") or "cmake", "--install", build,
                                 "--prefix", prefix], capture_output=True)
        assert result.returncode == 0, result.stderr.decode(errors="replace")[-3000:]
        yield prefix


@pytest.fixture(scope="module")
def help_options(tree):
    """The long options that the installed command's --help names."""
    result = subprocess.run([os.path.join(tree, "bin", "vantelric"), "--help"],
                            capture_output=True)
    assert result.returncode == 0
    options = set(re.findall(rb"(?<![\w-])(--[a-z]+)", result.stdout))
    assert len(options) >= 10, options
    return sorted(option.decode() for option in options)


def test_man_page(tree, help_options):
    """man renders the installed page without a warning: its name line, its
    sections and every option of --help."""
    page = os.path.join(tree, MAN_PAGE)
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
    result = subprocess.run(["man", "--warnings=all", "-l", page], capture_output=True, env=env)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    assert result.stderr == b"", result.stderr.decode(errors="replace")
    text = re.sub(r".\x08", "", result.stdout.decode())  # no overstrike, whatever the pager
    lines = text.splitlines()
    assert lines[0].split() == ["VANTELRIC(1)", "User", "Commands", "VANTELRIC(1)"]
    assert "vantelric - region, city and carrier of IP addresses" in text
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
        assert section in lines, f"no section {section}"
    version = subprocess.run([os.path.join(tree, "bin", "vantelric"), "--version"],
                             capture_output=True).stdout.decode().split()[1]
    assert f"vantelric {version}" in lines[-1]
    missing = [option for option in help_options if option not in text]
    assert not missing, f"the manual page does not name {missing}"


def complete(tree, words, cursor=None, folder=None):
    """What the installed completion offers for the command line `words`
    (a list, its last word the one being completed unless `cursor` says
    which), run in `folder`."""
    cursor = len(words) - 1 if cursor is None else cursor
    script = (f"source {shlex.quote(os.path.join(tree, COMPLETION))}\n"
              f"complete -p vantelric >/dev/null || exit 3\n"
              f"COMP_WORDS=({' '.join(shlex.quote(word) for word in words)})\n"
              f"COMP_CWORD={cursor}\n"
              f"COMP_LINE={shlex.quote(' '.join(words))}\n"
              f"COMP_POINT=${{#COMP_LINE}}\n"
              f"_vantelric vantelric {shlex.quote(words[cursor])} "
              f"{shlex.quote(words[cursor - 1])}\n"
              f"printf '%s\\n' \"${{COMPREPLY[@]}}\"\n")
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True,
                            cwd=folder)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return sorted(line for line in result.stdout.decode().split("\n") if line)


# The words of a command line, the last being completed, and what the
# completion offers. "=" is a word of its own as bash cuts "--format=js"
# when COMP_WORDBREAKS holds it, as it does by default.
COMPLETIONS = [
    (["--for"], ["--format"]),
    (["--en"], ["--encoding"]),
    (["--sum"], ["--summary", "--summary="]),
    (["--l"], ["--lenient"]),
    (["--format", ""], ["csv", "json", "jsonl", "tsv"]),
    (["--format", "js"], ["json", "jsonl"]),
    (["--format", "=", ""], ["csv", "json", "jsonl", "tsv"]),
    (["--format", "=", "t"], ["tsv"]),
    (["--format=j"], ["--format=json", "--format=jsonl"]),
    (["--encoding", ""], ["gbk", "utf-8"]),
    (["--encoding", "=", "g"], ["gbk"]),
    (["--summary", "=", ""], ["carrier", "city", "region"]),
    (["--summary", "=", "c"], ["carrier", "city"]),
    (["--summary", "=", "ca"], ["carrier"]),
    (["--fields", ""], ["address", "carrier", "city", "first", "last", "region"]),
    (["--fields", "address,region,"], ["address,region,carrier", "address,region,city",
                                       "address,region,first", "address,region,last"]),
    (["--fields", "=", "fi"], ["first"]),
    (["--summary=r"], ["--summary=region"]),
    (["--jobs", ""], ["1", "16", "2", "32", "4", "64", "8"]),
    (["--top", ""], []),
    (["--batch", "lo"], ["log.txt"]),
    (["--batch", "log.txt", "--report", "r"], ["report.html"]),
    (["--summary", "c"], ["city.txt"]),
]


@pytest.mark.parametrize("words,offered", COMPLETIONS, ids=lambda value: repr(value))
def test_completion(tree, folder, words, offered):
    for name in ("log.txt", "report.html", "city.txt"):
        open(os.path.join(folder, name), "w").close()
    assert complete(tree, ["vantelric", *words], folder=folder) == offered


def test_completion_names_every_option(tree, help_options):
    offered = complete(tree, ["vantelric", "--"])
    assert [option for option in help_options if option not in offered] == []
    assert [option for option in offered if option.rstrip("=") not in help_options] == []
