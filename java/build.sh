#!/usr/bin/env bash
# usage: java/build.sh
#
# Builds the Java package's jar, vantelric-VERSION.jar, which carries the JNI
# glue for this platform (with the C interface inside it) and loads it
# itself: optimised, without tests, in build-java/ of the repository. Prints
# the jar's path on its last line; the build's messages go to standard
# error. Needs CMake, Ninja, a C++ compiler and JDK 17, which
# `bash scripts/install-deps.sh --java` installs on Debian 12.
set -euo pipefail
source "$(dirname "$0")/../scripts/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

cmake -S . -B build-java -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTELRIC_BUILD_JAVA=ON \
  -DVANTELRIC_BUILD_TESTS=OFF -DVANTELRIC_BUILD_TOOLS=OFF -DVANTELRIC_WARNINGS_AS_ERRORS=ON >&2
cmake --build build-java --target vantelric_java >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-java/CMakeCache.txt)
echo "$PWD/build-java/java/vantelric-$version.jar"
