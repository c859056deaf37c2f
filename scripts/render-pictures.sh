#!/bin/bash
# SPDX-License-Identifier: MIT
# Redraws the reference pictures of docs/screens.md: the steps of the shipped
# scenarios named in the table below, each into docs/pictures/<scenario>-<step>.png,
# with the grindrender and the data files of a build tree (default: build).
# Pictures in docs/pictures/ that the table no longer names are removed.
# Look at each changed picture before committing it:
#   git status docs/pictures && git diff --stat docs/pictures
# Usage: scripts/render-pictures.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target grindrender data
render=$build/bin/grindrender
scenarios=$root/sim/scenarios
out=$root/docs/pictures
mkdir -p "$out"

# scenario  step  [further grindrender options]
# A blinking element is drawn in its lit phase with --bflag=1.
pictures=$(
    cat <<'EOF'
manual              1
manual              4
manual              5
p_cycle             2
p_cycle             5
p_cycle             6
a_cycle             1
a_cycle             3
a_cycle             4   --bflag=1
plain_cycles        1
plain_cycles        2
plain_cycles        4
touch               1
touch               2
w_cycle             3
w_cycle             4
radius              2
radius              3
program             1
program             3
program             4
program             5
group               1
group               3
prompts             1
prompts             2
prompts             3
prompts             4
prompts             5
prompts             8
prompts             9
prompts             10
diagnostics         2
diagnostics         4
diameter            2
diameter            3
kor_laser           1
kor_laser           3
taper               1
taper               3
taper               4
link_and_messages   2
link_and_messages   3
link_and_messages   4
link_and_messages   7
EOF
)

status=0
declare -A wanted=()
while read -r scenario step opts; do
    case $scenario in '' | '#'*) continue ;; esac
    name=$scenario-$step.png
    wanted[$name]=1
    # shellcheck disable=SC2086  # the options are words of the table
    if "$render" --scenario="$scenarios/$scenario.scn" --step="$step" $opts "$out/$name"; then
        echo "drew docs/pictures/$name"
    else
        echo "FAILED docs/pictures/$name" >&2
        status=1
    fi
done <<<"$pictures"

for f in "$out"/*.png; do
    [ -e "$f" ] || continue
    if [ -z "${wanted[$(basename "$f")]:-}" ]; then
        rm -f -- "$f"
        echo "removed docs/pictures/$(basename "$f")"
    fi
done
exit $status
