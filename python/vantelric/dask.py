"""Tagging logs on a Dask cluster.

As a command::

    python -m vantelric.dask --scheduler tcp://HOST:PORT --output DIR FILE...

tags each FILE (one address a line) on the cluster and writes DIR/NAME.tsv
for each, byte for byte what ``vantelric --batch FILE`` writes (with
``--fields``, what ``vantelric --batch FILE --fields LIST`` writes). The
workers read the files themselves and write the rows into DIR themselves, so
each file and DIR must be at the same path on every worker as here (shared
storage), and the workers' Python must have this package. Without
``--scheduler`` it starts a local cluster of worker processes on 127.0.0.1.

``--summary[=region|city|carrier]`` counts the lines of all the files instead
and writes the rows that ``cat FILE... | vantelric --batch --summary`` writes
to standard output.

Inside Dask code, :func:`locate` tags a bag of lines or a DataFrame column::

    import dask.bag
    import vantelric.dask

    lines = dask.bag.read_text("logs/*.txt").map(str.strip)
    locations = vantelric.dask.locate(lines)   # a bag of Location or None
"""
from __future__ import annotations

import os
import signal
import sys

PROGRAM = "vantelric.dask"

# The signals that stop the command, with what it says when one does; the
# exit status is then 128 + the signal's number.
_STOP_SIGNALS = {signal.SIGINT: "interrupted", signal.SIGTERM: "terminated"}


def _quit(signal_number: int, frame: object) -> None:
    """A stop before the command has made anything: it ends at once."""
    os.write(2, f"{PROGRAM}: {_STOP_SIGNALS[signal_number]}\n".encode())
    os._exit(128 + signal_number)


def _takes_over(signal_number: int) -> bool:
    """Whether the command handles the signal: unless it is ignored (as a
    shell does for a job in the background) or handled by someone else."""
    return signal.getsignal(signal_number) in (signal.SIG_DFL, signal.default_int_handler,
                                               _quit)


# As a command, from its first moment; main() takes over once it runs.
if __name__ == "__main__":
    for _number in _STOP_SIGNALS:
        if _takes_over(_number):
            signal.signal(_number, _quit)

import argparse  # noqa: E402
import contextlib  # noqa: E402
import errno  # noqa: E402
import logging  # noqa: E402
import shutil  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import uuid  # noqa: E402
from typing import (TYPE_CHECKING, Dict, Iterator, List, Optional, Sequence, Tuple,  # noqa: E402
                    Union)

from . import Location, lookup_column, lookup_many  # noqa: E402
from ._tagging import (DEFAULT_COLUMNS, TaggedBlock, blocks, count_block,  # noqa: E402
                       escape_tsv, parse_columns, tag_block)

if TYPE_CHECKING:
    import dask.bag
    import dask.dataframe
    import distributed

DEFAULT_BLOCK_SIZE = 8 << 20


def locate(collection: Union["dask.bag.Bag", "dask.dataframe.Series"]
           ) -> Union["dask.bag.Bag", "dask.dataframe.DataFrame"]:
    """The locations of a Dask collection of addresses, computed where its
    partitions are, as :func:`vantelric.lookup_many` answers each partition.

    A bag of texts gives a bag of Location (or None where a text is not an
    address). A Series of texts gives a DataFrame with the columns
    ``region``, ``city`` and ``carrier`` on the same index, as
    :func:`vantelric.lookup_column` makes them (missing where a text is not an
    address)::

        frame = dask.dataframe.read_csv("access-*.csv")
        frame = frame.join(vantelric.dask.locate(frame["address"]))
    """
    import dask.bag
    import dask.dataframe
    import pandas

    if isinstance(collection, dask.bag.Bag):
        return collection.map_partitions(lookup_many)
    if isinstance(collection, dask.dataframe.Series):
        meta = pandas.DataFrame({field: pandas.Categorical([]) for field in Location._fields})
        located = collection.map_partitions(lookup_column, meta=meta)
        return located.assign(**{field: located[field].cat.as_unknown()
                                 for field in Location._fields})
    raise TypeError(f"locate: expected a dask Bag or Series, not {type(collection).__name__}")


# The folder of a run's files inside the output folder: each block's rows
# and each file's output until it is whole. Removed at the end of the run.
RUN_FOLDER_PREFIX = ".vantelric-dask-"


class _LineCounts:
    """A file's lines, those that are not addresses and those with no data,
    added up block after block in order, and summed up on standard error as
    the command does for a batch."""

    def __init__(self, name: str):
        self.name = name
        self.lines = self.not_addresses = self.first_not_address = self.no_data = 0

    def add(self, block: TaggedBlock) -> None:
        if block.first_not_address and not self.first_not_address:
            self.first_not_address = self.lines + block.first_not_address
        self.lines += block.lines
        self.not_addresses += block.not_addresses
        self.no_data += block.no_data

    def report(self) -> None:
        if self.not_addresses:
            _report(f"{self.name}: {self.not_addresses} of {self.lines} lines were not addresses "
                    f"(first: line {self.first_not_address})")
        if self.no_data:
            _report(f"{self.name}: {self.no_data} of {self.lines} lines were IPv6 addresses with "
                    "no data (this build has no IPv6 ranges)")


class FileJob:
    """One input file: its blocks' futures, and its output as it is put
    together, block after block in order, in the run's folder."""

    def __init__(self, name: str, output_dir: str, run_folder: str, size: int,
                 block_size: int, mode: int):
        self.name = name  # as given, for messages
        self.path = os.path.abspath(name)  # as the workers open it
        base = os.path.basename(name) + ".tsv"
        self.output = os.path.join(output_dir, base)
        self.temporary = os.path.join(run_folder, base)
        self.part_prefix = os.path.join(run_folder, base + ".part")
        self.mode = mode
        self.ranges = blocks(size, block_size)
        self.size = size
        self.futures: List = []
        self.waiting: Dict[int, TaggedBlock] = {}
        self.written = 0
        self.counted = _LineCounts(name)
        self.descriptor: Optional[int] = None
        self.failed = False

    def take(self, index: int, block: TaggedBlock) -> bool:
        """Adds the blocks that are next in order to the output and removes
        their parts. Returns True when the whole file is done."""
        self.waiting[index] = block
        while self.written in self.waiting:
            block = self.waiting[self.written]
            if self.descriptor is None:
                self._start(block)
            else:
                _append_part(block, self.descriptor)
            del self.waiting[self.written]
            _remove(block.part)
            self.counted.add(block)
            self.written += 1
        return self.written == len(self.ranges)

    def _start(self, block: TaggedBlock) -> None:
        """Makes the first block's part the output, with the mode a shell
        redirection would give it; copies it when it is another user's."""
        found = os.stat(block.part).st_size
        if found != block.size:
            raise _wrong_size(block, found)
        try:
            os.chmod(block.part, self.mode)
        except PermissionError:
            self.descriptor = os.open(self.temporary,
                                      os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC,
                                      0o666)
            _append_part(block, self.descriptor)
            return
        os.rename(block.part, self.temporary)
        self.descriptor = os.open(self.temporary, os.O_WRONLY | os.O_CLOEXEC)
        os.lseek(self.descriptor, 0, os.SEEK_END)

    def finish(self) -> None:
        descriptor, self.descriptor = self.descriptor, None
        os.close(descriptor)
        os.replace(self.temporary, self.output)

    def discard(self) -> None:
        """Closes and removes what this file has in the run's folder."""
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None
        if self.written < len(self.ranges):
            _remove(self.temporary)
        for block in self.waiting.values():
            _remove(block.part)
        self.waiting.clear()


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _copy(source: int, target: int, count: int) -> None:
    """Copies `count` bytes from `source` to `target`, at their positions,
    inside the kernel."""
    while count:
        try:
            done = os.copy_file_range(source, target, count)
        except OSError as error:
            # Folders where the file system cannot copy this way.
            if error.errno not in (errno.EXDEV, errno.ENOSYS, errno.EOPNOTSUPP, errno.EINVAL):
                raise
            done = os.sendfile(target, source, None, count)
        if done == 0:
            raise OSError(errno.EIO, "a part ended early")
        count -= done


def _wrong_size(block: TaggedBlock, found: int) -> OSError:
    return OSError(errno.EIO, f"'{block.part}' holds {found} bytes where its task wrote "
                              f"{block.size}")


def _append_part(block: TaggedBlock, target: int) -> None:
    """Appends the rows a block's task wrote to `target`."""
    source = os.open(block.part, os.O_RDONLY | os.O_CLOEXEC)
    try:
        found = os.fstat(source).st_size
        if found != block.size:
            raise _wrong_size(block, found)
        _copy(source, target, block.size)
    finally:
        os.close(source)


def _remove_run_folder(folder: str) -> None:
    """Removes the run's folder and what is left in it. A task cancelled
    while it ran may still be making its part: it finds the folder gone, or
    its file is removed with the others."""
    for _ in range(10):
        try:
            for name in os.listdir(folder):
                _remove(os.path.join(folder, name))
            os.rmdir(folder)
            return
        except FileNotFoundError:
            return
        except OSError as error:
            if error.errno != errno.ENOTEMPTY:
                _report(f"cannot remove '{folder}': {error.strerror}")
                return
        time.sleep(0.05)
    _report(f"cannot remove '{folder}': files keep appearing in it")


def _describe(error: OSError) -> str:
    if error.strerror and error.filename:
        return f"{error.strerror}: '{error.filename}'"
    return error.strerror or str(error)


def _file_mode() -> int:
    """The mode a new file gets from the umask, as a shell redirection makes it."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _report(message: str) -> None:
    _clear_progress()
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


# Whether a progress line is on standard error now: it is cleared before any
# message and at the end, as the command clears its own.
_progress_shown = False
_PROGRESS_INTERVAL = 0.2


def _clear_progress() -> None:
    global _progress_shown
    if _progress_shown:
        sys.stderr.write("\r\033[K")
        sys.stderr.flush()
        _progress_shown = False


def _clock(seconds: float) -> str:
    minutes, seconds = divmod(int(seconds + 0.5), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}" if hours else f"{minutes}:{seconds:02d}"


class _Progress:
    """The share of a run's input tagged, the rate and the time left, drawn
    on one line of standard error (meant for a terminal), redrawn at most
    every _PROGRESS_INTERVAL seconds."""

    def __init__(self, total: int, shown: bool):
        self.total = total
        self.shown = shown
        self.done = 0
        self.started = self.drawn = time.monotonic()
        self._draw()

    def add(self, count: int) -> None:
        """Counts `count` more bytes of the input as tagged."""
        self.done += count
        if self.shown and (not _progress_shown or
                           time.monotonic() - self.drawn >= _PROGRESS_INTERVAL):
            self._draw()

    def _draw(self) -> None:
        global _progress_shown
        if not self.shown:
            return
        from dask.utils import format_bytes

        self.drawn = time.monotonic()
        share = self.done * 100 // self.total if self.total else 100
        text = f"{share}% of {format_bytes(self.total)}"
        elapsed = self.drawn - self.started
        if self.done and elapsed > 0:
            rate = self.done / elapsed
            text += f", {format_bytes(rate)}/s, {_clock((self.total - self.done) / rate)} left"
        sys.stderr.write(f"\r{PROGRAM}: {text}\033[K")
        sys.stderr.flush()
        _progress_shown = True


def _same_names(paths: Sequence[str]) -> Optional[Tuple[str, str]]:
    """Two of `paths` with the same file name, whose outputs would collide."""
    seen: Dict[str, str] = {}
    for path in paths:
        name = os.path.basename(path)
        if name in seen:
            return seen[name], path
        seen[name] = path
    return None


def _output_among_inputs(paths: Sequence[str],
                         output_dir: str) -> Optional[Tuple[str, str, str]]:
    """An input that is the output of one of the inputs, which the run would
    replace while its blocks may still be read; that output, and its input.
    An input is its real path (through every link); an output is its name in
    the output folder, found by the folder's identity (whatever path names
    it)."""
    try:
        folder = os.stat(output_dir)
    except OSError:  # no folder yet (or none to be had): no output is there
        return None
    sources = {os.path.basename(path) + ".tsv": path for path in paths}
    for path in paths:
        real = os.path.realpath(path)
        source = sources.get(os.path.basename(real))
        if source is None:
            continue
        try:
            parent = os.stat(os.path.dirname(real))
        except OSError:
            continue
        if (parent.st_dev, parent.st_ino) == (folder.st_dev, folder.st_ino):
            return path, os.path.join(output_dir, os.path.basename(real)), source
    return None


def _collision(paths: Sequence[str], output_dir: str) -> Optional[str]:
    """Why the files cannot be tagged into output_dir in one run, or None."""
    clash = _same_names(paths)
    if clash:
        return (f"'{clash[0]}' and '{clash[1]}' would both be written to "
                f"{os.path.basename(clash[1])}.tsv; tag files with the same name in separate "
                "runs")
    clash = _output_among_inputs(paths, output_dir)
    if clash:
        given, output, source = clash
        what = f"'{given}'" if given == output else f"'{given}' (that is, '{output}')"
        return (f"{what} is an input and the output of '{source}': it would be replaced while "
                "it is read; write the outputs to another folder")
    return None


def tag_files(client, paths: Sequence[str], output_dir: str,
              block_size: int = DEFAULT_BLOCK_SIZE, progress: bool = False,
              columns: Sequence[str] = DEFAULT_COLUMNS) -> int:
    """Tags the files on the cluster of `client`, one task per block of each
    file, and writes output_dir/<file name>.tsv for each, its rows of the
    `columns` (see `vantelric --fields`). With `progress`,
    shows the share of the input tagged, the rate and the time left on one
    line of standard error, redrawn (for a terminal) and cleared at the end.

    Each task writes its block's rows to a file in a hidden folder of
    `output_dir` (removed at the end, also on failure or interruption), so
    `output_dir` must be at the same path on every worker, as the files
    are; this process only puts the blocks together, inside the kernel. A
    file whose task fails gets no output file (and the output it had is left
    as it was); it is reported on standard error. Returns the number of files
    that failed. Raises ValueError, before any work, when two files have the
    same name or when a file is the output of another (it would be replaced
    while it is read)."""
    from distributed import as_completed

    collision = _collision(paths, output_dir)
    if collision:
        raise ValueError(collision)
    output_dir = os.path.abspath(output_dir)
    run = uuid.uuid4().hex[:12]
    mode = _file_mode()
    run_folder = os.path.join(output_dir, RUN_FOLDER_PREFIX + run)
    try:
        os.mkdir(run_folder)
    except OSError as error:
        _report(f"cannot write in the output folder '{output_dir}': {error.strerror}")
        return len(paths)
    jobs: List[FileJob] = []
    failures = 0
    owner = {}
    try:
        for path in paths:
            try:
                size = os.stat(path).st_size
            except OSError as error:
                _report(f"cannot read '{path}': {error.strerror}")
                failures += 1
                continue
            jobs.append(FileJob(path, output_dir, run_folder, size, block_size, mode))
        # One call for all the tasks: a call of its own for each would cost more
        # than the task. The keys sort in the order of the blocks, which the
        # scheduler follows where it can, so that they are put together as
        # they come.
        in_order = [(job, index) for job in jobs for index in range(len(job.ranges))]
        if in_order:
            calls = [(job.path, *job.ranges[index], job.size, f"{job.part_prefix}{index}",
                      tuple(columns)) for job, index in in_order]
            futures = client.map(tag_block, *zip(*calls), pure=False,
                                 key=[f"vantelric-tag-{run}-{number:012d}"
                                      for number in range(len(calls))])
            for future, (job, index) in zip(futures, in_order):
                owner[future.key] = (job, index)
                job.futures.append(future)
        shown = _Progress(sum(job.size for job in jobs), progress)
        # The blocks are put together as their tasks finish.
        for future, result in as_completed([future for job in jobs for future in job.futures],
                                           with_results=True, raise_errors=False):
            job, index = owner[future.key]
            start, stop = job.ranges[index]
            shown.add(stop - start)
            if job.failed:
                if future.status == "finished":
                    _remove(result.part)
                continue
            if future.status != "finished":
                error = result[1] if future.status == "error" else future.status
                message = f"cannot tag '{job.name}' (bytes {start} to {stop}): {error}"
            else:
                try:
                    if job.take(index, result):
                        job.finish()
                        job.counted.report()
                    future.release()
                    continue
                except OSError as error:
                    message = f"cannot write '{job.output}': {_describe(error)}"
            job.failed = True
            failures += 1
            _report(message)
            client.cancel(job.futures)
            job.discard()
    finally:
        try:
            for job in jobs:
                job.discard()
            if not all(job.failed or job.written == len(job.ranges) for job in jobs):
                # Interrupted: tasks still queued need not run.
                client.cancel([future for job in jobs for future in job.futures])
        finally:
            _remove_run_folder(run_folder)
            _clear_progress()
    return failures


# What --summary groups the lines by: the names of each group.
GROUPINGS = {"region": ("region",), "city": ("region", "city"), "carrier": ("carrier",)}


def summary_rows(counts: Dict[Tuple[str, str, str, str], int], grouping: str,
                 top: Optional[int] = None) -> bytes:
    """The TSV rows of `vantelric --batch --summary=GROUPING` for lines
    counted by answer ((problem, region, city, carrier): lines): a row for
    each group, its names then its count, the largest first and equal counts
    in the byte order of their names; the lines with a problem (not an
    address, no data) a group each, named "(problem)"."""
    fields = GROUPINGS[grouping]
    groups: Dict[Tuple[str, ...], int] = {}
    for (problem, region, city, carrier), count in counts.items():
        names = {"region": region, "city": city, "carrier": carrier}
        key = ((f"({problem})",) + ("",) * (len(fields) - 1) if problem
               else tuple(names[field] for field in fields))
        groups[key] = groups.get(key, 0) + count
    rows = sorted(groups.items(),
                  key=lambda item: (-item[1], [name.encode() for name in item[0]]))
    return b"".join(b"".join(escape_tsv(name.encode()) + b"\t" for name in names) +
                    str(count).encode() + b"\n" for names, count in rows[:top])


def count_files(client, paths: Sequence[str], block_size: int = DEFAULT_BLOCK_SIZE,
                progress: bool = False) -> Tuple[Dict[Tuple[str, str, str, str], int], int]:
    """Counts the lines of the files on the cluster of `client` by their
    answer, one task per block of each file, as summary_rows takes them; sums
    up each file on standard error as tagging does. Returns the counts of all
    the files and the number of files that could not be counted (whose
    lines are left out)."""
    from distributed import as_completed

    files: List[Tuple[str, int, List[Tuple[int, int]]]] = []
    failures = 0
    for path in paths:
        try:
            size = os.stat(path).st_size
        except OSError as error:
            _report(f"cannot read '{path}': {error.strerror}")
            failures += 1
            continue
        files.append((path, size, blocks(size, block_size)))
    tasks = [(number, index) for number, (_, _, ranges) in enumerate(files)
             for index in range(len(ranges))]
    results: List[List[Optional[TaggedBlock]]] = [[None] * len(ranges) for _, _, ranges in files]
    failed = [False] * len(files)
    run = uuid.uuid4().hex[:12]
    shown = _Progress(sum(size for _, size, _ in files), progress)
    futures = []
    try:
        if tasks:
            calls = [(os.path.abspath(files[number][0]), *files[number][2][index],
                      files[number][1]) for number, index in tasks]
            futures = client.map(count_block, *zip(*calls), pure=False,
                                 key=[f"vantelric-count-{run}-{at:012d}"
                                      for at in range(len(calls))])
        task_of = {future.key: task for future, task in zip(futures, tasks)}
        for future, result in as_completed(futures, with_results=True, raise_errors=False):
            number, index = task_of[future.key]
            path, _, ranges = files[number]
            start, stop = ranges[index]
            shown.add(stop - start)
            if failed[number]:
                continue
            if future.status != "finished":
                error = result[1] if future.status == "error" else future.status
                _report(f"cannot count '{path}' (bytes {start} to {stop}): {error}")
                failed[number] = True
                failures += 1
                continue
            results[number][index] = result
            future.release()
    finally:
        client.cancel(futures)
        _clear_progress()
    totals: Dict[Tuple[str, str, str, str], int] = {}
    for number, (path, _, _) in enumerate(files):
        if failed[number]:
            continue
        counted = _LineCounts(path)
        for block in results[number]:
            counted.add(block)
            for key, count in block.counts.items():
                totals[key] = totals.get(key, 0) + count
        counted.report()
    return totals, failures


def _parse_arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=f"python -m {PROGRAM}",
        description="Tags files of addresses, one a line, on a Dask cluster: writes "
                    "DIR/NAME.tsv for each FILE, byte for byte what 'vantelric --batch FILE' "
                    "writes; or, with --summary, counts their lines and writes the rows of "
                    "'cat FILE... | vantelric --batch --summary' to standard output. Files are "
                    "cut into blocks on line boundaries, one task a block.",
        epilog="Exit status: 0 when every file was tagged, 1 when a file could not be tagged "
               "(it gets no output file) or the cluster could not be reached, 2 for wrong "
               "usage (also files whose outputs would collide, or a file that is another's "
               "output), 130 when Ctrl-C stops it and 143 for SIGTERM.")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="a file of addresses; the workers must reach it at this path")
    parser.add_argument("--output", "-o", metavar="DIR",
                        help="the folder for the .tsv files (made when missing); the "
                             "workers write into it at this path; needed but with --summary")
    parser.add_argument("--fields", metavar="LIST", type=_columns,
                        default=DEFAULT_COLUMNS,
                        help="the columns of each row, as vantelric --fields takes them, from "
                             "address, region, city, carrier, first, last (default: "
                             "address,region,city)")
    parser.add_argument("--summary", choices=sorted(GROUPINGS), metavar="GROUPING",
                        help="count the lines of all the files by region (the default), by "
                             "region and city (city) or by carrier (carrier), and write the "
                             "rows to standard output instead of tagging")
    parser.add_argument("--top", type=int, metavar="N",
                        help="with --summary: only the first N rows")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the scheduler, such as tcp://127.0.0.1:8786; without it a local "
                             "cluster is started on 127.0.0.1")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: one a core)")
    parser.add_argument("--block-size", default=str(DEFAULT_BLOCK_SIZE), metavar="BYTES",
                        help="bytes of a file a task tags, such as 8MiB (default: %(default)s)")
    # --summary takes its value after "=" only, as the command's does, so that
    # "--summary FILE" counts FILE.
    argv = list(sys.argv[1:] if argv is None else argv)
    ended = argv.index("--") if "--" in argv else len(argv)
    argv = ["--summary=region" if at < ended and argument == "--summary" else argument
            for at, argument in enumerate(argv)]
    arguments = parser.parse_args(argv)
    from dask.utils import parse_bytes

    if arguments.summary is None and arguments.output is None:
        parser.error("--output DIR is needed to tag (with --summary, the rows go to standard "
                     "output)")
    if arguments.summary is not None and arguments.fields != DEFAULT_COLUMNS:
        parser.error("--fields chooses the columns of tagged rows, not of --summary")
    if arguments.top is not None and (arguments.summary is None or arguments.top < 1):
        parser.error("--top N needs --summary, and N from 1 up")

    try:
        arguments.block_size = parse_bytes(arguments.block_size)
    except ValueError:
        parser.error(f"--block-size: not a size: {arguments.block_size!r}")
    if arguments.block_size < 1:
        parser.error("--block-size must be at least 1 byte")
    if arguments.scheduler and arguments.workers is not None:
        parser.error("--workers is for the local cluster, not with --scheduler")
    if arguments.workers is None:
        arguments.workers = os.cpu_count() or 1
    if arguments.workers < 1:
        parser.error("--workers must be at least 1")
    for path in arguments.files:
        if path == "-":
            parser.error("standard input cannot be tagged on a cluster; give files")
        if not os.path.basename(path):
            parser.error(f"'{path}' names no file")
    if arguments.summary is None:
        collision = _collision(arguments.files, arguments.output)
        if collision:
            parser.error(collision)
    return arguments


def _columns(text: str) -> Tuple[str, ...]:
    try:
        return parse_columns(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


# Where every server of a local cluster listens, its HTTP servers too: the
# scheduler and each worker serve /health, pages of workers and counts to
# whoever reaches them, on every interface unless told otherwise.
LOOPBACK_ANY_PORT = "127.0.0.1:0"


@contextlib.contextmanager
def local_cluster(workers: int) -> Iterator["distributed.LocalCluster"]:
    """A cluster of `workers` worker processes of one thread each, and its
    scheduler, every socket of which listens on 127.0.0.1 alone; closed, and
    its workers' files removed, when the block ends.

    The worker processes keep SIGINT blocked: Ctrl-C at a terminal, which
    reaches every process of the foreground group, stops this process
    alone, which closes the cluster in order (a worker interrupted itself
    prints a traceback). They are started by the threads that the cluster
    starts here, which keep the signal mask they start with."""
    from multiprocessing import resource_tracker

    from distributed import LocalCluster

    # Started by a thread of the cluster, multiprocessing's resource tracker
    # would unblock the signal in that thread once it has started its process.
    resource_tracker.ensure_running()
    # A folder of their own for the workers' files: Dask's shared one holds
    # the leftovers of other runs, which the workers would report.
    folder = tempfile.mkdtemp(prefix="vantelric-dask-workers-")
    try:
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        try:
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=LOOPBACK_ANY_PORT,
                                   worker_dashboard_address=LOOPBACK_ANY_PORT,
                                   local_directory=folder, silence_logs=logging.CRITICAL)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        with cluster:
            yield cluster
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# How the command stops once it runs: the first stop signal raises _Stop in
# the main thread, or, while the signals are held (_held is a list), is kept
# there and raised when they are let go; later ones are ignored, so that the
# clean-up runs to its end.
_held: Optional[List[int]] = None


class _Stop(BaseException):
    """SIGINT or SIGTERM, raised in the main thread."""

    def __init__(self, signal_number: int):
        super().__init__(signal_number)
        self.signal_number = signal_number


def _stop(signal_number: int, frame: object) -> None:
    _ignore_stops()
    if _held is None:
        raise _Stop(signal_number)
    _held.append(signal_number)


def _ignore_stops() -> None:
    for number in _STOP_SIGNALS:
        if signal.getsignal(number) is _stop:
            signal.signal(number, signal.SIG_IGN)


@contextlib.contextmanager
def _stops_held() -> Iterator[None]:
    """Holds SIGINT and SIGTERM back while the block makes something that
    must be closed, so that it is not left half made; raises _Stop at the
    end of the block for one that came meanwhile."""
    global _held
    _held = []
    try:
        yield
    finally:
        held, _held = _held, None
        if held:
            raise _Stop(held[0])


def _run(arguments: argparse.Namespace) -> int:
    if arguments.summary is None:
        try:
            os.makedirs(arguments.output, exist_ok=True)
        except OSError as error:
            _report(f"cannot make the output folder '{arguments.output}': {error.strerror}")
            return 1
    from distributed import Client

    with contextlib.ExitStack() as stack:
        try:
            try:
                if arguments.scheduler:
                    client = stack.enter_context(Client(arguments.scheduler, timeout="30s"))
                else:
                    with _stops_held():
                        cluster = stack.enter_context(local_cluster(arguments.workers))
                        client = stack.enter_context(Client(cluster))
            except (OSError, TimeoutError) as error:
                _report(f"cannot reach the scheduler {arguments.scheduler}: {error}"
                        if arguments.scheduler else f"cannot start a local cluster: {error}")
                return 1
            if arguments.summary is not None:
                counts, failures = count_files(client, arguments.files, arguments.block_size,
                                               progress=sys.stderr.isatty())
                if not failures:
                    try:
                        sys.stdout.buffer.write(summary_rows(counts, arguments.summary,
                                                             arguments.top))
                        sys.stdout.buffer.flush()
                    except OSError as error:
                        _report(f"cannot write the output: {error.strerror}")
                        return 1
            else:
                failures = tag_files(client, arguments.files, arguments.output,
                                     arguments.block_size, progress=sys.stderr.isatty(),
                                     columns=arguments.fields)
        finally:
            # The client and the cluster are closed whatever comes.
            _ignore_stops()
    if failures:
        verb = "counted" if arguments.summary is not None else "tagged"
        _report(f"{failures} of {len(arguments.files)} files could not be {verb}")
        return 1
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command with `argv` (default: sys.argv[1:]); returns the
    exit status. SIGINT (Ctrl-C) and SIGTERM stop the run, which removes its
    files and says so: the status is then 128 + the signal's number. After
    the run both signals are ignored, as the process is to exit."""
    for number in _STOP_SIGNALS:
        if _takes_over(number):
            signal.signal(number, _stop)
    try:
        return _run(_parse_arguments(argv))
    except _Stop as stop:
        _report(_STOP_SIGNALS[stop.signal_number])
        return 128 + stop.signal_number
    finally:
        _ignore_stops()


if __name__ == "__main__":
    sys.exit(main())
