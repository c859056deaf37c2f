#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The display's load on the operator PC: runs `grindhmi --demo --headless`
# for a while and prints its CPU time per second of running (the whole
# process and its main thread), its resident memory near the start and at
# the end, and how often its main loop woke.
#
#   bench/demo_load.sh [GRINDHMI] [SECONDS] [MORE OPTIONS...]   (defaults: build/bin/grindhmi, 60)
#
# More options go to grindhmi as they stand (--http=8080 for the remote view,
# say; --scenario=bench/still.scn for an unchanging block on a screen without
# animation).
#
# Goals: under 2 % of one core, no growth of memory; on an unchanging block at
# most 15 main-loop wakes a second.
# Wake-ups are voluntary context switches, counted for every thread (by thread
# id and name: the tick, the main loop, any other) and in all. The main loop sleeps
# until something can change the picture (a new block, the blink, a key, the
# animation clock's step while something moves on screen), so the count is
# about the number of passes (frames drawn, blocks compared, keys handled); a
# screen with a moving part on it (the bar graph's turning wheel or arrows)
# is drawn once per step of the animation clock, 60 a second.
set -euo pipefail
bin=${1:-build/bin/grindhmi}
secs=${2:-60}
shift $(($# < 2 ? $# : 2))
[ -x "$bin" ] || { echo "demo_load: no $bin (build first)" >&2; exit 2; }
[ "$secs" -ge 10 ] || { echo "demo_load: run at least 10 seconds" >&2; exit 2; }
hz=$(getconf CLK_TCK)

"$bin" --demo --headless --exit-after="$secs" "$@" </dev/null >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

now() { date +%s.%N; }
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }                       # utime + stime, ticks
mcpu() { awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat"; }            # the main thread's
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }                  # KiB
sleeps() { awk '/^voluntary_ctxt_switches:/ {print $2}' "/proc/$pid/task/$pid/status"; }
wakes() { # every thread: "tid:name:count" separated by spaces
    local t
    for t in /proc/"$pid"/task/*; do
        printf '%s:%s:%s ' "${t##*/}" "$(tr ' :' __ <"$t/comm")" \
            "$(awk '/^voluntary_ctxt_switches:/ {print $2}' "$t/status")"
    done 2>/dev/null
}

sleep 2 # start-up: data files read, first frames drawn
t0=$(now) c0=$(cpu) m0=$(mcpu) r0=$(rss) f0=$(sleeps) w0=$(wakes)
sleep $((secs - 4))
t1=$(now) c1=$(cpu) m1=$(mcpu) r1=$(rss) f1=$(sleeps) w1=$(wakes)
wait "$pid" || { echo "demo_load: grindhmi ended with status $?" >&2; exit 1; }
trap - EXIT

awk -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v m0="$m0" -v m1="$m1" -v hz="$hz" -v r0="$r0" -v r1="$r1" \
    -v f0="$f0" -v f1="$f1" -v w0="$w0" -v w1="$w1" -v main="$pid" -v more="${*:+ $*}" 'BEGIN {
  wall = t1 - t0; cpu = (c1 - c0) / hz; frames = f1 - f0
  printf "measured over %.1f s of %s running\n", wall, "grindhmi --demo --headless" more
  printf "CPU time per second of running: %.1f ms (%.2f %% of one core; goal under 2 %%)\n", 1000 * cpu / wall, 100 * cpu / wall
  mainc = (m1 - m0) / hz
  printf "  of it the main thread %.1f ms, the other threads (the tick, the simulated controller) %.1f ms\n", 1000 * mainc / wall, 1000 * (cpu - mainc) / wall
  printf "resident memory: %d KiB at start, %d KiB at the end (%+d KiB)\n", r0, r1, r1 - r0
  printf "main-loop wakes: %d (%.1f a second)\n", frames, frames / wall
  n = split(w0, a, " "); for (i = 1; i <= n; i++) { split(a[i], f, ":"); before[f[1]] = f[3] }
  m = split(w1, a, " "); all = 0
  for (i = 1; i <= m; i++) {
    split(a[i], f, ":"); d = f[3] - (f[1] in before ? before[f[1]] : 0); all += d
    printf "  thread %s (%s%s): %.1f wake-ups a second\n", f[1], f[2], f[1] == main ? ", the main loop" : "", d / wall
  }
  printf "wake-ups, every thread: %.1f a second\n", all / wall
  exit !(cpu / wall < 0.02 && r1 <= r0)
}'
