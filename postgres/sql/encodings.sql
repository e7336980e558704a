-- The names in databases of each kind of encoding. UTF8 and EUC_CN hold
-- every name, of regions, cities and carriers. Every other server encoding
-- lacks some or all of them, and then every call that would return a name
-- fails alike, whatever the address, so that a query fails from its first
-- row or not at all; answers that are NULL need no name and still work, and
-- so do ranges. (EUC_JP, EUC_KR and EUC_TW hold some names, such as 安徽 合肥
-- and 海外, and not others, such as 广东; LATIN1 the ASCII carriers such as
-- AMS-IX.)
\set regression_db :DBNAME
SET client_min_messages = warning;
DROP DATABASE IF EXISTS vantelric_regression_euc_cn;
DROP DATABASE IF EXISTS vantelric_regression_euc_jp;
DROP DATABASE IF EXISTS vantelric_regression_euc_kr;
DROP DATABASE IF EXISTS vantelric_regression_euc_tw;
DROP DATABASE IF EXISTS vantelric_regression_latin1;
DROP DATABASE IF EXISTS vantelric_regression_sql_ascii;
RESET client_min_messages;
CREATE DATABASE vantelric_regression_euc_cn ENCODING 'EUC_CN' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
CREATE DATABASE vantelric_regression_euc_jp ENCODING 'EUC_JP' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
CREATE DATABASE vantelric_regression_euc_kr ENCODING 'EUC_KR' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
CREATE DATABASE vantelric_regression_euc_tw ENCODING 'EUC_TW' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
CREATE DATABASE vantelric_regression_latin1 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
CREATE DATABASE vantelric_regression_sql_ascii ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;

-- What is checked in each database: what every call gives for a few
-- addresses (its answer, NULL, or the SQLSTATE of its error), each call in
-- a query of its own, the text forms shown and the inet forms compared with
-- them; then the error a name gives, in full. The client encoding is UTF8,
-- so the names that come out read alike in every database.
SELECT $check$
SET client_encoding = 'UTF8';
CREATE EXTENSION IF NOT EXISTS vantelric;
SELECT current_database(), getdatabaseencoding();
CREATE FUNCTION pg_temp.outcome(call text) RETURNS text LANGUAGE plpgsql AS $outcome$
DECLARE
  result text;
BEGIN
  EXECUTE 'SELECT (' || call || ')::text' INTO result;
  RETURN coalesce(result, 'NULL');
EXCEPTION WHEN OTHERS THEN
  RETURN 'ERROR ' || SQLSTATE;
END $outcome$;
SELECT address, outcomes[1] AS region, outcomes[2] AS city, outcomes[3] AS carrier,
       outcomes[4] AS lookup, outcomes[5] AS range,
       outcomes = inet_outcomes AS "inet alike"
FROM (VALUES ('61.133.167.5'), ('8.8.8.8'), ('43.224.54.4'), ('58.67.160.1'), ('202.112.0.1'),
             ('103.247.138.1'), ('::ffff:61.133.167.5'), ('::1')) AS addresses(address),
     LATERAL (SELECT array_agg(pg_temp.outcome(format('%s(%L::text)', f, address)) ORDER BY n),
                     array_agg(pg_temp.outcome(format('%s(%L::inet)', f, address)) ORDER BY n)
              FROM unnest(ARRAY['vantelric_region', 'vantelric_city', 'vantelric_carrier',
                                'vantelric_lookup', 'vantelric_range']) WITH ORDINALITY AS f(f, n))
       AS calls(outcomes, inet_outcomes);
SELECT vantelric_region('61.133.167.5');
$check$ AS check_names \gset

\c :regression_db
:check_names
\c vantelric_regression_euc_cn
:check_names
\c vantelric_regression_euc_jp
:check_names
\c vantelric_regression_euc_kr
:check_names
\c vantelric_regression_euc_tw
:check_names
\c vantelric_regression_latin1
:check_names
\c vantelric_regression_sql_ascii
:check_names

-- In EUC_CN the names are their own GB2312 bytes, which are the library's
-- GBK bytes.
\c vantelric_regression_euc_cn
SELECT convert_to(vantelric_region('58.67.160.1'), 'EUC_CN') AS region,
       convert_to(vantelric_city('58.67.160.1'), 'EUC_CN') AS city,
       convert_to(vantelric_carrier('58.67.160.1'), 'EUC_CN') AS carrier,
       convert_to((vantelric_lookup('8.8.8.8'::inet)).region, 'EUC_CN') AS miss,
       convert_to(vantelric_region('58.67.160.1'), 'UTF8') AS region_in_utf8;

-- A query over a table, in EUC_JP: its first rows hold names EUC_JP has,
-- yet it fails from the first one.
\c vantelric_regression_euc_jp
SET client_encoding = 'UTF8';
CREATE TABLE access_log (id integer PRIMARY KEY, address text NOT NULL);
INSERT INTO access_log VALUES (1, '61.133.167.5'), (2, '8.8.8.8'), (3, '58.67.160.1');
SELECT id, vantelric_region(address) FROM access_log ORDER BY id LIMIT 1;
SELECT id, vantelric_city(address) FROM access_log WHERE id < 3 ORDER BY id;
SELECT id, vantelric_carrier(address) FROM access_log WHERE id < 3 ORDER BY id;
-- Without names, no error.
SELECT id, vantelric_city(address) IS NULL AS no_city, vantelric_carrier(address) IS NULL AS no_carrier,
       vantelric_range(address)
FROM access_log WHERE id = 2;

\c :regression_db
DROP DATABASE vantelric_regression_euc_cn;
DROP DATABASE vantelric_regression_euc_jp;
DROP DATABASE vantelric_regression_euc_kr;
DROP DATABASE vantelric_regression_euc_tw;
DROP DATABASE vantelric_regression_latin1;
DROP DATABASE vantelric_regression_sql_ascii;
