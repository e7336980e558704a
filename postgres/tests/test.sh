#!/usr/bin/env bash
# usage: bash postgres/tests/test.sh [--help]
#
# Tests the installed extension in a throwaway cluster (postgres/cluster.sh),
# in what takes more than the regression suite's SQL (postgres/sql/, run by
# `make installcheck`): every address case of make_cases.py (every range
# edge of the three range texts, random addresses, their IPv6 forms, IPv6
# with no data, texts that are no address) through the text, inet and row
# forms against the independent reading of the texts, which make_cases.py
# checks against the vantelric command, in a UTF8 and an EUC_CN database;
# the range of every address (it holds the address, its ends answer alike,
# the addresses outside answer differently); the functions in WHERE, GROUP
# BY, expression indexes and a generated column over all of them; parallel
# plans; where the library is loaded from; the names as GBK and GB18030
# clients read them. Needs the extension installed (postgres/install.sh) and
# build/tools/command/vantelric; as root. scripts/test-postgres.sh does all
# of that.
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
/usr/bin/python3 postgres/tests/make_cases.py "$vantelric" data/province.txt data/city.txt \
  data/carrier.txt "$cases_csv"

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

# make_database NAME ENCODING: a database with the extension and the cases,
# with their expected answers: NULL for a name the answer lacks (and every
# name of a text that is not an address or of an address with no data); the
# range of an IPv4 address; the address as an inet.
make_database() {
  sql postgres -c "CREATE DATABASE $1 ENCODING '$2' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"
  sql "$1" <<SQL
CREATE EXTENSION vantelric;
CREATE TABLE case_rows (id integer GENERATED ALWAYS AS IDENTITY, address text NOT NULL,
                        kind text NOT NULL, region text NOT NULL, city text NOT NULL,
                        carrier text NOT NULL, first text NOT NULL, last text NOT NULL,
                        canonical text NOT NULL);
\copy case_rows (address, kind, region, city, carrier, first, last, canonical) FROM '$cases_csv' WITH (FORMAT csv)
CREATE TABLE cases AS
  SELECT id, address, kind, NULLIF(region, '') AS expected_region, NULLIF(city, '') AS expected_city,
         NULLIF(carrier, '') AS expected_carrier, NULLIF(first, '')::inet AS expected_first,
         NULLIF(last, '')::inet AS expected_last, NULLIF(canonical, '')::inet AS value
  FROM case_rows;
ALTER TABLE cases ADD PRIMARY KEY (id);
CREATE INDEX ON cases (value);
ANALYZE cases;
SQL
  sql "$1" <<'SQL'
-- A case's text for a failure message: on one line, and cut when long.
CREATE FUNCTION test_shown(address text) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT quote_literal(replace(replace(replace(left(address, 40), E'\t', '\t'), E'\n', '\n'),
                               E'\r', '\r'))
         || CASE WHEN length(address) > 40 THEN format(' (%s characters)', length(address)) ELSE '' END
$$;
-- The names of an address, as a row to compare.
CREATE FUNCTION names(address inet) RETURNS record LANGUAGE sql IMMUTABLE AS $$
  SELECT row(vantelric_region(address), vantelric_city(address), vantelric_carrier(address))
$$;
-- The lowest and the highest address of an inet's family.
CREATE FUNCTION lowest(address inet) RETURNS inet LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE family(address) WHEN 4 THEN '0.0.0.0'::inet ELSE '::'::inet END
$$;
CREATE FUNCTION highest(address inet) RETURNS inet LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE family(address) WHEN 4 THEN '255.255.255.255'::inet
                              ELSE 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff'::inet END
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

# The failures of the text functions, of the row forms, of the ranges and of
# the inet forms over the cases of DB. A name is compared with the reading's;
# a range with it for an IPv4 address, and for every address with what a
# range must be: it holds the address, in the address's family, its ends
# answer as the address does, and the addresses just outside it (where there
# are any) answer differently.
check_cases() {
  local db=$1
  check "$db" "$db: vantelric_region, vantelric_city and vantelric_carrier of each text" "
    SELECT format('%s: got %s / %s / %s, the reading %s / %s / %s', test_shown(address),
                  quote_nullable(region), quote_nullable(city), quote_nullable(carrier),
                  quote_nullable(expected_region), quote_nullable(expected_city),
                  quote_nullable(expected_carrier))
    FROM (SELECT *, vantelric_region(address) AS region, vantelric_city(address) AS city,
                 vantelric_carrier(address) AS carrier
          FROM cases) AS answered
    WHERE region IS DISTINCT FROM expected_region OR city IS DISTINCT FROM expected_city
       OR carrier IS DISTINCT FROM expected_carrier
    ORDER BY id"
  check "$db" "$db: vantelric_lookup(text) and vantelric_range(text): the names and the range" "
    SELECT format('%s (%s): got %s and %s, the reading %s / %s / %s, range %s - %s',
                  test_shown(address), kind, l, r, quote_nullable(expected_region),
                  quote_nullable(expected_city), quote_nullable(expected_carrier),
                  expected_first, expected_last)
    FROM cases, vantelric_lookup(address) AS l, vantelric_range(address) AS r
    WHERE l.region IS DISTINCT FROM expected_region OR l.city IS DISTINCT FROM expected_city
       OR l.carrier IS DISTINCT FROM expected_carrier
       OR r.first IS DISTINCT FROM l.first OR r.last IS DISTINCT FROM l.last
       OR (kind = 'not an address') <> (l.first IS NULL) OR (l.first IS NULL) <> (l.last IS NULL)
       OR (expected_first IS NOT NULL
           AND (l.first IS DISTINCT FROM expected_first OR l.last IS DISTINCT FROM expected_last))
    ORDER BY id"
  check "$db" "$db: every range holds its address, and the addresses beside it answer differently" "
    SELECT format('%s: range %s - %s; %s at the first, %s at the last, %s below, %s above',
                  test_shown(address), first, last, at_first, at_last, below, above)
    FROM (SELECT c.id, c.address, c.value, r.first, r.last,
                 row(c.expected_region, c.expected_city, c.expected_carrier) AS answer,
                 names(r.first) AS at_first, names(r.last) AS at_last,
                 CASE WHEN r.first <> lowest(r.first) THEN names(r.first - 1) END AS below,
                 CASE WHEN r.last <> highest(r.last) THEN names(r.last + 1) END AS above
          FROM cases AS c, vantelric_range(c.address) AS r
          WHERE c.kind <> 'not an address') AS ranges
    WHERE family(first) <> family(value) OR family(last) <> family(value)
       OR masklen(first) <> masklen(value) OR masklen(last) <> masklen(value)
       OR NOT (first <= value AND value <= last)
       OR at_first IS DISTINCT FROM answer OR at_last IS DISTINCT FROM answer
       OR below IS NOT DISTINCT FROM answer OR above IS NOT DISTINCT FROM answer
    ORDER BY id"
  # An address's inet is answered as its text. A text that is no address but
  # that PostgreSQL reads as an inet with a netmask is answered by its address
  # part, which is a case of its own.
  check "$db" "$db: the inet of each address answers as its text" "
    SELECT format('%s as inet %s: got %s / %s / %s, %s and %s; the text %s and %s',
                  test_shown(address), value, region, city, carrier, li, ri, lt, rt)
    FROM (SELECT c.address, c.value, vantelric_region(c.value) AS region,
                 vantelric_city(c.value) AS city, vantelric_carrier(c.value) AS carrier,
                 vantelric_lookup(c.value) AS li, vantelric_range(c.value) AS ri,
                 vantelric_lookup(c.address) AS lt, vantelric_range(c.address) AS rt,
                 c.expected_region, c.expected_city, c.expected_carrier
          FROM cases AS c WHERE c.kind <> 'not an address') AS answered
    WHERE region IS DISTINCT FROM expected_region OR city IS DISTINCT FROM expected_city
       OR carrier IS DISTINCT FROM expected_carrier
       OR li IS DISTINCT FROM lt OR ri IS DISTINCT FROM rt"
  check "$db" "$db: an inet with a netmask answers as its address" "
    SELECT CASE WHEN twin.id IS NULL
                THEN format('%s as inet %s: no case for %s', test_shown(c.address), i.value, host(i.value))
                ELSE format('%s as inet %s: got %s, its address %s gets %s', test_shown(c.address),
                            i.value, vantelric_lookup(i.value), twin.value,
                            vantelric_lookup(twin.value)) END
    FROM cases AS c
    CROSS JOIN LATERAL (SELECT test_inet(c.address) AS value) AS i
    LEFT JOIN cases AS twin
      ON twin.value = set_masklen(i.value, CASE family(i.value) WHEN 4 THEN 32 ELSE 128 END)
     AND twin.address = host(twin.value)
    WHERE c.kind = 'not an address' AND i.value IS NOT NULL
      AND (twin.id IS NULL
           OR vantelric_lookup(i.value) IS DISTINCT FROM vantelric_lookup(twin.value)
           OR vantelric_region(i.value) IS DISTINCT FROM twin.expected_region
           OR vantelric_carrier(i.value) IS DISTINCT FROM twin.expected_carrier)"
}

echo "== the extension in a UTF8 database"
make_database vantelric_test UTF8
db=vantelric_test

check "$db" "the cases cover each kind of answer and form" "
  SELECT format('only %s %s', n, what)
  FROM (SELECT count(*) FILTER (WHERE expected_city IS NOT NULL), 'hits with a city', 100000
        FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE expected_region = '海外'), 'misses', 10000 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE expected_region <> '海外' AND expected_city IS NULL),
                         'hits without a city', 1000 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE expected_carrier IS NOT NULL), 'hits with a carrier',
                         50000 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE expected_region <> '海外' AND expected_carrier IS NULL),
                         'hits without a carrier', 1000 FROM cases
        UNION ALL SELECT count(DISTINCT expected_carrier), 'carriers', 100 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE kind = 'not an address'), 'non-addresses', 50 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE kind = 'no data'), 'addresses with no data', 500
                  FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE family(value) = 6 AND expected_region IS NOT NULL),
                         'IPv6 addresses with an answer', 5000 FROM cases
        UNION ALL SELECT count(*) FILTER (WHERE masklen(v) < CASE family(v) WHEN 4 THEN 32 ELSE 128 END),
                         'inet values with a netmask', 3
                  FROM cases, test_inet(address) AS v WHERE kind = 'not an address') AS counts(n, what, least)
  WHERE n < least"

check_cases "$db"

check "$db" "in a WHERE clause" "
  SELECT format('%s: %s rows where the reading has %s', what, got, expected)
  FROM (SELECT '广东', count(*) FILTER (WHERE vantelric_region(address) = '广东'),
               count(*) FILTER (WHERE expected_region = '广东') FROM cases
        UNION ALL
        SELECT 'no city', count(*) FILTER (WHERE vantelric_city(address) IS NULL),
               count(*) FILTER (WHERE expected_city IS NULL) FROM cases
        UNION ALL
        SELECT '移动', count(*) FILTER (WHERE vantelric_carrier(address) = '移动'),
               count(*) FILTER (WHERE expected_carrier = '移动') FROM cases
        UNION ALL
        SELECT 'no region, yet a range', count(*) FILTER (WHERE vantelric_region(address) IS NULL
                                                          AND vantelric_range(address) IS NOT NULL),
               count(*) FILTER (WHERE kind = 'no data') FROM cases) AS t(what, got, expected)
  WHERE got <> expected OR got = 0"

group_by_check="
  (SELECT vantelric_region(address), vantelric_city(address), vantelric_carrier(address), count(*)
   FROM cases GROUP BY 1, 2, 3
   EXCEPT ALL
   SELECT expected_region, expected_city, expected_carrier, count(*) FROM cases GROUP BY 1, 2, 3)
  UNION ALL
  (SELECT expected_region, expected_city, expected_carrier, count(*) FROM cases GROUP BY 1, 2, 3
   EXCEPT ALL
   SELECT vantelric_region(address), vantelric_city(address), vantelric_carrier(address), count(*)
   FROM cases GROUP BY 1, 2, 3)"
check "$db" "in GROUP BY: the same groups and sizes as the reading's answers" "$group_by_check"

echo "== expression indexes and a generated column"
sql "$db" <<'SQL'
CREATE INDEX cases_region ON cases (vantelric_region(address));
CREATE INDEX cases_city ON cases (vantelric_city(address));
CREATE INDEX cases_carrier ON cases (vantelric_carrier(value));
ANALYZE cases;
ALTER TABLE cases ADD COLUMN region text GENERATED ALWAYS AS (vantelric_region(address)) STORED,
                  ADD COLUMN city text GENERATED ALWAYS AS (vantelric_city(address)) STORED,
                  ADD COLUMN carrier text GENERATED ALWAYS AS (vantelric_carrier(value)) STORED;
SQL
check_plan "$db" "the planner uses the region index" "
  EXPLAIN (COSTS OFF) SELECT address FROM cases WHERE vantelric_region(address) = '澳门'" \
  "Index.*cases_region"
check_plan "$db" "the planner uses the city index" "
  EXPLAIN (COSTS OFF) SELECT address FROM cases WHERE vantelric_city(address) = '澳门'" \
  "Index.*cases_city"
check_plan "$db" "the planner uses the carrier index on the inet" "
  EXPLAIN (COSTS OFF) SELECT address FROM cases WHERE vantelric_carrier(value) = '澳门电讯'" \
  "Index.*cases_carrier"
check "$db" "through the index: vantelric_carrier(value) = '澳门电讯'" "
  SET enable_seqscan = off;
  (SELECT id FROM cases WHERE vantelric_carrier(value) = '澳门电讯'
   EXCEPT SELECT id FROM cases WHERE expected_carrier = '澳门电讯' AND value IS NOT NULL)
  UNION ALL
  (SELECT id FROM cases WHERE expected_carrier = '澳门电讯' AND value IS NOT NULL
   EXCEPT SELECT id FROM cases WHERE vantelric_carrier(value) = '澳门电讯')
  UNION ALL
  SELECT 0 WHERE NOT EXISTS (SELECT FROM cases WHERE expected_carrier = '澳门电讯')"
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
check "$db" "the generated columns hold the reading's answers" "
  SELECT format('%s: %s / %s / %s', test_shown(address), quote_nullable(region), quote_nullable(city),
                quote_nullable(carrier))
  FROM cases
  WHERE region IS DISTINCT FROM expected_region OR city IS DISTINCT FROM expected_city
     OR carrier IS DISTINCT FROM CASE WHEN value IS NOT NULL THEN expected_carrier END"

echo "== parallel plans"
# Workers alone scan, so every answer below comes from a worker process.
parallel="SET max_parallel_workers_per_gather = 4; SET parallel_setup_cost = 0;
  SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;
  SET force_parallel_mode = on; SET parallel_leader_participation = off;"
right_answers="SELECT count(*) FROM cases
  WHERE vantelric_region(address) IS NOT DISTINCT FROM expected_region
    AND vantelric_city(address) IS NOT DISTINCT FROM expected_city
    AND vantelric_carrier(value) IS NOT DISTINCT FROM expected_carrier
    AND (vantelric_lookup(address)).city IS NOT DISTINCT FROM expected_city
    AND (vantelric_lookup(address)).first IS NOT DISTINCT FROM (vantelric_range(value)).first"
check_plan "$db" "the lookup runs in the workers' parallel scan" "
  $parallel EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) $right_answers" \
  "Gather" "Workers Launched: [1-9]" "Parallel Seq Scan on cases [^>]*Filter: [^>]*vantelric_region"
check "$db" "parallel workers give the reading's answers" "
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
# HoldsEveryName), and here the names of every range edge, of regions,
# cities and carriers, come out right in it.
make_database vantelric_euc_cn EUC_CN
check_cases vantelric_euc_cn

# GBK and GB18030 are client encodings only. A client that asks for one gets
# every name as the names' GBK bytes from a UTF8 database: the same bytes as
# the names it reads in UTF-8, converted by iconv. PostgreSQL has no
# conversion between them and EUC_CN, so it refuses such a client of an
# EUC_CN database, as the README says.
names="SELECT DISTINCT name
       FROM cases, LATERAL (VALUES (vantelric_region(address)), (vantelric_city(address)),
                               (vantelric_carrier(address))) AS n(name)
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
