"""The build type a configuration gets: the project is configured in scratch
folders, and the build type and optimisation of its compile commands are
read back. With no build type given, a single-config generator builds
Release and says so; a given type is kept; a multi-config generator is left
to choose per build. Options (conftest.py): --cmake, --generator, --source.
"""
import json
import os
import re
import shutil
import subprocess

import pytest

OPTIMISED = re.compile(r"(^|\s)-O([1-3]|s|fast)?(\s|$)")
ANNOUNCEMENT = "No build type given: building Release"


def configure(options, build, *arguments):
    """Configures the project with tests and tools off, so that it is quick.
    Returns the output, the build type in the cache and the compile commands."""
    env = {k: v for k, v in os.environ.items() if k != "CMAKE_BUILD_TYPE"}
    result = subprocess.run(
        [options.cmake, "-S", options.source, "-B", str(build), "-DVANTELRIC_BUILD_TESTS=OFF",
         "-DVANTELRIC_BUILD_TOOLS=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *arguments],
        capture_output=True, text=True, env=env, timeout=600)
    assert result.returncode == 0, f"configuring {arguments} failed:\n{result.stdout}{result.stderr}"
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


def test_no_build_type_builds_release(options, tmp_path):
    output, build_type, commands = configure(options, tmp_path, "-G", options.generator)
    assert build_type == "Release"
    assert ANNOUNCEMENT in output
    assert commands, "no compile commands were written"
    plain = [command for command in commands if not OPTIMISED.search(command)]
    assert not plain, f"{len(plain)} of {len(commands)} compile commands have no -O"


def test_a_given_build_type_wins_without_a_word(options, tmp_path):
    output, build_type, commands = configure(options, tmp_path, "-G", options.generator,
                                             "-DCMAKE_BUILD_TYPE=Debug")
    assert build_type == "Debug"
    assert ANNOUNCEMENT not in output
    assert commands, "no compile commands were written"
    optimised = [command for command in commands if OPTIMISED.search(command)]
    assert not optimised, f"{len(optimised)} compile commands have -O"


def test_a_multi_config_generator_gets_no_build_type(options, tmp_path):
    if not shutil.which("ninja"):
        pytest.skip("Ninja Multi-Config needs ninja")
    output, build_type, _ = configure(options, tmp_path, "-G", "Ninja Multi-Config")
    assert not build_type
    assert ANNOUNCEMENT not in output
