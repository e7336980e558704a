#!/usr/bin/env bash
# usage: test-python.sh
#
# The Python package: installs it into a fresh virtual environment of
# Debian's Python with the README's commands, in a temporary folder, and runs
# its tests there against the vantelric command (built here if needed),
# including tagging on a real Dask cluster of a scheduler and two workers on
# 127.0.0.1.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
repository=$PWD

bash scripts/install-deps.sh

# The command the package's output is compared with, and the C interface
# built with the IPv6 ranges of its tests, which a test points the package at.
cmake --preset default
cmake --build --preset default --target vantelric_cli vantelric_c_with_ipv6

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
venv=$scratch/venv
/usr/bin/python3 -m venv --system-site-packages "$venv" && "$venv/bin/pip" install --no-index --no-build-isolation ./python

# From the scratch folder, so that the tests import the installed package.
cd "$scratch"
VANTELRIC_COMMAND=$repository/build/tools/command/vantelric \
  VANTELRIC_C_WITH_IPV6=$repository/build/tests/capi/with_ipv6 \
  VANTELRIC_IPV6_RANGES=$repository/build/tests/capi/ipv6_ranges.txt \
  "$venv/bin/python" -m pytest -p no:cacheprovider --confcutdir="$repository" -v "$repository/python/tests"

# The package's benchmarks, briefly, so that they keep working (the full runs
# and their figures are in bench/README.md).
"$venv/bin/python" "$repository/bench/python_lookup.py" --count 20000 --repeat 1 >/dev/null
"$venv/bin/python" "$repository/bench/dask_tagging.py" --command "$repository/build/tools/command/vantelric" \
  --files 2 --lines 20000 --repeat 1 --workers 1,2 >/dev/null
