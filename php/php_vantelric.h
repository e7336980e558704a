/* The PHP extension vantelric: the region, city and carrier of an address
 * through Vantelric's C interface (libvantelric_c). */
#ifndef PHP_VANTELRIC_H
#define PHP_VANTELRIC_H

extern zend_module_entry vantelric_module_entry;
#define phpext_vantelric_ptr &vantelric_module_entry

#define PHP_VANTELRIC_VERSION "0.2.0"

/* What one request (one thread's, in a thread-safe PHP) keeps: the location
 * array of each answer id it has met, so that equal answers are one array. */
ZEND_BEGIN_MODULE_GLOBALS(vantelric)
zval* locations; /* indexed by answer id; IS_UNDEF where none was made yet */
uint32_t capacity;
ZEND_END_MODULE_GLOBALS(vantelric)

ZEND_EXTERN_MODULE_GLOBALS(vantelric)
#define VANTELRIC_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(vantelric, v)

#if defined(ZTS) && defined(COMPILE_DL_VANTELRIC)
ZEND_TSRMLS_CACHE_EXTERN()
#endif

#endif /* PHP_VANTELRIC_H */
