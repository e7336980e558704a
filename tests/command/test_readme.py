"""The command's examples in README.md print what the README shows.

An example is a fenced block of lines that start with "$ " (a command) and
the lines after each command up to the next (what it prints, standard output
and standard error together). The commands run with bash in an empty
temporary folder, in README order, with the vantelric command's folder first
on PATH. "$ cat FILE" of a file that is not there yet writes FILE with the
lines shown, so an example may show its input first. Commands that run other
programs than the ones named in RUNNABLE, or that read from absolute paths
(a server's log), are shown but not run; the test fails when none ran.
"""
import os
import shlex
import subprocess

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
    return all(p in RUNNABLE for p in programs) and not any(w.startswith("/") for w in words)


def test_readme_examples(command, readme, folder):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["PATH"] = os.path.dirname(command) + os.pathsep + env.get("PATH", "")
    failures, ran = [], 0
    for number, line, expected in transcripts(text):
        if not runnable(line):
            continue
        words = shlex.split(line)
        if words[0] == "cat" and len(words) == 2 and not os.path.exists(
                os.path.join(folder, words[1])):
            with open(os.path.join(folder, words[1]), "w", encoding="utf-8") as f:
                f.write("".join(shown + "\n" for shown in expected))
            continue
        result = subprocess.run(["bash", "-c", line], cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        ran += 1
        shown = result.stdout.decode("utf-8", "replace").splitlines()
        if result.returncode != 0 or shown != expected:
            failures.append(f"README.md:{number}: {line}\n  exit status {result.returncode}\n"
                            f"  README shows: {expected!r}\n  it printed:   {shown!r}")
    assert ran > 0, "found no example to run"
    assert not failures, "\n".join(failures)
