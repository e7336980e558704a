#!/usr/bin/env bash
# usage: test-nginx.sh
#
# The nginx module and the MMDB export: builds the module against Debian's
# nginx (nginx/build.sh) and the command, then
#   - the MMDB export read back through libmaxminddb, and read by GoAccess
#     from a log of IPv4 and IPv6 clients (tests/mmdb/);
#   - the module's tests (pytest, nginx/tests/), in nginx on 127.0.0.1: its
#     variables (module_test.py), its lookup service (service_test.py), the
#     exported MMDB file read by Debian's geoip2 module next to ours in the
#     same nginx (geoip2_test.py), and the --help of the module's scripts
#     (scripts_test.py);
#   - a short load run with wrk: no socket error, no answer other than 200
#     (bench/nginx_load.sh; the full run with its speed comparison is a
#     benchmark, see bench/README.md);
#   - the module's Debian package (scripts/test-nginx-package.sh).
# Installs what is missing first (root, Debian 12).
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

log() { printf '== test-nginx: %s\n' "$*"; }

module=$(bash nginx/build.sh | tail -n 1)
cmake --build --preset default --target vantelric_cli
vantelric=build/tools/command/vantelric
export LD_LIBRARY_PATH=$PWD/build/capi

log "MMDB export through libmaxminddb and GoAccess"
VANTELRIC_COMMAND=$vantelric /usr/bin/python3 -m pytest -p no:cacheprovider --confcutdir="$PWD" -v tests/mmdb

log "the module's tests in nginx"
VANTELRIC_NGINX_MODULE=$module VANTELRIC_COMMAND=$vantelric \
  /usr/bin/python3 -m pytest -p no:cacheprovider --confcutdir="$PWD" -v nginx/tests

log "load: wrk against the lookup service, its return form and a plain location"
bash bench/nginx_load.sh --seconds 3 --rounds 1

log "the module's Debian package"
unset LD_LIBRARY_PATH
bash scripts/test-nginx-package.sh
