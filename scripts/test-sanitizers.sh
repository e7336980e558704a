#!/usr/bin/env bash
# usage: test-sanitizers.sh
#
# The sanitizer jobs, each a preset with a build folder of its own, all with
# GCC:
#   asan      the whole test suite under AddressSanitizer, with
#             LeakSanitizer, and UndefinedBehaviorSanitizer;
#   tsan      the concurrency and lifecycle tests under ThreadSanitizer;
#   memcheck  load/lookup/unload cycles of both libraries under valgrind's
#             memcheck, which must find no byte definitely or indirectly lost.
# Any finding fails the run. Installs what is missing first (root, Debian 12).
#
# Every finding stops the process that made it (the build turns recovery off
# as well) and fails its test; the test presets set the sanitizers' options.
# LeakSanitizer stays on, so every test process is checked for leaks at
# exit; the reload test unloads the library a thousand times first, so a
# leak there is reported with frames of the unloaded library as <unknown
# module>: the memcheck job names them.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --hardening

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
start=$SECONDS
for preset in asan tsan memcheck; do
  echo "== sanitizers: $preset"
  cmake --workflow --preset "$preset"
done
echo "test-sanitizers: done in $((SECONDS - start)) s"
