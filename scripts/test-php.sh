#!/usr/bin/env bash
# usage: test-php.sh
#
# The PHP extension vantelric: builds it with php/build.sh (the PHP way,
# against the library installed from build-command/), then
#   - runs the check of issue 24 as written:
#     php -d extension=PATH -r 'print_r(vantelric_lookup("58.67.160.1"));'
#     with no library path set;
#   - checks that php/vantelric_arginfo.h is what gen_stub.php makes of
#     php/vantelric.stub.php;
#   - runs php/tests/*.phpt with PHP's run-tests.php, against an agreement
#     file written by php/tests/agreement_data.py from the vantelric command
#     (VANTELRIC_COMMAND, or the one installed beside the library) and
#     tests/support/reference.py, and once more under valgrind's memcheck
#     (run-tests.php -m);
#   - builds it again the default way, through pkg-config's vantelric_c,
#     with warnings as errors, and checks that configure refuses a folder
#     without the library and stops when pkg-config finds no vantelric_c;
#   - runs the README's install steps (make install, an ini file in
#     mods-available, phpenmod) in a mount namespace of its own, so that
#     nothing outside it changes;
#   - runs bench/php_lookup.sh briefly, so that it keeps working.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
repository=$PWD

bash scripts/install-deps.sh --php

extension=$(bash php/build.sh --check-arginfo | tail -n 1)
build=$(dirname "$(dirname "$extension")")
installed=$repository/build-command/php/vantelric
command=${VANTELRIC_COMMAND:-$installed/bin/vantelric}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== test-php: the extension answers 58.67.160.1"
expected='Array
(
    [region] => 广东
    [city] => 佛山
    [carrier] => 电信
)'
answer=$(env -u LD_LIBRARY_PATH php -d extension="$extension" -r 'print_r(vantelric_lookup("58.67.160.1"));')
if [[ $answer != "$expected" ]]; then
  printf 'test-php: the extension printed\n%s\n' "$answer" >&2
  exit 1
fi
printf '%s\n' "$answer"

echo "== test-php: run-tests.php"
/usr/bin/python3 php/tests/agreement_data.py --command "$command" --output "$scratch/agreement.jsonl"
run_tests() {
  # -n: only the extension, no system ini; the report goes to a file, as
  # run-tests.php exits 0 also when no test ran.
  VANTELRIC_AGREEMENT=$scratch/agreement.jsonl VANTELRIC_README=$repository/README.md php -n "$build/run-tests.php" -q -n \
    -d extension="$extension" --show-diff "$@" "$build/tests" | tee "$scratch/run-tests.log"
  grep -q "^Tests passed *: *[1-9]" "$scratch/run-tests.log" ||
    { echo "test-php: no test passed" >&2 && exit 1; }
  if grep -Eq "^Tests (skipped|failed|warned) *: *[1-9]|^Tests leaked *: *[1-9]" "$scratch/run-tests.log"; then
    echo "test-php: tests were skipped, failed, warned or leaked" >&2
    exit 1
  fi
}
run_tests
echo "== test-php: run-tests.php under valgrind"
# Memory errors, and memory the extension loses (run-tests.php's own
# valgrind options report no leak).
VALGRIND_OPTS="--leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite" run_tests -m

echo "== test-php: the default build, through pkg-config"
for variant in pkg-config missing; do
  mkdir -p "$scratch/$variant"
  cp -p php/{config.m4,php_vantelric.h,vantelric.c,vantelric.stub.php,vantelric_arginfo.h} "$scratch/$variant/"
  (cd "$scratch/$variant" && phpize >phpize.log 2>&1)
done
(cd "$scratch/pkg-config" && PKG_CONFIG_PATH=$installed/lib/pkgconfig ./configure >configure.log &&
  make EXTRA_CFLAGS=-Werror >make.log) ||
  { tail -n 30 "$scratch"/pkg-config/*.log >&2 && exit 1; }
readelf -d "$scratch/pkg-config/modules/vantelric.so" | grep -q "R.*PATH.*\[$installed/lib\]" ||
  { echo "test-php: the pkg-config build has no run path to $installed/lib" >&2 && exit 1; }
env -u LD_LIBRARY_PATH php -n -d extension="$scratch/pkg-config/modules/vantelric.so" \
  -r 'exit(vantelric_lookup("61.133.167.5")["city"] === "合肥" ? 0 : 1);'
if (cd "$scratch/missing" && ./configure --with-vantelric="$scratch/missing" >configure.log 2>&1); then
  echo "test-php: configure took a folder without libvantelric_c" >&2
  exit 1
fi
grep -q "no libvantelric_c.so in $scratch/missing" "$scratch/missing/configure.log"
# Nor does it go on when pkg-config, looking only in an empty folder, finds
# no vantelric_c.
if (cd "$scratch/missing" && PKG_CONFIG_LIBDIR=$scratch/missing ./configure >configure.log 2>&1); then
  echo "test-php: configure went on without pkg-config's vantelric_c" >&2
  exit 1
fi
grep -q "pkg-config finds no vantelric_c" "$scratch/missing/configure.log"

echo "== test-php: the README's install steps, in a mount namespace"
# The sh block after "To install it into Debian's PHP", run as it is.
steps=$(awk '/^To install it into Debian.s PHP/ { found = 1 } found && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit } inside' README.md)
[[ $steps == *phpenmod* ]] || { echo "test-php: no install steps found in README.md" >&2 && exit 1; }
in_namespace='
set -euo pipefail
scratch=$1 steps=$2
# Private copies of what the steps change.
for dir in /etc/php /var/lib/php "$(php-config --extension-dir)"; do
  [[ -d $dir ]] || continue
  mkdir -p "$scratch/root$dir" && cp -a "$dir/." "$scratch/root$dir/"
  mount --bind "$scratch/root$dir" "$dir"
done
eval "$steps" >/dev/null
php -m | grep -qx vantelric
php --ri vantelric | grep -q "extension version => "
php -r "print_r(vantelric_lookup(\"58.67.160.1\"));"
'
answer=$(unshare --mount --propagation private bash -c "$in_namespace" install-steps "$scratch" "$steps")
[[ $answer == "$expected" ]] || { printf 'test-php: after installing, php printed\n%s\n' "$answer" >&2 && exit 1; }
php -r 'exit(extension_loaded("vantelric") ? 1 : 0);' ||
  { echo "test-php: the install escaped its mount namespace" >&2 && exit 1; }

echo "== test-php: the benchmark runs"
bash bench/php_lookup.sh --count 20000 --repeat 1 >/dev/null
