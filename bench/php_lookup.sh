#!/usr/bin/env bash
# usage: bench/php_lookup.sh [--count N] [--repeat R]
#
# Times the PHP extension vantelric against Debian's php-maxminddb reading
# the project's MMDB export: builds the extension (php/build.sh), writes the
# MMDB file (scripts/export-mmdb.sh) into a temporary folder, prints the
# machine and its load average before and after, and runs
# bench/php_lookup.php with both extensions loaded in one PHP process
# (default: 1,000,000 addresses, 5 rounds). Needs what
# `scripts/install-deps.sh --php` installs.
set -euo pipefail
cd "$(dirname "$0")/.."

arguments=()
while (($#)); do
  case $1 in
    -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;;
    --count | --repeat)
      (($# >= 2)) || { echo "php_lookup.sh: $1 needs a value" >&2 && exit 2; }
      arguments+=("$1" "$2") && shift 2 ;;
    *) echo "php_lookup.sh: unknown option: $1" >&2 && exit 2 ;;
  esac
done

extension=$(bash php/build.sh | tail -n 1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bash scripts/export-mmdb.sh "$scratch/vantelric-city.mmdb"

echo "machine: $(nproc) processors, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
php -n -d extension="$extension" -d extension=maxminddb bench/php_lookup.php \
  --mmdb "$scratch/vantelric-city.mmdb" "${arguments[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
