-- The functions in queries as the README shows them: WHERE, GROUP BY, an
-- expression index, a generated column, and a cache of answers by range.
\pset null '(null)'
CREATE TABLE access_log (id integer PRIMARY KEY, address text NOT NULL, client_ip inet);
INSERT INTO access_log
VALUES (1, '58.67.160.1', '58.67.160.1'), (2, '61.133.167.5', '61.133.167.5'),
       (3, '8.8.8.8', '8.8.8.8'), (4, '58.67.160.200', '58.67.160.200'),
       (5, '202.112.0.1', '202.112.0.1'), (6, 'unknown', NULL), (7, '43.224.54.4', '43.224.54.4'),
       (8, '61.133.167.5', '::ffff:61.133.167.5'), (9, '1.2.3.4', '2001:db8::1'),
       (10, '2002:3a43:a001::1', '2002:3a43:a001::1'), (11, '240e::1', '240e::1');

SELECT address, vantelric_region(address), vantelric_city(address) FROM access_log ORDER BY id;
SELECT vantelric_region(client_ip), count(*) FROM access_log GROUP BY 1 ORDER BY 1;
SELECT vantelric_carrier(client_ip), count(*) FROM access_log GROUP BY 1 ORDER BY 1;
SELECT vantelric_region(address) AS region, vantelric_city(address) AS city, count(*)
FROM access_log GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2;
SELECT id FROM access_log WHERE vantelric_city(address) IS NULL ORDER BY id;
SELECT id FROM access_log WHERE vantelric_region(client_ip) = '安徽' ORDER BY id;

-- An expression index, which the planner uses and which gives the rows a
-- scan gives.
CREATE INDEX ON access_log (vantelric_city(address));
SET enable_seqscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF) SELECT id FROM access_log WHERE vantelric_city(address) = '佛山';
SELECT id FROM access_log WHERE vantelric_city(address) = '佛山' ORDER BY id;
SELECT id FROM access_log WHERE vantelric_city(address) IS NULL ORDER BY id;
RESET enable_seqscan;
RESET enable_bitmapscan;

-- A generated column, filled for the rows there and for new ones.
CREATE TABLE signups (id integer PRIMARY KEY, address text);
INSERT INTO signups VALUES (1, '58.67.160.1'), (2, '8.8.8.8');
ALTER TABLE signups ADD COLUMN region text GENERATED ALWAYS AS (vantelric_region(address)) STORED;
INSERT INTO signups VALUES (3, '61.133.167.5'), (4, 'not an address'), (5, NULL);
UPDATE signups SET address = '202.112.0.1' WHERE id = 2;
SELECT * FROM signups ORDER BY id;

-- Requests per range that answers alike, with its answer.
SELECT l.first, l.last, l.region, l.city, l.carrier, count(*)
FROM access_log, vantelric_lookup(client_ip) AS l
GROUP BY 1, 2, 3, 4, 5 ORDER BY 1, 2;

-- A cache of answers by range: one row per range, found through a GiST
-- index. Ranges never overlap (an address has one), so the exclusion
-- constraint holds, and a second insert of the same range adds nothing.
CREATE TYPE inetrange AS RANGE (subtype = inet);
CREATE TABLE answer_cache (span inetrange NOT NULL, region text, city text, carrier text,
                           EXCLUDE USING gist (span WITH &&));
INSERT INTO answer_cache
  SELECT DISTINCT inetrange(l.first, l.last, '[]'), l.region, l.city, l.carrier
  FROM access_log, vantelric_lookup(client_ip) AS l WHERE l.first IS NOT NULL
  ON CONFLICT DO NOTHING;
INSERT INTO answer_cache
  SELECT inetrange(l.first, l.last, '[]'), l.region, l.city, l.carrier
  FROM vantelric_lookup('58.67.160.77'::inet) AS l
  ON CONFLICT DO NOTHING;
SELECT count(*) FROM answer_cache;
SELECT a.id, a.client_ip, c.region, c.city, c.carrier
FROM access_log AS a JOIN answer_cache AS c ON c.span @> a.client_ip ORDER BY a.id;
SET enable_seqscan = off;
EXPLAIN (COSTS OFF)
SELECT a.id, c.region FROM access_log AS a JOIN answer_cache AS c ON c.span @> a.client_ip;
RESET enable_seqscan;
