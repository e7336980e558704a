<?php

/**
 * @generate-function-entries
 * @undocumentable
 */

/**
 * The region, city and carrier of an IPv4 or IPv6 address.
 * A ValueError naming the text when it is not an address.
 */
function vantelric_lookup(string $address): array {}

/**
 * The answers of many addresses, one C batch call per chunk: each key of
 * $addresses keeps its place, with the answer's array, or null for a text
 * that is not an address.
 * A TypeError when an element is not a string.
 */
function vantelric_lookup_many(array $addresses): array {}

/**
 * The answer of an address with its range: the first and the last address
 * of the widest run around it that gets the same answer, as text.
 * A ValueError as vantelric_lookup() when it is not an address.
 */
function vantelric_lookup_range(string $address): array {}
