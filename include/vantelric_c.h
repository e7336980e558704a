/* Vantelric's C interface: the province-level region, the city and the
 * carrier of an IPv4 or IPv6 address, and the range of addresses that share
 * its answer, for programs in C and for other languages through their
 * foreign function interfaces (Go's cgo, Node's N-API, Java's JNI, ...).
 *
 * Link with -lvantelric_c. Interface version 1 (VANTELRIC_C_VERSION), the
 * library libvantelric_c.so.1: version 1 added the carrier, the range, IPv6
 * addresses and VANTELRIC_NO_DATA to the answer of the library before it
 * (libvantelric_c.so.0), whose programs must be rebuilt against this header.
 *
 * The library stands alone: the answer for every address was built from its
 * range data when the library was built, with every name in GBK and in
 * UTF-8, and lies in the library's file as read-only data. Loading it maps
 * that data and builds nothing; the pages are shared by every process that
 * loads the library. Every function may be called from any number of threads
 * at once, from the moment the library is loaded until it is unloaded.
 *
 * The address text. Every function reads it strictly: an IPv4 address is
 * four decimal numbers of 0 to 255 joined by dots, such as "58.67.160.1",
 * each without a sign or a leading zero; an IPv6 address is written in one
 * of the forms of RFC 4291 (section 2.2), such as "240e:1::1",
 * "::ffff:3a43:a001" or "::ffff:58.67.160.1", the letters in either case,
 * without a zone id, brackets or a prefix length. Spaces and TABs before and
 * after it are ignored. Every other text, such as "058.67.160.1",
 * "0x3a.67.160.1", "58.67.41004", "fe80::1%eth0" or "58.67.160.1 junk", is
 * not an address and gets VANTELRIC_NOT_AN_ADDRESS. The lookup functions
 * read it instead as the C++ functions of libvantelric do when asked to
 * (VANTELRIC_LENIENT), which knows IPv4 only. In either reading a text
 * longer than VANTELRIC_LONGEST_ADDRESS_TEXT bytes is not an address.
 *
 * The answers. For an IPv4 address: the region is the one SearchProvince
 * answers, the province-level region of the range that holds the address,
 * or "海外" ("overseas") when none does; the city is the city name SearchCity
 * answers, that of the range of the city table that holds the address (which
 * may be empty), or the empty string when none does; the carrier is that of
 * the range of the carrier table that holds the address, or the empty string
 * when none does. An IPv6 address that carries an IPv4 address is answered as
 * that IPv4 address: IPv4-mapped (::ffff:0:0/96), NAT64 with the well-known
 * prefix (64:ff9b::/96, RFC 6052), 6to4 (2002::/16, RFC 3056) and a Teredo
 * client (2001::/32, RFC 4380, the last 32 bits inverted). Any other IPv6
 * address is answered from the IPv6 ranges the library was built with, "海外"
 * where none holds it; a library built without IPv6 ranges (the default)
 * answers it with VANTELRIC_NO_DATA: a valid address whose answer is unknown.
 *
 * Texts are only read, never copied whole, and never beyond the bytes each
 * function is given; no function allocates memory, and no C++ exception ever
 * leaves one.
 */
#ifndef VANTELRIC_C_H
#define VANTELRIC_C_H

#include <stddef.h>

#if defined(_WIN32)
#define VANTELRIC_C_API
#else
#define VANTELRIC_C_API __attribute__((visibility("default")))
#endif

/* To C++ callers: the functions throw nothing. */
#ifdef __cplusplus
#define VANTELRIC_C_NOEXCEPT noexcept
#else
#define VANTELRIC_C_NOEXCEPT
#endif

/* The version of this interface, which is the major version of the library's
 * file name (libvantelric_c.so.1). */
#define VANTELRIC_C_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

/* The encodings an answer can be given in, and options. */
enum {
  VANTELRIC_UTF8 = 0, /* UTF-8 */
  VANTELRIC_GBK = 1,  /* the GBK bytes of the range data */
  /* An option that a caller ORs into the `encoding` of vantelric_lookup,
     vantelric_lookup_many and vantelric_lookup_lines: read each text as the
     C++ functions of libvantelric do, with inet_addr's rules, which also take
     octal, hex and shorter forms and ignore everything from a zero byte on;
     a text inet_addr rejects (any IPv6 text among them) is looked up as
     255.255.255.255, and so misses. Only a text longer than
     VANTELRIC_LONGEST_ADDRESS_TEXT bytes is then not an address. */
  VANTELRIC_LENIENT = 0x100,
  /* An option of the same calls: also find the range of the answer (the
     fields range_version, first and last of vantelric_answer), which takes a
     second search. */
  VANTELRIC_RANGE = 0x200
};

/* The longest text that is read as an address, in either reading: no address
 * takes nearly this much, blanks around it included. */
#define VANTELRIC_LONGEST_ADDRESS_TEXT 256

/* A buffer of this many bytes holds any name of an answer, in either
 * encoding, with its terminating zero. */
#define VANTELRIC_ANSWER_SIZE_MAX 64

/* Results. */
enum {
  /* A range holds the address. */
  VANTELRIC_FOUND = 0,
  /* No range holds the address; the answer is the one for a miss. */
  VANTELRIC_NOT_FOUND = 1,
  /* (vantelric_region, vantelric_city, vantelric_carrier) The answer and its
     terminating zero do not fit in `size` bytes; nothing was written but,
     when `size` is at least 1, a terminating zero at buffer[0]. `*needed`
     tells the size to retry with. */
  VANTELRIC_BUFFER_TOO_SMALL = 2,
  /* A pointer that must not be NULL is NULL, or `encoding` is not one the
     function takes. Nothing was written (`*needed` is 0). */
  VANTELRIC_INVALID_ARGUMENT = 3,
  /* No longer given: the UTF-8 names are built with the library. Kept so
     that programs that test for it still build. */
  VANTELRIC_NO_CONVERSION = 4,
  /* The text is not an address (see above); it was not looked up, and its
     answer is empty. */
  VANTELRIC_NOT_AN_ADDRESS = 5,
  /* The text is an IPv6 address for which the library has no data: no IPv6
     ranges were built into it, and the address carries no IPv4 address. Its
     names are empty. Not "海外", which would claim the address is abroad. */
  VANTELRIC_NO_DATA = 6
};

/* The answer for one address, as the lookup functions write it. The names
 * are zero-terminated, in the encoding asked for, and owned by the library:
 * they stay valid and unchanged until it is unloaded. */
typedef struct vantelric_answer {
  /* The region; "海外" when no range holds the address, "" when the text is
     not an address or VANTELRIC_NO_DATA. */
  const char* region;
  /* The city; "" when no range of the city table holds the address (or its
     range has no city), when the text is not an address, and with no data. */
  const char* city;
  /* The carrier (电信, 联通, 移动, ...); "" when no range of the carrier table
     holds the address, when the text is not an address, and with no data. */
  const char* carrier;
  /* VANTELRIC_FOUND, VANTELRIC_NOT_FOUND, VANTELRIC_NOT_AN_ADDRESS or
     VANTELRIC_NO_DATA, for the region, the city and the carrier. */
  int region_result;
  int city_result;
  int carrier_result;
  /* Equal for equal answers (the same names and results) and different
     otherwise, the same in both encodings, while the library stays loaded:
     a caller may keep one object per id instead of one per address. 0 is
     the answer for a text that is not an address, 1 the answer
     VANTELRIC_NO_DATA; the others are small numbers (below 65,536). The
     range is not part of the answer: addresses of different ranges may share
     an id. */
  unsigned int id;
  /* With VANTELRIC_RANGE: the range of addresses around the address that
     all get exactly this answer (region, city and carrier), as wide as it
     goes, so that the address before `first` and the address after `last`
     answer differently (or do not exist), for a miss too. range_version is 4
     when the text is an IPv4 address, with first and last in their first 4
     bytes, and 6 when it is an IPv6 address (also one that carries an IPv4
     address), with first and last in all 16; in network byte order, the
     bytes after the address zero. Without VANTELRIC_RANGE, and for a text
     that is not an address, range_version is 0 and first and last are
     zero. */
  int range_version;
  unsigned char first[16];
  unsigned char last[16];
} vantelric_answer;

/* Looks up one address, the `length` bytes from `address` (which need not be
 * zero-terminated; a zero byte among them is part of the text), and writes
 * its answer to `*answer`. `encoding` is VANTELRIC_UTF8 or VANTELRIC_GBK,
 * optionally ORed with VANTELRIC_LENIENT and VANTELRIC_RANGE. `address` may
 * be NULL when `length` is 0: the empty text, which is not an address.
 * Returns answer->region_result after writing the answer; or, with nothing
 * written, VANTELRIC_INVALID_ARGUMENT (`address` NULL with a `length` above
 * 0, `answer` NULL, or another `encoding`). */
VANTELRIC_C_API int vantelric_lookup(const char* address, size_t length, int encoding,
                                     vantelric_answer* answer) VANTELRIC_C_NOEXCEPT;

/* Looks up `count` addresses and writes the answer of addresses[i] to
 * answers[i], as vantelric_lookup would, but faster: the searches of several
 * addresses run at once. Address i is the lengths[i] bytes from
 * addresses[i]; when `lengths` is NULL, it is the zero-terminated text at
 * addresses[i], read up to its terminating zero but never further than
 * VANTELRIC_LONGEST_ADDRESS_TEXT + 1 bytes (a longer text is not an address
 * whatever follows). `addresses` and `answers` may be NULL when `count` is
 * 0; addresses[i] may be NULL when lengths[i] is 0. `encoding` is as for
 * vantelric_lookup. Returns VANTELRIC_FOUND once every answer is written
 * (each carries its own results); or, with nothing written,
 * VANTELRIC_INVALID_ARGUMENT (a NULL pointer where a text or an answer is due,
 * or another `encoding`). */
VANTELRIC_C_API int vantelric_lookup_many(const char* const* addresses, const size_t* lengths,
                                          size_t count, int encoding,
                                          vantelric_answer* answers) VANTELRIC_C_NOEXCEPT;

/* Looks up the lines of the `size` bytes from `text`, one address a line, and
 * writes the answer of line i to answers[i], as vantelric_lookup would, with
 * the searches of several lines running at once. A line ends at an LF, at a
 * CR LF or at a CR alone, and its line end is not part of its text; a last
 * line without a line end is a line too (so "" has no line, "\n" one empty
 * line, "a\nb" two lines). Answers the first `capacity` lines, or all of them
 * when there are fewer; sets `*lines` to the number answered and
 * `*consumed` to the bytes of `text` that those lines take, line ends
 * included, so that the next call may go on from text + *consumed. A CR that
 * is the last byte of `text` ends its line, so a caller that passes a stream
 * in pieces should cut the pieces after an LF. `text` may be NULL when
 * `size` is 0, `answers` when `capacity` is 0; `lines` and `consumed` must
 * not be NULL. `encoding` is as for vantelric_lookup. Returns
 * VANTELRIC_FOUND once the answers are written; or, with nothing written
 * (the counts neither), VANTELRIC_INVALID_ARGUMENT. */
VANTELRIC_C_API int vantelric_lookup_lines(const char* text, size_t size, int encoding,
                                           vantelric_answer* answers, size_t capacity,
                                           size_t* lines, size_t* consumed) VANTELRIC_C_NOEXCEPT;

/* Writes the region of `address`, a zero-terminated text read strictly, into
 * `buffer` in the encoding asked for (VANTELRIC_UTF8 or VANTELRIC_GBK, no
 * option): the region of vantelric_lookup's answer, so "海外" on
 * VANTELRIC_NOT_FOUND. The text is read up to its terminating zero but never
 * further than VANTELRIC_LONGEST_ADDRESS_TEXT + 1 bytes. Writes at most
 * `size` bytes, the terminating zero included, and never past them. When
 * `needed` is not NULL, sets `*needed` to the size the answer takes with its
 * terminating zero, for every result but VANTELRIC_INVALID_ARGUMENT; so a
 * call with `buffer` NULL and `size` 0 only asks for the size. A text that is
 * not an address, and an address with no data, get the empty answer: a
 * terminating zero at buffer[0] when `size` is at least 1, and `*needed` is
 * 1. Returns one of the results above, checked in this order:
 * VANTELRIC_INVALID_ARGUMENT (`address` NULL, `buffer` NULL while `size` is
 * not 0, or another `encoding`), VANTELRIC_NOT_AN_ADDRESS,
 * VANTELRIC_BUFFER_TOO_SMALL, then VANTELRIC_FOUND, VANTELRIC_NOT_FOUND or
 * VANTELRIC_NO_DATA; so a buffer too small is reported rather than whether
 * the address was found. */
VANTELRIC_C_API int vantelric_region(const char* address, int encoding, char* buffer, size_t size,
                                     size_t* needed) VANTELRIC_C_NOEXCEPT;

/* Writes the city of `address` into `buffer`: the city of vantelric_lookup's
 * answer, so the empty string on VANTELRIC_NOT_FOUND; a range that holds the
 * address may have an empty city too, and then the result is
 * VANTELRIC_FOUND. Everything else as for vantelric_region. */
VANTELRIC_C_API int vantelric_city(const char* address, int encoding, char* buffer, size_t size,
                                   size_t* needed) VANTELRIC_C_NOEXCEPT;

/* Writes the carrier of `address` into `buffer`: the carrier of
 * vantelric_lookup's answer, so the empty string on VANTELRIC_NOT_FOUND.
 * Everything else as for vantelric_region. */
VANTELRIC_C_API int vantelric_carrier(const char* address, int encoding, char* buffer, size_t size,
                                      size_t* needed) VANTELRIC_C_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VANTELRIC_C_H */
