#!/usr/bin/env bash
# usage: source "$(dirname "$0")/windows-env.sh"
#
# Settings shared by windows-setup.sh and test-windows.sh, and by the
# Wine wrapper that ctest runs Windows test programs through. Sourced, not
# run: run, it prints this and does nothing else.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  source "$(dirname "$0")/usage.sh"
  no_arguments "$@"
  usage_error "this file is sourced by the Windows scripts, not run"
fi

# One 32-bit Wine prefix for the project, apart from any prefix of the user's.
: "${VANTELRIC_WINEPREFIX:=${HOME:-/root}/.local/share/vantelric/wine-i686}"
export WINEPREFIX="$VANTELRIC_WINEPREFIX"
export WINEARCH=win32
# Wine's own diagnostics would mix with the test programs' output.
export WINEDEBUG=-all
# No .NET or HTML engine is needed, and asking for them would try to download.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Where the static qemu-i386 is unpacked when this kernel cannot run 32-bit
# programs itself, and the name of the binfmt_misc rule that hands them to it.
VANTELRIC_QEMU_DIR=/opt/vantelric/qemu-user
VANTELRIC_BINFMT_NAME=vantelric-i386
