/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 7354db2e967c0d98f32e977ba29458c2c1801481 */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vantelric_lookup, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, address, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vantelric_lookup_many, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, addresses, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

#define arginfo_vantelric_lookup_range arginfo_vantelric_lookup


ZEND_FUNCTION(vantelric_lookup);
/* Declares the handler that vantelric.c defines with PHP_FUNCTION; it takes one array of strings
   and returns an array with the same keys. */
ZEND_FUNCTION(vantelric_lookup_many);
/* Shares the arginfo of vantelric_lookup, since both take one string and return an array. */
ZEND_FUNCTION(vantelric_lookup_range);


/* The module entry in vantelric.c registers this table; ZEND_FE_END marks its end. */
static const zend_function_entry ext_functions[] = {
	ZEND_FE(vantelric_lookup, arginfo_vantelric_lookup)
	ZEND_FE(vantelric_lookup_many, arginfo_vantelric_lookup_many)
	ZEND_FE(vantelric_lookup_range, arginfo_vantelric_lookup_range)
	ZEND_FE_END
};
