/* The vantelric extension: the province-level region, the city and the
 * carrier of IPv4 and IPv6 addresses, and the range of addresses that share
 * the answer, as SQL functions answered by libvantelric_c.
 *
 * The library is a dependency of this module, so it is loaded once per
 * backend, when the module is; loading it maps its answers and builds
 * nothing. Every call answers from the library's UTF-8 names, written into
 * the result text in the database's encoding: a row costs the result's one
 * allocation and nothing else.
 */
#include "postgres.h"

#include <sys/socket.h> /* AF_INET, which utils/inet.h uses */

#include "access/htup_details.h"
#include "catalog/namespace.h"
#include "catalog/pg_type.h"
#include "fmgr.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "utils/inet.h"
#include "utils/memutils.h"

#include <vantelric_c.h>

PG_MODULE_MAGIC;

/* Asks the library about the `length` bytes at `address` (the database's
 * encoding; an address is ASCII in every server encoding), with `options`
 * ORed into the encoding (VANTELRIC_RANGE or none). Nothing is copied. A
 * name of the answer is empty when the answer has none: a text that is not
 * an address and an address the library has no data for have no names at
 * all; only an address has a range. */
static void LookUp(const char* address, size_t length, int options, vantelric_answer* answer) {
  const int result = vantelric_lookup(address, length, VANTELRIC_UTF8 | options, answer);
  if (result != VANTELRIC_FOUND && result != VANTELRIC_NOT_FOUND &&
      result != VANTELRIC_NOT_AN_ADDRESS && result != VANTELRIC_NO_DATA) {
    elog(ERROR, "vantelric: lookup failed with result %d", result);
  }
}

static void LookUpText(const text* address, int options, vantelric_answer* answer) {
  LookUp(VARDATA_ANY(address), VARSIZE_ANY_EXHDR(address), options, answer);
}

/* The longest text FormatAddress writes: eight groups of four hex digits. */
#define ADDRESS_TEXT_SIZE_MAX 40

/* Writes the address part of an inet, whatever its netmask, as text the
 * library reads: dotted decimal for IPv4, eight groups of four hex digits
 * for IPv6. Returns its length. */
static size_t FormatAddress(const inet* address, char* out) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* bytes = ip_addr(address);
  char* end = out;
  if (ip_family(address) == PGSQL_AF_INET6) {
    for (int i = 0; i < 16; ++i) {
      if (i > 0 && i % 2 == 0) *end++ = ':';
      *end++ = kHex[bytes[i] >> 4];
      *end++ = kHex[bytes[i] & 15];
    }
    return (size_t)(end - out);
  }
  for (int i = 0; i < 4; ++i) {
    unsigned value = bytes[i];
    if (i > 0) *end++ = '.';
    if (value >= 100) *end++ = (char)('0' + value / 100);
    if (value >= 10) *end++ = (char)('0' + value / 10 % 10);
    *end++ = (char)('0' + value % 10);
  }
  return (size_t)(end - out);
}

/* An inet is looked up by its address part, as the text of that address
 * would be: an IPv6 address that carries an IPv4 one (such as
 * ::ffff:58.67.160.1) answers as that address, any other IPv6 address from
 * the library's IPv6 ranges, or with no data when it has none. */
static void LookUpInet(const inet* address, int options, vantelric_answer* answer) {
  char text[ADDRESS_TEXT_SIZE_MAX];
  LookUp(text, FormatAddress(address, text), options, answer);
}

/* How names reach the database's encoding, decided once per backend (a
 * backend's database, and so its encoding, never changes) at the first call
 * that would return a name. */
typedef enum NameEncoding {
  NAMES_UNDECIDED = 0,
  NAMES_AS_THEY_ARE,     /* UTF8: the library's own bytes */
  NAMES_CONVERTED,       /* through PostgreSQL's default conversion from UTF8 */
  NAMES_UNREPRESENTABLE, /* the encoding lacks some name: every name fails */
} NameEncoding;

static NameEncoding g_names = NAMES_UNDECIDED;
/* The conversion from UTF-8 when names are NAMES_CONVERTED. */
static FmgrInfo g_to_database;

/* Whether a server encoding holds every name the library can answer with.
 * The names are Chinese characters and, for some carriers, ASCII letters
 * (such as Equinix), all of them in GB2312: UTF8 holds every character and
 * EUC_CN is GB2312 itself. Every other server encoding lacks some or all of
 * them; EUC_JP, EUC_KR and EUC_TW hold some names and not others, and
 * LATIN1 the ASCII carriers alone, so that a query would pass on some rows
 * and fail on later ones. They are refused whole instead: a query fails from
 * its first name or not at all. postgres/tests/test.sh converts the names of
 * every range edge (of the region, city and carrier texts) in an EUC_CN
 * database, so data with a name outside GB2312 fails the tests. */
static bool HoldsEveryName(int encoding) { return encoding == PG_UTF8 || encoding == PG_EUC_CN; }

static void FailEncoding(void) {
  ereport(ERROR, (errcode(ERRCODE_UNTRANSLATABLE_CHARACTER),
                  errmsg("vantelric: region, city and carrier names cannot be represented in "
                         "database encoding \"%s\"",
                         GetDatabaseEncodingName()),
                  errdetail("The names are Chinese characters and ASCII; of the server encodings "
                            "only UTF8 and EUC_CN hold every one of them."),
                  errhint("Use a database whose encoding is UTF8 or EUC_CN.")));
}

static void DecideNameEncoding(void) {
  const int encoding = GetDatabaseEncoding();
  if (encoding == PG_UTF8) {
    g_names = NAMES_AS_THEY_ARE;
    return;
  }
  const Oid procedure =
      HoldsEveryName(encoding) ? FindDefaultConversionProc(PG_UTF8, encoding) : InvalidOid;
  if (!OidIsValid(procedure)) {
    g_names = NAMES_UNREPRESENTABLE;
    return;
  }
  fmgr_info_cxt(procedure, &g_to_database, TopMemoryContext);
  g_names = NAMES_CONVERTED;
}

/* The room a name of `length` UTF-8 bytes needs in the database's encoding,
 * with a terminating zero that conversions write. */
static size_t DatabaseRoom(size_t length) {
  return g_names == NAMES_AS_THEY_ARE ? length : length * MAX_CONVERSION_GROWTH + 1;
}

/* Makes ready to write names in the database's encoding, or fails when it
 * cannot hold them all. */
static void PrepareNames(void) {
  if (g_names == NAMES_UNDECIDED) DecideNameEncoding();
  if (g_names == NAMES_UNREPRESENTABLE) FailEncoding();
}

/* Writes the UTF-8 name of `length` bytes in the database's encoding into
 * `out`, which has DatabaseRoom(length) bytes; returns the bytes written,
 * without the terminating zero. PrepareNames has been called. */
static size_t ToDatabase(const char* name, size_t length, char* out) {
  if (g_names == NAMES_AS_THEY_ARE) {
    memcpy(out, name, length);
    return length;
  }
  /* With noError set, a conversion stops at the first character it cannot
   * convert and tells how many bytes it took: a name HoldsEveryName got
   * wrong is an error still. */
  const int converted = DatumGetInt32(FunctionCall6(
      &g_to_database, Int32GetDatum(PG_UTF8), Int32GetDatum(GetDatabaseEncoding()),
      CStringGetDatum(name), CStringGetDatum(out), Int32GetDatum((int)length), BoolGetDatum(true)));
  if (converted != (int)length) FailEncoding();
  return strlen(out);
}

/* One of the library's names (not empty) as a text in the database's
 * encoding, written into `storage` when it has room, else allocated: fails
 * first when that encoding cannot hold every name. */
static text* NameText(const char* name, text* storage, size_t storage_size) {
  PrepareNames();
  const size_t length = strlen(name);
  const size_t size = VARHDRSZ + DatabaseRoom(length);
  text* result = size <= storage_size ? storage : palloc(size);
  SET_VARSIZE(result, VARHDRSZ + ToDatabase(name, length, VARDATA(result)));
  return result;
}

/* A name as a function's result: NULL when the answer has no such name. */
static Datum NameResult(FunctionCallInfo fcinfo, const char* name) {
  if (name[0] == '\0') PG_RETURN_NULL();
  PG_RETURN_TEXT_P(NameText(name, NULL, 0));
}

/* Writes one end of the answer's range into `out` as an inet of the
 * address's family, without a netmask. */
static void RangeEnd(const vantelric_answer* answer, const unsigned char* bytes, inet* out) {
  const bool is_ipv6 = answer->range_version == 6;
  memset(out, 0, sizeof *out);
  ip_family(out) = is_ipv6 ? PGSQL_AF_INET6 : PGSQL_AF_INET;
  ip_bits(out) = is_ipv6 ? 128 : 32;
  memcpy(ip_addr(out), bytes, is_ipv6 ? 16 : 4);
  SET_INET_VARSIZE(out);
}

/* The columns a row of this extension may have, in the order of
 * vantelric_lookup's row. */
typedef enum Column { REGION, CITY, CARRIER, FIRST, LAST } Column;

static const Column kLookupColumns[] = {REGION, CITY, CARRIER, FIRST, LAST};
static const Column kRangeColumns[] = {FIRST, LAST};

/* The row a function returns, as its SQL definition declares it, made once
 * per call site: the first `count` of the columns it was called for. So the
 * definition of vantelric_lookup of version 0.1.0, the row (region, city),
 * still works with this module until ALTER EXTENSION vantelric UPDATE. */
typedef struct RowShape {
  TupleDesc descriptor;
  int count;
  bool needs_range;
} RowShape;

static Oid ColumnType(Column column) {
  return column == FIRST || column == LAST ? INETOID : TEXTOID;
}

static const RowShape* ShapeOf(FunctionCallInfo fcinfo, const Column* columns, int most) {
  RowShape* shape = fcinfo->flinfo->fn_extra;
  if (shape != NULL) return shape;
  TupleDesc declared;
  if (get_call_result_type(fcinfo, NULL, &declared) != TYPEFUNC_COMPOSITE) {
    elog(ERROR, "vantelric: this function must be declared to return a row");
  }
  if (declared->natts < 1 || declared->natts > most) {
    elog(ERROR, "vantelric: this function's row has %d columns, not 1 to %d", declared->natts,
         most);
  }
  bool needs_range = false;
  for (int i = 0; i < declared->natts; ++i) {
    if (TupleDescAttr(declared, i)->atttypid != ColumnType(columns[i])) {
      elog(ERROR, "vantelric: column %d of this function's row must be of type %s", i + 1,
           ColumnType(columns[i]) == INETOID ? "inet" : "text");
    }
    needs_range |= ColumnType(columns[i]) == INETOID;
  }
  MemoryContext caller = MemoryContextSwitchTo(fcinfo->flinfo->fn_mcxt);
  shape = palloc(sizeof *shape);
  shape->descriptor = BlessTupleDesc(CreateTupleDescCopy(declared));
  shape->count = declared->natts;
  shape->needs_range = needs_range;
  MemoryContextSwitchTo(caller);
  fcinfo->flinfo->fn_extra = shape;
  return shape;
}

/* A text in a buffer on the stack, long enough for any name in any encoding,
 * and an inet, for the parts of a row, which copies them; aligned as a
 * varlena's header must be. */
typedef union NameTextBuffer {
  text header;
  int32 alignment;
  char bytes[VARHDRSZ + VANTELRIC_ANSWER_SIZE_MAX * MAX_CONVERSION_GROWTH + 1];
} NameTextBuffer;

typedef union InetBuffer {
  inet value;
  int32 alignment;
} InetBuffer;

static const char* NameOf(const vantelric_answer* answer, Column column) {
  return column == REGION ? answer->region : column == CITY ? answer->city : answer->carrier;
}

/* The row of `answer` in the given shape: a name is NULL when the answer
 * has none, the range when the text is not an address. */
static Datum RowResult(const RowShape* shape, const Column* columns,
                       const vantelric_answer* answer) {
  Datum values[5];
  bool nulls[5];
  NameTextBuffer names[3];
  InetBuffer ends[2];
  for (int i = 0; i < shape->count; ++i) {
    const Column column = columns[i];
    if (column == FIRST || column == LAST) {
      nulls[i] = answer->range_version == 0;
      if (nulls[i]) continue;
      inet* end = &ends[column == LAST].value;
      RangeEnd(answer, column == FIRST ? answer->first : answer->last, end);
      values[i] = InetPGetDatum(end);
    } else {
      const char* name = NameOf(answer, column);
      nulls[i] = name[0] == '\0';
      if (nulls[i]) continue;
      values[i] = PointerGetDatum(NameText(name, &names[column].header, sizeof names[column]));
    }
  }
  return HeapTupleGetDatum(heap_form_tuple(shape->descriptor, values, nulls));
}

#define LENGTH_OF(array) ((int)(sizeof(array) / sizeof((array)[0])))

/* The functions. Names need no range, and are looked up without one. */

PG_FUNCTION_INFO_V1(vantelric_pg_region_text);
Datum vantelric_pg_region_text(PG_FUNCTION_ARGS) {
  vantelric_answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), 0, &answer);
  return NameResult(fcinfo, answer.region);
}

PG_FUNCTION_INFO_V1(vantelric_pg_city_text);
Datum vantelric_pg_city_text(PG_FUNCTION_ARGS) {
  vantelric_answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), 0, &answer);
  return NameResult(fcinfo, answer.city);
}

PG_FUNCTION_INFO_V1(vantelric_pg_carrier_text);
Datum vantelric_pg_carrier_text(PG_FUNCTION_ARGS) {
  vantelric_answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), 0, &answer);
  return NameResult(fcinfo, answer.carrier);
}

PG_FUNCTION_INFO_V1(vantelric_pg_lookup_text);
Datum vantelric_pg_lookup_text(PG_FUNCTION_ARGS) {
  const RowShape* shape = ShapeOf(fcinfo, kLookupColumns, LENGTH_OF(kLookupColumns));
  vantelric_answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), shape->needs_range ? VANTELRIC_RANGE : 0, &answer);
  return RowResult(shape, kLookupColumns, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_range_text);
Datum vantelric_pg_range_text(PG_FUNCTION_ARGS) {
  const RowShape* shape = ShapeOf(fcinfo, kRangeColumns, LENGTH_OF(kRangeColumns));
  vantelric_answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), VANTELRIC_RANGE, &answer);
  return RowResult(shape, kRangeColumns, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_region_inet);
Datum vantelric_pg_region_inet(PG_FUNCTION_ARGS) {
  vantelric_answer answer;
  LookUpInet(PG_GETARG_INET_PP(0), 0, &answer);
  return NameResult(fcinfo, answer.region);
}

PG_FUNCTION_INFO_V1(vantelric_pg_city_inet);
Datum vantelric_pg_city_inet(PG_FUNCTION_ARGS) {
  vantelric_answer answer;
  LookUpInet(PG_GETARG_INET_PP(0), 0, &answer);
  return NameResult(fcinfo, answer.city);
}

PG_FUNCTION_INFO_V1(vantelric_pg_carrier_inet);
Datum vantelric_pg_carrier_inet(PG_FUNCTION_ARGS) {
  vantelric_answer answer;
  LookUpInet(PG_GETARG_INET_PP(0), 0, &answer);
  return NameResult(fcinfo, answer.carrier);
}

PG_FUNCTION_INFO_V1(vantelric_pg_lookup_inet);
Datum vantelric_pg_lookup_inet(PG_FUNCTION_ARGS) {
  const RowShape* shape = ShapeOf(fcinfo, kLookupColumns, LENGTH_OF(kLookupColumns));
  vantelric_answer answer;
  LookUpInet(PG_GETARG_INET_PP(0), shape->needs_range ? VANTELRIC_RANGE : 0, &answer);
  return RowResult(shape, kLookupColumns, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_range_inet);
Datum vantelric_pg_range_inet(PG_FUNCTION_ARGS) {
  const RowShape* shape = ShapeOf(fcinfo, kRangeColumns, LENGTH_OF(kRangeColumns));
  vantelric_answer answer;
  LookUpInet(PG_GETARG_INET_PP(0), VANTELRIC_RANGE, &answer);
  return RowResult(shape, kRangeColumns, &answer);
}
