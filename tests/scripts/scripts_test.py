"""Every script of scripts/, found by listing the folder: `--help` and `-h`
print its usage (starting "usage: " and its name) on standard output and
nothing on standard error, exit 0 and do nothing else; a wrong option
prints the usage on standard error, nothing on standard output, and exits
2. Each runs from a copy of the folder with only the programs that printing
a usage needs on PATH, so that any other program it started would fail the
test, and nothing in the copy or in its home folder may change.
"""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
# What the scripts may run to print their usage.
PROGRAMS = ("sed", "dirname")
BASH = shutil.which("bash")


def scripts():
    return sorted(path.name for path in SCRIPTS.iterdir() if path.is_file())


def snapshot(folder):
    return {str(path.relative_to(folder)): (path.stat().st_mode, path.stat().st_size,
                                            path.stat().st_mtime_ns)
            for path in folder.rglob("*")}


def run(tmp_path, script, argument):
    """Runs the script's copy with one argument; returns the finished process
    and whether the copy and the home folder stayed as they were."""
    repository = tmp_path / "repository"
    shutil.copytree(SCRIPTS, repository / "scripts", symlinks=True)
    home = tmp_path / "home"
    home.mkdir()
    programs = tmp_path / "bin"
    programs.mkdir()
    for program in PROGRAMS:
        (programs / program).symlink_to(shutil.which(program))
    before = snapshot(tmp_path)
    path = repository / "scripts" / script
    command = [BASH, str(path)] if script.endswith(".sh") else [str(path)]
    result = subprocess.run([*command, argument], cwd=repository, capture_output=True,
                            env={"PATH": str(programs), "HOME": str(home)}, timeout=60)
    return result, snapshot(tmp_path) == before


@pytest.mark.parametrize("option", ["--help", "-h"])
@pytest.mark.parametrize("script", scripts())
def test_help_prints_the_usage_and_does_nothing_else(tmp_path, script, option):
    result, unchanged = run(tmp_path, script, option)
    out, err = result.stdout.decode(), result.stderr.decode()
    assert (result.returncode, err) == (0, ""), err
    first = out.split("\n", 1)[0]
    assert first.startswith("usage: ") and script in first, out
    assert unchanged, "the script changed files"


@pytest.mark.parametrize("script", scripts())
def test_a_wrong_option_gets_the_usage_and_exit_2(tmp_path, script):
    result, unchanged = run(tmp_path, script, "--no-such-option")
    out, err = result.stdout.decode(), result.stderr.decode()
    assert (result.returncode, out) == (2, ""), err
    help_result, _ = run(tmp_path / "help", script, "--help")
    assert help_result.stdout.decode() in err, err
    assert unchanged, "the script changed files"
