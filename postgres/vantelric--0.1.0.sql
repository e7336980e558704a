-- The functions of the vantelric extension, version 0.1.0, which
-- vantelric--0.1.0--0.2.0.sql brings to 0.2.0. All are IMMUTABLE: an answer
-- depends only on the address and the range data built into the installed
-- library, so after installing a library with other data, indexes and
-- generated columns that use them must be rebuilt.
--
-- This script is ASCII only: it is read in the encoding of the database that
-- creates the extension, which may be one that cannot hold Chinese names.

\echo Use "CREATE EXTENSION vantelric" to load this file. \quit

CREATE FUNCTION vantelric_region(address text) RETURNS text
  AS 'MODULE_PATHNAME', 'vantelric_pg_region_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_city(address text) RETURNS text
  AS 'MODULE_PATHNAME', 'vantelric_pg_city_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_region(address inet) RETURNS text
  AS 'MODULE_PATHNAME', 'vantelric_pg_region_inet'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_city(address inet) RETURNS text
  AS 'MODULE_PATHNAME', 'vantelric_pg_city_inet'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_lookup(address text, OUT region text, OUT city text) RETURNS record
  AS 'MODULE_PATHNAME', 'vantelric_pg_lookup_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION vantelric_lookup(address inet, OUT region text, OUT city text) RETURNS record
  AS 'MODULE_PATHNAME', 'vantelric_pg_lookup_inet'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION vantelric_region(text) IS
  'province-level region of a dotted IPv4 address; the name for overseas when outside every range, NULL when not an address';
COMMENT ON FUNCTION vantelric_city(text) IS
  'city of a dotted IPv4 address; NULL when it has no city or is not an address';
COMMENT ON FUNCTION vantelric_region(inet) IS
  'province-level region of an IPv4 address (or an IPv4-mapped IPv6 one); NULL for other IPv6';
COMMENT ON FUNCTION vantelric_city(inet) IS
  'city of an IPv4 address (or an IPv4-mapped IPv6 one); NULL when it has none, and for other IPv6';
COMMENT ON FUNCTION vantelric_lookup(text) IS
  'region and city of a dotted IPv4 address in one call';
COMMENT ON FUNCTION vantelric_lookup(inet) IS
  'region and city of an IPv4 address in one call';
