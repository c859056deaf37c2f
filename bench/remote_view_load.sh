#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What one open page of the remote view costs: runs `grindhmi --demo
# --headless` with a scenario (default bench/running_cycle.scn, a new
# picture 60 times a second) twice, plain and with --http and a headless
# Chromium showing the page, and prints the CPU time per second of running
# of the display and its network side (grindhmi-net) together, sampled from
# /proc between the 3rd second and 3 s before the end; Chromium's own is
# not counted.
#
#   bench/remote_view_load.sh [GRINDHMI] [SECONDS] [SCENARIO]   (defaults: build/bin/grindhmi, 30)
set -euo pipefail
bin=${1:-build/bin/grindhmi}
secs=${2:-30}
scn=${3:-$(dirname "$0")/running_cycle.scn}
[ -x "$bin" ] || { echo "remote_view_load: no $bin (build first)" >&2; exit 2; }
[ "$secs" -ge 10 ] || { echo "remote_view_load: run at least 10 seconds" >&2; exit 2; }
chromium=${GRIND_CHROMIUM:-$(command -v chromium || true)}
[ -n "$chromium" ] || { echo "remote_view_load: no Chromium" >&2; exit 2; }
hz=$(getconf CLK_TCK)
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

# utime + stime, ticks: of the display alone (own) or with its children's own (grindhmi-net).
ticks() {
    local sum=0 p
    for p in "$1" $([ "${2:-}" = own ] || cat "/proc/$1/task/"*/children 2>/dev/null); do
        [ -r "/proc/$p/stat" ] && sum=$((sum + $(awk '{print $14 + $15}' "/proc/$p/stat")))
    done
    echo "$sum"
}

run() { # $1: plain or http; prints ms a second
    local port=0 extra=()
    if [ "$1" = http ]; then
        port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        extra=("--http=127.0.0.1:$port")
    fi
    "$bin" --demo --headless --scenario="$scn" --exit-after="$secs" "${extra[@]}" </dev/null >/dev/null 2>&1 &
    local pid=$! cpid=
    pids+=("$pid")
    if [ "$1" = http ]; then
        sleep 1
        "$chromium" --headless --disable-gpu --no-first-run --disable-background-networking \
            --user-data-dir="$tmp/profile" $([ "$(id -u)" = 0 ] && echo --no-sandbox) \
            "http://127.0.0.1:$port/" >/dev/null 2>&1 &
        cpid=$!
        pids+=("$cpid")
    fi
    sleep 3
    local t0 c0 d0 t1 c1 d1
    t0=$(date +%s.%N) c0=$(ticks "$pid") d0=$(ticks "$pid" own)
    sleep $((secs - 6))
    t1=$(date +%s.%N) c1=$(ticks "$pid") d1=$(ticks "$pid" own)
    if [ -n "$cpid" ]; then kill "$cpid" 2>/dev/null || true; wait "$cpid" 2>/dev/null || true; fi
    wait "$pid" || true
    awk -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v d0="$d0" -v d1="$d1" -v hz="$hz" \
        'BEGIN { printf "%.1f %.1f\n", 1000 * (c1 - c0) / hz / (t1 - t0), 1000 * (d1 - d0) / hz / (t1 - t0) }'
}

read -r plain _ < <(run plain)
read -r http display < <(run http)
awk -v p="$plain" -v h="$http" -v d="$display" -v s="$scn" 'BEGIN {
  printf "%s: plain %.1f ms/s, --http with one page %.1f ms/s (the display %.1f, grindhmi-net %.1f): x%.2f (goal <= x1.3)\n", s, p, h, d, h - d, h / p
}'
