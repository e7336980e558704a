#!/usr/bin/env bash
# usage: test-windows.sh
#
# Cross-builds Vantelric.dll and its Windows tests into build-windows/ with the
# mingw-w64 toolchain (preset windows) and runs them with ctest under Wine.
# Installs what is missing and sets up Wine first (root, Debian 12).
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows
source scripts/windows-env.sh

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
start=$SECONDS

# One wineserver serves the whole run: ctest runs the test programs to list
# their tests, and then to run them. It is started here with its output going
# nowhere, so that neither it nor the Windows services it starts hold a pipe
# of ctest open; and it is stopped at the end, whatever happened
# (wineserver -k exits 1 when no server was left to stop).
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
trap stop_wine EXIT
# Exits 2 when a server of this prefix already runs, which serves as well.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1

# The range data tools run on the build machine and are tested by the Linux
# build already (the test preset leaves them out).
cmake --workflow --preset windows
echo "test-windows: done in $((SECONDS - start)) s"
