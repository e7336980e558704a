#!/usr/bin/env bash
# usage: test-nginx-package.sh
#
# Builds the nginx module's Debian package (nginx/package.sh) and the
# library's (scripts/build-package.sh), installs both, and checks that nginx
# loads the module with `nginx -t`, that the README's absolute load_module
# line names the file the package installs, and that the installed module
# passes the module's tests of its variables and its service
# (nginx/tests/module_test.py, service_test.py) with the installed command.
#
# In CI (CI=true, as root, on a throwaway machine) the packages are installed
# with dpkg -i, which enables the module in /etc/nginx/modules-enabled/, and
# Debian's own configuration is checked with it; both are purged at the end.
# Elsewhere they are unpacked into a scratch root folder with dpkg -x and the
# packaged load file is checked from there, leaving the system untouched;
# set VANTELRIC_PACKAGE_DPKG=1 to use dpkg -i there too.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then
    dpkg --purge libnginx-mod-http-vantelric vantelric >/dev/null ||
      echo "test-nginx-package: dpkg --purge failed" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

log() { printf '== test-nginx-package: %s\n' "$*"; }
fail() {
  echo "test-nginx-package: $*" >&2
  exit 1
}

log "building the packages"
library_deb=$(bash scripts/build-package.sh | tail -n 1)
module_deb=$(bash nginx/package.sh | tail -n 1)
dpkg-deb --info "$module_deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$module_deb"

# The module depends on exactly the ABI the installed nginx provides.
abi=$(dpkg-query -W -f='${Provides}' nginx | grep -o 'nginx-abi-[^ ,]*')
depends=$(dpkg-deb --field "$module_deb" Depends)
[[ $depends == "$abi, "* && $depends == *"vantelric (>= "* ]] ||
  fail "Depends: $depends (nginx provides $abi)"

enabled=/etc/nginx/modules-enabled/50-mod-http-vantelric.conf
module_path=/usr/lib/nginx/modules/ngx_http_vantelric_module.so

# The README's line for a configuration of one's own names the installed file.
readme_load=$(grep -x 'load_module /.*;' README.md) ||
  fail "README.md shows no absolute load_module line"
[[ $readme_load == "load_module $module_path;" ]] || fail "README.md: $readme_load"
contents=$(dpkg-deb --contents "$module_deb")
grep -q " \.$module_path\$" <<<"$contents" || fail "the package does not install $module_path"

if [[ ${CI:-} == true || ${VANTELRIC_PACKAGE_DPKG:-0} == 1 ]]; then
  log "installing with dpkg -i"
  installed=1
  dpkg -i "$library_deb" "$module_deb"
  [[ -L $enabled ]] || fail "$enabled was not made"
  grep -qx "$module_path" <<<"$(dpkg -L libnginx-mod-http-vantelric)" ||
    fail "dpkg -L does not list $module_path"
  log "nginx -t with Debian's configuration, which loads the enabled modules"
  nginx -t
  dump=$(nginx -T 2>/dev/null)
  grep -q '^load_module modules/ngx_http_vantelric_module.so;' <<<"$dump" ||
    fail "nginx -T does not show the module's load line"
  log "nginx -t with a configuration of one's own and the README's load_module line"
  printf '%s\npid %s/own.pid;\nevents {}\nhttp { server { listen 127.0.0.1:8080; location / { vantelric_service; } } }\n' \
    "$readme_load" "$scratch" >"$scratch/own.conf"
  nginx -t -p "$scratch/" -c "$scratch/own.conf" -e "$scratch/own-error.log"
  load="include /etc/nginx/modules-enabled/*.conf;"
  prefix=/usr/share/nginx/
  vantelric=/usr/bin/vantelric
  library_env=()
else
  root=$scratch/root
  log "unpacking into $root"
  dpkg -x "$library_deb" "$root"
  dpkg -x "$module_deb" "$root"
  # The packaged load line names the module relative to nginx's prefix.
  prefix=$scratch/prefix/
  mkdir -p "$prefix"
  ln -s "$root/usr/lib/nginx/modules" "$prefix/modules"
  load="include $root/usr/share/nginx/modules-available/mod-http-vantelric.conf;"
  module_path=$root$module_path
  vantelric=$root/usr/bin/vantelric
  library_env=(LD_LIBRARY_PATH="$(dirname "$(find "$root" -name 'libvantelric_c.so.1')")")
fi

log "nginx -t with a configuration that uses the module"
cat >"$scratch/nginx.conf" <<EOF
$load
pid $scratch/nginx.pid;
events {}
http {
    vantelric_address \$http_x_client_ip;
    server {
        listen 127.0.0.1:8080;
        location / { return 200 "\$vantelric_region \$vantelric_city\n"; }
    }
}
EOF
env "${library_env[@]}" nginx -t -p "$prefix" -c "$scratch/nginx.conf" -e "$scratch/error.log"

log "the module's tests with the installed module and command"
env "${library_env[@]}" VANTELRIC_NGINX_MODULE="$module_path" VANTELRIC_COMMAND="$vantelric" \
  /usr/bin/python3 -m pytest -p no:cacheprovider --confcutdir="$PWD" -q nginx/tests/module_test.py \
  nginx/tests/service_test.py

if ((installed)); then
  log "purging"
  installed=0
  dpkg --purge libnginx-mod-http-vantelric vantelric
  [[ ! -e $enabled && ! -L $enabled ]] || fail "$enabled is still there after the purge"
  nginx -t
fi
log "done"
