--TEST--
Equal answers are one shared array, within a request, from every function; writing to one leaves the others alone
--EXTENSIONS--
vantelric
--FILE--
<?php
// 58.67.160.1 and 58.67.160.2 lie in one range, so share an answer id: the
// same array, held by the extension's cache, $a, $b and the dump's argument.
$a = vantelric_lookup("58.67.160.1");
$b = vantelric_lookup("58.67.160.2");
debug_zval_dump($a);
$many = vantelric_lookup_many(["58.67.160.1", "::ffff:58.67.160.1"]);
debug_zval_dump($a);

// So holding many equal answers costs a slot each, not an array each.
$before = memory_get_usage();
$held = [];
for ($i = 0; $i < 10000; ++$i) {
    $held[] = vantelric_lookup("58.67.160.1");
}
$held = array_merge($held, vantelric_lookup_many(array_fill(0, 10000, "61.133.167.5")));
$per_answer = (memory_get_usage() - $before) / 20000;
echo $per_answer < 48 ? "a slot each\n" : "$per_answer bytes each\n";

// Writing to a returned array copies it first: later answers are unchanged.
$a["region"] = "changed";
$b[] = "appended";
echo json_encode(vantelric_lookup("58.67.160.1"), JSON_UNESCAPED_UNICODE), "\n";
echo json_encode(vantelric_lookup_many(["x" => "58.67.160.3"]), JSON_UNESCAPED_UNICODE), "\n";
$range = vantelric_lookup_range("58.67.160.1");
echo $range["region"], " ", isset($range[0]) ? "appended" : "clean", "\n";
?>
--EXPECT--
array(3) refcount(4){
  ["region"]=>
  string(6) "广东" refcount(1)
  ["city"]=>
  string(6) "佛山" refcount(1)
  ["carrier"]=>
  string(6) "电信" refcount(1)
}
array(3) refcount(6){
  ["region"]=>
  string(6) "广东" refcount(1)
  ["city"]=>
  string(6) "佛山" refcount(1)
  ["carrier"]=>
  string(6) "电信" refcount(1)
}
a slot each
{"region":"广东","city":"佛山","carrier":"电信"}
{"x":{"region":"广东","city":"佛山","carrier":"电信"}}
广东 clean
