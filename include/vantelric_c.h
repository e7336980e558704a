/* Vantelric's C interface: the province-level region and the city of an
 * IPv4 address, for programs in C and for other languages through their
 * foreign function interfaces (Python's ctypes, Go's cgo, ...).
 *
 * Link with -lvantelric_c. The library stands alone: while it loads, before
 * the load returns, it builds from its own copy of the range data the answer
 * for every address, with every name in GBK and in UTF-8. Every function may
 * then be called from any number of threads at once, until the library is
 * unloaded; at the end of the process threads still calling keep getting
 * right answers.
 *
 * The address text. Every function reads it strictly: an address is four
 * decimal numbers of 0 to 255 joined by dots, such as "58.67.160.1", each
 * without a sign or a leading zero, or the same written as an IPv4-mapped
 * IPv6 address, "::ffff:58.67.160.1" (the letters in any case); spaces and
 * TABs before and after it are ignored. Every other text, such as
 * "058.67.160.1", "0x3a.67.160.1", "58.67.41004" or "58.67.160.1 junk", is
 * not an address and gets VANTELRIC_NOT_AN_ADDRESS. The lookup functions
 * read it instead as the C++ functions of libvantelric do when asked to
 * (VANTELRIC_LENIENT). In either reading a text longer than
 * VANTELRIC_LONGEST_ADDRESS_TEXT bytes is not an address.
 *
 * The answers. The region is the one SearchProvince answers: the
 * province-level region of the range that holds the address, or "海外"
 * ("overseas") when none does. The city is the city name SearchCity answers:
 * that of the range of the city table that holds the address (which may be
 * empty), or the empty string when none does.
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

#ifdef __cplusplus
extern "C" {
#endif

/* The encodings an answer can be given in, and an option. */
enum {
  VANTELRIC_UTF8 = 0, /* UTF-8, converted from the library's GBK names */
  VANTELRIC_GBK = 1,  /* the library's own GBK bytes */
  /* An option that a caller ORs into the `encoding` of vantelric_lookup,
     vantelric_lookup_many and vantelric_lookup_lines: read each text as the
     C++ functions of libvantelric do, with inet_addr's rules, which also take
     octal, hex and shorter forms and ignore everything from a zero byte on;
     a text inet_addr rejects is looked up as 255.255.255.255, and so misses.
     Only a text longer than VANTELRIC_LONGEST_ADDRESS_TEXT bytes is then not
     an address. */
  VANTELRIC_LENIENT = 0x100
};

/* The longest text that is read as an address, in either reading: no address
 * takes nearly this much, blanks around it included. */
#define VANTELRIC_LONGEST_ADDRESS_TEXT 256

/* A buffer of this many bytes holds any answer, in either encoding: a name
 * is at most 12 GBK bytes, and each becomes at most 3 bytes of UTF-8. */
#define VANTELRIC_ANSWER_SIZE_MAX 64

/* Results. */
enum {
  /* A range holds the address. */
  VANTELRIC_FOUND = 0,
  /* No range holds the address; the answer is the one for a miss. */
  VANTELRIC_NOT_FOUND = 1,
  /* (vantelric_region, vantelric_city) The answer and its terminating zero
     do not fit in `size` bytes; nothing was written but, when `size` is at
     least 1, a terminating zero at buffer[0]. `*needed` tells the size to
     retry with. */
  VANTELRIC_BUFFER_TOO_SMALL = 2,
  /* A pointer that must not be NULL is NULL, or `encoding` is not one the
     function takes. Nothing was written (`*needed` is 0). */
  VANTELRIC_INVALID_ARGUMENT = 3,
  /* UTF-8 was asked for, but this system's iconv cannot convert GBK (some
     minimal systems leave out its conversion modules). Nothing was written
     (`*needed` is 0). VANTELRIC_GBK still works. */
  VANTELRIC_NO_CONVERSION = 4,
  /* The text is not an address (see above); it was not looked up, and its
     answer is empty. */
  VANTELRIC_NOT_AN_ADDRESS = 5
};

/* The answer for one address, as the lookup functions write it. The names
 * are zero-terminated, in the encoding asked for, and owned by the library:
 * they stay valid and unchanged until it is unloaded. */
typedef struct vantelric_answer {
  /* The region; "海外" when no range holds the address, "" when the text is
     not an address. */
  const char* region;
  /* The city; "" when no range of the city table holds the address (or its
     range has no city), or the text is not an address. */
  const char* city;
  /* VANTELRIC_FOUND, VANTELRIC_NOT_FOUND or VANTELRIC_NOT_AN_ADDRESS, for
     the region and for the city. */
  int region_result;
  int city_result;
  /* Equal for equal answers (the same names and results), different
     otherwise, and the same in both encodings, while the library stays
     loaded: a caller may keep one object per id instead of one per address.
     0 is the answer for a text that is not an address; the others are small
     numbers (below 65,536). */
  unsigned int id;
} vantelric_answer;

/* Looks up one address, the `length` bytes from `address` (which need not be
 * zero-terminated; a zero byte among them is part of the text), and writes
 * its answer to `*answer`. `encoding` is VANTELRIC_UTF8 or VANTELRIC_GBK,
 * optionally ORed with VANTELRIC_LENIENT. `address` may be NULL when `length`
 * is 0: the empty text, which is not an address. Returns
 * answer->region_result after writing the answer; or, checked in this order
 * and with nothing written, VANTELRIC_INVALID_ARGUMENT (`address` NULL with a
 * `length` above 0, `answer` NULL, or another `encoding`) or
 * VANTELRIC_NO_CONVERSION. */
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
 * or another `encoding`) or VANTELRIC_NO_CONVERSION. */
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
 * (the counts neither), VANTELRIC_INVALID_ARGUMENT or
 * VANTELRIC_NO_CONVERSION. */
VANTELRIC_C_API int vantelric_lookup_lines(const char* text, size_t size, int encoding,
                                           vantelric_answer* answers, size_t capacity,
                                           size_t* lines, size_t* consumed) VANTELRIC_C_NOEXCEPT;

/* Writes the region of `address`, a zero-terminated text read strictly, into
 * `buffer` in the encoding asked for (VANTELRIC_UTF8 or VANTELRIC_GBK):
 * the region of vantelric_lookup's answer, so "海外" on VANTELRIC_NOT_FOUND.
 * The text is read up to its terminating zero but never further than
 * VANTELRIC_LONGEST_ADDRESS_TEXT + 1 bytes. Writes at most `size` bytes, the
 * terminating zero included, and never past them. When `needed` is not
 * NULL, sets `*needed` to the size the answer takes with its terminating
 * zero, for every result but VANTELRIC_INVALID_ARGUMENT and
 * VANTELRIC_NO_CONVERSION; so a call with `buffer` NULL and `size` 0 only
 * asks for the size. A text that is not an address gets the empty answer:
 * a terminating zero at buffer[0] when `size` is at least 1, and `*needed`
 * is 1. Returns one of the results above, checked in this order:
 * VANTELRIC_INVALID_ARGUMENT (`address` NULL, `buffer` NULL while `size` is
 * not 0, or another `encoding`), VANTELRIC_NOT_AN_ADDRESS,
 * VANTELRIC_NO_CONVERSION, VANTELRIC_BUFFER_TOO_SMALL, then VANTELRIC_FOUND
 * or VANTELRIC_NOT_FOUND; so a buffer too small is reported rather than
 * whether the address was found. */
VANTELRIC_C_API int vantelric_region(const char* address, int encoding, char* buffer, size_t size,
                                     size_t* needed) VANTELRIC_C_NOEXCEPT;

/* Writes the city of `address` into `buffer`: the city of vantelric_lookup's
 * answer, so the empty string on VANTELRIC_NOT_FOUND; a range that holds the
 * address may have an empty city too, and then the result is
 * VANTELRIC_FOUND. Everything else as for vantelric_region. */
VANTELRIC_C_API int vantelric_city(const char* address, int encoding, char* buffer, size_t size,
                                   size_t* needed) VANTELRIC_C_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VANTELRIC_C_H */
