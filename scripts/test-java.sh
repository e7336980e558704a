#!/usr/bin/env bash
# usage: test-java.sh
#
# The Java package: builds its JNI glue and jar with warnings as errors in
# build/ (the default preset, with VANTELRIC_BUILD_JAVA), runs its JUnit 5
# tests there (ctest label java) against the command and the C interface,
# then takes the jar as java/build.sh builds it for users and, in a
# temporary folder, compiles and runs a ten-line class that prints
# Vantelric.lookup("58.67.160.1") with no library path set, checks that the
# jar's private copy of its glue is gone afterwards, that a jar without the
# glue finds it on java.library.path instead, and that the README's Java
# example prints what the README shows; last, the benchmark briefly, so that
# it keeps working.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
repository=$PWD

bash scripts/install-deps.sh --java

cmake --preset default -DVANTELRIC_BUILD_JAVA=ON
cmake --build --preset default --target vantelric_java vantelric_java_tests vantelric_cli vantelric_c
ctest --preset default -L java

jar=$(bash java/build.sh | tail -n 1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
cat >Check.java <<'EOF'
import vantelric.Location;
import vantelric.Vantelric;

public class Check {
  public static void main(String[] args) {
    Location location = Vantelric.lookup("58.67.160.1");
    System.out.println(location.region() + " " + location.city());
  }
}
EOF
javac -cp "$jar" Check.java
mkdir tmp
# No library path of any kind; a UTF-8 locale, for System.out's encoding.
output=$(env -u LD_LIBRARY_PATH -u JAVA_TOOL_OPTIONS -u _JAVA_OPTIONS -u JDK_JAVA_OPTIONS \
  LC_ALL=C.UTF-8 java -Djava.io.tmpdir="$scratch/tmp" -cp "$jar:." Check)
if [[ $output != "广东 佛山" ]]; then
  echo "test-java: java -cp JAR:. Check printed '$output', not '广东 佛山'" >&2
  exit 1
fi
if [[ -n $(ls -A tmp) ]]; then
  echo "test-java: the jar left its copy of the glue behind: $(ls -A tmp)" >&2
  exit 1
fi
echo "test-java: java -cp JAR:. Check printed $output, and left nothing in java.io.tmpdir"

# The jar's classes alone: the glue is looked for on java.library.path, and
# without it the error says what to do.
classes=$(dirname "$jar")/vantelric-classes-$(basename "$jar" | sed 's/^vantelric-//')
glue=$(dirname "$jar")/libvantelric_jni.so
output=$(LC_ALL=C.UTF-8 java -Djava.library.path="$(dirname "$glue")" -cp "$classes:." Check)
[[ $output == "广东 佛山" ]] || { echo "test-java: from java.library.path: '$output'" >&2; exit 1; }
# And where the jar's copy cannot be written, the same.
output=$(LC_ALL=C.UTF-8 java -Djava.io.tmpdir="$scratch/missing" \
  -Djava.library.path="$(dirname "$glue")" -cp "$jar:." Check)
[[ $output == "广东 佛山" ]] || { echo "test-java: with no tmpdir: '$output'" >&2; exit 1; }
if java -cp "$classes:." Check 2>error.txt; then
  echo "test-java: the classes alone found a glue" >&2
  exit 1
fi
grep -q "cannot load its native library libvantelric_jni.so" error.txt ||
  { echo "test-java: unclear error:" >&2; cat error.txt >&2; exit 1; }
echo "test-java: without the glue in the jar, java.library.path serves, and its lack is told"

# The README's example: its class, and what the README shows it printing.
section='/^## / { java = ($0 == "## Java") }'
awk "$section"' java && /^```java$/ { keep = 1; next } keep && /^```$/ { exit } keep' \
  "$repository/README.md" >Example.java
awk "$section"' java && /^\$ javac .* Example$/ { keep = 1; next } keep && /^```$/ { exit } keep' \
  "$repository/README.md" >expected.txt
[[ -s Example.java && -s expected.txt ]] || { echo "test-java: no example in README.md" >&2; exit 1; }
javac -cp "$jar" Example.java
LC_ALL=C.UTF-8 java -cp "$jar:." Example >printed.txt
diff -u expected.txt printed.txt || { echo "test-java: README.md's example differs" >&2; exit 1; }
echo "test-java: README.md's example prints what the README shows"

cd "$repository"
bash bench/java_lookup.sh --count 20000 --repeat 1 >/dev/null
