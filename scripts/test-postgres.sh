#!/usr/bin/env bash
# usage: test-postgres.sh
#
# The PostgreSQL extension, as root on Debian 12: installs what is missing,
# checks that the extension's scripts answer --help and refuse wrong
# arguments (postgres/tests/test_help.py), builds and installs the extension
# into Debian's PostgreSQL 15 (postgres/install.sh), and tests it, each time
# in a throwaway cluster on 127.0.0.1 (postgres/cluster.sh):
# - the regression suite, postgres/sql/ against postgres/expected/, through
#   PGXS's `make installcheck` in build/postgres/regress, where
#   regression.diffs tells what differed;
# - postgres/tests/test.sh, every range edge of the three range texts, their
#   IPv6 forms and the ranges, against the independent reading of the texts
#   and the answers of the vantelric command, which it builds first, and
#   what else takes more than SQL.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
echo "== the scripts' --help"
/usr/bin/python3 -m pytest -p no:cacheprovider --confcutdir="$PWD" -q postgres/tests/test_help.py

VANTELRIC_WARNINGS_AS_ERRORS=1 bash postgres/install.sh

echo "== the regression suite: make installcheck"
regress=$PWD/build/postgres/regress
rm -rf "$regress"
mkdir -p "$regress"
(
  source postgres/cluster.sh
  cluster_start
  if ! make -C "$regress" -f "$PWD/postgres/Makefile" --no-print-directory installcheck; then
    cat "$regress/regression.diffs" >&2 || true
    exit 1
  fi
)

cmake --build --preset default --target vantelric_cli
bash postgres/tests/test.sh
