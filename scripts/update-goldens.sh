#!/bin/bash
# SPDX-License-Identifier: MIT
# Redraws every reviewed screen picture of tests/golden/ from its line in
# tests/golden/cases.txt, with the grindrender and the data files of a build
# tree (default: build). Look at each changed picture before committing it:
#   git status tests/golden && git diff --stat tests/golden
# Usage: scripts/update-goldens.sh [BUILD_DIR] [NAME...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
case $build in /*) ;; *) build=$root/$build ;; esac
cmake --build "$build" --target grindrender
render=$build/bin/grindrender
golden=$root/tests/golden
status=0
while read -r name args; do
    case $name in '' | '#'*) continue ;; esac
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    # shellcheck disable=SC2086  # the arguments are words of the table
    if "$render" $args - "$golden/$name.png"; then
        echo "drew $name"
    else
        echo "FAILED $name" >&2
        status=1
    fi
done <"$golden/cases.txt"
exit $status
