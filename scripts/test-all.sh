#!/usr/bin/env bash
# usage: test-all.sh
#
# The whole test suite: installs what is missing, then builds and tests the
# Linux library with warnings as errors (the default presets), then runs
# each further suite's script here (Windows under Wine, sanitizers, fuzzers,
# packages, the PostgreSQL extension, the nginx module and the MMDB export,
# benchmarks, the Python package, the Go package, the PHP extension, the
# Java package, the Node.js package), stopping at the first failure.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --all

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset default

# Each job's time, so that a slow one shows in the CI log.
SECONDS=0
for suite in windows sanitizers fuzz package postgres nginx bench-build python go php java node; do
  echo "== test-all: $suite"
  started=$SECONDS
  bash "scripts/test-$suite.sh"
  echo "== test-all: $suite passed in $((SECONDS - started)) s"
done
echo "== test-all: every job passed; the jobs after the default build took $SECONDS s"
