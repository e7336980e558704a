#!/usr/bin/env bash
# usage: apt-install-missing.sh WHO PACKAGE...
#
# Installs, as root on Debian, those of the packages that are not installed
# yet; does nothing (and asks no package index) when all are there. WHO names
# the caller in the one line it prints.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
case ${1-} in
  -h | --help) usage && exit 0 ;;
esac
(($#)) || usage_error "give WHO"
for argument in "$@"; do
  [[ $argument != -* ]] || usage_error "unknown option: $argument"
done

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
  # The servers among these (nginx, PostgreSQL) are for the tests, which start
  # their own instances on loopback; keep the packages' scripts from starting
  # the default ones, listening on the machine's ports, while they install.
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\n# Written by apt-install-missing.sh for one install.\nexit 101\n' \
      >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
