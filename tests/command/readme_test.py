#!/usr/bin/env python3
"""Runs the command's examples in README.md and checks that they print what
the README shows.

usage: readme_test.py README VANTELRIC

An example is a fenced block of lines that start with "$ " (a command) and
the lines after each command up to the next (what it prints, standard output
and standard error together). The commands run with bash in an empty
temporary folder, with VANTELRIC's folder first on PATH. "$ cat FILE" of a
file that is not there yet writes FILE with the lines shown, so an example
may show its input first. Commands that run other programs than the ones
named in RUNNABLE, or that read from absolute paths (a server's log), are
shown but not run; the test says how many it ran, and fails when none.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

RUNNABLE = {"vantelric", "cat"}


def transcripts(readme):
    """Yields (line number, command, expected output lines) in README order."""
    in_block = False
    command = None
    for number, line in enumerate(readme.splitlines(), 1):
        if line.startswith("```"):
            if command:
                yield command
            command = None
            in_block = not in_block
            continue
        if not in_block:
            continue
        if line.startswith("$ "):
            if command:
                yield command
            command = (number, line[2:], [])
        elif command:
            command[2].append(line)


def runnable(command):
    words = shlex.split(command)
    programs = [words[0]] + [words[i + 1] for i, w in enumerate(words[:-1]) if w == "|"]
    return all(p in RUNNABLE for p in programs) and not any(
        w.startswith("/") for w in words
    )


def main():
    readme_path, vantelric = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["PATH"] = os.path.dirname(vantelric) + os.pathsep + env.get("PATH", "")
    failures, ran = [], 0
    with tempfile.TemporaryDirectory() as folder:
        for number, command, expected in transcripts(readme):
            if not runnable(command):
                continue
            words = shlex.split(command)
            if words[0] == "cat" and len(words) == 2 and not os.path.exists(
                os.path.join(folder, words[1])
            ):
                with open(os.path.join(folder, words[1]), "w", encoding="utf-8") as f:
                    f.write("".join(line + "\n" for line in expected))
                continue
            result = subprocess.run(
                ["bash", "-c", command],
                cwd=folder,
                env=env,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
                timeout=60,
            )
            ran += 1
            shown = result.stdout.decode("utf-8", "replace").splitlines()
            if result.returncode != 0 or shown != expected:
                failures.append(
                    f"README.md:{number}: {command}\n  exit status {result.returncode}\n"
                    f"  README shows: {expected!r}\n  it printed:   {shown!r}"
                )
    for failure in failures:
        print(failure)
    print(f"readme_test: ran {ran} examples, {len(failures)} differ")
    if ran == 0:
        print("readme_test: found no example to run")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
