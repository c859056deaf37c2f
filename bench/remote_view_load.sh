#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What one open page of the remote view costs: runs `grindhmi --demo
# --headless` with a scenario (default bench/running_cycle.scn, a new
# picture 60 times a second) twice at the same time, plain and with --http
# and a headless Chromium showing the page, and prints the CPU time per
# second of running of the plain display and of the other display and its
# network side (grindhmi-net) together, sampled from /proc between the 3rd
# second and 3 s before the end; Chromium's own is not counted.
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

# Both at once, sampled at the same instants: a busy shared machine moves
# both figures alike, and the ratio keeps only what the page costs.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$bin" --demo --headless --scenario="$scn" --exit-after="$secs" </dev/null >/dev/null 2>&1 &
plainpid=$!
pids+=("$plainpid")
"$bin" --demo --headless --scenario="$scn" --exit-after="$secs" --http="127.0.0.1:$port" </dev/null >/dev/null 2>&1 &
httppid=$!
pids+=("$httppid")
sleep 1
"$chromium" --headless --disable-gpu --no-first-run --disable-background-networking \
    --user-data-dir="$tmp/profile" $([ "$(id -u)" = 0 ] && echo --no-sandbox) \
    "http://127.0.0.1:$port/" >/dev/null 2>&1 &
cpid=$!
pids+=("$cpid")
sleep 2
t0=$(date +%s.%N) p0=$(ticks "$plainpid" own) h0=$(ticks "$httppid") d0=$(ticks "$httppid" own)
sleep $((secs - 6))
t1=$(date +%s.%N) p1=$(ticks "$plainpid" own) h1=$(ticks "$httppid") d1=$(ticks "$httppid" own)
kill "$cpid" 2>/dev/null || true
wait "$cpid" 2>/dev/null || true
wait "$plainpid" "$httppid" || true
awk -v t0="$t0" -v t1="$t1" -v p0="$p0" -v p1="$p1" -v h0="$h0" -v h1="$h1" -v d0="$d0" -v d1="$d1" -v hz="$hz" -v s="$scn" 'BEGIN {
  f = 1000 / hz / (t1 - t0); p = (p1 - p0) * f; h = (h1 - h0) * f; d = (d1 - d0) * f
  printf "%s: plain %.1f ms/s, --http with one page %.1f ms/s (the display %.1f, grindhmi-net %.1f): x%.2f (goal <= x1.3)\n", s, p, h, d, h - d, h / p
}'
