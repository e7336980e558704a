#!/usr/bin/env bash
# usage: test-nginx.sh
#
# The nginx module and the MMDB export: builds the module against Debian's
# nginx (nginx/build.sh) and the command, then
#   - the MMDB export read back through libmaxminddb, and read by GoAccess
#     from a log of IPv4 and IPv6 clients (tests/mmdb/);
#   - the module in nginx on 127.0.0.1 (nginx/tests/module_test.py);
#   - the exported file read by Debian's geoip2 module next to ours in the
#     same nginx (nginx/tests/geoip2_test.py);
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
texts=(data/province.txt data/city.txt)
export LD_LIBRARY_PATH=$PWD/build/capi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

log "MMDB export through libmaxminddb and GoAccess"
VANTELRIC_COMMAND=$vantelric /usr/bin/python3 -m pytest -p no:cacheprovider -v tests/mmdb

log "the module in nginx"
/usr/bin/python3 nginx/tests/module_test.py "$module" "$vantelric" "${texts[@]}"

log "the MMDB file through Debian's geoip2 module, next to ours"
bash scripts/export-mmdb.sh "$scratch/vantelric-city.mmdb"
/usr/bin/python3 nginx/tests/geoip2_test.py "$module" /usr/lib/nginx/modules/ngx_http_geoip2_module.so \
  "$scratch/vantelric-city.mmdb" "$vantelric" "${texts[@]}"

log "load: wrk against the lookup service and a plain location"
bash bench/nginx_load.sh --seconds 3 --rounds 1

log "the module's Debian package"
unset LD_LIBRARY_PATH
bash scripts/test-nginx-package.sh
