#!/usr/bin/env bash
# Installs what the benchmark suite in bench/ needs on Debian 12, as root,
# skipping packages that are already there: Google Benchmark, the peer library
# it is compared with (libmaxminddb) and the Perl writer of that library's
# database files, from which the benchmark's set-up writes its .mmdb file.
set -euo pipefail

packages=(libbenchmark-dev libmaxminddb-dev libmaxmind-db-writer-perl pkg-config perl)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "install-bench-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
