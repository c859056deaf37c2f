#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's cost on the operator PC, under a real X server (Xvfb): runs
# `grindhmi --demo` in a window or full screen on an Xvfb screen of the given
# size and prints, over SECONDS after three seconds of start-up, the CPU time
# of grindhmi (all its threads) and of the X server per second of running,
# every thread's wake-ups (voluntary context switches) by name, and at the
# end the number of threads, those of an OpenGL software rasterizer among
# them, and the resident memory.
#
#   bench/window_load.sh [GRINDHMI] [WxH] [SECONDS] [MORE OPTIONS...]
#       (defaults: build/bin/grindhmi, 1920x1080, 25; more options go to
#        grindhmi: --fullscreen, --stretch, --scenario=bench/running_cycle.scn)
#
# WINDOW_LOAD_CPUS="A B" pins grindhmi to core A and the X server to core B
# (taskset), so that the other work on a shared machine moves elsewhere.
# The last line is one record for scripts:
#   result grindhmi=PCT xserver=PCT threads=N renderer_threads=N rss_kib=N wakeups=N
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/bin/grindhmi}")
size=${2:-1920x1080}
secs=${3:-25}
shift $(($# < 3 ? $# : 3))
data=${WINDOW_LOAD_DATA:-$(dirname "$bin")/../share/grindhmi}
[ -x "$bin" ] || { echo "window_load: no $bin (build first)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "window_load: no Xvfb (apt-get install xvfb)" >&2; exit 2; }
read -r cpu_prog cpu_x <<<"${WINDOW_LOAD_CPUS:-}"
pin() { # core command... (run in the background: the job becomes the command)
    local c=$1
    shift
    if [ -n "$c" ]; then exec taskset -c "$c" "$@"; else exec "$@"; fi
}

fifo=$(mktemp -u)
mkfifo "$fifo"
pin "$cpu_x" Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" 2>/dev/null &
xpid=$!
read -r dnum <"$fifo"
rm -f "$fifo"
gpid=""
cleanup() {
    [ -n "$gpid" ] && kill "$gpid" 2>/dev/null || true
    kill "$xpid" 2>/dev/null || true
}
trap cleanup EXIT

DISPLAY=:$dnum SDL_AUDIODRIVER=dummy pin "$cpu_prog" "$bin" --demo --data="$data" \
    --exit-after=$((secs + 6)) "$@" </dev/null >/dev/null 2>"${WINDOW_LOAD_LOG:-/dev/null}" &
gpid=$!

now() { date +%s.%N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; } # utime + stime
wakes() { # every thread's voluntary context switches, "name count" a line
    for t in /proc/"$gpid"/task/*; do
        printf '%s %s\n' "$(tr ' ' _ <"$t/comm")" "$(awk '/^voluntary_ctxt_switches:/ {print $2}' "$t/status")"
    done 2>/dev/null
}
sleep 3
t0=$(now) g0=$(ticks "$gpid") x0=$(ticks "$xpid")
w0=$(wakes)
sleep "$secs"
t1=$(now) g1=$(ticks "$gpid") x1=$(ticks "$xpid")
w1=$(wakes)
threads=$(ls /proc/"$gpid"/task | wc -l)
rthreads=$(cat /proc/"$gpid"/task/*/comm | grep -c -E '^(llvmpipe|lp_|softpipe|swrast)' || true)
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$gpid/status")
names=$(cat /proc/"$gpid"/task/*/comm | sort | uniq -c | awk '{printf "%s%s x%d", sep, $2, $1; sep = ", "}')
hz=$(getconf CLK_TCK)

awk -v t0="$t0" -v t1="$t1" -v g0="$g0" -v g1="$g1" -v x0="$x0" -v x1="$x1" -v hz="$hz" \
    -v threads="$threads" -v rthreads="$rthreads" -v rss="$rss" -v names="$names" \
    -v what="$size ${*:-}" -v w0="$w0" -v w1="$w1" 'BEGIN {
  wall = t1 - t0
  gp = 100 * (g1 - g0) / hz / wall; xp = 100 * (x1 - x0) / hz / wall
  printf "measured over %.1f s: grindhmi --demo on Xvfb %s\n", wall, what
  printf "CPU: grindhmi %.2f %% of a core, the X server %.2f %%\n", gp, xp
  n = split(w0, a, "\n"); for (i = 1; i <= n; i++) { split(a[i], f, " "); b[i] = f[2] }
  m = split(w1, c, "\n"); total = 0
  for (i = 1; i <= m; i++) {
    split(c[i], f, " "); d = f[2] - (i <= n ? b[i] : 0); total += d
    if (d > 0) printf "  wake-ups of %s: %.1f a second\n", f[1], d / wall
  }
  printf "wake-ups, every thread: %.1f a second\n", total / wall
  printf "threads: %d (%s); of an OpenGL software rasterizer: %d\n", threads, names, rthreads
  printf "resident memory: %d KiB\n", rss
  printf "result grindhmi=%.2f xserver=%.2f threads=%d renderer_threads=%d rss_kib=%d wakeups=%.1f\n", gp, xp,
    threads, rthreads, rss, total / wall
}'
