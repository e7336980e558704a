--TEST--
vantelric_lookup(): region, city and carrier of IPv4 and IPv6 addresses; the miss, no data, blanks around
--EXTENSIONS--
vantelric
--FILE--
<?php
print_r(vantelric_lookup("58.67.160.1"));
// The same address in every form that carries it, and with blanks around.
foreach (["::ffff:58.67.160.1", "::FFFF:3a43:a001", "64:ff9b::3a43:a001", "2002:3a43:a001::1",
          "2001:0:4136:e378:8000:63bf:c5bc:5ffe", " 58.67.160.1", "\t58.67.160.1 \t"] as $text) {
    $answer = vantelric_lookup($text);
    if ($answer !== vantelric_lookup("58.67.160.1")) {
        echo json_encode($text), " gave ", json_encode($answer, JSON_UNESCAPED_UNICODE), "\n";
    }
}
echo json_encode(vantelric_lookup("61.133.167.5"), JSON_UNESCAPED_UNICODE), "\n";
// No range holds it: 海外 and empty names.
echo json_encode(vantelric_lookup("8.8.8.8"), JSON_UNESCAPED_UNICODE), "\n";
// An IPv6 address the library has no data for: all three empty, no error.
echo json_encode(vantelric_lookup("240e::1")), "\n";
// The keys come in this order, always.
echo implode(",", array_keys(vantelric_lookup("240e::1"))), "\n";

$function = new ReflectionFunction("vantelric_lookup");
echo $function->getParameters()[0]->getType(), " \$", $function->getParameters()[0]->getName(),
    " : ", $function->getReturnType(), "\n";
$extension = new ReflectionExtension("vantelric");
echo $extension->getVersion(), " ", implode(" ", array_keys($extension->getFunctions())), "\n";
?>
--EXPECT--
Array
(
    [region] => 广东
    [city] => 佛山
    [carrier] => 电信
)
{"region":"安徽","city":"合肥","carrier":"电信"}
{"region":"海外","city":"","carrier":""}
{"region":"","city":"","carrier":""}
region,city,carrier
string $address : array
0.2.0 vantelric_lookup vantelric_lookup_many vantelric_lookup_range
