#!/usr/bin/env bash
# usage: bash bench/postgres_first_call.sh [ROUNDS]
#
# The first call of the PostgreSQL extension in a new connection, which
# loads the module and libvantelric_c, against the first call of `upper`,
# which loads nothing; and, to tell what loading any module costs, the first
# call of pg_trgm's `similarity`, the function of another C extension, and
# `LOAD 'auth_delay'`, which loads a module that does nothing until a
# client authenticates.
#
# As root on Debian 12, with the extension installed (postgres/install.sh).
# Starts a throwaway cluster (postgres/cluster.sh) without
# shared_preload_libraries, makes a database with both extensions, then runs
# ROUNDS rounds (default 100): each opens four new connections in turn, one
# for each statement, and times it as the first of its connection (psql's
# \timing: the statement, not the connection). The order turns round from
# round to round.
# Prints each query's median and quartiles, the median over the rounds of
# vantelric_region's time over upper's in the same round, and whether that
# is at most 1.5; exits 1 when it is not.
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
(($# <= 1)) || usage_error "too many arguments"
rounds=${1:-100}
[[ $rounds =~ ^[1-9][0-9]{0,4}$ ]] || usage_error "ROUNDS must be a whole number from 1 to 99999: $rounds"

cd "$(dirname "$0")/.."

source postgres/cluster.sh
cluster_start jit=off
export PGCLIENTENCODING=UTF8
psql -X -q -v ON_ERROR_STOP=1 -d postgres \
  -c "CREATE DATABASE vantelric_bench ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"
psql -X -q -v ON_ERROR_STOP=1 -d vantelric_bench -c "CREATE EXTENSION vantelric" \
  -c "CREATE EXTENSION pg_trgm"
preloaded=$(psql -X -At -d vantelric_bench -c "SHOW shared_preload_libraries")
if [[ -n $preloaded ]]; then
  echo "postgres_first_call: the server preloads $preloaded" >&2
  exit 1
fi

names=(upper vantelric_region similarity load_auth_delay)
declare -A queries=(
  [upper]="SELECT upper('58.67.160.1')"
  [vantelric_region]="SELECT vantelric_region('58.67.160.1')"
  [similarity]="SELECT similarity('58.67.160.1', '58.67.160.2')"
  [load_auth_delay]="LOAD 'auth_delay'"
)
# The time of the query, in ms, as the first of a new connection.
first_call() {
  psql -X -q -At -v ON_ERROR_STOP=1 -d vantelric_bench -c '\timing on' -c "$1" |
    sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p'
}

declare -A times
ratios=
echo "postgres_first_call: $rounds rounds of ${#names[@]} new connections each"
for ((round = 0; round < rounds; round++)); do
  declare -A this_round=()
  for ((turn = 0; turn < ${#names[@]}; turn++)); do
    name=${names[(round + turn) % ${#names[@]}]}
    ms=$(first_call "${queries[$name]}")
    [[ -n $ms ]] || { echo "postgres_first_call: no time for $name" >&2; exit 1; }
    this_round[$name]=$ms
    times[$name]+="$ms "
  done
  ratios+="$(awk -v a="${this_round[vantelric_region]}" -v b="${this_round[upper]}" 'BEGIN { print a / b }') "
done

# The value at a fraction of the way through a sorted list of numbers.
quantile() {
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g |
    awk -v q="$2" '{ v[NR] = $1 } END { i = int(q * (NR - 1) + 1.5); if (i > NR) i = NR; print v[i] }'
}

echo
echo "$rounds rounds; $(nproc) processors: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1);" \
  "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-18s %10s %10s %10s\n' "first statement" "median ms" "25 % ms" "75 % ms"
for name in "${names[@]}"; do
  printf '%-18s %10.2f %10.2f %10.2f\n' "$name" "$(quantile "${times[$name]}" 0.5)" \
    "$(quantile "${times[$name]}" 0.25)" "$(quantile "${times[$name]}" 0.75)"
done
ratio=$(quantile "$ratios" 0.5)
printf 'vantelric_region / upper, the median over the rounds: %.2f (quartiles %.2f, %.2f)\n' \
  "$ratio" "$(quantile "$ratios" 0.25)" "$(quantile "$ratios" 0.75)"
if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'; then
  echo "goal met: at most 1.5 times the first upper of a new connection"
else
  echo "goal not met: more than 1.5 times the first upper of a new connection"
  exit 1
fi
