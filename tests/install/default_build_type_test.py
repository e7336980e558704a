#!/usr/bin/env python3
"""Configures the project in scratch folders and checks which build type and
optimisation its compile commands get: with no build type given, a
single-config generator builds Release and says so; a given type is kept;
a multi-config generator is left to choose per build.

usage: default_build_type_test.py --cmake CMAKE --generator GENERATOR SOURCE_DIR
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

OPTIMISED = re.compile(r"(^|\s)-O([1-3]|s|fast)?(\s|$)")
ANNOUNCEMENT = "No build type given: building Release"


def configure(options, build, *arguments):
    """Configures the project with tests and tools off, so that it is quick.
    Returns the output, the build type in the cache and the compile commands."""
    env = {k: v for k, v in os.environ.items() if k != "CMAKE_BUILD_TYPE"}
    result = subprocess.run(
        [options.cmake, "-S", options.source, "-B", build, "-DVANTELRIC_BUILD_TESTS=OFF",
         "-DVANTELRIC_BUILD_TOOLS=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *arguments],
        capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise SystemExit(f"configuring {arguments} failed:\n{result.stdout}{result.stderr}")
    build_type = None
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_BUILD_TYPE:"):
                build_type = line.strip().split("=", 1)[1]
    commands = []
    path = os.path.join(build, "compile_commands.json")
    if os.path.exists(path):
        with open(path) as file:
            commands = [entry["command"] for entry in json.load(file)]
    return result.stdout, build_type, commands


def main():
    parser = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[-1])
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("source")
    options = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        # No build type: Release, announced, and every compile command optimised.
        output, build_type, commands = configure(
            options, os.path.join(scratch, "none"), "-G", options.generator)
        if build_type != "Release":
            failures.append(f"no build type given: the cache holds {build_type!r}, not 'Release'")
        if ANNOUNCEMENT not in output:
            failures.append(f"no build type given: the output does not say '{ANNOUNCEMENT}'")
        plain = [command for command in commands if not OPTIMISED.search(command)]
        if not commands:
            failures.append("no build type given: no compile commands were written")
        elif plain:
            failures.append(f"no build type given: {len(plain)} of {len(commands)} compile "
                            f"commands have no -O, such as: {plain[0]}")

        # A given build type wins, without a word.
        output, build_type, commands = configure(
            options, os.path.join(scratch, "debug"), "-G", options.generator,
            "-DCMAKE_BUILD_TYPE=Debug")
        if build_type != "Debug":
            failures.append(f"-DCMAKE_BUILD_TYPE=Debug: the cache holds {build_type!r}")
        if ANNOUNCEMENT in output:
            failures.append("-DCMAKE_BUILD_TYPE=Debug: the output says no build type was given")
        optimised = [command for command in commands if OPTIMISED.search(command)]
        if optimised:
            failures.append(f"-DCMAKE_BUILD_TYPE=Debug: {len(optimised)} compile commands "
                            f"have -O, such as: {optimised[0]}")

        # A multi-config generator gets no build type.
        if shutil.which("ninja"):
            output, build_type, _ = configure(
                options, os.path.join(scratch, "multi"), "-G", "Ninja Multi-Config")
            if build_type:
                failures.append(f"Ninja Multi-Config: the cache holds the build type {build_type!r}")
            if ANNOUNCEMENT in output:
                failures.append("Ninja Multi-Config: the output says it builds Release")
        else:
            print("ninja not found: the multi-config case is not checked")
    for failure in failures:
        print(failure, file=sys.stderr)
    print("default_build_type_test: " + ("FAILED" if failures else "all checks passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
