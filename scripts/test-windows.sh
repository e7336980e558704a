#!/usr/bin/env bash
# Cross-builds Vantelric.dll and its Windows tests into build-windows/ with the
# mingw-w64 toolchain and runs them with ctest under Wine. Run
# scripts/install-windows-deps.sh once first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-env.sh

build=build-windows
jobs=$(nproc)
start=$SECONDS

# One wineserver serves the whole run: the build runs test programs to list
# their tests, and ctest runs them. It is started here with its output going
# nowhere, so that neither it nor the Windows services it starts hold a pipe
# of the build or of ctest open; and it is stopped at the end, whatever
# happened (wineserver -k exits 1 when no server was left to stop).
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
trap stop_wine EXIT
# Exits 2 when a server of this prefix already runs, which serves as well.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTELRIC_WARNINGS_AS_ERRORS=ON \
  -DVANTELRIC_BUILD_TOOLS=OFF
cmake --build "$build" -j "$jobs"
# The range data tools run on the build machine and are tested by the Linux
# build already.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE rangegen
echo "test-windows: done in $((SECONDS - start)) s"
