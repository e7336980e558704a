#!/usr/bin/env bash
# usage: php/build.sh [--with-vantelric=DIR] [--arginfo | --check-arginfo]
#
# Builds the PHP extension vantelric the PHP way (phpize, ./configure, make)
# against Debian's PHP (php-dev) and prints the path of vantelric.so on its
# last line.
#
# The C interface comes from the project's own build: the `command` preset
# (build-command/, the libraries and the command, built when needed),
# installed with `cmake --install` into build-command/php/vantelric. The
# extension is built in build-command/php/extension, from a copy of php/
# (phpize writes into the folder it runs in), with
# --with-vantelric=build-command/php/vantelric, so it finds
# libvantelric_c.so.1 through its run path.
#   --with-vantelric=DIR  build against the installed tree DIR instead (/usr
#                         for the Debian package), building nothing else
#   --arginfo             regenerate php/vantelric_arginfo.h from
#                         php/vantelric.stub.php with PHP's gen_stub.php and
#                         Debian's php-parser, then build
#   --check-arginfo       fail unless php/vantelric_arginfo.h is what
#                         gen_stub.php makes of the stub, then build
#   -h, --help            print this and exit
#
# Needs php-dev (phpize, php-config), cmake and ninja-build; --arginfo and
# --check-arginfo also php-parser.
set -euo pipefail
source "$(dirname "$0")/../scripts/usage.sh"

installed_tree="" arginfo=""
for option in "$@"; do
  case $option in
    -h | --help) usage && exit 0 ;;
    --with-vantelric=?*) installed_tree=$(cd "${option#--with-vantelric=}" && pwd) ;;
    --arginfo) arginfo=write ;;
    --check-arginfo) arginfo=check ;;
    *) usage_error "unknown option: $option" ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
for tool in phpize php-config php; do
  command -v "$tool" >/dev/null || {
    echo "php/build.sh: $tool not found; install php-dev and php-cli (scripts/install-deps.sh --php)" >&2
    exit 1
  }
done

out=$root/build-command/php
if [[ -z $installed_tree ]]; then
  cd "$root"
  if [[ ! -f build-command/build.ninja ]]; then
    cmake --preset command >&2
  fi
  cmake --build --preset command >&2
  installed_tree=$out/vantelric
  cmake --install build-command --prefix "$installed_tree" >&2
fi

# gen_stub.php (which phpize copies into build/) parses the stub with
# PHP-Parser, which it would download when missing; it is given Debian's
# php-parser in its place, and never runs without it.
gen_stub_with_debian_parser() {
  local build_dir=$1 version
  version=$(sed -n 's/^ *\$version = "\([0-9.]*\)";.*/\1/p' "$build_dir/gen_stub.php" | head -n 1)
  [[ -n $version && -d /usr/share/php/PhpParser ]] || {
    echo "php/build.sh: --arginfo needs Debian's php-parser (/usr/share/php/PhpParser)" >&2
    exit 1
  }
  mkdir -p "$build_dir/PHP-Parser-$version"
  ln -sfn /usr/share/php "$build_dir/PHP-Parser-$version/lib"
}

source_dir=$out/extension
mkdir -p "$source_dir/tests"
# Copies keep their times, so make rebuilds only what changed.
cp -p "$root"/php/{config.m4,php_vantelric.h,vantelric.c,vantelric.stub.php,vantelric_arginfo.h} "$source_dir/"
# The tests too, so that `make test` runs them there (run-tests.php writes
# its files beside each test).
rm -f "$source_dir"/tests/*.phpt
cp -p "$root"/php/tests/*.phpt "$source_dir/tests/" 2>/dev/null || true

stamp="$installed_tree $(md5sum "$root/php/config.m4" | cut -d' ' -f1) $(php-config --version)"
if [[ ! -f $source_dir/Makefile || "$(cat "$source_dir/configured" 2>/dev/null)" != "$stamp" ]]; then
  (
    cd "$source_dir"
    phpize --clean >/dev/null 2>&1 || true
    phpize >&2
    ./configure --with-vantelric="$installed_tree" >"$source_dir/configure.log" 2>&1
  ) || {
    tail -n 30 "$source_dir/configure.log" >&2
    echo "php/build.sh: configure failed; see $source_dir/configure.log" >&2
    exit 1
  }
  printf '%s' "$stamp" >"$source_dir/configured"
fi

if [[ -n $arginfo ]]; then
  gen_stub_with_debian_parser "$source_dir/build"
  php "$source_dir/build/gen_stub.php" --force-regeneration "$source_dir/vantelric.stub.php" >&2
  if [[ $arginfo == write ]]; then
    cp "$source_dir/vantelric_arginfo.h" "$root/php/vantelric_arginfo.h"
    echo "php/build.sh: wrote php/vantelric_arginfo.h" >&2
  elif ! diff -u "$root/php/vantelric_arginfo.h" "$source_dir/vantelric_arginfo.h" >&2; then
    echo "php/build.sh: php/vantelric_arginfo.h is not what the stub makes; run php/build.sh --arginfo" >&2
    exit 1
  fi
fi
# make's rule for vantelric_arginfo.h runs gen_stub.php when the stub is the
# newer file, and gen_stub.php downloads PHP-Parser when it has to parse it
# (the stub changed, the arginfo did not). The build takes the committed
# arginfo as it is (--check-arginfo compares the two): given the stub's time,
# it is never older than the stub.
if [[ $source_dir/vantelric.stub.php -nt $source_dir/vantelric_arginfo.h ]]; then
  touch -r "$source_dir/vantelric.stub.php" "$source_dir/vantelric_arginfo.h"
fi
make -C "$source_dir" -j4 >&2
echo "$source_dir/modules/vantelric.so"
