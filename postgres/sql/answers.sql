-- The functions' answers: hits, a region without a city, misses, IPv6
-- addresses, addresses with no data, texts that are not addresses, the inet
-- forms, the ranges and NULL, in a UTF8 database.
CREATE EXTENSION vantelric;
\pset null '(null)'
SELECT extversion FROM pg_extension WHERE extname = 'vantelric';

-- Ten functions, each IMMUTABLE STRICT PARALLEL SAFE, so that indexes,
-- generated columns and parallel plans may use them.
SELECT p.oid::regprocedure AS function, pg_get_function_result(p.oid) AS result,
       p.provolatile AS volatility, p.proisstrict AS strict, p.proparallel AS parallel
FROM pg_proc AS p
JOIN pg_depend AS d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid
JOIN pg_extension AS e ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
WHERE e.extname = 'vantelric'
ORDER BY 1::text;

-- What the functions of one address agree on: each name function gives the
-- name of vantelric_lookup's row, and vantelric_range its range. "alike"
-- is false where they differ.
CREATE FUNCTION pg_temp.alike(address text) RETURNS boolean LANGUAGE sql AS $$
  SELECT vantelric_region(address) IS NOT DISTINCT FROM l.region
     AND vantelric_city(address) IS NOT DISTINCT FROM l.city
     AND vantelric_carrier(address) IS NOT DISTINCT FROM l.carrier
     AND vantelric_range(address) IS NOT DISTINCT FROM row(l.first, l.last)
  FROM vantelric_lookup(address) AS l
$$;
CREATE FUNCTION pg_temp.alike(address inet) RETURNS boolean LANGUAGE sql AS $$
  SELECT vantelric_region(address) IS NOT DISTINCT FROM l.region
     AND vantelric_city(address) IS NOT DISTINCT FROM l.city
     AND vantelric_carrier(address) IS NOT DISTINCT FROM l.carrier
     AND vantelric_range(address) IS NOT DISTINCT FROM row(l.first, l.last)
  FROM vantelric_lookup(address) AS l
$$;

-- IPv4 texts. The region is 海外 when no range holds the address; the city
-- and the carrier are NULL whenever there is no such name; a text that is
-- not an address gets NULL for all. Spaces and TABs around an address are
-- ignored. The range is the widest run of addresses around the address
-- with its answer, for a miss too.
SELECT replace(replace(format('%L', address), E'\t', '\t'), E'\n', '\n') AS address, l.*,
       pg_temp.alike(address)
FROM (VALUES ('58.67.160.1'), ('61.133.167.5'), ('202.112.0.1'), ('43.224.54.4'),
             ('103.247.138.1'), ('8.8.8.8'), ('0.0.0.0'), ('255.255.255.255'),
             ('  58.67.160.1  '), (E'\t58.67.160.1\t'), ('010.1.1.1'), ('1.2.3'), ('1.2.3.4.5'),
             ('256.1.1.1'), ('58.67.160.1/24'), ('58.67.160.1 x'), (E'58.67.160.1\n'), ('abc'),
             ('')) AS texts(address),
     vantelric_lookup(address) AS l;

-- IPv6 texts, in every form of RFC 4291. An address that carries an IPv4
-- one (IPv4-mapped, NAT64, 6to4, Teredo) answers as that address, with its
-- range in IPv6. Any other IPv6 address has no data in this build: NULL
-- names, yet a range, which tells it from a text that is not an address.
SELECT replace(format('%L', address), E'\t', '\t') AS address, l.*, pg_temp.alike(address)
FROM (VALUES ('::ffff:58.67.160.1'), ('::FFFF:61.133.167.5'), ('::ffff:3a43:a001'),
             ('0:0:0:0:0:ffff:3a43:a001'), ('64:ff9b::3a43:a001'), ('2002:3a43:a001::1'),
             ('2001:0:4136:e378:8000:63bf:c5bc:5ffe'), ('::ffff:8.8.8.8'), (E' \t2002:3A43:A001::1 '),
             ('240e::1'), ('240E:1::1'), ('2001:db8::1'), ('::1'), ('::'), ('fe80::1%eth0'),
             ('[::1]'), ('::1/128'), ('1:2:3:4:5:6:7:8:9'), (':::'), ('12345::'), ('::ffff:058.67.160.1'),
             ('2002:3a43:a001::1 x')) AS texts(address),
     vantelric_lookup(address) AS l;

-- A text of more than 256 bytes, blanks included, is not an address.
SELECT blanks, length(address) AS bytes, vantelric_region(address) AS region,
       vantelric_city(address) AS city, vantelric_carrier(address) AS carrier,
       vantelric_range(address) AS range
FROM (VALUES (0), (245), (246), (1000)) AS counts(blanks),
     LATERAL (SELECT repeat(' ', blanks) || '58.67.160.1') AS texts(address);

-- inet and cidr: the address part, whatever the netmask, as its text would
-- be; a cidr's network address. The range comes in the value's family.
SELECT value, l.*, pg_temp.alike(value)
FROM (VALUES ('58.67.160.1'::inet), ('58.67.160.1/8'), ('8.8.8.8/24'), ('43.224.54.4/32'),
             ('58.67.160.0/24'::cidr), ('::ffff:61.133.167.5'), ('::ffff:58.67.160.1/100'),
             ('2002:3a43:a001::1/16'), ('64:ff9b::3a43:a001'),
             ('2001:0:4136:e378:8000:63bf:c5bc:5ffe'), ('2001:db8::/32'::cidr), ('240e::1'),
             ('::1'), ('::'), ('::ffff:0:58.67.160.1')) AS values_(value),
     vantelric_lookup(value) AS l;

-- The range around an address: its first and last address share the
-- answer, and the addresses just outside it answer differently.
SELECT which, address, vantelric_lookup(address)
FROM vantelric_range('58.67.160.1') AS r,
     LATERAL (VALUES ('first - 1', r.first - 1), ('first', r.first), ('last', r.last),
                     ('last + 1', r.last + 1)) AS ends(which, address);
SELECT which, address, vantelric_lookup(address)
FROM vantelric_range('2002:3a43:a001::1'::inet) AS r,
     LATERAL (VALUES ('first - 1', r.first - 1), ('first', r.first), ('last', r.last),
                     ('last + 1', r.last + 1)) AS ends(which, address);

-- NULL in, NULL out.
SELECT vantelric_region(NULL::text) AS region_text, vantelric_city(NULL::text) AS city_text,
       vantelric_carrier(NULL::text) AS carrier_text, vantelric_lookup(NULL::text) AS lookup_text,
       vantelric_range(NULL::text) AS range_text;
SELECT vantelric_region(NULL::inet) AS region_inet, vantelric_city(NULL::inet) AS city_inet,
       vantelric_carrier(NULL::inet) AS carrier_inet, vantelric_lookup(NULL::inet) AS lookup_inet,
       vantelric_range(NULL::inet) AS range_inet;

-- The row forms in FROM and LATERAL, and their fields by name.
SELECT * FROM vantelric_lookup('61.133.167.5');
SELECT * FROM vantelric_range('61.133.167.5');
SELECT a.address, l.region, l.city, l.carrier, r.first, r.last
FROM (VALUES ('58.67.160.1'), ('8.8.8.8'), ('240e::1'), ('x')) AS a(address)
CROSS JOIN LATERAL vantelric_lookup(a.address) AS l
CROSS JOIN LATERAL vantelric_range(a.address) AS r;
SELECT (vantelric_lookup('202.112.0.1'::inet)).carrier, (vantelric_range('202.112.0.1')).last;
