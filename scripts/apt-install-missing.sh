#!/usr/bin/env bash
# usage: apt-install-missing.sh WHO PACKAGE...
# Installs, as root on Debian, those of the packages that are not installed
# yet; does nothing (and asks no package index) when all are there. WHO names
# the caller in the one line it prints.
set -euo pipefail

who=$1
shift
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "$who: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
