#!/usr/bin/env bash
# usage: build.sh
#
# Builds ngx_http_vantelric_module.so, a dynamic module for Debian's own nginx,
# and prints its path on the last line.
#
# A dynamic module loads only into an nginx built with the same configure
# flags; otherwise nginx refuses it as "not binary compatible". So the module
# is built the way Debian builds its libnginx-mod-* packages: with the nginx
# source tree and the exact configure flags that the nginx-dev package records
# (/usr/share/nginx/src/conf_flags), and with Debian's compiler flags.
#
# libvantelric_c comes from the project's own build in build/, configured as
# scripts/test-all.sh configures it and built first when needed. The module
# names libvantelric_c.so.1 without a path: the installed package finds it in
# the system's library folder; a module from build/ needs
# LD_LIBRARY_PATH=build/capi in nginx's environment.
#
# Needs: nginx-dev (and with it the headers Debian's configure checks for),
# dpkg-dev, cmake, ninja-build.
set -euo pipefail

source "$(dirname "$0")/../scripts/usage.sh"
no_arguments "$@"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
nginx_src=/usr/share/nginx/src
out=$build/nginx-module

if [[ ! -f $nginx_src/conf_flags ]]; then
  echo "nginx/build.sh: $nginx_src/conf_flags not found; install nginx-dev" >&2
  exit 1
fi

cd "$root"
if [[ ! -f $build/build.ninja ]]; then
  cmake --preset default >&2
fi
cmake --build --preset default --target vantelric_c >&2

# nginx's configure writes its top Makefile into the tree it runs in, so it
# runs in a private copy of the tree rather than in the system's.
# shellcheck source=/dev/null
source "$nginx_src/conf_flags"
cflags="$(dpkg-buildflags --get CFLAGS) -fPIC $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS) -fPIC"
configure=(./configure --with-cc-opt="$cflags" --with-ld-opt="$ldflags" "${NGX_CONF_FLAGS[@]}"
  --add-dynamic-module="$root/nginx" --builddir="$out/objs")
export VANTELRIC_C_INCLUDE_DIR=$root/include
export VANTELRIC_C_LIBRARY_DIR=$build/capi

# Configure again only when the tree, the flags or the module's config change.
stamp="$(printf '%q ' "${configure[@]}") $(cat "$root/nginx/config" "$nginx_src/conf_flags" | md5sum)"
if [[ ! -f $out/objs/Makefile || ! -f $out/configured || "$(cat "$out/configured")" != "$stamp" ]]; then
  rm -rf "$out"
  mkdir -p "$out"
  cp -a "$nginx_src" "$out/src"
  (cd "$out/src" && "${configure[@]}" >"$out/configure.log" 2>&1) || {
    tail -n 30 "$out/configure.log" >&2
    echo "nginx/build.sh: nginx's configure failed; see $out/configure.log" >&2
    exit 1
  }
  printf '%s' "$stamp" >"$out/configured"
fi

make -C "$out/src" -f "$out/objs/Makefile" -j4 modules >&2
echo "$out/objs/ngx_http_vantelric_module.so"
