"""The report as a browser shows it: headless Chromium (Debian's chromium)
loads the page from a file, and the document it has built holds the
summary's labels and counts; a screenshot of it is kept as an artefact.

Chromium runs with a fresh profile in a scratch folder, with its network
features off (the flags below), and, where the system lets this process
make one, in a network namespace of its own, with no network at all: the
page must need none. The screenshot and the page go to the folder that the
environment variable VANTELRIC_ARTEFACTS names, or else the one --artefacts
names (ctest: tests/command/artefacts in the build folder)."""
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile

import pytest

from command_support import expected_contents, report_contents, report_input, run, show

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync"]
WINDOW = (1000, 1600)


@pytest.fixture(scope="module")
def chromium():
    path = shutil.which("chromium")
    if path is None:
        pytest.fail("no chromium: scripts/install-deps.sh --browser installs it")
    return path


@pytest.fixture(scope="module")
def artefacts(pytestconfig):
    folder = os.environ.get("VANTELRIC_ARTEFACTS") or pytestconfig.getoption("artefacts")
    if not folder:
        folder = tempfile.mkdtemp(prefix="vantelric-artefacts-")
    os.makedirs(folder, exist_ok=True)
    return folder


def without_network():
    """The command that runs another in a network namespace of its own, or
    nothing where this process may not make one."""
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True)
    return ["unshare", "--net"] if probe.returncode == 0 else []


def run_chromium(chromium, args, page, timeout=120):
    """Runs headless Chromium on the file `page` with a fresh profile;
    returns its standard output. Every process it starts is in a session of
    its own, ended at the end by its id, whatever happened."""
    with tempfile.TemporaryDirectory() as profile:
        command = [*without_network(), chromium, *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
                   *args, "file://" + os.path.abspath(page)]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        assert process.returncode == 0, f"chromium exit {process.returncode}: {show(stderr, 2000)}"
        return stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def test_chromium_shows_the_summary(command, reference, chromium, artefacts, folder):
    log = os.path.join(folder, "access.log")
    with open(log, "wb") as out:
        out.write(report_input(reference, seed=26))
    page = os.path.join(artefacts, "report.html")
    result = run([command, "--batch", log, "--report", page])
    assert result.returncode == 0, show(result.stderr)

    dom = run_chromium(chromium, ["--dump-dom"], page).decode("utf-8")
    facts, chart, table = report_contents(dom)
    want_facts, want_chart, want_table = expected_contents(command, log)
    assert facts == dict(want_facts, input=log)
    assert chart == want_chart
    assert table == want_table
    # Each bar is as long, against the longest, as its count.
    widths = [float(width) for width in re.findall(r'class="bar" style="width:\s*([\d.]+)%', dom)]
    most = chart[0][1]
    assert len(widths) == len(chart)
    for width, (label, count) in zip(widths, chart):
        assert abs(width - 100 * count / most) <= 0.05, f"the bar of {label}"

    screenshot = os.path.join(artefacts, "report.png")
    if os.path.exists(screenshot):
        os.remove(screenshot)
    run_chromium(chromium, [f"--screenshot={screenshot}",
                            f"--window-size={WINDOW[0]},{WINDOW[1]}"], page)
    assert png_size(screenshot) == WINDOW
    assert os.path.getsize(screenshot) > 20000, "a screenshot of an empty page"
