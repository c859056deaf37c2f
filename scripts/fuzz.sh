#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one fuzz target for a given time:
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh list
#
# TARGET is one of fuzz/fuzz_*.cpp without the extension (fuzz_screen,
# fuzz_link, fuzz_data, fuzz_mktexts, fuzz_scenario, fuzz_capture, fuzz_http). The
# targets are built with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (FUZZ_BUILD overrides it). New
# inputs go to build-fuzz/corpus/TARGET; the seeds in fuzz/corpus/TARGET are
# read but never written. A fault stops the run and leaves its input as
# build-fuzz/artifacts/TARGET/crash-... (or leak-, timeout-, oom-); to keep it
# as a regression case, copy it into fuzz/corpus/TARGET/ under a name that
# says what it found. The last line printed is the number of executions.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}

if [ "${1:-}" = list ]; then
  for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done
  exit 0
fi
if [ $# -lt 2 ] || [ ! -f "fuzz/$1.cpp" ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options]   (scripts/fuzz.sh list)" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2

work="$BUILD/corpus/$target" art="$BUILD/artifacts/$target"
mkdir -p "$work" "$art"
# Several runs may start together, the first ones on a build tree not yet
# configured: the lock covers the configuration and the build.
if ! (
  flock 9
  if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DGRIND_FUZZ=ON -DGRIND_SANITIZE=ON
  fi
  cmake --build "$BUILD" --target "$target"
) 9>"$BUILD/.fuzz-build.lock" >"$art.build.log" 2>&1; then
  cat "$art.build.log" >&2
  exit 1
fi
log="$BUILD/artifacts/$target.log"
set +e
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$BUILD/bin/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
  -artifact_prefix="$art/" -print_final_stats=1 "$@" "$work" "fuzz/corpus/$target" 2>&1 | tee "$log" |
  grep -E '^(#[0-9]+.*(INITED|DONE)|==[0-9]+==ERROR|SUMMARY|.*runtime error)'
status=${PIPESTATUS[0]}
set -e
runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
echo "$target: ${runs:-?} executions in $seconds s, exit status $status (log: $log)"
exit "$status"
