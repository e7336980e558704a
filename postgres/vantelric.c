/* The vantelric extension: the province-level region and city of IPv4
 * addresses as SQL functions, answered by libvantelric_c.
 *
 * The library is a dependency of this module, so it is loaded (and builds its
 * tables) once per backend, when the module is. Every call answers from the
 * library's UTF-8 names, written into the result text in the database's
 * encoding: a row costs the result's one allocation and nothing else.
 */
#include "postgres.h"

#include <sys/socket.h> /* AF_INET, which utils/inet.h uses */

#include "access/htup_details.h"
#include "catalog/namespace.h"
#include "fmgr.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "utils/inet.h"
#include "utils/memutils.h"

#include <vantelric_c.h>

PG_MODULE_MAGIC;

/* A name in UTF-8 as the library hands it out. */
typedef struct NameBytes {
  const char* bytes;
  size_t length;
} NameBytes;

/* What one address gets: the library's own zero-terminated names, valid
 * while it is loaded. A text that is not an address, and an IPv6 address the
 * library has no data for, get neither name. */
typedef struct Answer {
  bool is_address;
  const char* region; /* "海外" when no range holds the address */
  const char* city;   /* empty when there is no city name for the address */
} Answer;

/* The dotted form of an IPv4 address, the longest "255.255.255.255". */
#define DOTTED_SIZE_MAX 16

static void FailLookup(int result) {
  elog(ERROR, "vantelric: lookup failed with result %d", result);
}

/* Asks the library about the `length` bytes at `address` (the database's
 * encoding; an address is ASCII in every server encoding). Nothing is
 * copied. */
static void LookUp(const char* address, size_t length, Answer* answer) {
  vantelric_answer found;
  const int result = vantelric_lookup(address, length, VANTELRIC_UTF8, &found);
  answer->is_address = result != VANTELRIC_NOT_AN_ADDRESS && result != VANTELRIC_NO_DATA;
  if (!answer->is_address) return;
  if (result != VANTELRIC_FOUND && result != VANTELRIC_NOT_FOUND) FailLookup(result);
  answer->region = found.region;
  answer->city = found.city;
}

static void LookUpText(const text* address, Answer* answer) {
  LookUp(VARDATA_ANY(address), VARSIZE_ANY_EXHDR(address), answer);
}

/* Writes the four bytes as dotted decimal into `out`; returns its length. */
static size_t FormatDotted(const unsigned char* bytes, char* out) {
  char* end = out;
  for (int i = 0; i < 4; ++i) {
    unsigned value = bytes[i];
    if (i > 0) *end++ = '.';
    if (value >= 100) *end++ = (char)('0' + value / 100);
    if (value >= 10) *end++ = (char)('0' + value / 10 % 10);
    *end++ = (char)('0' + value % 10);
  }
  return (size_t)(end - out);
}

/* An inet is looked up by its address part, whatever its netmask. IPv6 has
 * no answer, except an IPv4-mapped address (::ffff:a.b.c.d), which is the
 * IPv4 address it carries, as in the text form. Returns false for no answer. */
static bool LookUpInet(const inet* address, Answer* answer) {
  static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const unsigned char* bytes = ip_addr(address);
  if (ip_family(address) == PGSQL_AF_INET6) {
    if (memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) != 0) return false;
    bytes += sizeof kMappedPrefix;
  }
  char dotted[DOTTED_SIZE_MAX];
  LookUp(dotted, FormatDotted(bytes, dotted), answer);
  return true;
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
 * The names are Chinese characters, all of them in GB2312: UTF8 holds every
 * character and EUC_CN is GB2312 itself. Every other server encoding lacks
 * some or all of them; EUC_JP, EUC_KR and EUC_TW hold some names and not
 * others, so that a query would pass on some rows and fail on later ones.
 * They are refused whole instead: a query fails from its first name or not
 * at all. postgres/tests/test.sh converts the name of every range edge in an
 * EUC_CN database, so data with a name outside GB2312 fails the tests. */
static bool HoldsEveryName(int encoding) { return encoding == PG_UTF8 || encoding == PG_EUC_CN; }

static void FailEncoding(void) {
  ereport(ERROR, (errcode(ERRCODE_UNTRANSLATABLE_CHARACTER),
                  errmsg("vantelric: region and city names cannot be represented in database "
                         "encoding \"%s\"",
                         GetDatabaseEncodingName()),
                  errdetail("The names are Chinese characters; of the server encodings only UTF8 "
                            "and EUC_CN hold every one of them."),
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

/* Writes `name` in the database's encoding into `out`, which has
 * DatabaseRoom(name.length) bytes; returns the bytes written, without the
 * terminating zero. PrepareNames has been called. */
static size_t ToDatabase(NameBytes name, char* out) {
  if (g_names == NAMES_AS_THEY_ARE || name.length == 0) {
    memcpy(out, name.bytes, name.length);
    return name.length;
  }
  /* With noError set, a conversion stops at the first character it cannot
   * convert and tells how many bytes it took: a name HoldsEveryName got
   * wrong is an error still. */
  const int converted = DatumGetInt32(
      FunctionCall6(&g_to_database, Int32GetDatum(PG_UTF8), Int32GetDatum(GetDatabaseEncoding()),
                    CStringGetDatum(name.bytes), CStringGetDatum(out),
                    Int32GetDatum((int)name.length), BoolGetDatum(true)));
  if (converted != (int)name.length) FailEncoding();
  return strlen(out);
}

/* One of the library's names, to be written in the database's encoding:
 * fails first when that encoding cannot hold every name. */
static NameBytes NameToWrite(const char* library_name) {
  PrepareNames();
  NameBytes bytes = {library_name, strlen(library_name)};
  return bytes;
}

static text* NameText(const char* library_name) {
  const NameBytes name = NameToWrite(library_name);
  text* result = palloc(VARHDRSZ + DatabaseRoom(name.length));
  SET_VARSIZE(result, VARHDRSZ + ToDatabase(name, VARDATA(result)));
  return result;
}

/* The city is NULL when there is no city name: a miss, or a range without one. */
static bool HasCity(const Answer* answer) { return answer->is_address && answer->city[0] != '\0'; }

/* A text in a buffer on the stack, long enough for any name in any encoding,
 * for results that copy their parts. */
typedef union NameTextBuffer {
  text header;
  char bytes[VARHDRSZ + VANTELRIC_ANSWER_SIZE_MAX * MAX_CONVERSION_GROWTH + 1];
} NameTextBuffer;

static Datum NameTextInBuffer(const char* library_name, NameTextBuffer* buffer) {
  const NameBytes name = NameToWrite(library_name);
  if (DatabaseRoom(name.length) > sizeof buffer->bytes - VARHDRSZ) {
    elog(ERROR, "vantelric: a name of %zu bytes is longer than any the library gives", name.length);
  }
  SET_VARSIZE(&buffer->header, VARHDRSZ + ToDatabase(name, VARDATA(&buffer->header)));
  return PointerGetDatum(&buffer->header);
}

static Datum RegionResult(FunctionCallInfo fcinfo, const Answer* answer) {
  if (!answer->is_address) PG_RETURN_NULL();
  PG_RETURN_TEXT_P(NameText(answer->region));
}

static Datum CityResult(FunctionCallInfo fcinfo, const Answer* answer) {
  if (!HasCity(answer)) PG_RETURN_NULL();
  PG_RETURN_TEXT_P(NameText(answer->city));
}

/* The row (region, city). Its descriptor is made once per call site. */
static Datum LookupResult(FunctionCallInfo fcinfo, const Answer* answer) {
  TupleDesc descriptor = fcinfo->flinfo->fn_extra;
  if (descriptor == NULL) {
    MemoryContext caller = MemoryContextSwitchTo(fcinfo->flinfo->fn_mcxt);
    if (get_call_result_type(fcinfo, NULL, &descriptor) != TYPEFUNC_COMPOSITE) {
      elog(ERROR, "vantelric: vantelric_lookup must return a row");
    }
    descriptor = BlessTupleDesc(CreateTupleDescCopy(descriptor));
    MemoryContextSwitchTo(caller);
    fcinfo->flinfo->fn_extra = descriptor;
  }
  NameTextBuffer region_buffer;
  NameTextBuffer city_buffer;
  Datum values[2] = {0, 0};
  bool nulls[2] = {!answer->is_address, !HasCity(answer)};
  if (!nulls[0]) values[0] = NameTextInBuffer(answer->region, &region_buffer);
  if (!nulls[1]) values[1] = NameTextInBuffer(answer->city, &city_buffer);
  return HeapTupleGetDatum(heap_form_tuple(descriptor, values, nulls));
}

PG_FUNCTION_INFO_V1(vantelric_pg_region_text);
Datum vantelric_pg_region_text(PG_FUNCTION_ARGS) {
  Answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), &answer);
  return RegionResult(fcinfo, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_city_text);
Datum vantelric_pg_city_text(PG_FUNCTION_ARGS) {
  Answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), &answer);
  return CityResult(fcinfo, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_lookup_text);
Datum vantelric_pg_lookup_text(PG_FUNCTION_ARGS) {
  Answer answer;
  LookUpText(PG_GETARG_TEXT_PP(0), &answer);
  return LookupResult(fcinfo, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_region_inet);
Datum vantelric_pg_region_inet(PG_FUNCTION_ARGS) {
  Answer answer;
  if (!LookUpInet(PG_GETARG_INET_PP(0), &answer)) PG_RETURN_NULL();
  return RegionResult(fcinfo, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_city_inet);
Datum vantelric_pg_city_inet(PG_FUNCTION_ARGS) {
  Answer answer;
  if (!LookUpInet(PG_GETARG_INET_PP(0), &answer)) PG_RETURN_NULL();
  return CityResult(fcinfo, &answer);
}

PG_FUNCTION_INFO_V1(vantelric_pg_lookup_inet);
Datum vantelric_pg_lookup_inet(PG_FUNCTION_ARGS) {
  Answer answer;
  if (!LookUpInet(PG_GETARG_INET_PP(0), &answer)) answer.is_address = false;
  return LookupResult(fcinfo, &answer);
}
