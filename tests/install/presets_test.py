"""The builds of CMakePresets.json and the README's short road to the
command. Every visible configure preset has a build preset and a workflow
of its name, which configures and builds it, tests it where it builds tests
and packages it where it has a package preset. The README's short road
(`cmake --workflow --preset command` and the command it then runs) builds
the libraries and that command, and no test. Options (conftest.py): --cmake,
--source.
"""
import json
import os
import re
import shlex
import subprocess

import pytest


@pytest.fixture(scope="module")
def presets(options):
    with open(os.path.join(options.source, "CMakePresets.json")) as file:
        return json.load(file)


def by_name(presets, kind):
    return {preset["name"]: preset for preset in presets.get(kind, [])}


def resolved(presets, name, key):
    """A configure preset's value of `key` (cacheVariables merged), through
    the presets it inherits."""
    configure = by_name(presets, "configurePresets")
    preset = configure[name]
    inherited = preset.get("inherits", [])
    inherited = [inherited] if isinstance(inherited, str) else inherited
    if key == "cacheVariables":
        merged = {}
        for parent in reversed(inherited):
            merged.update(resolved(presets, parent, key))
        merged.update(preset.get(key, {}))
        return merged
    if key in preset:
        return preset[key]
    for parent in inherited:
        value = resolved(presets, parent, key)
        if value is not None:
            return value
    return None


def visible(presets):
    return sorted(name for name, preset in by_name(presets, "configurePresets").items()
                  if not preset.get("hidden"))


def pytest_generate_tests(metafunc):
    if "build" in metafunc.fixturenames:
        source = metafunc.config.option.source
        with open(os.path.join(source, "CMakePresets.json")) as file:
            metafunc.parametrize("build", visible(json.load(file)))


def test_every_build_has_its_presets_and_workflow(presets, build):
    builds = by_name(presets, "buildPresets")
    tests = by_name(presets, "testPresets")
    packages = by_name(presets, "packagePresets")
    workflows = by_name(presets, "workflowPresets")
    assert builds.get(build, {}).get("configurePreset") == build, f"no build preset {build}"
    builds_tests = resolved(presets, build, "cacheVariables").get(
        "VANTELRIC_BUILD_TESTS", "ON") != "OFF"
    assert (build in tests) == builds_tests, \
        f"a test preset {build} must exist exactly when the build has tests"
    for kind, named in (("test", tests), ("package", packages)):
        if build in named:
            assert named[build]["configurePreset"] == build
    steps = [(step["type"], step["name"]) for step in workflows.get(build, {}).get("steps", [])]
    expected = [("configure", build), ("build", build)]
    expected += [("test", build)] if build in tests else []
    expected += [("package", build)] if build in packages else []
    assert steps == expected


def short_road(options):
    """The commands of the README's line that builds the command preset."""
    with open(os.path.join(options.source, "README.md"), encoding="utf-8") as file:
        lines = [line for line in file if "--preset command" in line]
    assert len(lines) == 1, f"the README has {len(lines)} lines with --preset command, not 1"
    return [shlex.split(command) for command in lines[0].split("&&")]


def test_readme_short_road_builds_the_command_and_no_test(options, presets, tmp_path):
    commands = short_road(options)
    assert ["cmake", "--workflow", "--preset", "command"] in commands
    program = commands[-1][0]
    binary_dir = resolved(presets, "command", "binaryDir").replace("${presetName}", "command")
    binary_dir = os.path.relpath(binary_dir.replace("${sourceDir}", options.source),
                                 options.source)
    assert program.startswith(binary_dir + "/"), f"{program} is not in {binary_dir}/"

    # The same preset, configured into a scratch folder: what would it build?
    configured = subprocess.run([options.cmake, "--preset", "command", "-B", str(tmp_path)],
                                cwd=options.source, capture_output=True, text=True, timeout=600)
    assert configured.returncode == 0, configured.stdout + configured.stderr
    listing = subprocess.run(["ninja", "-C", str(tmp_path), "-t", "targets", "all"],
                             capture_output=True, text=True, check=True).stdout
    outputs = {line.split(":")[0] for line in listing.splitlines()}
    assert os.path.relpath(program, binary_dir) in outputs
    for library in ("libvantelric.so", "libvantelric_c.so"):
        assert any(os.path.basename(output) == library for output in outputs), library
    tests = sorted(output for output in outputs if re.match(r"tests/", output))
    assert not tests, f"the command preset builds tests: {tests[:5]}"
