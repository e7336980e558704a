#!/usr/bin/env bash
# usage: bash postgres/tests/test.sh [--help]
#
# Tests the installed extension in a throwaway cluster (postgres/cluster.sh),
# in what takes more than the regression suite's SQL (postgres/sql/, run by
# `make installcheck`): every address case of make_cases.py through the text,
# inet and row forms against the vantelric command's answers, in a UTF8 and
# an EUC_CN database; the functions in WHERE, GROUP BY, expression indexes
# and a generated column over all of them; parallel plans; where the library
# is loaded from; the names as GBK and GB18030 clients read them. Needs the
# extension installed (postgres/install.sh) and build/tools/command/vantelric;
# as root. scripts/test-postgres.sh does all of that.
set -euo pipefail

# --help prints the comment above; a wrong argument, its usage line.
help() { sed -n '2,/^[^#]\|^$/s/^# \{0,1\}//p' "$0"; }
for argument in "$@"; do
  if [[ $argument == -h || $argument == --help ]]; then
    help
    exit 0
  fi
done
if (($# > 0)); then
  echo "postgres/tests/test.sh: unknown argument: $1" >&2
  help | sed '/^$/,$d' >&2
  exit 2
fi

cd "$(dirname "$0")/../.."
root=$PWD
vantelric=${VANTELRIC:-$root/build/tools/command/vantelric}
pg_config=${PG_CONFIG:-/usr/lib/postgresql/15/bin/pg_config}

source postgres/cluster.sh
cluster_start

# Holds the cases file; inside the cluster's folder, which goes with it.
cases_csv=$cluster_folder/cases.csv
/usr/bin/python3 postgres/tests/make_cases.py "$vantelric" data/province.txt data/city.txt "$cases_csv"

export PGCLIENTENCODING=UTF8
sql() {
  local db=$1
  shift
  psql -X -q -At -v ON_ERROR_STOP=1 -d "$db" "$@"
}

failures=0
pass() { echo "ok    $1"; }
fail() {
  echo "FAIL  $1"
  failures=$((failures + 1))
}

# check DB NAME SQL: the SQL lists what is wrong, one row each; no rows pass.
check() {
  local output
  if ! output=$(sql "$1" -c "$3" 2>&1); then
    fail "$2: the query failed"
    sed -n '1,20s/^/      /p' <<<"$output"
  elif [[ -n $output ]]; then
    fail "$2 ($(wc -l <<<"$output") rows wrong)"
    sed -n '1,20s/^/      /p' <<<"$output"
  else
    pass "$2"
  fi
}

# check_plan DB NAME SQL PATTERN...: the output of the SQL (an EXPLAIN, with
# any settings before it), its lines joined by spaces, matches each extended
# regular expression. In a plan "->" starts each node, so [^>]* stays within
# one node.
check_plan() {
  local db=$1 name=$2 query=$3 output pattern
  shift 3
  if ! output=$(sql "$db" -c "$query" 2>&1); then
    fail "$name: the query failed"
    sed -n '1,20s/^/      /p' <<<"$output"
    return
  fi
  for pattern in "$@"; do
    if ! grep -Eq -- "$pattern" <<<"$(tr '\n' ' ' <<<"$output")"; then
      fail "$name: the plan does not match /$pattern/"
      sed 's/^/      /' <<<"$output"
      return
    fi
  done
  pass "$name"
}

# make_database NAME ENCODING: a database with the extension and the cases.
# A case's expected answers follow from the command's: a text the command
# does not read as an address is NULL for both; an empty city is NULL.
make_database() {
  sql postgres -c "CREATE DATABASE $1 ENCODING '$2' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"
  sql "$1" <<SQL
CREATE EXTENSION vantelric;
CREATE TABLE command_answers (id integer GENERATED ALWAYS AS IDENTITY, address text NOT NULL,
                              region text NOT NULL, city text NOT NULL, is_address boolean NOT NULL);
\copy command_answers (address, region, city, is_address) FROM '$cases_csv' WITH (FORMAT csv)
CREATE TABLE cases AS
  SELECT id, address, CASE WHEN is_address THEN region END AS expected_region,
         CASE WHEN is_address THEN NULLIF(city, '') END AS expected_city
  FROM command_answers;
ALTER TABLE cases ADD PRIMARY KEY (id);
ANALYZE cases;
SQL
  sql "$1" <<'SQL'
-- A case's text for a failure message: on one line, and cut when long.
CREATE FUNCTION test_shown(address text) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT quote_literal(replace(replace(replace(left(address, 40), E'\t', '\t'), E'\n', '\n'),
                               E'\r', '\r'))
         || CASE WHEN length(address) > 40 THEN format(' (%s characters)', length(address)) ELSE '' END
$$;
-- NULL where PostgreSQL's inet input refuses the text.
CREATE FUNCTION test_inet(address text) RETURNS inet LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  RETURN address::inet;
EXCEPTION WHEN invalid_text_representation THEN
  RETURN NULL;
END $$;
SQL
}

# The failures of the text functions, of vantelric_lookup(text), and of the
# inet forms over the cases of DB.
check_cases() {
  local db=$1
  check "$db" "$db: vantelric_region(text) and vantelric_city(text) give the command's answers" "
    SELECT format('%s: got %s / %s, the command %s / %s', test_shown(address),
                  quote_nullable(region), quote_nullable(city),
                  quote_nullable(expected_region), quote_nullable(expected_city))
    FROM (SELECT *, vantelric_region(address) AS region, vantelric_city(address) AS city
          FROM cases) AS answered
    WHERE region IS DISTINCT FROM expected_region OR city IS DISTINCT FROM expected_city
    ORDER BY id"
  check "$db" "$db: vantelric_lookup(text) gives the command's answers" "
    SELECT format('%s: got %s / %s, the command %s / %s', test_shown(address),
                  quote_nullable(l.region), quote_nullable(l.city),
                  quote_nullable(expected_region), quote_nullable(expected_city))
    FROM cases, vantelric_lookup(address) AS l
    WHERE l.region IS DISTINCT FROM expected_region OR l.city IS DISTINCT FROM expected_city
    ORDER BY id"
  # An inet is answered as the text PostgreSQL writes for its address part
  # (host), which for IPv4 and the IPv4-mapped form is a case of its own;
  # other IPv6 addresses get NULL.
  check "$db" "$db: the inet forms give the command's answers for their address part" "
    SELECT CASE WHEN ipv4 AND NOT has_twin
                THEN format('%s as inet %s: no case for %L', test_shown(address), value, host(value))
                ELSE format('%s as inet %s: got %s / %s / %s, the command %s / %s for %L',
                            test_shown(address), value, quote_nullable(region),
                            quote_nullable(city), l, quote_nullable(expected_region),
                            quote_nullable(expected_city), host(value)) END
    FROM (SELECT c.address, i.value, twin.expected_region, twin.expected_city,
                 vantelric_region(i.value) AS region, vantelric_city(i.value) AS city,
                 vantelric_lookup(i.value) AS l,
                 family(i.value) = 4 OR i.value << '::ffff:0.0.0.0/96' AS ipv4,
                 twin.id IS NOT NULL AS has_twin
          FROM cases AS c
          CROSS JOIN LATERAL (SELECT test_inet(c.address) AS value) AS i
          LEFT JOIN cases AS twin ON twin.address = host(i.value)
          WHERE i.value IS NOT NULL) AS answered
    WHERE CASE WHEN ipv4
               THEN NOT has_twin
                    OR region IS DISTINCT FROM expected_region
                    OR city IS DISTINCT FROM expected_city
                    OR (l).region IS DISTINCT FROM expected_region
                    OR (l).city IS DISTINCT FROM expected_city
               ELSE region IS NOT NULL OR city IS NOT NULL
                    OR (l).region IS NOT NULL OR (l).city IS NOT NULL END"
}

echo "== the extension in a UTF8 database"
make_database vantelric_test UTF8
db=vantelric_test

check "$db" "the cases cover hits, misses, city-less hits, non-addresses and inet forms" "
  SELECT format('only %s %s', n, what)
  FROM (SELECT count(*) FILTER (WHERE expected_city IS NOT NULL), 'hits with a city', 100000
        FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE expected_region = '海外'), 'misses', 10000 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE expected_region <> '海外' AND expected_city IS NULL),
                         'hits without a city', 1000 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE expected_region IS NULL), 'non-addresses', 30 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE family(test_inet(address)) = 6),
                         'IPv6 inet values', 5 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE masklen(test_inet(address)) < 32
                                            AND family(test_inet(address)) = 4),
                         'IPv4 inet values with a netmask', 1 FROM cases) AS counts(n, what, least)
  WHERE n < least"

check_cases "$db"

check "$db" "in a WHERE clause" "
  SELECT format('%s: %s rows where the command has %s', what, got, expected)
  FROM (SELECT '广东', count(*) FILTER (WHERE vantelric_region(address) = '广东'),
               count(*) FILTER (WHERE expected_region = '广东') FROM cases
        UNION ALL
        SELECT 'no city', count(*) FILTER (WHERE vantelric_city(address) IS NULL),
               count(*) FILTER (WHERE expected_city IS NULL) FROM cases) AS t(what, got, expected)
  WHERE got <> expected OR got = 0"

group_by_check="
  (SELECT vantelric_region(address), vantelric_city(address), count(*) FROM cases GROUP BY 1, 2
   EXCEPT ALL
   SELECT expected_region, expected_city, count(*) FROM cases GROUP BY 1, 2)
  UNION ALL
  (SELECT expected_region, expected_city, count(*) FROM cases GROUP BY 1, 2
   EXCEPT ALL
   SELECT vantelric_region(address), vantelric_city(address), count(*) FROM cases GROUP BY 1, 2)"
check "$db" "in GROUP BY: the same groups and sizes as the command's answers" "$group_by_check"

echo "== expression indexes and a generated column"
sql "$db" <<'SQL'
CREATE INDEX cases_region ON cases (vantelric_region(address));
CREATE INDEX cases_city ON cases (vantelric_city(address));
ANALYZE cases;
ALTER TABLE cases ADD COLUMN region text GENERATED ALWAYS AS (vantelric_region(address)) STORED,
                  ADD COLUMN city text GENERATED ALWAYS AS (vantelric_city(address)) STORED;
SQL
check_plan "$db" "the planner uses the region index" "
  EXPLAIN (COSTS OFF) SELECT address FROM cases WHERE vantelric_region(address) = '澳门'" \
  "Index.*cases_region"
check_plan "$db" "the planner uses the city index" "
  EXPLAIN (COSTS OFF) SELECT address FROM cases WHERE vantelric_city(address) = '澳门'" \
  "Index.*cases_city"
for predicate in "= '澳门'" "= '海外'" "IS NULL"; do
  check "$db" "through the index: vantelric_region(address) $predicate" "
    SET enable_seqscan = off;
    (SELECT id FROM cases WHERE vantelric_region(address) $predicate
     EXCEPT SELECT id FROM cases WHERE expected_region $predicate)
    UNION ALL
    (SELECT id FROM cases WHERE expected_region $predicate
     EXCEPT SELECT id FROM cases WHERE vantelric_region(address) $predicate)
    UNION ALL
    SELECT 0 WHERE NOT EXISTS (SELECT FROM cases WHERE expected_region $predicate)"
done
check "$db" "the generated columns hold the command's answers" "
  SELECT format('%s: %s / %s', test_shown(address), quote_nullable(region), quote_nullable(city))
  FROM cases
  WHERE region IS DISTINCT FROM expected_region OR city IS DISTINCT FROM expected_city"

echo "== parallel plans"
# Workers alone scan, so every answer below comes from a worker process.
parallel="SET max_parallel_workers_per_gather = 4; SET parallel_setup_cost = 0;
  SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;
  SET force_parallel_mode = on; SET parallel_leader_participation = off;"
right_answers="SELECT count(*) FROM cases
  WHERE vantelric_region(address) IS NOT DISTINCT FROM expected_region
    AND vantelric_city(address) IS NOT DISTINCT FROM expected_city
    AND (vantelric_lookup(address)).city IS NOT DISTINCT FROM expected_city"
check_plan "$db" "the lookup runs in the workers' parallel scan" "
  $parallel EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) $right_answers" \
  "Gather" "Workers Launched: [1-9]" "Parallel Seq Scan on cases [^>]*Filter: [^>]*vantelric_region"
check "$db" "parallel workers give the command's answers" "
  $parallel SELECT format('%s of %s cases answered right', right_count, total)
  FROM ($right_answers) AS answered(right_count), (SELECT count(*) FROM cases) AS all_cases(total)
  WHERE right_count <> total"
check_plan "$db" "GROUP BY runs as a partial aggregate in the workers" "
  $parallel EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF)
  SELECT vantelric_region(address), count(*) FROM cases GROUP BY 1" \
  "Gather" "Workers Launched: [1-9]" "Partial.*Aggregate" "Parallel Seq Scan on cases"
check "$db" "GROUP BY in the workers: the same groups and sizes" "$parallel $group_by_check"

echo "== the library a backend loads"
pkglibdir=$("$pg_config" --pkglibdir)
loaded=$(sql "$db" <<'SQL'
SELECT pg_backend_pid() AS pid, vantelric_region('58.67.160.1') AS region \gset
\setenv BACKEND :pid
\! grep -o '/[^ ]*libvantelric[^ ]*' /proc/$BACKEND/maps | sort -u
SQL
)
# The module's folder holds libvantelric_c and whatever of the project it needs.
if [[ -n $loaded ]] && ! grep -qv "^$pkglibdir/vantelric/" <<<"$loaded" &&
   grep -qx "$pkglibdir/vantelric/libvantelric_c.so.1" <<<"$loaded"; then
  pass "a backend maps libvantelric_c from $pkglibdir/vantelric: $(tr '\n' ' ' <<<"$loaded")"
else
  fail "a backend maps other libraries than the extension's own copies"
  sed 's/^/      /' <<<"${loaded:-(none)}"
fi

echo "== database encodings"
# EUC_CN holds every name: the extension takes that as given (vantelric.c,
# HoldsEveryName), and here every range edge's names come out right in it.
make_database vantelric_euc_cn EUC_CN
check_cases vantelric_euc_cn

# GBK and GB18030 are client encodings only. A client that asks for one gets
# every name as the names' GBK bytes from a UTF8 database: the same bytes as
# the names it reads in UTF-8, converted by iconv. PostgreSQL has no
# conversion between them and EUC_CN, so it refuses such a client of an
# EUC_CN database, as the README says.
names="SELECT DISTINCT name
       FROM cases, LATERAL (VALUES (vantelric_region(address)), (vantelric_city(address))) AS n(name)
       WHERE name IS NOT NULL ORDER BY 1"
in_utf8=$cluster_folder/names.utf8
sql "$db" -c "$names" >"$in_utf8"
for encoding in GBK GB18030; do
  got=$cluster_folder/names.$encoding
  expected=$cluster_folder/names.$encoding.expected
  if ! PGCLIENTENCODING=$encoding sql "$db" -c "$names" >"$got" 2>&1; then
    fail "client encoding $encoding: the query failed: $(head -c 300 "$got")"
  elif ! iconv -f UTF-8 -t "$encoding" "$in_utf8" >"$expected"; then
    fail "client encoding $encoding: iconv cannot convert the names read in UTF-8"
  elif (($(wc -l <"$in_utf8") < 300)) || ! cmp -s "$got" "$expected"; then
    fail "client encoding $encoding: $(wc -l <"$got") names, not the $(wc -l <"$in_utf8") names in $encoding"
    cmp "$got" "$expected" | sed 's/^/      /' || true
  else
    pass "client encoding $encoding: all $(wc -l <"$got") names as their GBK bytes"
  fi
  if output=$(PGCLIENTENCODING=$encoding sql vantelric_euc_cn -c "SELECT 1" 2>&1) ||
     ! grep -Fq "conversion between $encoding and EUC_CN is not supported" <<<"$output"; then
    fail "client encoding $encoding: an EUC_CN database did not refuse it as expected: $output"
  else
    pass "client encoding $encoding: an EUC_CN database refuses it"
  fi
done

# The other encodings: postgres/sql/encodings.sql, in the regression suite.
if ((failures > 0)); then
  echo "test-postgres: $failures checks failed; the server's log:"
  cluster_log
  exit 1
fi
echo "test-postgres: all checks passed"
