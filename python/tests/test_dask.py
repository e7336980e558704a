"""Tagging files on a real Dask cluster (a scheduler and two workers, each a
process of its own on 127.0.0.1), compared byte for byte with
`vantelric --batch FILE`; the cutting of files into blocks; and locate() in
Dask code."""
import json
import os
import random
import subprocess
import sys
import time

import dask.bag
import dask.dataframe
import pandas
import pytest
from distributed import Client

import vantelric
import vantelric.dask
from vantelric import _tagging
from conftest import run_command
from reference import dotted

STARTUP_SECONDS = 90


def start(arguments, folder):
    folder.mkdir()
    log = open(folder / "log.txt", "wb")
    process = subprocess.Popen([sys.executable, "-m", "dask", *map(str, arguments)], cwd=folder,
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    log.close()
    process.folder = folder
    return process


def stop(processes):
    for process in processes:
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def logs(processes):
    return "\n".join(f"--- {process.args}:\n" + (process.folder / "log.txt").read_text()
                     for process in processes)


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    """A scheduler and two workers, started as separate processes on
    127.0.0.1 on free ports, each with its own folder; stopped by their
    process ids at the end, also when a test fails. Yields the scheduler's
    address."""
    base = tmp_path_factory.mktemp("cluster")
    scheduler_file = base / "scheduler.json"
    processes = []
    try:
        processes.append(start(["scheduler", "--host", "127.0.0.1", "--port", "0",
                                "--no-dashboard", "--scheduler-file", scheduler_file],
                               base / "scheduler"))
        deadline = time.monotonic() + STARTUP_SECONDS
        while not scheduler_file.exists():
            assert processes[0].poll() is None, logs(processes)
            assert time.monotonic() < deadline, logs(processes)
            time.sleep(0.1)
        time.sleep(0.2)  # the file is written whole, but let its writer finish
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:"), address
        for number in (1, 2):
            folder = base / f"worker{number}"
            processes.append(start(["worker", address, "--host", "127.0.0.1", "--nthreads", "1",
                                    "--no-nanny", "--no-dashboard", "--local-directory",
                                    folder / "work", "--death-timeout", "60"], folder))
        with Client(address, timeout=STARTUP_SECONDS) as client:
            try:
                client.wait_for_workers(2, timeout=STARTUP_SECONDS)
            except Exception:
                pytest.fail("the workers did not start:\n" + logs(processes))
        yield address
    finally:
        stop(processes)


def line_ends(rng):
    return rng.choice([b"\n", b"\r\n", b"\r"])


def chinese_addresses(reference, rng, count):
    rows = reference.cities.rows
    values = []
    for _ in range(count):
        start, end, _ = rows[rng.randrange(len(rows))]
        values.append(rng.randint(start, end) & 0xFFFFFFFF)
    return [dotted(value).encode() for value in values]


# Lines that are not addresses, or are in another spelling.
ODD_LINES = [b"", b"-", b" ", b"010.1.1.1", b"a\tb\\c", b"\0bin\xff\xfe", b" 58.67.160.1 ",
             b"\t::ffff:61.133.167.5", b"::FFFF:8.8.8.8", b"1.2.3", b"58.67.160.1\x0b",
             b"\\", b"\t", b"x" * 70000, b" " * 300 + b"58.67.160.1", b"\xe4\xb8\xad",
             b"58.67.160.1" + b" " * 245, b"58.67.160.1" + b" " * 246]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, reference):
    """Files of every kind, by name."""
    rng = random.Random(1212)
    folder = tmp_path_factory.mktemp("inputs")
    some = chinese_addresses(reference, rng, 2000) + [b"8.8.8.8", b"1.1.1.1"]
    mixed = b"".join(rng.choice(some + ODD_LINES) + line_ends(rng) for _ in range(3000))
    files = {
        "lf.txt": b"\n".join(some) + b"\n",
        "crlf.txt": b"\r\n".join(some) + b"\r\n",
        "cr.txt": b"\r".join(some) + b"\r",
        "no-final-line-end.txt": b"\n".join(some[:50]),
        "not-addresses.txt": b"\n".join(ODD_LINES * 3) + b"\r\n",
        "empty.txt": b"",
        "blank-lines.txt": b"\n\r\n\r\r\n\n",
        "mixed.txt": mixed + b"58.67.160.1",
        # About 6 MB: many blocks.
        "large.txt": b"".join(rng.choice(some) + line_ends(rng) for _ in range(420_000)),
    }
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return folder, files


def tag(*arguments):
    return subprocess.run([sys.executable, "-m", "vantelric.dask", *map(str, arguments)],
                          capture_output=True, timeout=600)


def assert_same_as_command(command, paths, output):
    for path in paths:
        want = run_command(command, "--batch", path)
        assert want.returncode == 0, want.stderr
        got = (output / (path.name + ".tsv")).read_bytes()
        assert got == want.stdout, f"{path.name}: differs from vantelric --batch"


def test_tags_files_as_the_command_does(scheduler, inputs, command, tmp_path):
    folder, files = inputs
    paths = [folder / name for name in files]
    output = tmp_path / "out"
    result = tag("--scheduler", scheduler, "--output", output, "--block-size", "256KiB", *paths)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(output)) == sorted(name + ".tsv" for name in files)
    assert_same_as_command(command, paths, output)
    assert os.stat(folder / "large.txt").st_size > 20 * 256 * 1024
    # Each file with lines that are not addresses is summed up.
    assert b"not-addresses.txt: " in result.stderr and b"lf.txt:" not in result.stderr


@pytest.mark.parametrize("block_size", [1, 2, 5, 64])
def test_every_cut_of_a_file(scheduler, inputs, command, tmp_path, block_size):
    """Blocks this small cut the file at every kind of place: inside CR LF,
    after a lone CR, inside a line, at a line's start."""
    folder, files = inputs
    path = tmp_path / "small.txt"
    path.write_bytes(files["mixed.txt"][:700] + b"\r\n\r\r\n\n" + files["mixed.txt"][-300:])
    result = tag("--scheduler", scheduler, "--output", tmp_path, "--block-size", block_size, path)
    assert result.returncode == 0, result.stderr
    assert_same_as_command(command, [path], tmp_path)


def test_blocks_hold_every_line_once(inputs, tmp_path):
    """Cut anywhere, two blocks give the rows of the whole, in order."""
    folder, files = inputs
    for name in ("mixed.txt", "blank-lines.txt", "cr.txt", "not-addresses.txt"):
        data = files[name][:3000]
        path = tmp_path / name
        path.write_bytes(data)
        size = len(data)
        whole = _tagging.tag_block(str(path), 0, size, size)
        assert whole.lines == len(data.splitlines())
        for cut in range(size + 1):
            first = _tagging.tag_block(str(path), 0, cut, size)
            rest = _tagging.tag_block(str(path), cut, size, size)
            assert first.rows + rest.rows == whole.rows, (name, cut)
            assert first.lines + rest.lines == whole.lines, (name, cut)


def test_a_failed_task_names_its_file_and_leaves_no_output(scheduler, inputs, tmp_path):
    folder, files = inputs
    broken = tmp_path / "broken.txt"
    broken.mkdir()  # opening it for reading fails, even as root
    output = tmp_path / "out"
    result = tag("--scheduler", scheduler, "--output", output, folder / "lf.txt", broken,
                 tmp_path / "missing.txt")
    assert result.returncode == 1
    assert b"broken.txt" in result.stderr and b"missing.txt" in result.stderr
    assert sorted(os.listdir(output)) == ["lf.txt.tsv"]


def test_a_failure_keeps_the_old_output(scheduler, tmp_path):
    broken = tmp_path / "broken.txt"
    broken.mkdir()
    output = tmp_path / "out"
    output.mkdir()
    (output / "broken.txt.tsv").write_bytes(b"from before\n")
    result = tag("--scheduler", scheduler, "--output", output, broken)
    assert result.returncode == 1
    assert os.listdir(output) == ["broken.txt.tsv"]
    assert (output / "broken.txt.tsv").read_bytes() == b"from before\n"


def test_same_file_names_are_refused(tmp_path):
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "access.log").write_bytes(b"58.67.160.1\n")
    result = tag("--output", tmp_path / "out", tmp_path / "a" / "access.log",
                 tmp_path / "b" / "access.log")
    assert result.returncode == 2
    assert b"a/access.log" in result.stderr and b"b/access.log" in result.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("arguments", [[], ["--output"], ["--output", "x"],
                                       ["--output", "x", "-"],
                                       ["--output", "x", "--block-size", "0", "f"],
                                       ["--output", "x", "--workers", "0", "f"],
                                       ["--output", "x", "--scheduler", "tcp://127.0.0.1:1",
                                        "--workers", "2", "f"]])
def test_wrong_usage(arguments, tmp_path):
    result = subprocess.run([sys.executable, "-m", "vantelric.dask", *arguments], cwd=tmp_path,
                            capture_output=True, timeout=120)
    assert result.returncode == 2, result.stderr
    assert b"usage:" in result.stderr


def test_help():
    result = tag("--help")
    assert result.returncode == 0 and b"--scheduler" in result.stdout


def test_local_cluster(inputs, command, tmp_path):
    folder, _ = inputs
    paths = [folder / "mixed.txt", folder / "crlf.txt", folder / "empty.txt"]
    result = tag("--workers", "2", "--output", tmp_path, "--block-size", "16KiB", *paths)
    assert result.returncode == 0, result.stderr
    assert_same_as_command(command, paths, tmp_path)


def test_locate_a_bag_and_a_column(scheduler, reference):
    rng = random.Random(5)
    texts = [text.decode("utf-8", "surrogateescape")
             for text in chinese_addresses(reference, rng, 500) + ODD_LINES]
    rng.shuffle(texts)
    with Client(scheduler):
        bag = dask.bag.from_sequence(texts, npartitions=4)
        assert vantelric.dask.locate(bag).compute() == vantelric.lookup_many(texts)

        frame = pandas.DataFrame({"address": texts, "n": range(len(texts))})
        distributed_frame = dask.dataframe.from_pandas(frame, npartitions=3)
        located = distributed_frame.join(vantelric.dask.locate(distributed_frame["address"]))
        got = located.compute()
    want = frame.join(vantelric.lookup_column(frame["address"]))
    assert list(got.columns) == ["address", "n", "region", "city"]
    pandas.testing.assert_frame_equal(got.astype(object), want.astype(object))
