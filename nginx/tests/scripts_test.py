"""The scripts of the nginx module (nginx/*.sh, found by listing the folder,
and bench/nginx_load.sh) share the command line of scripts/usage.sh: --help
and -h print the usage (the header comment) on standard output, exit 0 and
do nothing else; a wrong argument prints the usage on standard error and
exits 2, and does nothing either. (tests/scripts checks scripts/ itself.)

Each runs from a copy in an empty tree laid out as the repository, with only
the programs that printing a usage needs on PATH, so that any other program
it started would fail the test, and nothing in the tree may change.

Run by scripts/test-nginx.sh with pytest.
"""
import shutil
import subprocess

import pytest
from conftest import REPOSITORY

SCRIPTS = sorted(str(path.relative_to(REPOSITORY)) for path in (REPOSITORY / "nginx").glob("*.sh"))
SCRIPTS += ["bench/nginx_load.sh"]
# What the scripts may run to print their usage.
PROGRAMS = ("sed", "dirname")


def snapshot(folder):
    return {str(path.relative_to(folder)): (path.stat().st_mode, path.stat().st_size,
                                            path.stat().st_mtime_ns)
            for path in folder.rglob("*")}


def run_copy(tmp_path, script, *arguments):
    """Runs a copy of `script`; returns the finished process and whether the
    tree stayed as it was."""
    tree = tmp_path / "repository"
    for path in (script, "scripts/usage.sh"):
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(REPOSITORY / path, tree / path)
    programs = tmp_path / "bin"
    programs.mkdir()
    for program in PROGRAMS:
        (programs / program).symlink_to(shutil.which(program))
    before = snapshot(tmp_path)
    run = subprocess.run([shutil.which("bash"), script, *arguments], cwd=tree,
                         capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL,
                         env={"PATH": str(programs), "HOME": str(tmp_path)})
    return run, snapshot(tmp_path) == before


def test_the_scripts_of_the_module_are_listed():
    assert {"nginx/build.sh", "nginx/package.sh"} <= set(SCRIPTS)


@pytest.mark.parametrize("option", ["-h", "--help"])
@pytest.mark.parametrize("script", SCRIPTS)
def test_help_prints_the_usage_and_does_nothing_else(tmp_path, script, option):
    run, unchanged = run_copy(tmp_path, script, option)
    assert (run.returncode, run.stderr) == (0, "")
    name = script.rsplit("/", 1)[-1]
    assert run.stdout.startswith(f"usage: {name}")
    # The usage is the script's header comment, which says what it does.
    assert len(run.stdout.splitlines()) > 3
    assert unchanged, "the script changed files"


# bench/nginx_load.sh hands its other arguments to nginx_load.py, whose
# argparse answers a wrong one.
@pytest.mark.parametrize("arguments", [["--no-such-option"], ["-x"], ["extra"],
                                       ["--help", "extra"]])
@pytest.mark.parametrize("script", [s for s in SCRIPTS if s != "bench/nginx_load.sh"])
def test_a_wrong_argument_gets_the_usage_and_exit_2(tmp_path, script, arguments):
    run, unchanged = run_copy(tmp_path, script, *arguments)
    assert (run.returncode, run.stdout) == (2, "")
    help_run, _ = run_copy(tmp_path / "help", script, "--help")
    assert help_run.stdout in run.stderr
    assert unchanged, "the script changed files"
