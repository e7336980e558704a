#!/usr/bin/env bash
# usage: wine-run.sh PROGRAM.exe [ARGUMENT...]
#
# Runs a Windows program under Wine in the project's prefix: the emulator that
# CMake and ctest use for programs of the cross build.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
case ${1-} in
  -h | --help) usage && exit 0 ;;
  -*) usage_error "unknown option: $1" ;;
  "") usage_error "give the program to run" ;;
esac
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
exec wine "$@"
