"""Tagging files on a real Dask cluster (a scheduler and two workers, each a
process of its own on 127.0.0.1), compared byte for byte with
`vantelric --batch FILE`; the cutting of files into blocks; and locate() in
Dask code."""
import contextlib
import ipaddress
import json
import os
import pty
import random
import re
import signal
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


def process_tree(pid):
    """The process `pid` and all its descendants, as they are now."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError):  # gone meanwhile
                continue
            children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        tree.append(todo.pop())
        todo.extend(children.get(tree[-1], []))
    return tree


def proc_net_address(field):
    """An address:port field of /proc/net/tcp or tcp6 as (address, port)."""
    address, port = field.split(":")
    raw = bytes.fromhex(address)
    # Each 32-bit word is in the machine's byte order.
    raw = b"".join(raw[at:at + 4][::-1] for at in range(0, len(raw), 4))
    return str(ipaddress.ip_address(raw)), int(port, 16)


def listening_sockets(pids):
    """(protocol, address, port) of every socket that processes of `pids`
    listen on: TCP sockets listening and UDP sockets bound with no peer."""
    inodes = set()
    for pid in pids:
        try:
            names = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for name in names:
            try:
                link = os.readlink(f"/proc/{pid}/fd/{name}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(int(link[8:-1]))
    found = []
    for protocol, listening_state in (("tcp", "0A"), ("tcp6", "0A"), ("udp", "07"),
                                      ("udp6", "07")):
        with open(f"/proc/net/{protocol}") as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if int(fields[9]) in inodes and fields[3] == listening_state:
                    if protocol.startswith("udp") and proc_net_address(fields[2])[1] != 0:
                        continue  # a socket with a peer, listening to nobody else
                    found.append((protocol, *proc_net_address(fields[1])))
    return sorted(found)


LOOPBACK = ("127.0.0.1", "::ffff:127.0.0.1")


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A scheduler and two workers, started as separate processes on
    127.0.0.1 on free ports, each with its own folder; stopped by their
    process ids at the end, also when a test fails. Yields the scheduler's
    address and the processes."""
    base = tmp_path_factory.mktemp("cluster")
    scheduler_file = base / "scheduler.json"
    processes = []
    try:
        # With --no-dashboard, the HTTP servers are still there, on every
        # interface unless told otherwise.
        processes.append(start(["scheduler", "--host", "127.0.0.1", "--port", "0",
                                "--no-dashboard", "--dashboard-address",
                                vantelric.dask.LOOPBACK_ANY_PORT, "--scheduler-file",
                                scheduler_file],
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
                                    "--no-nanny", "--no-dashboard", "--dashboard-address",
                                    vantelric.dask.LOOPBACK_ANY_PORT, "--local-directory",
                                    folder / "work", "--death-timeout", "60"], folder))
        with Client(address, timeout=STARTUP_SECONDS) as client:
            try:
                client.wait_for_workers(2, timeout=STARTUP_SECONDS)
            except Exception:
                pytest.fail("the workers did not start:\n" + logs(processes))
        yield address, processes
    finally:
        stop(processes)


@pytest.fixture(scope="module")
def scheduler(cluster):
    """The address of the scheduler of the test cluster."""
    return cluster[0]


def test_the_test_cluster_listens_on_loopback_alone(cluster):
    _, processes = cluster
    sockets = listening_sockets([pid for process in processes
                                 for pid in process_tree(process.pid)])
    # The scheduler's and each worker's own port at least.
    assert len(sockets) >= 3, sockets
    assert [socket for socket in sockets if socket[1] not in LOOPBACK] == []


@contextlib.contextmanager
def faulty_workers(scheduler, marker, hold=None):
    """Makes the workers fail to tag a piece of text holding `marker`, or,
    when `hold` is a path, wait until a file is there before tagging it (and
    make the file hold + ".held" while they wait). Yields a client; the
    workers are put right at the end."""

    def install():
        import os
        import time
        from vantelric import _tagging

        tag_piece = getattr(_tagging._tag_piece, "unpatched", _tagging._tag_piece)
        _tagging.released = 0

        def faulty(data, *rest):
            if marker in data:
                if hold is None:
                    raise OSError("injected fault")
                open(hold + ".held", "w").close()
                deadline = time.monotonic() + 120
                while not os.path.exists(hold) and time.monotonic() < deadline:
                    time.sleep(0.05)
                _tagging.released = getattr(_tagging, "released", 0) + 1
            return tag_piece(data, *rest)

        faulty.unpatched = tag_piece
        _tagging._tag_piece = faulty

    def remove():
        from vantelric import _tagging

        _tagging._tag_piece = getattr(_tagging._tag_piece, "unpatched", _tagging._tag_piece)

    with Client(scheduler, timeout=STARTUP_SECONDS) as client:
        client.run(install)
        try:
            yield client
        finally:
            client.run(remove)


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
    # Each file with lines that are not addresses is summed up, with the
    # command's count and first line.
    assert b"lf.txt:" not in result.stderr
    summary = run_command(command, "--batch", folder / "not-addresses.txt").stderr
    counted = summary.split(b"vantelric: ", 1)[1].strip()
    assert b"not-addresses.txt: " + counted in result.stderr, (summary, result.stderr)


IPV6_LINES = [b"2002:3a43:a001::1", b"240e::1", b"64:ff9b::808:808", b"::1",
              b"2001:0:4136:e378:8000:63bf:c5bc:5ffe"]


@pytest.mark.parametrize("fields", ["address,region,city,carrier,first,last", "carrier",
                                    "last,address", "region,carrier,address"])
def test_fields_as_the_command_gives_them(scheduler, inputs, command, tmp_path, fields):
    folder, files = inputs
    paths = [folder / name for name in ("mixed.txt", "not-addresses.txt", "empty.txt")]
    ipv6 = tmp_path / "ipv6.txt"
    ipv6.write_bytes(b"\n".join(IPV6_LINES * 3) + b"\n")
    paths.append(ipv6)
    output = tmp_path / "out"
    result = tag("--scheduler", scheduler, "--output", output, "--block-size", "16KiB",
                 "--fields", fields, *paths)
    assert result.returncode == 0, result.stderr
    for path in paths:
        want = run_command(command, "--batch", path, "--fields", fields)
        assert want.returncode == 0, want.stderr
        assert (output / (path.name + ".tsv")).read_bytes() == want.stdout, path.name
    # The IPv6 file's lines with no data are summed up as the command does.
    summary = run_command(command, "--batch", ipv6).stderr.decode()
    assert "with no data" in summary
    assert "ipv6.txt: " + summary.split("vantelric: ", 1)[1].strip() in result.stderr.decode()


@pytest.mark.parametrize("grouping", ["region", "city", "carrier"])
def test_summary_counts_as_the_command_does(scheduler, inputs, command, tmp_path, grouping):
    """--summary counts the lines of all the files as the command counts
    them all at once, whatever the blocks."""
    folder, files = inputs
    ipv6 = tmp_path / "ipv6.txt"
    ipv6.write_bytes(b"\n".join(IPV6_LINES) + b"\n")
    paths = [folder / name for name in files] + [ipv6]
    joined = tmp_path / "all.txt"
    # Each file's lines, each file's last line ended, as cat would give them
    # were every file to end its last line.
    joined.write_bytes(b"".join(data + (b"\n" if data and not data.endswith((b"\n", b"\r"))
                                        else b"") for data in
                                [path.read_bytes() for path in paths]))
    want = run_command(command, "--batch", joined, f"--summary={grouping}")
    assert want.returncode == 0
    result = tag("--scheduler", scheduler, "--block-size", "64KiB", f"--summary={grouping}",
                 *paths)
    assert result.returncode == 0, result.stderr
    assert result.stdout == want.stdout
    top = tag("--scheduler", scheduler, f"--summary={grouping}", "--top", "3", *paths)
    assert top.stdout == b"".join(want.stdout.splitlines(keepends=True)[:3])
    if grouping == "region":  # the default, and its value only after "="
        assert tag("--scheduler", scheduler, "--summary", *paths).stdout == want.stdout
    assert b"not-addresses.txt: " in result.stderr


def read_terminal(master):
    """All that a process writes to the terminal of `master`, until it
    closes it."""
    data = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: no process has the terminal open any more
            return data
        if not chunk:
            return data
        data += chunk


def test_progress_and_summaries_on_a_terminal(scheduler, inputs, tmp_path):
    """On a terminal, the run shows the share of its input tagged, the rate
    and the time left, redrawn on one line and cleared at the end; what
    stays is what it prints elsewhere: each file's summary, as the command
    words it, on a line of its own."""
    folder, files = inputs
    long = tmp_path / "long.txt"
    long.write_bytes(files["large.txt"] * 2)
    arguments = [sys.executable, "-m", "vantelric.dask", "--scheduler", scheduler,
                 "--block-size", "16KiB", "--output", tmp_path / "out", long,
                 folder / "not-addresses.txt"]
    master, terminal = pty.openpty()
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=terminal)
    os.close(terminal)
    try:
        shown = read_terminal(master)
    finally:
        os.close(master)
        status = process.wait(timeout=600)
    assert status == 0, shown
    drawn = list(re.finditer(rb"\rvantelric\.dask: (\d+)% of [\d.]+ [kMGT]?i?B"
                             rb"(?:, [\d.]+ [kMGT]?i?B/s, (?:\d+:)?\d+:\d\d left)?\x1b\[K",
                             shown))
    percents = [int(line.group(1)) for line in drawn]
    assert percents and percents == sorted(percents) and percents[-1] <= 100, shown
    assert b" left\x1b[K" in shown, shown
    # Each line is drawn over, or cleared before anything else is written.
    for line in drawn:
        assert shown[line.end():line.end() + 1] == b"\r", shown[line.start():line.end() + 50]
    left = re.sub(rb"\rvantelric\.dask: \d+%[^\r\n]*\x1b\[K|\r\x1b\[K", b"", shown)
    elsewhere = subprocess.run(arguments, capture_output=True, timeout=600)
    assert elsewhere.returncode == 0, elsewhere.stderr
    assert b"not-addresses.txt: " in elsewhere.stderr and b"\r" not in elsewhere.stderr
    # The terminal ends its lines in CR LF.
    assert left.replace(b"\r\n", b"\n") == elsewhere.stderr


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


def block_rows(path, start, stop, size, folder):
    """The rows tag_block writes for a block, checked against what it
    reports; its part file is removed."""
    block = _tagging.tag_block(str(path), start, stop, size, str(folder / "part"))
    assert os.path.dirname(block.part) == str(folder)
    with open(block.part, "rb") as part:
        rows = part.read()
    os.unlink(block.part)
    assert len(rows) == block.size and rows.count(b"\n") == block.lines
    return rows, block


def test_blocks_hold_every_line_once(inputs, tmp_path):
    """Cut anywhere, two blocks give the rows of the whole, in order."""
    folder, files = inputs
    parts = tmp_path / "parts"
    parts.mkdir()
    for name in ("mixed.txt", "blank-lines.txt", "cr.txt", "not-addresses.txt"):
        data = files[name][:3000]
        path = tmp_path / name
        path.write_bytes(data)
        size = len(data)
        whole, block = block_rows(path, 0, size, size, parts)
        assert block.lines == len(data.splitlines())
        for cut in range(size + 1):
            first, first_block = block_rows(path, 0, cut, size, parts)
            rest, rest_block = block_rows(path, cut, size, size, parts)
            assert first + rest == whole, (name, cut)
            assert first_block.lines + rest_block.lines == block.lines, (name, cut)
    assert os.listdir(parts) == []


def test_a_block_much_larger_than_a_piece(inputs, tmp_path, command):
    """A block is tagged and written in many small pieces; its rows are
    the command's all the same."""
    folder, files = inputs
    path = folder / "large.txt"
    size = len(files["large.txt"])
    rows, block = block_rows(path, 0, size, size, tmp_path)
    assert size > 50 * _tagging._PIECE_SIZE
    assert rows == run_command(command, "--batch", path).stdout


def test_a_shortened_file_fails_wherever_the_block_is(inputs, tmp_path):
    """A file cut short after its size was taken: every block fails alike,
    past the new end, across it or before it, and leaves no part."""
    folder, files = inputs
    data = files["mixed.txt"]
    size = len(data)
    path = tmp_path / "shortened.txt"
    path.write_bytes(data)
    os.truncate(path, size // 2)
    parts = tmp_path / "parts"
    parts.mkdir()
    middle = size // 2
    for start, stop in [(middle + 100, size), (size - 1, size), (middle, middle + 1),
                        (middle - 1, middle), (middle - 50, middle + 50), (0, size),
                        (0, middle - 500)]:
        with pytest.raises(OSError, match="became shorter while it was read"):
            _tagging.tag_block(str(path), start, stop, size, str(parts / "part"))
        assert os.listdir(parts) == [], (start, stop)
    # Shortened while a block's task has it open: looking for its lines'
    # starts fails as reading them does.
    path.write_bytes(data)
    with open(path, "rb") as file:
        os.truncate(path, middle)
        for position in (middle + 100, size - 1):
            with pytest.raises(OSError, match="became shorter while it was read"):
                _tagging.line_start(file, position, size)
        file.seek(0)
        with pytest.raises(OSError, match="became shorter while it was read"):
            list(_tagging.read_pieces(file, size))


def test_a_failed_block_removes_its_part(inputs, tmp_path, monkeypatch):
    folder, files = inputs
    path = folder / "large.txt"
    size = len(files["large.txt"])
    tag_piece = _tagging._tag_piece
    calls = []

    def fail_later(data, *rest):
        calls.append(len(data))
        if len(calls) == 3:
            raise OSError("injected fault")
        return tag_piece(data, *rest)

    monkeypatch.setattr(_tagging, "_tag_piece", fail_later)
    with pytest.raises(OSError, match="injected fault"):
        _tagging.tag_block(str(path), 0, size, size, str(tmp_path / "part"))
    assert len(calls) == 3 and os.listdir(tmp_path) == []
    # A folder the worker does not see: the message says what is needed.
    with pytest.raises(FileNotFoundError, match="same path on the workers"):
        _tagging.tag_block(str(path), 0, size, size, str(tmp_path / "elsewhere" / "part"))


def test_a_part_of_another_size_is_refused(tmp_path):
    """A block's rows are used only when its file holds what its task
    wrote (in a folder that is not the same on the workers, it could hold
    another)."""
    job = vantelric.dask.FileJob("in.txt", str(tmp_path), str(tmp_path), 10, 5, 0o644)
    assert len(job.ranges) == 2
    for index in (0, 1):
        part = tmp_path / f"in.txt.tsv.part{index}"
        part.write_bytes(b"x" * 5)
        with pytest.raises(OSError, match="holds 5 bytes where its task wrote 6"):
            job.take(index, _tagging.TaggedBlock(str(part), 6, 1, 0, 0))
        if index == 0:
            assert job.take(0, _tagging.TaggedBlock(str(part), 5, 1, 0, 0)) is False
    job.discard()
    assert os.listdir(tmp_path) == []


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


def test_a_block_failing_late_leaves_no_part(scheduler, inputs, command, tmp_path):
    """A file whose later block fails, after earlier ones were put together,
    keeps its old output; every part and the unfinished output go, and the
    other files are written."""
    folder, files = inputs
    late = tmp_path / "late.txt"
    late.write_bytes(files["lf.txt"] * 3 + b"fail here\n" + files["crlf.txt"])
    output = tmp_path / "out"
    output.mkdir()
    (output / "late.txt.tsv").write_bytes(b"from before\n")
    with faulty_workers(scheduler, b"fail here"):
        result = tag("--scheduler", scheduler, "--output", output, "--block-size", "8KiB",
                     folder / "mixed.txt", late, folder / "lf.txt")
    assert result.returncode == 1
    assert b"late.txt" in result.stderr and b"injected fault" in result.stderr
    assert sorted(os.listdir(output)) == ["late.txt.tsv", "lf.txt.tsv", "mixed.txt.tsv"]
    assert (output / "late.txt.tsv").read_bytes() == b"from before\n"
    assert_same_as_command(command, [folder / "mixed.txt", folder / "lf.txt"], output)


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM])
def test_an_interrupted_run_leaves_nothing(scheduler, inputs, tmp_path, signal_number):
    """Interrupted while a task runs and others are done: the run ends with
    128 + the signal's number, the old output stays as it was, and nothing
    else is left in the output folder, also once the running task ends."""
    folder, files = inputs
    held = tmp_path / "held.txt"
    held.write_bytes(files["lf.txt"] * 2 + b"hold here\n" + files["lf.txt"] * 2)
    output = tmp_path / "out"
    output.mkdir()
    (output / "held.txt.tsv").write_bytes(b"from before\n")
    go_on = tmp_path / "go-on"
    with faulty_workers(scheduler, b"hold here", hold=str(go_on)) as client:
        process = subprocess.Popen([sys.executable, "-m", "vantelric.dask", "--scheduler",
                                    scheduler, "--output", output, "--block-size", "8KiB", held],
                                   stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 120
            while not os.path.exists(str(go_on) + ".held"):
                assert process.poll() is None, process.stderr.read()
                assert time.monotonic() < deadline
                time.sleep(0.05)
            time.sleep(1)  # for the other blocks to be done
            assert process.poll() is None
            process.send_signal(signal_number)
            _, stderr = process.communicate(timeout=60)
        finally:
            go_on.touch()
            if process.poll() is None:
                process.kill()
                process.wait()
        assert process.returncode == 128 + signal_number, stderr
        assert os.listdir(output) == ["held.txt.tsv"]
        # The held task goes on, its run over, and writes nowhere to be seen.
        deadline = time.monotonic() + 60
        def released():
            from vantelric import _tagging

            return _tagging.released

        while sum(client.run(released).values()) == 0:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        time.sleep(1)
    assert os.listdir(output) == ["held.txt.tsv"]
    assert (output / "held.txt.tsv").read_bytes() == b"from before\n"


def tagging_started(output):
    """Whether a run into `output` has the rows of a block in its folder."""
    return any(os.listdir(output / name) for name in os.listdir(output)
               if name.startswith(vantelric.dask.RUN_FOLDER_PREFIX))


def catches(pid, signal_number):
    """Whether the process has a handler for the signal."""
    with open(f"/proc/{pid}/status") as status:
        caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
    return bool(caught >> (signal_number - 1) & 1)


def live_group(group):
    """The processes of a process group that have not ended."""
    members = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                state, _, process_group = stat.read().rsplit(")", 1)[1].split()[:3]
        except (OSError, ValueError):
            continue
        if int(process_group) == group and state != "Z":
            members.append(int(entry))
    return members


@pytest.mark.parametrize("moment", [0, 0.1, 0.25, 0.5, 1, 2, "tagging"])
def test_ctrl_c_at_any_moment(inputs, tmp_path, moment):
    """Ctrl-C sends SIGINT to every process of the terminal's foreground
    group, the run's workers too. Pressed at any moment, counted in seconds
    from the first moment the run's own code handles signals (before that,
    it is Python's own start-up, which the signal ends), or once the tagging
    has begun: the run prints one line and exits with status 130, no
    traceback from any process, no process or file of the run left."""
    folder, files = inputs
    path = tmp_path / "long.txt"
    path.write_bytes(files["large.txt"] * 3)
    output = tmp_path / "out"
    output.mkdir()
    process = subprocess.Popen([sys.executable, "-m", "vantelric.dask", "--workers", "2",
                                "--block-size", "16KiB", "--output", output, path],
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        deadline = time.monotonic() + STARTUP_SECONDS
        while not catches(process.pid, signal.SIGTERM):  # Python catches SIGINT itself
            assert process.poll() is None and time.monotonic() < deadline
            time.sleep(0.001)
        if moment == "tagging":
            while not tagging_started(output):
                assert process.poll() is None and time.monotonic() < deadline
                time.sleep(0.01)
        else:
            time.sleep(moment)
        assert process.poll() is None, "the run ended before it was interrupted"
        os.killpg(process.pid, signal.SIGINT)
        _, stderr = process.communicate(timeout=120)
        deadline = time.monotonic() + 30
        while live_group(process.pid):
            assert time.monotonic() < deadline, "processes of the run are left"
            time.sleep(0.05)
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    assert (process.returncode, stderr.decode()) == (130, "vantelric.dask: interrupted\n")
    assert os.listdir(output) == []


def test_outputs_get_the_mode_a_redirection_gives(scheduler, inputs, tmp_path):
    """0666 less the command's umask, whoever made the rows."""
    folder, files = inputs
    output = tmp_path / "out"
    result = subprocess.run([sys.executable, "-m", "vantelric.dask", "--scheduler", scheduler,
                             "--output", output, "--block-size", "16KiB", folder / "lf.txt",
                             folder / "empty.txt"],
                            capture_output=True, timeout=600, umask=0o027)
    assert result.returncode == 0, result.stderr
    for name in ("lf.txt.tsv", "empty.txt.tsv"):
        assert os.stat(output / name).st_mode & 0o777 == 0o640, name


def test_same_file_names_are_refused(tmp_path):
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "access.log").write_bytes(b"58.67.160.1\n")
    result = tag("--output", tmp_path / "out", tmp_path / "a" / "access.log",
                 tmp_path / "b" / "access.log")
    assert result.returncode == 2
    assert b"a/access.log" in result.stderr and b"b/access.log" in result.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("case", ["the output itself", "a link to it", "a linked folder"])
def test_an_input_that_is_an_output_is_refused(scheduler, inputs, tmp_path, case):
    """logs/a.log.tsv, from an earlier run, among the inputs of a run that
    writes a.log.tsv into logs: the run would replace it while its later
    blocks are still to be read. Refused before any work, naming both."""
    folder, files = inputs
    logs = tmp_path / "logs"
    logs.mkdir()
    source = logs / "a.log"
    source.write_bytes(files["large.txt"])
    earlier = logs / "a.log.tsv"
    earlier.write_bytes(files["large.txt"])  # as long as an earlier output would be
    output, given = logs, earlier
    if case == "a link to it":
        given = tmp_path / "b.log"
        given.symlink_to(earlier)
    elif case == "a linked folder":
        output = tmp_path / "alias"
        output.symlink_to(logs)
    before = sorted(os.listdir(logs))
    result = tag("--scheduler", scheduler, "--output", output, "--block-size", "64KiB", source,
                 given)
    assert result.returncode == 2, result.stderr
    assert str(source).encode() in result.stderr and str(given).encode() in result.stderr
    assert sorted(os.listdir(logs)) == before
    assert earlier.read_bytes() == files["large.txt"]
    with pytest.raises(ValueError, match="a.log.tsv"):
        vantelric.dask.tag_files(None, [str(source), str(given)], str(output))


@pytest.mark.parametrize("arguments", [[], ["--output"], ["--output", "x"],
                                       ["--output", "x", "-"], ["f"],
                                       ["--output", "x", "--fields", "isp", "f"],
                                       ["--output", "x", "--fields", "city,city", "f"],
                                       ["--summary=town", "f"], ["--output", "x", "--top", "3", "f"],
                                       ["--summary", "--fields", "carrier", "f"],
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


def test_a_local_run_listens_on_loopback_alone(inputs, tmp_path):
    """Every socket of a run on its own local cluster, looked at again and
    again while it runs."""
    folder, _ = inputs
    process = subprocess.Popen([sys.executable, "-m", "vantelric.dask", "--workers", "2",
                                "--block-size", "16KiB", "--output", tmp_path,
                                folder / "large.txt"], stderr=subprocess.PIPE)
    sockets = set()
    try:
        deadline = time.monotonic() + 600
        while process.poll() is None and time.monotonic() < deadline:
            sockets.update(listening_sockets(process_tree(process.pid)))
            time.sleep(0.02)
        _, stderr = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0, stderr
    # The scheduler's port and each worker's and its nanny's at least.
    assert len(sockets) >= 5, sockets
    assert sorted(socket for socket in sockets if socket[1] not in LOOPBACK) == []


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
    assert list(got.columns) == ["address", "n", "region", "city", "carrier"]
    pandas.testing.assert_frame_equal(got.astype(object), want.astype(object))
