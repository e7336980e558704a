/* The PHP extension vantelric: vantelric_lookup, vantelric_lookup_many and
 * vantelric_lookup_range, a thin layer over Vantelric's C interface
 * (vantelric_c.h), which decides what an address is and what it answers. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

/* php.h first: PHP's other headers need it. */
// clang-format off
#include "php.h"
// clang-format on

#include <arpa/inet.h>
#include <sys/socket.h>
#include <vantelric_c.h>

#include "ext/standard/info.h"
#include "php_vantelric.h"
#include "vantelric_arginfo.h"
#include "zend_exceptions.h"
#include "zend_smart_str.h"

#if VANTELRIC_C_VERSION != 1
#error "this extension is written for version 1 of Vantelric's C interface"
#endif

ZEND_DECLARE_MODULE_GLOBALS(vantelric)

/* Texts handed to vantelric_lookup_many at once: memory stays bounded
 * whatever the number of texts. */
#define VANTELRIC_CHUNK 1024

/* A text is shown in an error message with at most this many characters. */
#define VANTELRIC_SHOWN_CHARACTERS 100

/* Answer ids are below this (vantelric_c.h); the cache never grows past it. */
#define VANTELRIC_IDS 65536

/* The keys of the arrays handed out, interned once for the whole process. */
static zend_string* key_region;
static zend_string* key_city;
static zend_string* key_carrier;
static zend_string* key_first;
static zend_string* key_last;

/* The bytes of a text the C interface is given: a text longer than
 * VANTELRIC_LONGEST_ADDRESS_TEXT is never an address, so one byte past that
 * tells it so and nothing more of a long text is read. */
static size_t given_length(const zend_string* text) {
  return MIN(ZSTR_LEN(text), (size_t)VANTELRIC_LONGEST_ADDRESS_TEXT + 1);
}

/* The length of the UTF-8 sequence that a byte starts, or 0. */
static size_t utf8_lead_length(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 0;
}

/* The length of the well-formed UTF-8 sequence at text[0], of at most `size`
 * bytes, or 0 when there is none. */
static size_t utf8_sequence(const unsigned char* text, size_t size) {
  size_t length = utf8_lead_length(text[0]);
  unsigned char low = 0x80, high = 0xBF;
  if (text[0] == 0xE0) low = 0xA0;
  if (text[0] == 0xED) high = 0x9F;
  if (text[0] == 0xF0) low = 0x90;
  if (text[0] == 0xF4) high = 0x8F;
  if (length == 0 || length > size || text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

/* Appends the escaped form of one character or byte at text[0], of `size`
 * bytes, to `out`; returns how many bytes of the text it took and sets
 * *characters to how many characters it wrote. */
static size_t append_shown(smart_str* out, const unsigned char* text, size_t size,
                           size_t* characters) {
  static const char hex[] = "0123456789abcdef";
  /* The bytes written as a backslash and a letter, and their letters. */
  static const char escaped[] = {'\0', '\t', '\n', '\r', '\\', '\''};
  static const char letters[] = {'0', 't', 'n', 'r', '\\', '\''};
  unsigned char byte = text[0];
  const char* escape = memchr(escaped, byte, sizeof escaped);
  if (escape) {
    char pair[2] = {'\\', letters[escape - escaped]};
    smart_str_appendl(out, pair, 2);
    *characters = 2;
    return 1;
  }
  if (byte >= 0x20 && byte < 0x7F) {
    smart_str_appendc(out, (char)byte);
    *characters = 1;
    return 1;
  }
  size_t sequence = utf8_sequence(text, size);
  if (sequence) {
    smart_str_appendl(out, (const char*)text, sequence);
    *characters = 1;
    return sequence;
  }
  char hex_escape[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
  smart_str_appendl(out, hex_escape, 4);
  *characters = 4;
  return 1;
}

/* A text as an error message shows it: control characters, backslash,
 * quote and bytes that are not UTF-8 escaped, and cut to at most
 * VANTELRIC_SHOWN_CHARACTERS characters, the last an ellipsis, when it is
 * longer. Reads at most VANTELRIC_LONGEST_ADDRESS_TEXT + 1 bytes of it. */
static zend_string* shown_text(const char* text, size_t length) {
  const unsigned char* bytes = (const unsigned char*)text;
  size_t readable = MIN(length, (size_t)VANTELRIC_LONGEST_ADDRESS_TEXT + 1);
  smart_str out = {0};
  size_t characters = 0, cut = 0, at = 0;
  while (at < readable) {
    /* A character cut by the bytes read is left out with the rest. */
    if (readable < length && at + utf8_lead_length(bytes[at]) > readable) break;
    size_t written;
    at += append_shown(&out, bytes + at, readable - at, &written);
    characters += written;
    if (characters <= VANTELRIC_SHOWN_CHARACTERS - 1) cut = smart_str_get_len(&out);
  }
  if (readable < length || characters > VANTELRIC_SHOWN_CHARACTERS) {
    ZSTR_LEN(out.s) = cut;
    smart_str_appends(&out, "\xE2\x80\xA6"); /* … */
  }
  smart_str_0(&out);
  return out.s ? out.s : ZSTR_EMPTY_ALLOC();
}

static void throw_not_an_address(const zend_string* text) {
  zend_string* shown = shown_text(ZSTR_VAL(text), ZSTR_LEN(text));
  zend_value_error("not an address: '%s'", ZSTR_VAL(shown));
  zend_string_release(shown);
}

/* A result the C interface gives only for a call it refuses, which this
 * extension never makes. */
static void throw_refused(int result) {
  zend_throw_error(NULL, "vantelric: the C interface refused the call (result %d)", result);
}

/* The conversion of a vantelric_answer: every field a PHP array carries is
 * taken here, the names in location_from_answer, the range in
 * add_range_of_answer. */

static void add_name(HashTable* location, zend_string* key, const char* name) {
  zval value;
  ZVAL_STRINGL_FAST(&value, name, strlen(name));
  zend_hash_add_new(location, key, &value);
}

/* ['region' => …, 'city' => …, 'carrier' => …] of an answer. */
static void location_from_answer(zval* location, const vantelric_answer* answer) {
  array_init_size(location, 3);
  add_name(Z_ARRVAL_P(location), key_region, answer->region);
  add_name(Z_ARRVAL_P(location), key_city, answer->city);
  add_name(Z_ARRVAL_P(location), key_carrier, answer->carrier);
}

/* Adds 'first' and 'last' of an answer given with VANTELRIC_RANGE, as text:
 * a dotted quad for IPv4, RFC 5952 text for IPv6. Returns false, with an
 * Error thrown, for an answer without a range. */
static bool add_range_of_answer(HashTable* location, const vantelric_answer* answer) {
  int family = answer->range_version == 4 ? AF_INET : AF_INET6;
  char text[INET6_ADDRSTRLEN];
  if (answer->range_version != 4 && answer->range_version != 6) {
    zend_throw_error(NULL, "vantelric: the C interface gave no range (version %d)",
                     answer->range_version);
    return false;
  }
  zval value;
  inet_ntop(family, answer->first, text, sizeof text);
  ZVAL_STRING(&value, text);
  zend_hash_add_new(location, key_first, &value);
  inet_ntop(family, answer->last, text, sizeof text);
  ZVAL_STRING(&value, text);
  zend_hash_add_new(location, key_last, &value);
  return true;
}

/* The location array of an answer, made once per answer id in a request and
 * shared from then on (PHP copies an array only when it is written to). */
static zval* shared_location(const vantelric_answer* answer, zval* unshared) {
  uint32_t id = answer->id;
  if (id >= VANTELRIC_IDS) {
    location_from_answer(unshared, answer);
    return unshared;
  }
  if (id >= VANTELRIC_G(capacity)) {
    uint32_t capacity = VANTELRIC_G(capacity) ? VANTELRIC_G(capacity) : 512;
    while (capacity <= id) capacity *= 2;
    VANTELRIC_G(locations) = safe_erealloc(VANTELRIC_G(locations), capacity, sizeof(zval), 0);
    for (uint32_t i = VANTELRIC_G(capacity); i < capacity; ++i) {
      ZVAL_UNDEF(&VANTELRIC_G(locations)[i]);
    }
    VANTELRIC_G(capacity) = capacity;
  }
  zval* location = &VANTELRIC_G(locations)[id];
  if (Z_ISUNDEF_P(location)) location_from_answer(location, answer);
  return location;
}

/* Looks up one text; returns false, with a ValueError or an Error thrown,
 * when there is no answer to hand out. */
static bool look_up(const zend_string* text, int options, vantelric_answer* answer) {
  int result =
      vantelric_lookup(ZSTR_VAL(text), given_length(text), VANTELRIC_UTF8 | options, answer);
  if (result == VANTELRIC_NOT_AN_ADDRESS) {
    throw_not_an_address(text);
    return false;
  }
  if (result == VANTELRIC_INVALID_ARGUMENT) {
    throw_refused(result);
    return false;
  }
  return true;
}

PHP_FUNCTION(vantelric_lookup) {
  zend_string* address;
  ZEND_PARSE_PARAMETERS_START(1, 1)
  Z_PARAM_STR(address)
  ZEND_PARSE_PARAMETERS_END();

  vantelric_answer answer;
  if (!look_up(address, 0, &answer)) RETURN_THROWS();
  zval unshared;
  zval* location = shared_location(&answer, &unshared);
  if (location == &unshared) RETURN_COPY_VALUE(location);
  RETURN_COPY(location);
}

PHP_FUNCTION(vantelric_lookup_range) {
  zend_string* address;
  ZEND_PARSE_PARAMETERS_START(1, 1)
  Z_PARAM_STR(address)
  ZEND_PARSE_PARAMETERS_END();

  vantelric_answer answer;
  if (!look_up(address, VANTELRIC_RANGE, &answer)) RETURN_THROWS();
  zval unshared;
  zval* location = shared_location(&answer, &unshared);
  /* The names are the shared location's strings; the array is new. */
  RETVAL_ARR(zend_array_dup(Z_ARRVAL_P(location)));
  if (location == &unshared) zval_ptr_dtor(&unshared);
  if (!add_range_of_answer(Z_ARRVAL_P(return_value), &answer)) RETURN_THROWS();
}

/* One chunk of vantelric_lookup_many: the texts, their lengths and keys, and
 * room for their answers. */
typedef struct {
  const char** texts;
  size_t* lengths;
  zend_ulong* indexes;
  zend_string** keys;
  vantelric_answer* answers;
  size_t count;
} lookup_chunk;

/* Looks up a chunk's texts in one call and adds their answers to `results`
 * under their keys. Returns false, with an Error thrown, if the call is
 * refused. */
static bool answer_chunk(lookup_chunk* chunk, HashTable* results) {
  int result = vantelric_lookup_many(chunk->texts, chunk->lengths, chunk->count, VANTELRIC_UTF8,
                                     chunk->answers);
  if (result != VANTELRIC_FOUND) {
    throw_refused(result);
    return false;
  }
  for (size_t i = 0; i < chunk->count; ++i) {
    zval value, unshared;
    if (chunk->answers[i].region_result == VANTELRIC_NOT_AN_ADDRESS) {
      ZVAL_NULL(&value);
    } else {
      zval* location = shared_location(&chunk->answers[i], &unshared);
      if (location == &unshared) {
        ZVAL_COPY_VALUE(&value, location);
      } else {
        ZVAL_COPY(&value, location);
      }
    }
    if (chunk->keys[i]) {
      zend_hash_add_new(results, chunk->keys[i], &value);
    } else {
      zend_hash_index_add_new(results, chunk->indexes[i], &value);
    }
  }
  chunk->count = 0;
  return true;
}

static void throw_not_a_string(zend_ulong index, const zend_string* key, const zval* element) {
  if (key) {
    zend_string* shown = shown_text(ZSTR_VAL(key), ZSTR_LEN(key));
    zend_argument_type_error(1, "must contain only strings, %s given at key '%s'",
                             zend_zval_type_name(element), ZSTR_VAL(shown));
    zend_string_release(shown);
  } else {
    zend_argument_type_error(1, "must contain only strings, %s given at key " ZEND_ULONG_FMT,
                             zend_zval_type_name(element), index);
  }
}

PHP_FUNCTION(vantelric_lookup_many) {
  HashTable* addresses;
  ZEND_PARSE_PARAMETERS_START(1, 1)
  Z_PARAM_ARRAY_HT(addresses)
  ZEND_PARSE_PARAMETERS_END();

  uint32_t count = zend_hash_num_elements(addresses);
  array_init_size(return_value, count);
  if (count == 0) return;

  size_t room = MIN(count, VANTELRIC_CHUNK);
  lookup_chunk chunk = {
      .texts = safe_emalloc(room, sizeof(const char*), 0),
      .lengths = safe_emalloc(room, sizeof(size_t), 0),
      .indexes = safe_emalloc(room, sizeof(zend_ulong), 0),
      .keys = safe_emalloc(room, sizeof(zend_string*), 0),
      .answers = safe_emalloc(room, sizeof(vantelric_answer), 0),
      .count = 0,
  };
  bool ok = true;
  zend_ulong index;
  zend_string* key;
  zval* element;
  ZEND_HASH_FOREACH_KEY_VAL_IND(addresses, index, key, element) {
    ZVAL_DEREF(element);
    if (Z_TYPE_P(element) != IS_STRING) {
      throw_not_a_string(index, key, element);
      ok = false;
      break;
    }
    chunk.texts[chunk.count] = Z_STRVAL_P(element);
    chunk.lengths[chunk.count] = given_length(Z_STR_P(element));
    chunk.indexes[chunk.count] = index;
    chunk.keys[chunk.count] = key;
    if (++chunk.count == room && !answer_chunk(&chunk, Z_ARRVAL_P(return_value))) {
      ok = false;
      break;
    }
  }
  ZEND_HASH_FOREACH_END();
  if (ok && chunk.count) ok = answer_chunk(&chunk, Z_ARRVAL_P(return_value));

  efree(chunk.texts);
  efree(chunk.lengths);
  efree(chunk.indexes);
  efree(chunk.keys);
  efree(chunk.answers);
  if (!ok) {
    zval_ptr_dtor(return_value);
    ZVAL_NULL(return_value);
    RETURN_THROWS();
  }
}

static zend_string* interned(const char* text) {
  return zend_string_init_interned(text, strlen(text), 1);
}

static PHP_MINIT_FUNCTION(vantelric) {
  key_region = interned("region");
  key_city = interned("city");
  key_carrier = interned("carrier");
  key_first = interned("first");
  key_last = interned("last");
  return SUCCESS;
}

static PHP_RINIT_FUNCTION(vantelric) {
#if defined(ZTS) && defined(COMPILE_DL_VANTELRIC)
  ZEND_TSRMLS_CACHE_UPDATE();
#endif
  return SUCCESS;
}

/* The request's location arrays go with it. */
static PHP_RSHUTDOWN_FUNCTION(vantelric) {
  for (uint32_t i = 0; i < VANTELRIC_G(capacity); ++i) {
    zval_ptr_dtor(&VANTELRIC_G(locations)[i]);
  }
  if (VANTELRIC_G(locations)) efree(VANTELRIC_G(locations));
  VANTELRIC_G(locations) = NULL;
  VANTELRIC_G(capacity) = 0;
  return SUCCESS;
}

static PHP_MINFO_FUNCTION(vantelric) {
  php_info_print_table_start();
  php_info_print_table_row(2, "vantelric support", "enabled");
  php_info_print_table_row(2, "extension version", PHP_VANTELRIC_VERSION);
  php_info_print_table_row(2, "C interface version", ZEND_TOSTR(VANTELRIC_C_VERSION));
  php_info_print_table_end();
}

static PHP_GINIT_FUNCTION(vantelric) {
#if defined(ZTS) && defined(COMPILE_DL_VANTELRIC)
  ZEND_TSRMLS_CACHE_UPDATE();
#endif
  vantelric_globals->locations = NULL;
  vantelric_globals->capacity = 0;
}

zend_module_entry vantelric_module_entry = {
    STANDARD_MODULE_HEADER,
    "vantelric",
    ext_functions,
    PHP_MINIT(vantelric),
    NULL,
    PHP_RINIT(vantelric),
    PHP_RSHUTDOWN(vantelric),
    PHP_MINFO(vantelric),
    PHP_VANTELRIC_VERSION,
    PHP_MODULE_GLOBALS(vantelric),
    PHP_GINIT(vantelric),
    NULL,
    NULL,
    STANDARD_MODULE_PROPERTIES_EX,
};

#ifdef COMPILE_DL_VANTELRIC
#if defined(ZTS)
ZEND_TSRMLS_CACHE_DEFINE()
#endif
ZEND_GET_MODULE(vantelric)
#endif
