#!/usr/bin/env bash
# usage: nginx_load.sh [nginx_load.py options]
#
# Builds the nginx module (nginx/build.sh) and runs bench/nginx_load.py with
# it: wrk with 256 connections against the module's lookup service, against
# the same answer made with its variables in a `return`, and against a
# location that answers the same bytes without a lookup, on 127.0.0.1. With
# no options: 6 rounds of 10 s each, and both lookup locations must reach 95%
# of the plain location's requests per second. Any socket error or answer
# other than 200 fails the run. The options are nginx_load.py's
# (python3 bench/nginx_load.py --help). Needs wrk and nginx
# (scripts/install-deps.sh).
set -euo pipefail

source "$(dirname "$0")/../scripts/usage.sh"
# Other arguments are nginx_load.py's, which answers a wrong one.
for argument in "$@"; do
  if [[ $argument == -h || $argument == --help ]]; then
    usage
    exit 0
  fi
done

root=$(cd "$(dirname "$0")/.." && pwd)
module=$(bash "$root/nginx/build.sh" | tail -n 1)
if (($# == 0)); then
  set -- --compare
fi
LD_LIBRARY_PATH="$root/build/capi" exec /usr/bin/python3 "$root/bench/nginx_load.py" "$module" "$@"
