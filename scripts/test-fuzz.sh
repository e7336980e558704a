#!/usr/bin/env bash
# usage: test-fuzz.sh
#
# The libFuzzer targets of fuzz/, built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (preset fuzz), each run for a
# bounded time (VANTELRIC_FUZZ_SECONDS, 60 by default) from its committed
# seed corpus.
# A finding fails the run; the input that caused it is printed here, as bytes
# and as base64, with the command that reproduces it. Installs what is missing
# first (root, Debian 12). fuzz/README.md says how to run them longer.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --hardening

seconds=${VANTELRIC_FUZZ_SECONDS:-60}
build=build-fuzz
start=$SECONDS
targets=(address loader lookup)

# The fuzz preset builds only the fuzz targets and the core they instrument.
cmake --workflow --preset fuzz

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi

failed=()
for target in "${targets[@]}"; do
  fuzzer="$build/fuzz/vantelric_fuzz_$target"
  work="$build/fuzz-runs/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/findings/")
  [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
  echo "== fuzz: $target for $seconds s"
  # New inputs go to the first folder; the committed seeds are only read.
  if "$fuzzer" "${options[@]}" "$work/corpus" "fuzz/corpus/$target"; then
    continue
  fi
  failed+=("$target")
  for finding in "$work/findings"/*; do
    [[ -f $finding ]] || continue
    echo "-- $target: finding $(basename "$finding"), $(stat -c %s "$finding") bytes"
    echo "-- reproduce: write the base64 below to a file F, then run $fuzzer F"
    od -A d -t x1z -v "$finding" | head -n 512
    echo "-- base64:"
    base64 -w 76 "$finding" | head -n 1000
  done
done

echo "test-fuzz: done in $((SECONDS - start)) s"
if ((${#failed[@]})); then
  echo "test-fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
