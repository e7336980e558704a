--TEST--
vantelric_lookup() and vantelric_lookup_range(): a ValueError naming the text (escaped, at most 100 characters) for a text that is not an address; PHP's own TypeError for other types
--EXTENSIONS--
vantelric
--FILE--
<?php
function show(callable $call) {
    try {
        $result = $call();
        echo "answered: ", json_encode($result, JSON_UNESCAPED_UNICODE), "\n";
    } catch (Throwable $error) {
        echo get_class($error), ": ", $error->getMessage(), "\n";
    }
}

$texts = [
    "058.67.160.1", "", " ", "58.67.160", "58.67.160.1 junk", "fe80::1%eth0", "[::1]",
    "58.67.160.1\0junk", "58.67.160.1\r\n", "58.67.160.1\n", "\r", "a'b\\c", "\x01\x7f",
    "\xff\xfe58", "广东", "\xe5\xb9", str_repeat("a", 100), str_repeat("a", 101),
    str_repeat("\0", 60), str_repeat("é", 200), "\xed\xa0\x80", "\xc0\xaf", "\xf0\x9f\x98",
    // 257 bytes are read: 64 whole characters, and the 65th is cut.
    str_repeat("😀", 65),
];
foreach ($texts as $text) {
    show(fn() => vantelric_lookup($text));
}
show(fn() => vantelric_lookup_range("58.67.160.1\n"));

// A 1 MB text: the message shows its start, and its whole is never copied.
$long = "58.67.160.1" . str_repeat("9", 1 << 20);
$before = memory_get_usage();
try {
    vantelric_lookup($long);
} catch (ValueError $error) {
    echo strlen($error->getMessage()), " bytes\n";
}
unset($error);
echo memory_get_usage() - $before < 4096 ? "memory unchanged\n" : "memory grew\n";

// PHP's own argument checks, outside strict_types: a string parameter takes
// scalars as text, a deprecated null as "", and refuses arrays and objects
// without __toString.
show(fn() => vantelric_lookup(123));
show(fn() => vantelric_lookup([]));
show(fn() => vantelric_lookup(new stdClass));
show(fn() => vantelric_lookup(new class { function __toString(): string { return "8.8.8.8"; } }));
show(fn() => vantelric_lookup());
set_error_handler(function (int $level, string $message) {
    echo $message, "\n";
    return true;
});
show(fn() => vantelric_lookup_range(null));
?>
--EXPECT--
ValueError: not an address: '058.67.160.1'
ValueError: not an address: ''
ValueError: not an address: ' '
ValueError: not an address: '58.67.160'
ValueError: not an address: '58.67.160.1 junk'
ValueError: not an address: 'fe80::1%eth0'
ValueError: not an address: '[::1]'
ValueError: not an address: '58.67.160.1\0junk'
ValueError: not an address: '58.67.160.1\r\n'
ValueError: not an address: '58.67.160.1\n'
ValueError: not an address: '\r'
ValueError: not an address: 'a\'b\\c'
ValueError: not an address: '\x01\x7f'
ValueError: not an address: '\xff\xfe58'
ValueError: not an address: '广东'
ValueError: not an address: '\xe5\xb9'
ValueError: not an address: 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'
ValueError: not an address: 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…'
ValueError: not an address: '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0…'
ValueError: not an address: 'ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé…'
ValueError: not an address: '\xed\xa0\x80'
ValueError: not an address: '\xc0\xaf'
ValueError: not an address: '\xf0\x9f\x98'
ValueError: not an address: '😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀…'
ValueError: not an address: '58.67.160.1\n'
120 bytes
memory unchanged
ValueError: not an address: '123'
TypeError: vantelric_lookup(): Argument #1 ($address) must be of type string, array given
TypeError: vantelric_lookup(): Argument #1 ($address) must be of type string, stdClass given
answered: {"region":"海外","city":"","carrier":""}
ArgumentCountError: vantelric_lookup() expects exactly 1 argument, 0 given
vantelric_lookup_range(): Passing null to parameter #1 ($address) of type string is deprecated
ValueError: not an address: ''
