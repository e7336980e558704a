-- Updates the vantelric extension from version 0.1.0 to 0.2.0 (ALTER
-- EXTENSION vantelric UPDATE): the carrier and the range. CREATE EXTENSION
-- vantelric runs vantelric--0.1.0.sql and then this script, as PostgreSQL's
-- own extensions do, so each function is defined in one place. (IPv6 needs
-- no new SQL: the module answers it in every version.)
--
-- vantelric_lookup's row gains the carrier and the range, and a function's
-- row cannot change in place: it is dropped and made again, so the update
-- fails, changing nothing, while a view or another object uses it. Drop that
-- object first and make it again after. The other functions stay as they
-- are, and whatever uses them.
--
-- This script is ASCII only, as vantelric--0.1.0.sql is.

\echo Use "ALTER EXTENSION vantelric UPDATE TO '0.2.0'" to load this file. \quit

DROP FUNCTION vantelric_lookup(text);
DROP FUNCTION vantelric_lookup(inet);

CREATE FUNCTION vantelric_carrier(address text) RETURNS text
  AS 'MODULE_PATHNAME', 'vantelric_pg_carrier_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_carrier(address inet) RETURNS text
  AS 'MODULE_PATHNAME', 'vantelric_pg_carrier_inet'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_lookup(address text, OUT region text, OUT city text, OUT carrier text,
                                 OUT first inet, OUT last inet) RETURNS record
  AS 'MODULE_PATHNAME', 'vantelric_pg_lookup_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_lookup(address inet, OUT region text, OUT city text, OUT carrier text,
                                 OUT first inet, OUT last inet) RETURNS record
  AS 'MODULE_PATHNAME', 'vantelric_pg_lookup_inet'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_range(address text, OUT first inet, OUT last inet) RETURNS record
  AS 'MODULE_PATHNAME', 'vantelric_pg_range_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_range(address inet, OUT first inet, OUT last inet) RETURNS record
  AS 'MODULE_PATHNAME', 'vantelric_pg_range_inet'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION vantelric_region(text) IS
  'province-level region of an IPv4 or IPv6 address text; the name for overseas when outside every range, NULL when not an address or no data';
COMMENT ON FUNCTION vantelric_city(text) IS
  'city of an IPv4 or IPv6 address text; NULL when it has no city, is not an address or has no data';
COMMENT ON FUNCTION vantelric_carrier(text) IS
  'carrier of an IPv4 or IPv6 address text; NULL when it has no carrier, is not an address or has no data';
COMMENT ON FUNCTION vantelric_region(inet) IS
  'province-level region of the address of an inet; the name for overseas when outside every range, NULL when no data';
COMMENT ON FUNCTION vantelric_city(inet) IS
  'city of the address of an inet; NULL when it has no city or no data';
COMMENT ON FUNCTION vantelric_carrier(inet) IS
  'carrier of the address of an inet; NULL when it has no carrier or no data';
COMMENT ON FUNCTION vantelric_lookup(text) IS
  'region, city, carrier and the range of addresses that share them, of an address text, in one call';
COMMENT ON FUNCTION vantelric_lookup(inet) IS
  'region, city, carrier and the range of addresses that share them, of the address of an inet, in one call';
COMMENT ON FUNCTION vantelric_range(text) IS
  'first and last address of the widest range around an address text that gets its answer; NULL when not an address';
COMMENT ON FUNCTION vantelric_range(inet) IS
  'first and last address of the widest range around the address of an inet that gets its answer';
