#!/usr/bin/env bash
# usage: export-mmdb.sh FILE [PROVINCE_TEXT CITY_TEXT]
# Writes FILE, a MaxMind DB file in the GeoIP2 City layout that answers for
# every IPv4 address what the library answers: the region under
# subdivisions/0/names/zh-CN, the city under city/names/zh-CN, and the country
# of mainland regions. It is an IPv6 tree: the IPv4-mapped, NAT64 and 6to4
# forms of an IPv4 address answer as it, other IPv6 addresses have no record
# (mmdb/export_mmdb.pl and the README tell the details). The texts default to
# the ones the library embeds, data/province.txt and data/city.txt.
# Needs perl and MaxMind's writer (Debian: libmaxmind-db-writer-perl).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }
if [[ ${1:-} == --help || ${1:-} == -h ]]; then
  usage
  exit 0
fi
if [[ $# -ne 1 && $# -ne 3 ]]; then
  usage >&2
  exit 2
fi
exec perl "$root/mmdb/export_mmdb.pl" "${2:-$root/data/province.txt}" "${3:-$root/data/city.txt}" "$1"
