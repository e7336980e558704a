#!/usr/bin/env bash
# usage: test-package.sh
#
# Builds the Debian package with CPack, checks its copyright file and
# changelog (listed by dpkg -c, the files of cmake/debian/, naming the
# package's version and maintainer, no lintian tag about either), installs
# it, and checks the installed tree: the vantelric command runs from it, a
# host (ctypes) finds the C interface by name, a consumer project builds
# against it through the CMake package and through pkg-config
# (tests/install/install_test.py), and man renders the command's manual page
# and its bash completion completes (tests/command/test_installed.py).
#
# In CI (CI=true, as root, on a throwaway machine) the package is installed
# with dpkg -i and removed again at the end. Elsewhere it is unpacked into a
# scratch root folder with dpkg -x, leaving the system untouched; set
# VANTELRIC_PACKAGE_DPKG=1 to use dpkg -i there too. Installs what is missing
# first (root, Debian 12).
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

scratch=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then
    dpkg --purge vantelric >/dev/null || echo "test-package: dpkg --purge vantelric failed" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

log() { printf '== test-package: %s\n' "$*"; }

log "building the package in build-package (preset package)"
deb=$(bash scripts/build-package.sh | tail -n 1)
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"

version=$(dpkg-deb --field "$deb" Version)
fail() {
  echo "test-package: $*" >&2
  exit 1
}

log "the copyright file and the changelog"
doc=./usr/share/doc/vantelric
listing=$(dpkg-deb --contents "$deb" | awk '{ print $1, $NF }')
for file in copyright changelog.gz; do
  grep -qx -- "-rw-r--r-- $doc/$file" <<<"$listing" || fail "dpkg -c lists no $doc/$file of mode 644"
done
unpacked_doc=$scratch/doc
mkdir "$unpacked_doc"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unpacked_doc" "$doc/copyright" "$doc/changelog.gz"
cmp "$unpacked_doc/$doc/copyright" cmake/debian/copyright
gzip -dc "$unpacked_doc/$doc/changelog.gz" >"$scratch/changelog"
for field in Version Maintainer; do
  [[ $(dpkg-parsechangelog -l "$scratch/changelog" -S "$field") == "$(dpkg-deb --field "$deb" "$field")" ]] ||
    fail "the changelog's first $field is not the package's"
done
# lintian's checks of both files (its other findings are shown, not failed on).
lintian_tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
printf '%s\n' "$lintian_tags"
if grep -E 'copyright|changelog' <<<"$lintian_tags"; then
  fail "lintian finds fault with the copyright file or the changelog"
fi
if [[ ${CI:-} == true || ${VANTELRIC_PACKAGE_DPKG:-0} == 1 ]]; then
  log "installing $deb with dpkg -i"
  dpkg -i "$deb"
  installed=1
  root=""
  vantelric=$(command -v vantelric)
  [[ $vantelric == /usr/bin/vantelric ]] || fail "vantelric is $vantelric"
  # The package runs ldconfig, so a host finds the C library by name.
  library=libvantelric_c.so.1
else
  root=$scratch/root
  log "unpacking $deb into $root"
  dpkg -x "$deb" "$root"
  vantelric=$root/usr/bin/vantelric
  library=$(find "$root" -name 'libvantelric_c.so.1')
fi

log "running $vantelric"
"$vantelric" --version
printf '61.133.167.5\r\n8.8.8.8\nnot an address\n58.67.160.1' >"$scratch/access.log"
"$vantelric" --batch "$scratch/access.log"
# A host of the C interface (Python's ctypes, loading it as installed)
# answers as the command does.
"$vantelric" 61.133.167.5 8.8.8.8 58.67.160.1 >"$scratch/command.tsv"
/usr/bin/python3 - "$library" 61.133.167.5 8.8.8.8 58.67.160.1 >"$scratch/host.tsv" <<'PYTHON'
import ctypes
import sys

library = ctypes.CDLL(sys.argv[1])
for address in sys.argv[2:]:
    names = []
    for function in (library.vantelric_region, library.vantelric_city):
        buffer = ctypes.create_string_buffer(64)
        function(address.encode(), 0, buffer, len(buffer), None)  # 0: VANTELRIC_UTF8
        names.append(buffer.value.decode())
    print("\t".join([address, *names]))
PYTHON
diff "$scratch/command.tsv" "$scratch/host.tsv"

log "reading the installed MMDB file"
region=$(mmdblookup -f "$root/usr/share/vantelric/vantelric-city.mmdb" -i 58.67.160.1 \
  subdivisions 0 names zh-CN)
[[ $region == *'"广东" <utf8_string>'* ]] || fail "the MMDB file gives $region"

log "building consumers against the installed tree"
tree_args=(--tree /usr)
[[ -n $root ]] && tree_args+=(--root "$root")
/usr/bin/python3 -m pytest -p no:cacheprovider --confcutdir="$PWD" -v tests/install/install_test.py "${tree_args[@]}" \
  --project-version "$version"

log "reading the manual page and trying the bash completion of the package"
for file in usr/share/man/man1/vantelric.1 usr/share/bash-completion/completions/vantelric; do
  dpkg-deb --contents "$deb" | grep -q "\./$file\$" ||
    { echo "test-package: the package has no /$file" >&2; exit 1; }
done
PYTHONPATH=tests/support /usr/bin/python3 -m pytest -p no:cacheprovider --confcutdir="$PWD" --rootdir tests/command \
  tests/command/test_installed.py --tree=/usr ${root:+--root="$root"}
