#!/usr/bin/env bash
# Installs what the sanitizer and fuzz jobs need beyond scripts/install-deps.sh
# on Debian 12, as root, skipping what is already there: clang and its
# runtimes with libFuzzer, llvm-symbolizer for readable fuzzer stacks, and
# valgrind. The GCC sanitizer runtimes come with g++ already.
set -euo pipefail

packages=(clang libclang-rt-14-dev llvm-14 valgrind)

bash "$(dirname "$0")/apt-install-missing.sh" install-hardening-deps "${packages[@]}"
