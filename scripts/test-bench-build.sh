#!/usr/bin/env bash
# usage: test-bench-build.sh
#
# Builds the benchmarks of bench/ in build-bench/ (preset bench, optimised)
# and runs them briefly: every kind of benchmark once, single-threaded, for a
# moment, and the batch throughput of the command on a few lines. That proves they build and run and that, before timing anything,
# the library, the straightforward form and the peer answer alike (the
# program fails otherwise); the figures of so short a run mean nothing. The
# full run is described in bench/README.md. Installs what is missing first
# (root, Debian 12).
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --bench

start=$SECONDS
cmake --workflow --preset bench
build-bench/bench/vantelric_bench --benchmark_min_time=0.01 \
  --benchmark_filter='^(Attach|Load)/|threads:1$' >/dev/null
# The command's batch throughput, on a few lines and one run.
/usr/bin/python3 bench/batch_throughput.py build-bench/tools/command/vantelric 20000 1 >/dev/null
echo "test-bench-build: done in $((SECONDS - start)) s"
