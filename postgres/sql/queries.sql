-- The functions in queries as the README shows them: WHERE, GROUP BY, an
-- expression index and a generated column.
\pset null '(null)'
CREATE TABLE access_log (id integer PRIMARY KEY, address text NOT NULL, client_ip inet);
INSERT INTO access_log
VALUES (1, '58.67.160.1', '58.67.160.1'), (2, '61.133.167.5', '61.133.167.5'),
       (3, '8.8.8.8', '8.8.8.8'), (4, '58.67.160.200', '58.67.160.200'),
       (5, '202.112.0.1', '202.112.0.1'), (6, 'unknown', NULL), (7, '43.224.54.4', '43.224.54.4'),
       (8, '61.133.167.5', '::ffff:61.133.167.5'), (9, '1.2.3.4', '2001:db8::1');

SELECT address, vantelric_region(address), vantelric_city(address) FROM access_log ORDER BY id;
SELECT vantelric_region(client_ip), count(*) FROM access_log GROUP BY 1 ORDER BY 1;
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
