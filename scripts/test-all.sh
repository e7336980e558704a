#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests the
# Linux library with warnings as errors, then runs each further suite that
# has a script of its own here (Windows under Wine, sanitizers, fuzzers,
# packages, the PostgreSQL extension, the nginx module and the MMDB export),
# stopping at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --all

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELRIC_WARNINGS_AS_ERRORS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

for suite in windows sanitizers fuzz package postgres nginx bench-build python; do
  if [[ -f "scripts/test-$suite.sh" ]]; then
    echo "== test-all: $suite"
    bash "scripts/test-$suite.sh"
  fi
done
