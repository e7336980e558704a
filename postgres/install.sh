#!/usr/bin/env bash
# usage: bash postgres/install.sh [--help]
#
# Builds the PostgreSQL extension vantelric and installs it into the server
# that PG_CONFIG names (default: Debian's PostgreSQL 15,
# /usr/lib/postgresql/15/bin/pg_config), as root. Needs the packages of
# scripts/install-deps.sh.
#
# libvantelric_c comes from the project's build in build/, configured as the
# test suite configures it when it is not there yet, and brought up to date.
# The extension's module and a private copy of libvantelric_c go to
# pg_config's paths: the module to --pkglibdir, the library to its subfolder
# vantelric/, where the module finds it through its run path; the control and
# SQL files to --sharedir/extension. Then `CREATE EXTENSION vantelric` works
# in every database of that server. With VANTELRIC_WARNINGS_AS_ERRORS set
# (the tests set it), a compiler warning in the module fails the build.
#
# It starts no server: on a fresh Debian 12, start the cluster that the
# postgresql-15 package made with `pg_ctlcluster 15 main start` (README.md,
# PostgreSQL).
set -euo pipefail

# --help prints the comment above; a wrong argument, its usage line.
help() { sed -n '2,/^[^#]\|^$/s/^# \{0,1\}//p' "$0"; }
for argument in "$@"; do
  if [[ $argument == -h || $argument == --help ]]; then
    help
    exit 0
  fi
done
if (($# > 0)); then
  echo "postgres/install.sh: unknown argument: $1" >&2
  help | sed '/^$/,$d' >&2
  exit 2
fi

cd "$(dirname "$0")/.."
root=$PWD

pg_config=${PG_CONFIG:-/usr/lib/postgresql/15/bin/pg_config}
if [[ ! -x $pg_config ]]; then
  echo "postgres/install.sh: no pg_config at $pg_config; run scripts/install-deps.sh or set PG_CONFIG" >&2
  exit 1
fi

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake --preset default
fi
cmake --build --preset default

# The installed tree, as `cmake --install` makes it, is what the module is
# built against and what its copy of the library comes from.
stage=$root/build/postgres/stage
rm -rf "$stage"
cmake --install build --prefix "$stage" --strip >/dev/null

mkdir -p build/postgres/module
make -C build/postgres/module -f "$root/postgres/Makefile" --no-print-directory \
  PG_CONFIG="$pg_config" VANTELRIC_PREFIX="$stage" \
  VANTELRIC_EXTRA_CFLAGS="${VANTELRIC_WARNINGS_AS_ERRORS:+-Werror}" all install

echo "postgres/install.sh: installed vantelric into $("$pg_config" --pkglibdir) and $("$pg_config" --sharedir)/extension"
