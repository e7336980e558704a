-- The functions' answers: hits, a region without a city, misses, texts that
-- are not addresses, the inet forms and NULL, in a UTF8 database.
CREATE EXTENSION vantelric;
\pset null '(null)'

-- Six functions, each IMMUTABLE STRICT PARALLEL SAFE, so that indexes,
-- generated columns and parallel plans may use them.
SELECT p.oid::regprocedure AS function, pg_get_function_result(p.oid) AS result,
       p.provolatile AS volatility, p.proisstrict AS strict, p.proparallel AS parallel
FROM pg_proc AS p
JOIN pg_depend AS d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid
JOIN pg_extension AS e ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
WHERE e.extname = 'vantelric'
ORDER BY 1::text;

-- Texts. The region is 海外 when no range holds the address and NULL only
-- when the text is not an address; the city is NULL whenever there is no
-- city name. Spaces and TABs around an address are ignored; the IPv4-mapped
-- form is the address it carries.
SELECT replace(replace(format('%L', address), E'\t', '\t'), E'\n', '\n') AS address,
       vantelric_region(address) AS region,
       vantelric_city(address) AS city, vantelric_lookup(address) AS lookup
FROM (VALUES ('58.67.160.1'), ('61.133.167.5'), ('202.112.0.1'), ('43.224.54.4'), ('8.8.8.8'),
             ('0.0.0.0'), ('255.255.255.255'), ('::ffff:58.67.160.1'), ('::FFFF:61.133.167.5'),
             ('  58.67.160.1  '), (E'\t58.67.160.1\t'), ('010.1.1.1'), ('1.2.3'), ('1.2.3.4.5'),
             ('256.1.1.1'), ('58.67.160.1/24'), ('58.67.160.1 x'), (E'58.67.160.1\n'), ('::1'),
             ('abc'), ('')) AS texts(address);

-- A text of more than 256 bytes, blanks included, is not an address.
SELECT blanks, length(address) AS bytes, vantelric_region(address) AS region,
       vantelric_city(address) AS city
FROM (VALUES (0), (245), (246), (1000)) AS counts(blanks),
     LATERAL (SELECT repeat(' ', blanks) || '58.67.160.1') AS texts(address);

-- inet and cidr: the address part, whatever the netmask; a cidr's network
-- address; the IPv4-mapped form as its IPv4 address; NULL for other IPv6.
SELECT value, vantelric_region(value) AS region, vantelric_city(value) AS city,
       vantelric_lookup(value) AS lookup
FROM (VALUES ('58.67.160.1'::inet), ('58.67.160.1/8'), ('8.8.8.8/24'), ('43.224.54.4/32'),
             ('58.67.160.0/24'::cidr), ('::ffff:61.133.167.5'), ('::ffff:58.67.160.1/100'),
             ('2001:db8::1'), ('::1'), ('::'), ('::ffff:0:58.67.160.1')) AS values_(value);

-- NULL in, NULL out.
SELECT vantelric_region(NULL::text) AS region_text, vantelric_city(NULL::text) AS city_text,
       vantelric_lookup(NULL::text) AS lookup_text, vantelric_region(NULL::inet) AS region_inet,
       vantelric_city(NULL::inet) AS city_inet, vantelric_lookup(NULL::inet) AS lookup_inet;

-- The row form in FROM and LATERAL, and its fields by name.
SELECT * FROM vantelric_lookup('61.133.167.5');
SELECT a.address, l.region, l.city
FROM (VALUES ('58.67.160.1'), ('8.8.8.8'), ('x')) AS a(address)
CROSS JOIN LATERAL vantelric_lookup(a.address) AS l;
SELECT (vantelric_lookup('202.112.0.1'::inet)).city;
