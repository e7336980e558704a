#!/usr/bin/env bash
# usage: bash bench/postgres_tag.sh [ROWS [ROUNDS]]
#
# Tagging a table with region and city in PostgreSQL: the extension against a
# trivial per-row function and against the pure-SQL range join; and the
# carrier and the range.
#
# As root on Debian 12, with the extension installed (postgres/install.sh).
# Starts a throwaway cluster (postgres/cluster.sh), makes a table of ROWS
# addresses (default 1,000,000; fixed seed; 70 % drawn inside the ranges of
# data/city.txt, 30 % from the whole IPv4 space) as text and as inet, and the
# two range tables loaded from data/province.txt and data/city.txt. Checks
# that the range join gives the extension's answers on every row, then times
# ROUNDS rounds (default 5, after one warm-up) of every query and prints each
# one's median and fastest time and its ratio to the trivial function. (The
# first query of a new connection: bench/postgres_first_call.sh.)
# Each query aggregates over the whole table in one backend (no parallel
# workers, no JIT), so the figures compare per-row work.
# Memoize is off: the planner puts it over each range lookup, where every key
# is new, and with this many rows it degenerates (200,000 rows took 58 s
# instead of 1.5 s), which would make the range join look worse than it is.
set -euo pipefail

source "$(dirname "$0")/../scripts/usage.sh"
for argument in "$@"; do
  if [[ $argument == -h || $argument == --help ]]; then
    usage
    exit 0
  fi
done
for argument in "$@"; do
  [[ $argument != -* ]] || usage_error "unknown option: $argument"
done
(($# <= 2)) || usage_error "too many arguments"
rows=${1:-1000000}
rounds=${2:-5}
[[ $rows =~ ^[1-9][0-9]{0,9}$ ]] || usage_error "ROWS must be a whole number from 1: $rows"
[[ $rounds =~ ^[1-9][0-9]{0,3}$ ]] || usage_error "ROUNDS must be a whole number from 1 to 9999: $rounds"

cd "$(dirname "$0")/.."

source postgres/cluster.sh
cluster_start max_parallel_workers_per_gather=0 jit=off enable_memoize=off shared_buffers=512MB work_mem=64MB
export PGCLIENTENCODING=UTF8
sql() { psql -X -q -At -v ON_ERROR_STOP=1 -d vantelric_bench "$@"; }

psql -X -q -v ON_ERROR_STOP=1 -d postgres \
  -c "CREATE DATABASE vantelric_bench ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"
echo "postgres_tag: loading the range tables and $rows addresses"
sql <<SQL
CREATE EXTENSION vantelric;

-- The texts as they are: start, end, count and the names, in GBK.
CREATE TEMP TABLE province_text (start_address inet, end_address inet, count bigint, region text);
CREATE TEMP TABLE city_text (start_address inet, end_address inet, count bigint, city text,
                             region text);
\copy province_text FROM 'data/province.txt' WITH (FORMAT text, ENCODING 'GBK')
\copy city_text FROM 'data/city.txt' WITH (FORMAT text, ENCODING 'GBK')

-- The ranges with their ends as numbers, searched by start.
CREATE TABLE province_range (start_ip bigint PRIMARY KEY, end_ip bigint NOT NULL, region text NOT NULL);
CREATE TABLE city_range (start_ip bigint PRIMARY KEY, end_ip bigint NOT NULL, city text NOT NULL);
INSERT INTO province_range
  SELECT start_address - '0.0.0.0'::inet, end_address - '0.0.0.0'::inet, region FROM province_text;
INSERT INTO city_range
  SELECT start_address - '0.0.0.0'::inet, end_address - '0.0.0.0'::inet, city FROM city_text;

SELECT setseed(0.25) \gset
CREATE TEMP TABLE city_row AS SELECT row_number() OVER (ORDER BY start_ip) AS n, * FROM city_range;
CREATE TABLE addresses AS
  WITH draw AS (SELECT g, random() AS pick, random() AS offset_fraction, random() AS anywhere
                FROM generate_series(1, $rows) AS g)
  SELECT row_number() OVER (ORDER BY random()) AS id, host(ip) AS address, ip
  FROM (SELECT '0.0.0.0'::inet + CASE WHEN g % 10 < 7
                                      THEN c.start_ip + floor(offset_fraction * (c.end_ip - c.start_ip + 1))::bigint
                                      ELSE floor(anywhere * 4294967296)::bigint END AS ip
        FROM draw
        LEFT JOIN city_row AS c ON c.n = 1 + floor(pick * (SELECT count(*) FROM city_row))::bigint) AS drawn;
ALTER TABLE addresses ADD PRIMARY KEY (id);
VACUUM ANALYZE addresses, province_range, city_range;
SQL

# The pure-SQL form: the range with the last start at or below the address,
# if the address is not past its end; a miss is 海外 and no city.
range_join="
  SELECT a.address, a.ip, coalesce(p.region, '海外') AS region, c.city
  FROM addresses AS a
  CROSS JOIN LATERAL (SELECT a.address::inet - '0.0.0.0'::inet AS key) AS k
  LEFT JOIN LATERAL (SELECT r.region FROM (SELECT * FROM province_range WHERE start_ip <= k.key
                                           ORDER BY start_ip DESC LIMIT 1) AS r
                     WHERE k.key <= r.end_ip) AS p ON true
  LEFT JOIN LATERAL (SELECT NULLIF(r.city, '') AS city FROM (SELECT * FROM city_range WHERE start_ip <= k.key
                                         ORDER BY start_ip DESC LIMIT 1) AS r
                     WHERE k.key <= r.end_ip) AS c ON true"

check=$(sql -c "
  SELECT count(*) AS all_rows,
         count(*) FILTER (WHERE j.region = '海外') AS misses,
         count(*) FILTER (WHERE j.city IS NOT NULL) AS with_city,
         count(*) FILTER (WHERE j.region IS DISTINCT FROM vantelric_region(j.address)
                             OR j.city IS DISTINCT FROM vantelric_city(j.address)
                             OR j.region IS DISTINCT FROM vantelric_region(j.ip)
                             OR j.city IS DISTINCT FROM vantelric_city(j.ip)) AS different
  FROM ($range_join) AS j")
IFS='|' read -r all_rows misses with_city different <<<"$check"
echo "check: $all_rows rows, $misses misses, $with_city with a city; the range join and the extension differ on $different"
if [[ $all_rows != "$rows" || $different != 0 ]]; then
  echo "postgres_tag: the range join and the extension do not agree" >&2
  exit 1
fi

declare -A queries=(
  [scan]="SELECT count(address), count(address) FROM addresses"
  [trivial]="SELECT count(upper(address)), count(lower(address)) FROM addresses"
  [extension]="SELECT count(vantelric_region(address)), count(vantelric_city(address)) FROM addresses"
  [extension_inet]="SELECT count(vantelric_region(ip)), count(vantelric_city(ip)) FROM addresses"
  [carrier_range]="SELECT count(vantelric_carrier(address)), count((vantelric_range(address)).first)
                   FROM addresses"
  [lookup_from]="SELECT count(l.region), count(l.city) FROM addresses, vantelric_lookup(address) AS l"
  [lookup_value]="SELECT count((l).region), count((l).city)
                  FROM (SELECT vantelric_lookup(address) AS l FROM addresses OFFSET 0) AS s"
  [range_join]="SELECT count(region), count(city) FROM ($range_join) AS j"
)
order=(scan trivial extension extension_inet carrier_range lookup_from lookup_value range_join)
declare -A describe=(
  [scan]="count(address), twice: the scan alone"
  [trivial]="upper(address), lower(address)"
  [extension]="vantelric_region(address), vantelric_city(address)"
  [extension_inet]="vantelric_region(ip), vantelric_city(ip) on the inet column"
  [carrier_range]="vantelric_carrier(address), (vantelric_range(address)).first"
  [lookup_from]="vantelric_lookup(address) in FROM: names and range"
  [lookup_value]="vantelric_lookup(address) as a value (OFFSET 0 keeps it one call)"
  [range_join]="pure SQL: LATERAL lookup of the last start, twice"
)

# All rounds run in one session, so that the library is loaded once, in
# round 0, which only warms up. Each round runs every query once, so that a
# change in the other work on the machine weighs on all of them alike; a
# query's ratio is taken against the trivial function of the same round.
script='\timing on'
for ((round = 0; round <= rounds; round++)); do
  for name in "${order[@]}"; do
    script+=$'\n'"${queries[$name]};"
  done
done
mapfile -t all_times < <(sql <<<"$script" | sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p')
if ((${#all_times[@]} != (rounds + 1) * ${#order[@]})); then
  echo "postgres_tag: expected $(((rounds + 1) * ${#order[@]})) timings, got ${#all_times[@]}" >&2
  exit 1
fi
declare -A times ratios
i=0
for ((round = 0; round <= rounds; round++)); do
  for name in "${order[@]}"; do
    ms=${all_times[i]}
    i=$((i + 1))
    [[ $name == trivial ]] && trivial_ms=$ms
    if ((round > 0)); then
      times[$name]+="$ms "
      ratios[$name]+="$(awk -v a="$ms" -v b="$trivial_ms" 'BEGIN { print a / b }') "
    fi
  done
done

# The median and the smallest of a list of numbers.
median_of() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
fastest_of() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | head -n 1; }

echo
echo "$rows rows, $rounds rounds; $(nproc) processors: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)"
printf '%-15s %10s %11s %9s  %s\n' query "median ms" "fastest ms" "/trivial" "per row"
for name in "${order[@]}"; do
  printf '%-15s %10.1f %11.1f %8.2fx  %s\n' "$name" "$(median_of "${times[$name]}")" \
    "$(fastest_of "${times[$name]}")" "$(median_of "${ratios[$name]}")" "${describe[$name]}"
done
echo "(/trivial: the median over the rounds of the query's time over the trivial function's)"
