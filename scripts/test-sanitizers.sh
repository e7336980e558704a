#!/usr/bin/env bash
# The sanitizer jobs, each in a build folder of its own, all with GCC:
#   build-asan      the whole test suite under AddressSanitizer, with
#                   LeakSanitizer, and UndefinedBehaviorSanitizer;
#   build-tsan      the concurrency and lifecycle tests under ThreadSanitizer;
#   build-memcheck  load/lookup/unload cycles under valgrind's memcheck, which
#                   must find no byte definitely or indirectly lost.
# Any finding fails the run. Installs what is missing first (root, Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-hardening-deps.sh

jobs=$(nproc)
start=$SECONDS

configure() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTELRIC_WARNINGS_AS_ERRORS=ON "$@"
}

# Every finding stops the process that made it (the build turns recovery off
# as well) and fails its test. LeakSanitizer stays on, so every test process
# is checked for leaks at exit; the reload test unloads the library a
# thousand times first, so a leak there is reported with frames of the
# unloaded library as <unknown module>: the memcheck job below names them.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== sanitizers: address,undefined, the whole test suite"
configure build-asan -DVANTELRIC_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
# The range data tools are Python, with nothing to instrument.
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE rangegen

echo "== sanitizers: thread, the concurrency and lifecycle tests"
configure build-tsan -DVANTELRIC_SANITIZE=thread -DVANTELRIC_BUILD_TOOLS=OFF
cmake --build build-tsan -j "$jobs" --target vantelric_concurrency_stress_test \
  vantelric_reload_stress_test vantelric_exit_while_looking_up_dlopen_test \
  vantelric_exit_while_looking_up_linked_test vantelric_capi_reload_stress_test \
  vantelric_capi_exit_while_looking_up_dlopen_test vantelric_capi_exit_while_looking_up_linked_test
ctest --test-dir build-tsan --output-on-failure -L "concurrency|lifecycle"

echo "== sanitizers: valgrind memcheck, load/lookup/unload cycles"
configure build-memcheck -DVANTELRIC_BUILD_TOOLS=OFF
cmake --build build-memcheck -j "$jobs" --target vantelric_reload_stress_test \
  vantelric_capi_reload_stress_test
# --keep-debuginfo names the frames of the library after it was unloaded.
# Memcheck runs some fifty times slower, hence fewer cycles than the 1,000
# that LeakSanitizer checks above. Both libraries: libvantelric and the C
# interface.
for program in vantelric_reload_stress_test vantelric_capi_reload_stress_test; do
  valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --keep-debuginfo=yes --error-exitcode=1 \
    "build-memcheck/tests/$program" --cycles 30
done

echo "test-sanitizers: done in $((SECONDS - start)) s"
