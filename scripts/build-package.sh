#!/usr/bin/env bash
# Builds the library's Debian package with CPack in build-package/ and prints
# its path on the last line. The package holds the MMDB file too, so the
# build fails without perl and MaxMind's writer rather than leave it out.
set -euo pipefail
cd "$(dirname "$0")/.."

build="build-package"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVANTELRIC_BUILD_TESTS=OFF -DVANTELRIC_WARNINGS_AS_ERRORS=ON -DVANTELRIC_REQUIRE_MMDB=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$build"/vantelric_*.deb
(cd "$build" && cpack -G DEB -Wno-dev >/dev/null)
debs=("$build"/vantelric_*.deb)
[[ -f ${debs[0]} ]] || { echo "build-package: cpack made no package" >&2; exit 1; }
echo "$PWD/${debs[0]}"
