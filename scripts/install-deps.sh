#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, as root, skipping
# packages that are already there. With --all it also sets up the Windows
# cross build and Wine that the full test run uses.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config libgtest-dev googletest
          python3 binutils file
          postgresql-15 postgresql-server-dev-15
          nginx nginx-dev libnginx-mod-http-geoip2 wrk dpkg-dev
          libmaxminddb-dev mmdb-bin perl libmaxmind-db-writer-perl
          # The Python package: its offline install, pandas, Dask and its tests.
          python3-venv python3-setuptools python3-wheel python3-pip python3-pandas
          python3-distributed python3-pytest)

bash scripts/apt-install-missing.sh install-deps "${packages[@]}"

if [[ "${1:-}" == "--all" && -f scripts/install-windows-deps.sh ]]; then
  bash scripts/install-windows-deps.sh
fi
