"""Tagging logs on a Dask cluster.

As a command::

    python -m vantelric.dask --scheduler tcp://HOST:PORT --output DIR FILE...

tags each FILE (one address a line) on the cluster and writes DIR/NAME.tsv
for each, byte for byte what ``vantelric --batch FILE`` writes. The workers
read the files themselves, so each file must be at the same path on every
worker, and the workers' Python must have this package. Without
``--scheduler`` it starts a local cluster of worker processes on 127.0.0.1.

Inside Dask code, :func:`locate` tags a bag of lines or a DataFrame column::

    import dask.bag
    import vantelric.dask

    lines = dask.bag.read_text("logs/*.txt").map(str.strip)
    locations = vantelric.dask.locate(lines)   # a bag of Location or None
"""
from __future__ import annotations

import argparse
import logging
import os
import sys
import tempfile
import uuid
from typing import TYPE_CHECKING, Dict, List, Optional, Sequence, Union

from . import lookup_column, lookup_many
from ._tagging import TaggedBlock, blocks, tag_block

if TYPE_CHECKING:
    import dask.bag
    import dask.dataframe

PROGRAM = "vantelric.dask"
DEFAULT_BLOCK_SIZE = 8 << 20


def locate(collection: Union["dask.bag.Bag", "dask.dataframe.Series"]
           ) -> Union["dask.bag.Bag", "dask.dataframe.DataFrame"]:
    """The locations of a Dask collection of addresses, computed where its
    partitions are, as :func:`vantelric.lookup_many` answers each partition.

    A bag of texts gives a bag of Location (or None where a text is not an
    address). A Series of texts gives a DataFrame with the columns ``region``
    and ``city`` on the same index, as :func:`vantelric.lookup_column` makes
    them (missing where a text is not an address)::

        frame = dask.dataframe.read_csv("access-*.csv")
        frame = frame.join(vantelric.dask.locate(frame["address"]))
    """
    import dask.bag
    import dask.dataframe
    import pandas

    if isinstance(collection, dask.bag.Bag):
        return collection.map_partitions(lookup_many)
    if isinstance(collection, dask.dataframe.Series):
        meta = pandas.DataFrame({field: pandas.Categorical([]) for field in ("region", "city")})
        located = collection.map_partitions(lookup_column, meta=meta)
        return located.assign(region=located.region.cat.as_unknown(),
                              city=located.city.cat.as_unknown())
    raise TypeError(f"locate: expected a dask Bag or Series, not {type(collection).__name__}")


class FileJob:
    """One input file: its blocks' futures, and its output as it is written,
    block after block in order, to a temporary name in the output folder."""

    def __init__(self, name: str, output: str, size: int, block_size: int):
        self.name = name  # as given, for messages
        self.path = os.path.abspath(name)  # as the workers open it
        self.output = output
        self.ranges = blocks(size, block_size)
        self.size = size
        self.futures: List = []
        self.waiting: Dict[int, TaggedBlock] = {}
        self.written = 0
        self.lines = 0
        self.not_addresses = 0
        self.first_not_address = 0
        self.temporary: Optional[str] = None
        self.file = None
        self.failed = False

    def open(self, mode: int) -> None:
        directory, name = os.path.split(self.output)
        descriptor, self.temporary = tempfile.mkstemp(dir=directory, prefix=f".{name}.",
                                                      suffix=".tmp")
        os.fchmod(descriptor, mode)
        self.file = os.fdopen(descriptor, "wb")

    def take(self, index: int, block: TaggedBlock) -> bool:
        """Writes what is in order. Returns True when the whole file is done."""
        self.waiting[index] = block
        while self.written in self.waiting:
            block = self.waiting.pop(self.written)
            self.file.write(block.rows)
            if block.first_not_address and not self.first_not_address:
                self.first_not_address = self.lines + block.first_not_address
            self.lines += block.lines
            self.not_addresses += block.not_addresses
            self.written += 1
        return self.written == len(self.ranges)

    def finish(self) -> None:
        self.file.close()
        os.replace(self.temporary, self.output)
        self.temporary = None

    def discard(self) -> None:
        if self.file is not None:
            self.file.close()
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = None


def _report(message: str) -> None:
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


def _file_mode() -> int:
    """The mode a new file gets from the umask, as a shell redirection makes it."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def tag_files(client, paths: Sequence[str], output_dir: str,
              block_size: int = DEFAULT_BLOCK_SIZE) -> int:
    """Tags the files on the cluster of `client`, one task per block of each
    file, and writes output_dir/<file name>.tsv for each. A file whose task
    fails gets no output file (and the output it had is left as it was); it
    is reported on standard error. The base names must differ. Returns the
    number of files that failed."""
    from distributed import as_completed

    run = uuid.uuid4().hex[:12]
    mode = _file_mode()
    jobs: List[FileJob] = []
    failures = 0
    owner = {}
    try:
        for path in paths:
            output = os.path.join(output_dir, os.path.basename(path) + ".tsv")
            try:
                size = os.stat(path).st_size
            except OSError as error:
                _report(f"cannot read '{path}': {error.strerror}")
                failures += 1
                continue
            job = FileJob(path, output, size, block_size)
            job.open(mode)
            for index, (start, stop) in enumerate(job.ranges):
                future = client.submit(tag_block, job.path, start, stop, size, pure=False,
                                       key=f"vantelric-tag-{run}-{len(jobs)}-{index}")
                owner[future.key] = (job, index)
                job.futures.append(future)
            jobs.append(job)
        # The results are fetched as their tasks finish, several at once.
        for future, result in as_completed([future for job in jobs for future in job.futures],
                                           with_results=True, raise_errors=False):
            job, index = owner[future.key]
            if job.failed:
                continue
            if future.status != "finished":
                job.failed = True
                failures += 1
                start, stop = job.ranges[index]
                error = result[1] if future.status == "error" else future.status
                _report(f"cannot tag '{job.name}' (bytes {start} to {stop}): {error}")
                client.cancel(job.futures)
                job.discard()
                continue
            try:
                done = job.take(index, result)
                if done:
                    job.finish()
            except OSError as error:
                job.failed = True
                failures += 1
                _report(f"cannot write '{job.output}': {error.strerror or error}")
                client.cancel(job.futures)
                job.discard()
                continue
            if done:
                if job.not_addresses:
                    _report(f"{job.name}: {job.not_addresses} of {job.lines} lines were not IPv4 "
                            f"addresses (first: line {job.first_not_address})")
            future.release()
    finally:
        for job in jobs:
            job.discard()
    return failures


def _parse_arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=f"python -m {PROGRAM}",
        description="Tags files of IPv4 addresses, one a line, on a Dask cluster: writes "
                    "DIR/NAME.tsv for each FILE, byte for byte what 'vantelric --batch FILE' "
                    "writes. Files are cut into blocks on line boundaries, one task a block.",
        epilog="Exit status: 0 when every file was tagged, 1 when a file could not be tagged "
               "(it gets no output file) or the cluster could not be reached, 2 for wrong "
               "usage.")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="a file of addresses; the workers must reach it at this path")
    parser.add_argument("--output", "-o", required=True, metavar="DIR",
                        help="the folder for the .tsv files (made when missing)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the scheduler, such as tcp://127.0.0.1:8786; without it a local "
                             "cluster is started on 127.0.0.1")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: one a core)")
    parser.add_argument("--block-size", default=str(DEFAULT_BLOCK_SIZE), metavar="BYTES",
                        help="bytes of a file a task tags, such as 8MiB (default: %(default)s)")
    arguments = parser.parse_args(argv)
    from dask.utils import parse_bytes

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
    seen: Dict[str, str] = {}
    for path in arguments.files:
        if path == "-":
            parser.error("standard input cannot be tagged on a cluster; give files")
        name = os.path.basename(path)
        if not name:
            parser.error(f"'{path}' names no file")
        if name in seen:
            parser.error(f"'{seen[name]}' and '{path}' would both be written to {name}.tsv; "
                         "tag files with the same name in separate runs")
        seen[name] = path
    return arguments


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command with `argv` (default: sys.argv[1:]); returns the
    exit status."""
    arguments = _parse_arguments(argv)
    try:
        os.makedirs(arguments.output, exist_ok=True)
    except OSError as error:
        _report(f"cannot make the output folder '{arguments.output}': {error.strerror}")
        return 1
    from distributed import Client, LocalCluster

    cluster = None
    try:
        if arguments.scheduler:
            client = Client(arguments.scheduler, timeout="30s")
        else:
            cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=1,
                                   processes=True, host="127.0.0.1", dashboard_address=None,
                                   silence_logs=logging.ERROR)
            client = Client(cluster)
    except (OSError, TimeoutError) as error:
        _report(f"cannot reach the scheduler {arguments.scheduler}: {error}")
        return 1
    try:
        failures = tag_files(client, arguments.files, arguments.output, arguments.block_size)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if failures:
        _report(f"{failures} of {len(arguments.files)} files could not be tagged")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
