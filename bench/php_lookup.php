<?php
// Time per address of the PHP extension vantelric against Debian's
// php-maxminddb extension (MaxMind\Db\Reader) reading the project's MMDB
// export, in one process, on the same addresses.
//
// usage: php -d extension=VANTELRIC_SO -d extension=maxminddb bench/php_lookup.php
//            --mmdb FILE [--count N] [--repeat R]
//
// bench/php_lookup.sh builds both and runs this. The addresses: the `china`
// list's rule and seed (bench/address_lists.h): a row of data/city.txt
// picked uniformly, then an address uniformly inside it, N of them (default
// 1,000,000), drawn with PHP's Mt19937 seeded 20240502. Before timing, both
// must give the same region and city for every address. Each round (R, by
// default 5) times a loop of each over the whole list, vantelric_lookup_many()
// over it 1,000 addresses a call, and the loop alone, in alternating order.
// Prints the median ns per address and the ratio to vantelric_lookup().

$options = getopt("", ["mmdb:", "count:", "repeat:"]);
$mmdb = $options["mmdb"] ?? null;
$count = (int) ($options["count"] ?? 1000000);
$repeat = (int) ($options["repeat"] ?? 5);
if ($mmdb === null || $count < 1 || $repeat < 1) {
    fwrite(STDERR, "usage: php bench/php_lookup.php --mmdb FILE [--count N] [--repeat R]\n");
    exit(2);
}
foreach (["vantelric", "maxminddb"] as $extension) {
    if (!extension_loaded($extension)) {
        fwrite(STDERR, "php_lookup.php: the extension $extension is not loaded\n");
        exit(1);
    }
}

// The rows of data/city.txt that hold addresses (start <= end), as numbers.
function city_rows(string $path): array {
    $rows = [];
    foreach (explode("\r\n", file_get_contents($path)) as $line) {
        $fields = explode("\t", $line);
        if (count($fields) == 5) {
            $start = ip2long($fields[0]);
            $end = ip2long($fields[1]);
            if ($start !== false && $end !== false && $start <= $end) {
                $rows[] = [$start, $end];
            }
        }
    }
    return $rows;
}

$rows = city_rows(__DIR__ . "/../data/city.txt");
mt_srand(20240502);
$addresses = [];
for ($i = 0; $i < $count; ++$i) {
    [$start, $end] = $rows[mt_rand(0, count($rows) - 1)];
    $addresses[] = long2ip(mt_rand($start, $end));
}
unset($rows);

$reader = new MaxMind\Db\Reader($mmdb);
// vantelric_lookup_many() is given the list 1,000 addresses at a time, as a
// log is tagged in batches: an array of a million answers is 16 MB of fresh
// memory, whose page faults would be timed too.
$parts = array_chunk($addresses, 1000);

// The same question from both: the MMDB record has no region where the
// library answers 海外, and no city where its city is empty.
foreach ($addresses as $address) {
    $ours = vantelric_lookup($address);
    $record = $reader->get($address);
    $region = $record["subdivisions"][0]["names"]["zh-CN"] ?? "海外";
    $city = $record["city"]["names"]["zh-CN"] ?? "";
    if ([$ours["region"], $ours["city"]] !== [$region, $city]) {
        fwrite(STDERR, "php_lookup.php: $address: vantelric $ours[region] $ours[city], MMDB $region $city\n");
        exit(1);
    }
}

$loops = [
    "vantelric_lookup()" => function (array $addresses): void {
        foreach ($addresses as $address) {
            $answer = vantelric_lookup($address);
        }
    },
    "MaxMind\\Db\\Reader::get()" => function (array $addresses) use ($reader): void {
        foreach ($addresses as $address) {
            $answer = $reader->get($address);
        }
    },
    "vantelric_lookup_many(), 1,000 a call" => function (array $addresses) use ($parts): void {
        foreach ($parts as $part) {
            $answers = vantelric_lookup_many($part);
        }
    },
    "the loop alone (strlen())" => function (array $addresses): void {
        foreach ($addresses as $address) {
            $answer = strlen($address);
        }
    },
];

$times = array_fill_keys(array_keys($loops), []);
for ($round = 0; $round < $repeat; ++$round) {
    $names = array_keys($loops);
    if ($round % 2) {
        $names = array_reverse($names);
    }
    foreach ($names as $name) {
        $start = hrtime(true);
        $loops[$name]($addresses);
        $times[$name][] = (hrtime(true) - $start) / $count;
    }
}

function median(array $values): float {
    sort($values);
    $middle = intdiv(count($values), 2);
    return count($values) % 2 ? $values[$middle] : ($values[$middle - 1] + $values[$middle]) / 2;
}

printf("PHP %s, %d addresses (china list), median of %d rounds\n", PHP_VERSION, $count, $repeat);
$ours = median($times["vantelric_lookup()"]);
foreach ($times as $name => $values) {
    printf("%-38s %8.1f ns  %5.2fx vantelric_lookup()  (rounds: %s)\n", $name, median($values),
           median($values) / $ours, implode(" ", array_map(fn($t) => sprintf("%.1f", $t), $values)));
}
