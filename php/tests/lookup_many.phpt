--TEST--
vantelric_lookup_many(): one answer per text under its key, in order; null for a text that is not an address; a TypeError naming the key of an element that is not a string
--EXTENSIONS--
vantelric
--FILE--
<?php
$addresses = [
    "a" => "58.67.160.1", 7 => "-", -3 => "8.8.8.8", "0" => "240e::1", "x y" => "",
    "nul" => "58.67.160.1\0", "crlf" => "58.67.160.1\r\n", "lf" => "\n58.67.160.1",
    "long" => "58.67.160.1" . str_repeat(" ", 1 << 20), 8 => " 61.133.167.5\t",
];
$copy = $addresses;
foreach (vantelric_lookup_many($addresses) as $key => $answer) {
    echo var_export($key, true), " => ", json_encode($answer, JSON_UNESCAPED_UNICODE), "\n";
}
echo $addresses === $copy ? "input unchanged\n" : "input changed\n";
var_dump(vantelric_lookup_many([]));

// An element held by reference is read through it.
$text = "61.133.167.5";
$list = [&$text];
echo json_encode(vantelric_lookup_many($list), JSON_UNESCAPED_UNICODE), "\n";

// Every answer agrees with vantelric_lookup, across the chunks the texts are
// looked up in (1,024 at a time), with non-addresses spread among them.
$texts = [];
mt_srand(7);
for ($i = 0; $i < 5000; ++$i) {
    $texts["k$i"] = $i % 97 == 0 ? "x$i" : long2ip(mt_rand(0, 0xFFFFFFFF));
}
$many = vantelric_lookup_many($texts);
$differ = 0;
foreach ($texts as $key => $text) {
    try {
        $expected = vantelric_lookup($text);
    } catch (ValueError) {
        $expected = null;
    }
    if ($many[$key] !== $expected) {
        echo "$key ($text) differs\n";
        ++$differ;
    }
}
echo array_keys($many) === array_keys($texts) ? "keys kept\n" : "keys lost\n";
echo "$differ differ\n";

// Elements that are not strings: a TypeError naming the type and the key,
// whatever came before them.
foreach ([[1], ["58.67.160.1", null], ["k" => 1.5], ["58.67.160.1", "k'\n" => true],
          [2000 => []], [new stdClass],
          [new class { function __toString(): string { return "8.8.8.8"; } }],
          array_merge(array_fill(0, 3000, "58.67.160.1"), [7])] as $bad) {
    try {
        vantelric_lookup_many($bad);
        echo "answered\n";
    } catch (TypeError $error) {
        echo $error->getMessage(), "\n";
    }
}
?>
--EXPECT--
'a' => {"region":"广东","city":"佛山","carrier":"电信"}
7 => null
-3 => {"region":"海外","city":"","carrier":""}
0 => {"region":"","city":"","carrier":""}
'x y' => null
'nul' => null
'crlf' => null
'lf' => null
'long' => null
8 => {"region":"安徽","city":"合肥","carrier":"电信"}
input unchanged
array(0) {
}
[{"region":"安徽","city":"合肥","carrier":"电信"}]
keys kept
0 differ
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, int given at key 0
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, null given at key 1
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, float given at key 'k'
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, bool given at key 'k\'\n'
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, array given at key 2000
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, stdClass given at key 0
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, class@anonymous given at key 0
vantelric_lookup_many(): Argument #1 ($addresses) must contain only strings, int given at key 3000
