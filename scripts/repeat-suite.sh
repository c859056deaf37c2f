#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the built test suite N times in a row and stops at the first run with
# a failure, naming the run and the tests that failed; a flaky test shows up
# here rather than in someone's `make check`.
#
#   scripts/repeat-suite.sh N [BUILD_DIR]     (BUILD_DIR defaults to build)
#
# JOBS (default 8) and TIMEOUT (seconds a test, default 300) are passed to
# ctest; CTEST_ARGS adds to them (say, "-R EndToEnd" or "-E Browser"). Each
# run's output is kept in BUILD_DIR/repeat-suite/run-K.log only while it
# passes; the failing run's log stays. Exit status: 0 after N clean runs,
# 1 at a failure, 2 a bad command line.
set -u

usage() {
    echo "usage: scripts/repeat-suite.sh N [BUILD_DIR]" >&2
    exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
case "$1" in
'' | *[!0-9]*) usage ;;
esac
runs=$1
[ "$runs" -ge 1 ] || usage
build=${2:-build}
[ -f "$build/CTestTestfile.cmake" ] || {
    echo "repeat-suite: $build is not a configured build (run make build first)" >&2
    exit 2
}
jobs=${JOBS:-8}
timeout=${TIMEOUT:-300}
logs="$build/repeat-suite"
mkdir -p "$logs"

start=$(date +%s)
for ((k = 1; k <= runs; k++)); do
    log="$logs/run-$k.log"
    t0=$(date +%s)
    # shellcheck disable=SC2086 # CTEST_ARGS is a list of words
    (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout "$timeout" ${CTEST_ARGS:-}) >"$log" 2>&1
    rc=$?
    t1=$(date +%s)
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
    if [ $rc -eq 0 ] && [ -z "$summary" ]; then
        echo "repeat-suite: run $k ran no test (ctest: $(grep -m1 -i 'no tests' "$log"))" >&2
        exit 2
    fi
    if [ $rc -ne 0 ]; then
        echo "repeat-suite: run $k of $runs failed after $((t1 - t0)) s: ${summary:-ctest exit status $rc}"
        # ctest's closing list: "  123 - Suite.Name (Failed)" or "(Timeout)".
        sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
            sed 's/^[[:space:]]*[0-9]* - /repeat-suite: failed: /'
        echo "repeat-suite: the whole output is in $log"
        exit 1
    fi
    rm -f "$log"
    echo "repeat-suite: run $k of $runs passed in $((t1 - t0)) s: $summary"
done
echo "repeat-suite: $runs runs in a row without a failure in $(($(date +%s) - start)) s"
