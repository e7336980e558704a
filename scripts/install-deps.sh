#!/usr/bin/env bash
# usage: install-deps.sh [--command] [--bench] [--hardening] [--windows] [--browser] [--go] [--php] [--java] [--all]
#
# Installs what the build and the tests need on Debian 12, as root, skipping
# packages that are already there.
#
# Without options: what the library, the command, the C interface, the main
# test suite (build preset default), the packages and the integrations
# (PostgreSQL, nginx, the MMDB export and GoAccess, which reads it) need.
#   --command    instead, only what the libraries and the command alone need
#                (build preset command): the compiler, CMake and Ninja
# Each other option adds a group:
#   --bench      the benchmarks: Google Benchmark, Boost for the
#                straightforward baseline, libmaxminddb as the peer and the
#                Perl writer of its database files
#   --hardening  the sanitizer and fuzz jobs: clang with its runtimes and
#                libFuzzer, llvm-symbolizer for readable fuzzer stacks, and
#                valgrind (GCC's sanitizer runtimes come with g++)
#   --windows    the Windows cross build and Wine: the mingw-w64 toolchain
#                (posix threads), 32-bit Wine, and then scripts/windows-setup.sh
#                makes 32-bit programs run here and makes the Wine prefix
#   --browser    the report's browser test: Debian's Chromium, run headless,
#                and a font with the Chinese names for its screenshot
#   --go         the Go package (go/): Go 1.19, and the MMDB readers of Go
#                that its benchmark runs beside it (maxminddb-golang,
#                geoip2-golang)
#   --php        the PHP extension: Debian's PHP 8.2 with php-dev (phpize,
#                run-tests.php, gen_stub.php) and php-parser, which
#                gen_stub.php reads the stub with; php-maxminddb, the peer
#                of its benchmark; valgrind, which its tests run under
#   --java       the Java package (java/): JDK 17 for its JNI glue and jar,
#                JUnit 5 for its tests, and JNA, which its tests and its
#                benchmark call the C interface through
#   --all        every group
set -euo pipefail
source "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config libgtest-dev googletest
          # The test suite's Python tests are pytest modules.
          python3 python3-pytest binutils file
          # man, which renders the command's manual page in its test.
          man-db
          postgresql-15 postgresql-server-dev-15
          nginx nginx-dev libnginx-mod-http-geoip2 wrk curl
          # The Debian packages' checks: their copyright file and changelog.
          dpkg-dev lintian python3-debian
          libmaxminddb-dev mmdb-bin perl libmaxmind-db-writer-perl goaccess
          # The Python package: its offline install and extension module,
          # pandas, Dask and its tests.
          python3-venv python3-setuptools python3-wheel python3-pip python3-dev python3-pandas
          python3-distributed
          # The Node.js package needs nothing more: npm's node-gyp builds it with
          # make, g++ and python3 (above), and Node.js and npm are the machine's
          # own; never Debian's nodejs, npm or node-gyp, which replace them.
          )

command_packages=(build-essential cmake ninja-build)

bench_packages=(libbenchmark-dev libboost-dev libmaxminddb-dev libmaxmind-db-writer-perl perl)

hardening_packages=(clang libclang-rt-14-dev llvm-14 valgrind)

# Debian's Go library packages are sources under /usr/share/gocode, used
# offline (GOPROXY=off) through a replace in the benchmark's module.
go_packages=(golang-go golang-github-oschwald-maxminddb-golang-dev
             golang-github-oschwald-geoip2-golang-dev)

# The posix thread variant of the cross compiler: the win32 variant of GCC 12
# has no std::mutex or std::thread. GoogleTest comes as sources (googletest,
# above), which the cross build compiles itself.
windows_packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)

browser_packages=(chromium fonts-wqy-microhei)

php_packages=(php-cli php-dev php-parser php-maxminddb valgrind)

java_packages=(openjdk-17-jdk-headless junit5 libjna-java)

command=0 bench=0 hardening=0 windows=0 browser=0 go=0 php=0 java=0
for option in "$@"; do
  case $option in
    -h | --help) usage && exit 0 ;;
    --command) command=1 ;;
    --bench) bench=1 ;;
    --hardening) hardening=1 ;;
    --windows) windows=1 ;;
    --browser) browser=1 ;;
    --go) go=1 ;;
    --php) php=1 ;;
    --java) java=1 ;;
    --all) bench=1 hardening=1 windows=1 browser=1 go=1 php=1 java=1 ;;
    *) usage_error "unknown option: $option" ;;
  esac
done

((command)) && packages=("${command_packages[@]}")

((bench)) && packages+=("${bench_packages[@]}")
((hardening)) && packages+=("${hardening_packages[@]}")
((browser)) && packages+=("${browser_packages[@]}")
((go)) && packages+=("${go_packages[@]}")
((php)) && packages+=("${php_packages[@]}")
((java)) && packages+=("${java_packages[@]}")
if ((windows)); then
  packages+=("${windows_packages[@]}")
  # 32-bit Wine is a package of the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps: adding the i386 architecture for 32-bit Wine"
    dpkg --add-architecture i386
  fi
fi

# wine32:i386 needs the same versions of its libraries for both
# architectures, so installing it may upgrade some installed amd64 libraries.
bash scripts/apt-install-missing.sh install-deps "${packages[@]}"

if ((windows)); then
  bash scripts/windows-setup.sh
fi
