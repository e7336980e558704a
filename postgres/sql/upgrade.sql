-- ALTER EXTENSION vantelric UPDATE from version 0.1.0 to 0.2.0, in a
-- database of its own: what a 0.1.0 database holds keeps working, a view on
-- vantelric_lookup stops the update until it is dropped, and afterwards the
-- extension is what CREATE EXTENSION makes.
\set regression_db :DBNAME
\pset null '(null)'
SET client_min_messages = warning;
DROP DATABASE IF EXISTS vantelric_regression_upgrade;
RESET client_min_messages;
CREATE DATABASE vantelric_regression_upgrade ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;

-- The extension's functions as the catalog holds them, one line each, as
-- CREATE EXTENSION made them in the regression database.
SELECT $members$
SELECT format('%s returns %s, volatility %s, strict %s, parallel %s, symbol %s: %s',
              p.oid::regprocedure, pg_get_function_result(p.oid), p.provolatile, p.proisstrict,
              p.proparallel, p.prosrc, obj_description(p.oid, 'pg_proc')) AS member
FROM pg_proc AS p
JOIN pg_depend AS d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid
JOIN pg_extension AS e ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
WHERE e.extname = 'vantelric'
$members$ AS members \gset
SELECT string_agg(member, E'\n' ORDER BY member) AS created_members, count(*) AS created_count
FROM (:members) AS m \gset
SELECT :created_count AS functions_created;

\c vantelric_regression_upgrade
SET client_encoding = 'UTF8';
CREATE EXTENSION vantelric VERSION '0.1.0';
SELECT extversion FROM pg_extension WHERE extname = 'vantelric';
-- Version 0.1.0's SQL, answered by this module: the row (region, city).
SELECT * FROM vantelric_lookup('58.67.160.1');
SELECT vantelric_lookup('2002:3a43:a001::1'::inet);

-- What a database of 0.1.0 may hold: a view, an index and a generated
-- column on the functions that stay, and a view on vantelric_lookup.
CREATE TABLE access_log (id integer PRIMARY KEY, address text NOT NULL);
INSERT INTO access_log VALUES (1, '58.67.160.1'), (2, '240e::1'), (3, '2002:3a43:a001::1');
CREATE VIEW regions AS SELECT id, vantelric_region(address) AS region FROM access_log;
CREATE INDEX access_log_city ON access_log (vantelric_city(address));
ALTER TABLE access_log ADD COLUMN region text GENERATED ALWAYS AS (vantelric_region(address)) STORED;
CREATE VIEW lookups AS SELECT id, (vantelric_lookup(address)).city FROM access_log;

-- The view on vantelric_lookup stops the update, which changes nothing.
\set VERBOSITY terse
ALTER EXTENSION vantelric UPDATE;
\set VERBOSITY default
SELECT extversion FROM pg_extension WHERE extname = 'vantelric';
DROP VIEW lookups;
ALTER EXTENSION vantelric UPDATE;
SELECT extversion FROM pg_extension WHERE extname = 'vantelric';
CREATE VIEW lookups AS SELECT id, (vantelric_lookup(address)).city FROM access_log;

-- What the database held works on, and the new functions are there.
SELECT r.id, r.region, a.region AS generated, vantelric_carrier(a.address) AS carrier, l.city,
       l.first, l.last
FROM regions AS r JOIN access_log AS a USING (id), vantelric_lookup(a.address) AS l ORDER BY r.id;
SELECT * FROM lookups ORDER BY id;
SET enable_seqscan = off;
SELECT id FROM access_log WHERE vantelric_city(address) = '佛山';
RESET enable_seqscan;

-- The functions differ in nothing from those that CREATE EXTENSION made:
-- no line is in one list and not the other.
(SELECT 'created only' AS "where", member
 FROM unnest(string_to_array(:'created_members', E'\n')) AS created(member)
 EXCEPT SELECT 'created only', member FROM (:members) AS m)
UNION ALL
(SELECT 'updated only', member FROM (:members) AS m
 EXCEPT SELECT 'updated only', member
 FROM unnest(string_to_array(:'created_members', E'\n')) AS created(member));
SELECT count(*) AS functions_updated FROM (:members) AS m;

\c :regression_db
DROP DATABASE vantelric_regression_upgrade;
