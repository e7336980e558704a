#!/usr/bin/env bash
# Installs what the sanitizer and fuzz jobs need beyond scripts/install-deps.sh
# on Debian 12, as root, skipping what is already there: clang and its
# runtimes with libFuzzer, llvm-symbolizer for readable fuzzer stacks, and
# valgrind. The GCC sanitizer runtimes come with g++ already.
set -euo pipefail

packages=(clang libclang-rt-14-dev llvm-14 valgrind)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "install-hardening-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
