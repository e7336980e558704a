/* Vantelric's C interface: the province-level region and the city of an
 * IPv4 address, for programs in C and for other languages through their
 * foreign function interfaces (Python's ctypes, Go's cgo, ...).
 *
 * Link with -lvantelric_c. The library calls libvantelric, which builds its
 * range tables when it is loaded; both functions may then be called from any
 * number of threads at once.
 *
 * Both functions take the address as zero-terminated text and write their
 * answer as a zero-terminated string into a buffer the caller supplies, in
 * the encoding asked for. The text is read strictly: an address is four
 * decimal numbers of 0 to 255 joined by dots, such as "58.67.160.1", each
 * without a sign or a leading zero, or the same written as an IPv4-mapped
 * IPv6 address, "::ffff:58.67.160.1" (the letters in any case); spaces and
 * TABs before and after it are ignored. Every other text, such as
 * "058.67.160.1", "0x3a.67.160.1", "58.67.41004" or "58.67.160.1 junk", is
 * not an address and gets VANTELRIC_NOT_AN_ADDRESS. (The C++ functions of
 * libvantelric read the text with the platform's inet_addr, which also takes
 * octal, hex and shorter forms; this interface does not guess at those.)
 *
 * The text is only read, never copied; a lookup allocates no memory (the
 * first UTF-8 answer on each thread opens that thread's converter once), and
 * no C++ exception ever leaves either function.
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

/* The encodings an answer can be written in. */
enum {
  VANTELRIC_UTF8 = 0, /* UTF-8, converted from the library's GBK names */
  VANTELRIC_GBK = 1   /* the library's own GBK bytes */
};

/* A buffer of this many bytes holds any answer, in either encoding: a name
 * is at most 12 GBK bytes, and each becomes at most 3 bytes of UTF-8. */
#define VANTELRIC_ANSWER_SIZE_MAX 64

/* Results of the lookup functions. */
enum {
  /* A range holds the address; the buffer has its answer. */
  VANTELRIC_FOUND = 0,
  /* No range holds the address; the buffer has the answer for a miss. */
  VANTELRIC_NOT_FOUND = 1,
  /* The answer and its terminating zero do not fit in `size` bytes; nothing
     was written but, when `size` is at least 1, a terminating zero at
     buffer[0]. `*needed` tells the size to retry with. */
  VANTELRIC_BUFFER_TOO_SMALL = 2,
  /* `address` is NULL, `buffer` is NULL while `size` is not 0, or
     `encoding` is neither VANTELRIC_UTF8 nor VANTELRIC_GBK. Nothing was
     written; `*needed` is 0. */
  VANTELRIC_INVALID_ARGUMENT = 3,
  /* UTF-8 was asked for, but this system's iconv cannot convert GBK (some
     minimal systems leave out its conversion modules). Nothing was written;
     `*needed` is 0. VANTELRIC_GBK still works. */
  VANTELRIC_NO_CONVERSION = 4,
  /* The text is not an address (see above); it was not looked up. The
     answer is the empty string: a terminating zero at buffer[0] when `size`
     is at least 1, and `*needed` is 1. */
  VANTELRIC_NOT_AN_ADDRESS = 5
};

/* Writes the province-level region of `address` into `buffer`, as
 * SearchProvince answers it: on VANTELRIC_NOT_FOUND that is "海外"
 * ("overseas"). Writes at most `size` bytes, the terminating zero included,
 * and never past them. When `needed` is not NULL, sets `*needed` to the size
 * the answer takes with its terminating zero, for every result but
 * VANTELRIC_INVALID_ARGUMENT and VANTELRIC_NO_CONVERSION; so a call with
 * `buffer` NULL and `size` 0 only asks for the size. Returns one of the
 * results above, checked in this order: VANTELRIC_INVALID_ARGUMENT,
 * VANTELRIC_NOT_AN_ADDRESS, VANTELRIC_NO_CONVERSION,
 * VANTELRIC_BUFFER_TOO_SMALL, then VANTELRIC_FOUND or VANTELRIC_NOT_FOUND;
 * so a buffer too small is reported rather than whether the address was
 * found. */
VANTELRIC_C_API int vantelric_region(const char* address, int encoding, char* buffer, size_t size,
                                     size_t* needed) VANTELRIC_C_NOEXCEPT;

/* Writes the city of `address` into `buffer`, as SearchCity answers it: on
 * VANTELRIC_NOT_FOUND, when no row of the city table holds the address, the
 * empty string. A row that holds the address may have an empty city too;
 * then the result is VANTELRIC_FOUND. Buffer, size and `needed` are used as
 * by vantelric_region. */
VANTELRIC_C_API int vantelric_city(const char* address, int encoding, char* buffer, size_t size,
                                   size_t* needed) VANTELRIC_C_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VANTELRIC_C_H */
