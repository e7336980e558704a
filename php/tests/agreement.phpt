--TEST--
Agreement with the vantelric command and the independent reading: every row edge ±1, random addresses, IPv6 forms, texts that are not addresses; every range holds its address and is as wide as it goes
--EXTENSIONS--
vantelric
--SKIPIF--
<?php
if (!is_readable((string) getenv("VANTELRIC_AGREEMENT"))) {
    die("skip VANTELRIC_AGREEMENT names no file: scripts/test-php.sh writes it with tests/agreement_data.py");
}
?>
--FILE--
<?php
$failures = 0;
function fail(string $text, string $what): void {
    global $failures;
    if (++$failures <= 20) {
        echo json_encode($text), ": $what\n";
    }
}

function show($value): string {
    return json_encode($value, JSON_UNESCAPED_UNICODE);
}

// The address one step away from a packed address (4 or 16 bytes), or null
// past either end.
function step(string $packed, int $by): ?string {
    for ($i = strlen($packed) - 1; $i >= 0; --$i) {
        $byte = ord($packed[$i]) + $by;
        $packed[$i] = chr($byte & 0xFF);
        if ($byte >= 0 && $byte <= 0xFF) {
            return $packed;
        }
    }
    return null;
}

function lookup_or_null(string $text): ?array {
    try {
        return vantelric_lookup($text);
    } catch (ValueError $error) {
        return null;
    }
}

// The range of an address: holds it, shares its answer at both ends, and
// the addresses just outside answer differently. Plain IPv4 texts have the
// range the independent reading finds.
function check_range(string $text, array $names, ?string $first, ?string $last): void {
    $range = vantelric_lookup_range($text);
    if (array_slice($range, 0, 3) !== $names) {
        fail($text, "lookup_range names " . show($range));
    }
    if ($first !== null && [$range["first"], $range["last"]] !== [$first, $last]) {
        fail($text, "range {$range['first']} to {$range['last']}, expected $first to $last");
    }
    $address = inet_pton(trim($text, " \t"));
    $low = inet_pton($range["first"]);
    $high = inet_pton($range["last"]);
    if ($low === false || $high === false || inet_ntop($low) !== $range["first"]
        || inet_ntop($high) !== $range["last"]) {
        fail($text, "range not in canonical text: " . show($range));
        return;
    }
    // An IPv6 text that carries an IPv4 address has its range in IPv6.
    if (strlen($low) !== strlen($address) || strlen($high) !== strlen($address)
        || strcmp($low, $address) > 0 || strcmp($address, $high) > 0) {
        fail($text, "range {$range['first']} to {$range['last']} does not hold it");
    }
    foreach ([$range["first"], $range["last"]] as $end) {
        if (vantelric_lookup($end) !== $names) {
            fail($text, "range end $end answers " . show(vantelric_lookup($end)));
        }
    }
    foreach ([step($low, -1), step($high, 1)] as $outside) {
        if ($outside !== null && vantelric_lookup(inet_ntop($outside)) === $names) {
            fail($text, "the range could be wider: " . inet_ntop($outside) . " answers the same");
        }
    }
}

function check(array $rows): void {
    $many = vantelric_lookup_many(array_column($rows, 0));
    foreach ($rows as $i => [$text, $kind, $region, $city, $carrier, $first, $last]) {
        $expected = $kind === "not an address" ? null
            : ($kind === "no data" ? ["region" => "", "city" => "", "carrier" => ""]
                : ["region" => $region, "city" => $city, "carrier" => $carrier]);
        if ($many[$i] !== $expected) {
            fail($text, "lookup_many gave " . show($many[$i]) . ", expected " . show($expected));
        }
        if ($expected === null) {
            foreach (["vantelric_lookup", "vantelric_lookup_range"] as $function) {
                try {
                    fail($text, "$function answered " . show($function($text)));
                } catch (ValueError $error) {
                    if (!str_starts_with($error->getMessage(), "not an address: '")) {
                        fail($text, "$function: " . $error->getMessage());
                    }
                }
            }
            continue;
        }
        if (lookup_or_null($text) !== $expected) {
            fail($text, "lookup gave " . show(lookup_or_null($text)) . ", expected " . show($expected));
        }
        check_range($text, $expected, $first, $last);
    }
}

$file = fopen(getenv("VANTELRIC_AGREEMENT"), "r");
$rows = [];
$seen = ["address" => 0, "no data" => 0, "not an address" => 0, "ranges" => 0];
while (($line = fgets($file)) !== false) {
    $row = json_decode($line, true, 4, JSON_THROW_ON_ERROR);
    ++$seen[$row[1]];
    $seen["ranges"] += $row[5] !== null;
    $rows[] = $row;
    if (count($rows) == 5000) {
        check($rows);
        $rows = [];
    }
}
check($rows);
// Every kind of row was there, and the rows cover the range texts.
echo $seen["address"] > 50000 && $seen["no data"] > 0 && $seen["not an address"] > 0
    && $seen["ranges"] > 50000 ? "rows of every kind\n" : "too few rows: " . show($seen) . "\n";
echo "$failures failures\n";
?>
--EXPECT--
rows of every kind
0 failures
