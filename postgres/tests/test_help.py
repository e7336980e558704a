"""The scripts of the PostgreSQL extension answer --help (and -h) with their
usage and do nothing else; a wrong argument gets the usage on standard error
and exit status 2, and does nothing either.

"Nothing" is checked by running each script with the programs it would run
(the build tools, psql, the server's programs, bash for the scripts it calls,
and so on) replaced, through PATH, PG_CONFIG, PG_BIN and VANTELRIC, by
stubs that log their call and fail: a script that went on would call one.

usage: /usr/bin/python3 -m pytest postgres/tests/test_help.py
"""
import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Each script, how it is run, and arguments it must refuse.
SCRIPTS = {
    "postgres/install.sh": ["--no-such-option", "extra"],
    "postgres/cluster.sh": ["--no-such-option", None],  # None: no arguments
    "postgres/tests/test.sh": ["--no-such-option", "extra"],
    "postgres/tests/make_cases.py": ["--no-such-option", "too few"],
    "scripts/test-postgres.sh": ["--no-such-option", "extra"],
    "bench/postgres_tag.sh": ["--no-such-option", "many", "10 0", "1 2 3"],
    "bench/postgres_first_call.sh": ["--no-such-option", "many", "0", "1 2"],
}

STUBBED = ["apt-get", "bash", "chown", "cmake", "dpkg", "dpkg-query", "iconv", "initdb", "make",
           "mktemp", "pg_config", "pg_ctl", "pg_ctlcluster", "postgres", "psql", "python3",
           "runuser", "vantelric"]


@pytest.fixture
def stubs(tmp_path):
    """A folder of stubs and the log they write; returns the environment."""
    folder = tmp_path / "bin"
    folder.mkdir()
    log = tmp_path / "calls.log"
    for name in STUBBED:
        stub = folder / name
        stub.write_text(f'#!/bin/sh\necho "{name} $*" >> "{log}"\nexit 1\n')
        stub.chmod(0o755)
    env = dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}", PG_CONFIG=str(folder / "pg_config"),
               PG_BIN=str(folder), VANTELRIC=str(folder / "vantelric"))
    return env, log


def run(script, arguments, env):
    program = [sys.executable] if script.endswith(".py") else ["/bin/bash"]
    return subprocess.run(program + [os.path.join(ROOT, script)] + arguments, cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=60)


def calls(log):
    return log.read_text() if log.exists() else ""


@pytest.mark.parametrize("script", SCRIPTS)
@pytest.mark.parametrize("option", ["--help", "-h"])
def test_help_prints_the_usage_and_does_nothing_else(script, option, stubs):
    env, log = stubs
    result = run(script, [option], env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("usage: "), result.stdout
    assert os.path.basename(script) in result.stdout.splitlines()[0]
    assert result.stderr == ""
    assert calls(log) == "", f"{script} {option} ran: {calls(log)}"


# scripts/ shares one command line (scripts/usage.sh, tested with the rest of
# scripts/), where a script that takes no arguments takes --help alone; the
# extension's own scripts take it anywhere.
ANYWHERE = [script for script in SCRIPTS if not script.startswith("scripts/")]


@pytest.mark.parametrize("script", ANYWHERE)
def test_help_after_other_arguments_too(script, stubs):
    env, log = stubs
    result = run(script, ["1", "--help"], env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == run(script, ["--help"], env).stdout
    assert calls(log) == "", f"{script} 1 --help ran: {calls(log)}"


@pytest.mark.parametrize("script,arguments",
                         [(script, arguments) for script, wrong in SCRIPTS.items()
                          for arguments in wrong])
def test_a_wrong_argument_gets_the_usage_on_stderr_and_exit_2(script, arguments, stubs):
    env, log = stubs
    result = run(script, arguments.split() if arguments else [], env)
    assert result.returncode == 2, (result.stdout, result.stderr)
    assert result.stdout == ""
    assert "usage: " in result.stderr, result.stderr
    assert calls(log) == "", f"{script} {arguments} ran: {calls(log)}"
