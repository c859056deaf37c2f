#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the flight recorder costs and stores: runs `grindhmi --demo --headless`
# on a load without and with --history, and prints per run the CPU time per
# second of the whole process and of the history thread alone, and the bytes
# the history took, extrapolated to 30 days.
#
#   bench/history_load.sh [GRINDHMI] [SECONDS] [REPEATS]   (defaults: build/bin/grindhmi, 120, 3)
#
# MODES="with" runs only the runs with --history (the history thread's own
# cost); the history goes into a directory under $TMPDIR (a disk, not a
# tmpfs, for the syncs to mean anything).
#
# Two loads: the tour scenario (sim/scenarios/tour.scn, every kind of screen
# in turn) and a running cycle (the model's P cycle started again and again
# through its keys: switch 4, F1, then F2 for GO, every 25 s).
# Goals: recording and journal at most 0.5 % of one core (5 ms a second);
# 30 days at most 1 GiB.
#
# The line's bytes are the segments' own. A run's journal is too small to
# measure by its file (SQLite grows it by pages), so its rows are counted
# (python3's sqlite3) and taken at the bytes a row takes in a full journal:
# 48 for an event with its index, 27 for a trend row (200000 rows of each
# kind, shaped like the recorder's, vacuumed; docs/history.md).
set -euo pipefail
bin=${1:-build/bin/grindhmi}
secs=${2:-120}
reps=${3:-3}
modes=${MODES:-without with}
src=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$bin" ] || { echo "history_load: no $bin (build first)" >&2; exit 2; }
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

keys() { # the running cycle's keys, again and again
  sleep 1
  while :; do
    printf 'press 4\n'; sleep 0.5; printf 'down F1\n'; sleep 0.2; printf 'up F1\n'; sleep 0.6
    printf 'down F2\n'; sleep 0.2; printf 'up F2\n'; sleep 23.5
  done
}

run() { # kind with|without rep
  local kind=$1 mode=$2 rep=$3 hist=$work/h-$1-$2-$3 opts=()
  [ "$kind" = tour ] && opts+=(--scenario="$src/sim/scenarios/tour.scn")
  [ "$mode" = with ] && opts+=(--history="$hist")
  local pid
  if [ "$kind" = cycle ]; then
    # $! is the display's: the last of the pipeline. The keys end at their
    # first write after it has gone.
    keys | "$bin" --demo --headless --exit-after="$secs" "${opts[@]}" >/dev/null 2>&1 &
  else
    "$bin" --demo --headless --exit-after="$secs" "${opts[@]}" </dev/null >/dev/null 2>&1 &
  fi
  pid=$!
  sleep 3
  local t0 c0 t1 c1 h0=0 h1=0 tid=""
  t0=$(date +%s.%N) c0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  for t in /proc/$pid/task/*; do [ "$(cat "$t/comm")" = history ] && tid=${t##*/}; done
  # The thread's own time on a CPU in nanoseconds (schedstat): the clock
  # ticks of stat count it in 10 ms, a few of them in a minute.
  [ -n "$tid" ] && h0=$(awk '{print $1}' "/proc/$pid/task/$tid/schedstat")
  sleep $((secs - 5))
  t1=$(date +%s.%N) c1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  [ -n "$tid" ] && h1=$(awk '{print $1}' "/proc/$pid/task/$tid/schedstat")
  wait "$pid" 2>/dev/null || true
  local bytes=0 ev=0 tr=0
  if [ "$mode" = with ]; then
    bytes=$(cat "$hist"/line-*.zst | wc -c)
    read -r ev tr < <(python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); print(c.execute("select count(*) from events").fetchone()[0], c.execute("select count(*) from trend").fetchone()[0])' "$hist/journal.db")
  fi
  awk -v k="$kind" -v m="$mode" -v r="$rep" -v c="$((c1 - c0))" -v h="$((h1 - h0))" -v hz="$hz" \
      -v t0="$t0" -v t1="$t1" -v b="$bytes" -v ev="$ev" -v tr="$tr" -v s="$secs" 'BEGIN {
    d = t1 - t0
    printf "%-5s %-7s run %d: process %.1f ms/s, history thread %.3f ms/s", k, m, r, c * 1000 / hz / d, h / 1e6 / d
    j = (ev * 48 + tr * 27) / s
    if (m == "with") printf ", line %.0f B/s, journal %.2f events/s %.2f trend rows/s (%.0f B/s), 30 days %.0f MiB", b / s, ev / s, tr / s, j, (b / s + j) * 86400 * 30 / 1048576
    printf "\n" }'
}

for kind in tour cycle; do
  for rep in $(seq 1 "$reps"); do
    for mode in $modes; do run "$kind" "$mode" "$rep"; done
  done
done
