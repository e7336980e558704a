#!/usr/bin/env bash
# usage: bench/java_lookup.sh [--count N] [--repeat R]
#
# Times the Java package against JNA calling the same C interface, in one
# run on the same N addresses (default 1,000,000; bench/JavaLookup.java
# tells how they are made): Vantelric.lookup in a loop, Vantelric.lookupMany
# over the list, and vantelric_lookup through JNA in a loop. Builds the jar
# with java/build.sh and the C interface beside it in build-java/, compiles
# the benchmark in a temporary folder, and prints the median of R runs
# (default 5) in ns per address, and the ratios. The JVM runs with a fixed
# heap of 2 GiB, touched before the program starts, so that growing the heap
# is not timed; JVM_OPTIONS, when set, replaces those options. Needs
# `bash scripts/install-deps.sh --java`.
set -euo pipefail
source "$(dirname "$0")/../scripts/usage.sh"
options=()
while (($#)); do
  case $1 in
    -h | --help) usage && exit 0 ;;
    --count | --repeat)
      (($# >= 2)) || usage_error "$1 needs a value"
      [[ $2 =~ ^[1-9][0-9]*$ ]] || usage_error "$1 takes a positive number, not '$2'"
      options+=("$1" "$2")
      shift 2
      ;;
    *) usage_error "unknown option: $1" ;;
  esac
done
cd "$(dirname "$0")/.."

jar=$(bash java/build.sh | tail -n 1)
cmake --build build-java --target vantelric_c >&2
jna=/usr/share/java/jna.jar

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
javac --release 17 -encoding UTF-8 -d "$scratch" -cp "$jar:$jna" bench/JavaLookup.java
read -r -a jvm_options <<<"${JVM_OPTIONS:--Xms2g -Xmx2g -XX:+AlwaysPreTouch}"
echo "machine: $(nproc) processors, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1); load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "java: $(java -version 2>&1 | head -n 1) ${jvm_options[*]}"
java "${jvm_options[@]}" -cp "$jar:$jna:$scratch" JavaLookup "$PWD/build-java/capi/libvantelric_c.so" \
  "$PWD/data" "${options[@]}"
