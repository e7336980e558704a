#!/usr/bin/env bash
# usage: package.sh
#
# Builds the Debian package libnginx-mod-http-vantelric with dpkg-deb in
# build/nginx-package/ and prints its path on the last line.
#
# It is laid out as Debian's own libnginx-mod-* packages are (what dh_nginx
# does for them): the module under /usr/lib/nginx/modules/, its load line in
# /usr/share/nginx/modules-available/mod-http-vantelric.conf, enabled at
# install through a link in /etc/nginx/modules-enabled/ by the maintainer
# scripts nginx-dev ships, and a dependency on the nginx ABI the module was
# built for (nginx-abi-..., which only the matching nginx package provides)
# and on the library package, which holds libvantelric_c.
set -euo pipefail

source "$(dirname "$0")/../scripts/usage.sh"
no_arguments "$@"

root=$(cd "$(dirname "$0")/.." && pwd)
module=$(bash "$root/nginx/build.sh" | tail -n 1)
build=$root/build

package=libnginx-mod-http-vantelric
conf=mod-http-vantelric.conf
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
abi=$(sed -n 's/^nginx:abi=//p' /usr/share/nginx/src/debian/libnginx-mod.abisubstvars)
[[ -n $version && -n $abi ]] || { echo "nginx/package.sh: no version ($version) or ABI ($abi)" >&2; exit 1; }
# Before 1.0 a minor version of the library may change its interface.
IFS=. read -r major minor _ <<<"$version"
library_depends="vantelric (>= $version), vantelric (<< $major.$((minor + 1))~)"

work=$build/nginx-package
stage=$work/debian/$package
rm -rf "$work"
install -D -m 644 "$module" "$stage/usr/lib/nginx/modules/ngx_http_vantelric_module.so"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$stage/usr/lib/nginx/modules/ngx_http_vantelric_module.so"
mkdir -p "$stage/usr/share/nginx/modules-available" "$stage/DEBIAN"
echo "load_module modules/ngx_http_vantelric_module.so;" \
  >"$stage/usr/share/nginx/modules-available/$conf"

# The maintainer scripts of Debian's nginx modules, with this module's load
# file and its link name (priority 50, as for the other http modules).
for script in postinst prerm postrm; do
  {
    printf '#!/bin/sh\nset -e\n'
    sed "s/#NAMES#/$conf:50-$conf/" "/usr/share/debhelper/autoscripts/$script-nginx"
  } >"$stage/DEBIAN/$script"
  chmod 755 "$stage/DEBIAN/$script"
done

# The system libraries the module links, from dpkg-shlibdeps; libvantelric_c
# is the library package's, under the version of its file name
# (libvantelric_c.so.N), which is its interface's, not the package's.
soname=$(objdump -p "$build/capi/libvantelric_c.so" | sed -n 's/^ *SONAME *//p')
[[ $soname == libvantelric_c.so.* ]] || { echo "nginx/package.sh: SONAME '$soname'" >&2; exit 1; }
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
echo "libvantelric_c ${soname#libvantelric_c.so.} $library_depends" >"$work/debian/shlibs.local"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -l"$build/capi" \
  "debian/$package/usr/lib/nginx/modules/ngx_http_vantelric_module.so" |
  sed -n 's/^shlibs:Depends=//p')
[[ -n $shlibs ]] || { echo "nginx/package.sh: dpkg-shlibdeps found nothing" >&2; exit 1; }

cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Section: httpd
Priority: optional
Maintainer: Vantelric maintainers <maintainers@vantelric.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $abi, $shlibs
Recommends: nginx
Description: nginx module for the region, city and carrier of IP addresses (Vantelric)
 The ngx_http_vantelric module gives the variables \$vantelric_region,
 \$vantelric_city, \$vantelric_carrier and \$vantelric_json: the
 province-level region and the city in China, Hong Kong, Macao or Taiwan
 and the carrier of the client's address (IPv4, or IPv6 that carries an
 IPv4 address), or of any value set with the vantelric_address directive. Its vantelric_service
 directive makes a location a JSON lookup service (GET ?ip=ADDRESS).
EOF
(cd "$stage" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)

deb=$work/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$stage" "$deb" >&2
echo "$deb"
