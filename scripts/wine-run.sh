#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix: the emulator that
# CMake and ctest use for programs of the cross build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
exec wine "$@"
