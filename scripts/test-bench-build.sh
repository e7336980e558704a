#!/usr/bin/env bash
# Builds the benchmark suite of bench/ in build-bench/, optimised, and runs
# it briefly: every kind of benchmark once, single-threaded, for a moment.
# That proves it builds and runs and that, before timing anything, the
# library, the straightforward form and the peer answer alike (the program
# fails otherwise); the figures of so short a run mean nothing. The full run
# is described in bench/README.md. Installs what is missing first (root,
# Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-bench-deps.sh

start=$SECONDS
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVANTELRIC_WARNINGS_AS_ERRORS=ON -DVANTELRIC_BUILD_BENCHMARKS=ON \
  -DVANTELRIC_BUILD_TESTS=OFF -DVANTELRIC_BUILD_TOOLS=OFF
cmake --build "$build" -j "$(nproc)" --target vantelric_bench
"$build/bench/vantelric_bench" --benchmark_min_time=0.01 \
  --benchmark_filter='^(Attach|Load)/|threads:1$' >/dev/null
echo "test-bench-build: done in $((SECONDS - start)) s"
