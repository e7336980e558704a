#!/usr/bin/env bash
# usage: build-package.sh
#
# Builds the library's Debian package with CPack in build-package/ (preset
# package) and prints its path on the last line. The package holds the MMDB
# file too, so the build fails without perl and MaxMind's writer rather than
# leave it out.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

build="build-package"
rm -f "$build"/vantelric_*.deb
cmake --workflow --preset package >&2
debs=("$build"/vantelric_*.deb)
[[ -f ${debs[0]} ]] || { echo "build-package: cpack made no package" >&2; exit 1; }
echo "$PWD/${debs[0]}"
