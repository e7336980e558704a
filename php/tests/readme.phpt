--TEST--
The README's PHP examples give what their comments show
--EXTENSIONS--
vantelric
--SKIPIF--
<?php
if (!is_readable((string) getenv("VANTELRIC_README"))) {
    die("skip VANTELRIC_README names no file: scripts/test-php.sh sets it to README.md");
}
?>
--FILE--
<?php
// A value as the examples write it: short arrays, single-quoted strings.
function shown($value): string {
    if (is_array($value)) {
        $items = [];
        foreach ($value as $key => $item) {
            $items[] = shown($key) . " => " . shown($item);
        }
        return "[" . implode(", ", $items) . "]";
    }
    if ($value === null) {
        return "null";
    }
    return is_string($value) ? "'" . addcslashes($value, "'\\") . "'" : var_export($value, true);
}

// The first php block after the "## PHP" heading: a statement ending in ";"
// has its result in a comment after it, or on the comment line that follows;
// other comment lines are notes.
$readme = file_get_contents(getenv("VANTELRIC_README"));
preg_match('/^## PHP$.*?^```php\n(.*?)^```$/ms', $readme, $block);
$examples = [];
$waiting = null;
foreach (explode("\n", rtrim($block[1] ?? "")) as $line) {
    if (str_starts_with($line, "//")) {
        if ($waiting !== null) {
            $examples[] = [$waiting, trim(substr($line, 2))];
            $waiting = null;
        }
        continue;
    }
    [$code, $result] = array_pad(explode(";  ", $line, 2), 2, null);
    if ($result === null) {
        $waiting = rtrim($code, ";");
    } else {
        $examples[] = [$code, trim(ltrim(trim($result), "/"))];
    }
}
foreach ($examples as [$code, $expected]) {
    try {
        $got = shown(eval("return $code;"));
    } catch (Throwable $error) {
        $got = get_class($error) . ": " . $error->getMessage();
    }
    echo $got === $expected ? "as shown: $code\n" : "$code\n  gave  $got\n  shown $expected\n";
}
echo count($examples), " examples\n";
?>
--EXPECT--
as shown: vantelric_lookup("58.67.160.1")
as shown: vantelric_lookup("8.8.8.8")
as shown: vantelric_lookup("240e::1")
as shown: vantelric_lookup("010.1.1.1")
as shown: vantelric_lookup_many(["a" => "61.133.167.5", "b" => "-", 7 => "::ffff:58.67.160.1"])
as shown: vantelric_lookup_range("58.67.160.1")
6 examples
