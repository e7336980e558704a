--TEST--
Under strict_types, PHP's own checks refuse null and numbers with a TypeError, in every function
--EXTENSIONS--
vantelric
--FILE--
<?php
declare(strict_types=1);

foreach ([null, 3232235777, 1.5, true] as $value) {
    foreach (["vantelric_lookup", "vantelric_lookup_range", "vantelric_lookup_many"] as $function) {
        try {
            $function($value);
            echo "$function answered\n";
        } catch (TypeError $error) {
            echo $error->getMessage(), "\n";
        }
    }
}
?>
--EXPECT--
vantelric_lookup(): Argument #1 ($address) must be of type string, null given
vantelric_lookup_range(): Argument #1 ($address) must be of type string, null given
vantelric_lookup_many(): Argument #1 ($addresses) must be of type array, null given
vantelric_lookup(): Argument #1 ($address) must be of type string, int given
vantelric_lookup_range(): Argument #1 ($address) must be of type string, int given
vantelric_lookup_many(): Argument #1 ($addresses) must be of type array, int given
vantelric_lookup(): Argument #1 ($address) must be of type string, float given
vantelric_lookup_range(): Argument #1 ($address) must be of type string, float given
vantelric_lookup_many(): Argument #1 ($addresses) must be of type array, float given
vantelric_lookup(): Argument #1 ($address) must be of type string, bool given
vantelric_lookup_range(): Argument #1 ($address) must be of type string, bool given
vantelric_lookup_many(): Argument #1 ($addresses) must be of type array, bool given
