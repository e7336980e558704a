#!/usr/bin/env bash
# usage: export-mmdb.sh [--ipv6 IPV6_TEXT] FILE [PROVINCE_TEXT CITY_TEXT [CARRIER_TEXT]]
#
# Writes FILE, a MaxMind DB file in the GeoIP2 City layout that answers for
# every IPv4 address what the library answers: the region under
# subdivisions/0/names/zh-CN, the city under city/names/zh-CN, the country
# of mainland regions, and the carrier the C interface gives under isp (the
# key of GeoIP2 ISP files). It is an IPv6 tree: the IPv4-mapped, NAT64 and
# 6to4 forms of an IPv4 address answer as it, other IPv6 addresses have no
# record (mmdb/export_mmdb.pl and the README tell the details). The texts
# default to the ones the library embeds, data/province.txt, data/city.txt
# and data/carrier.txt; with the province and city texts given and no
# carrier text, the file has no isp. With --ipv6, the ranges of an IPv6 range
# text (data/FORMAT.md) are written too, as a library built with
# -DVANTELRIC_IPV6_RANGES answers them.
# Needs perl and MaxMind's writer (Debian: libmaxmind-db-writer-perl).
set -euo pipefail
source "$(dirname "$0")/usage.sh"
case ${1-} in
  -h | --help) usage && exit 0 ;;
esac
ipv6=()
if [[ ${1-} == --ipv6 ]]; then
  (($# >= 2)) || usage_error "--ipv6 needs an IPv6 range text"
  ipv6=(--ipv6 "$2")
  shift 2
fi
for argument in "$@"; do
  [[ $argument != -* ]] || usage_error "unknown option: $argument"
done
(($# == 1 || $# == 3 || $# == 4)) ||
  usage_error "give FILE, or FILE with the province and city texts and optionally the carrier text"
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# == 1)); then
  set -- "$1" "$root/data/province.txt" "$root/data/city.txt" "$root/data/carrier.txt"
fi
exec perl "$root/mmdb/export_mmdb.pl" "${ipv6[@]}" "${@:2}" "$1"
