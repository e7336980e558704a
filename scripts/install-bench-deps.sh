#!/usr/bin/env bash
# Installs what the benchmark suite in bench/ needs on Debian 12, as root,
# skipping packages that are already there: Google Benchmark, the peer library
# it is compared with (libmaxminddb) and the Perl writer of that library's
# database files, from which the benchmark's set-up writes its .mmdb file.
set -euo pipefail

packages=(libbenchmark-dev libboost-dev libmaxminddb-dev libmaxmind-db-writer-perl pkg-config perl)

bash "$(dirname "$0")/apt-install-missing.sh" install-bench-deps "${packages[@]}"
