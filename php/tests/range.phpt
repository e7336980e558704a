--TEST--
vantelric_lookup_range(): the names and the range as text, a dotted quad for an IPv4 text and RFC 5952 text for an IPv6 one
--EXTENSIONS--
vantelric
--FILE--
<?php
foreach (["58.67.160.1", "::ffff:58.67.160.1", "2002:3A43:A001::1", "64:ff9b::3a43:a001",
          "240e::1", "0.0.0.0", "255.255.255.255"] as $text) {
    $range = vantelric_lookup_range($text);
    $family = fn($address) => filter_var($address, FILTER_VALIDATE_IP, FILTER_FLAG_IPV4) ? 4
        : (filter_var($address, FILTER_VALIDATE_IP, FILTER_FLAG_IPV6) ? 6 : "?");
    // RFC 5952: lower case, the longest run of zero groups as ::, no leading zeros.
    $canonical = fn($address) => inet_ntop(inet_pton($address)) === $address
        && strtolower($address) === $address;
    echo $text, ": ", implode(",", array_keys($range)), "; IPv", $family($range["first"]),
        $family($range["last"]), $canonical($range["first"]) && $canonical($range["last"])
        ? " canonical" : " not canonical", "; ",
        array_slice($range, 0, 3) === vantelric_lookup($text) ? "names as lookup" : "other names",
        "\n";
}
// The range of 58.67.160.1 in each IPv6 form that carries it is the IPv4
// range written in that form.
$ipv4 = vantelric_lookup_range("58.67.160.1");
$mapped = vantelric_lookup_range("::ffff:58.67.160.1");
echo $mapped["first"] === "::ffff:" . $ipv4["first"] && $mapped["last"] === "::ffff:" . $ipv4["last"]
    ? "mapped as IPv4\n" : "mapped: " . json_encode($mapped) . "\n";
$nat64 = vantelric_lookup_range("64:ff9b::3a43:a001");
echo bin2hex(substr(inet_pton($nat64["first"]), 12)) === bin2hex(inet_pton($ipv4["first"]))
    && bin2hex(substr(inet_pton($nat64["last"]), 12)) === bin2hex(inet_pton($ipv4["last"]))
    ? "NAT64 as IPv4\n" : "NAT64: " . json_encode($nat64) . "\n";
?>
--EXPECT--
58.67.160.1: region,city,carrier,first,last; IPv44 canonical; names as lookup
::ffff:58.67.160.1: region,city,carrier,first,last; IPv66 canonical; names as lookup
2002:3A43:A001::1: region,city,carrier,first,last; IPv66 canonical; names as lookup
64:ff9b::3a43:a001: region,city,carrier,first,last; IPv66 canonical; names as lookup
240e::1: region,city,carrier,first,last; IPv66 canonical; names as lookup
0.0.0.0: region,city,carrier,first,last; IPv44 canonical; names as lookup
255.255.255.255: region,city,carrier,first,last; IPv44 canonical; names as lookup
mapped as IPv4
NAT64 as IPv4
