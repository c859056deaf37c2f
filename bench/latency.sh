#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Frame-to-glass latency and the reply-byte interval of one grindhmi build,
# with bench/latency_bench.cpp, on two screens (mode 17, no animation, the
# frame number in the LCD text; mode 0, the manual screen, whose Z bar graph
# makes every refresh period a frame, the X position counting), idle and with
# a busy loop on every core, as root (the tick gets SCHED_FIFO) and as a
# plain user (it does not), REPEATS runs each. Prints every run and then
# min / median / max of each figure over the repeats.
#
#   sudo bench/latency.sh [GRINDHMI] [REPEATS] [FRAMES]   (defaults: build/bin/grindhmi, 3, 500)
#
# With LATENCY_PIXELS=1 the program runs in its 640x480 window on an Xvfb
# screen of 1024x768 (LATENCY_SCREEN=WxH for another; LATENCY_FULLSCREEN=1
# for full screen) that the script starts, and each run reports two figures
# of frame to glass: the latency log's "present" (the picture handed to the
# display) and "pixels" (its counting field changed in the X server's
# frame buffer, seen through DAMAGE and XShmGetImage). LATENCY_LOADS=idle
# leaves out the runs with the busy loops.
#
# As root it makes a throwaway system user for the plain runs (the program
# runs as that user; the benchmark stays root, its threads in real-time
# priority) and removes it at the end; as another user only the runs as that
# user are made, the benchmark's threads then in normal priority too. The busy
# loops are plain shells (no package needed), killed by their process ids.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=${LATENCY_BENCH:-$here/build/bin/latency_bench}
bin=$(realpath "${1:-$here/build/bin/grindhmi}")
repeats=${2:-3}
frames=${3:-500}
data=${LATENCY_DATA:-$here/build/share/grindhmi}
[ -x "$bench" ] || { echo "latency.sh: no $bench (build first)" >&2; exit 2; }
[ -x "$bin" ] || { echo "latency.sh: no $bin" >&2; exit 2; }

out=$(mktemp -d)
user=""
hogs=()
cleanup() {
    for p in "${hogs[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "$user" ] && userdel "$user" 2>/dev/null || true
    [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null || true
    rm -rf "$out"
}
trap cleanup EXIT
xpid=""
display=()
if [ "${LATENCY_PIXELS:-0}" = 1 ]; then
    command -v Xvfb >/dev/null || { echo "latency.sh: no Xvfb (apt-get install xvfb)" >&2; exit 2; }
    mkfifo "$out/displayfd"
    Xvfb -displayfd 3 -screen 0 "${LATENCY_SCREEN:-1024x768}x24" -nolisten tcp 3>"$out/displayfd" \
        >/dev/null 2>&1 &
    xpid=$!
    read -r dnum <"$out/displayfd"
    display=(--display=":$dnum")
    [ "${LATENCY_FULLSCREEN:-0}" = 1 ] && display+=(--fullscreen)
    # The program as a plain user must reach that server too.
    xhost +local: >/dev/null 2>&1 || DISPLAY=":$dnum" xhost +local: >/dev/null 2>&1 || true
fi
if [ "$(id -u)" = 0 ]; then
    user=latbench$$
    useradd -r -M -s /usr/sbin/nologin "$user"
fi

start_hogs() {
    for _ in $(seq "$(nproc)"); do
        sh -c 'while :; do :; done' &
        hogs+=($!)
    done
}
stop_hogs() {
    for p in "${hogs[@]}"; do kill "$p" 2>/dev/null || true; done
    hogs=()
}

run() { # load who screen rep
    local args=(--grindhmi="$bin" --data="$data" --frames="$frames" "${display[@]}")
    case $3 in
    still) args+=(--mode=17 --field=LcdLine1) ;;
    manual) args+=(--mode=0 --field=XPos) ;;
    esac
    local f="$out/$1.$2.$3.$4"
    if [ "$2" = root ] || [ -z "$user" ]; then
        "$bench" "${args[@]}" >"$f"
    else
        "$bench" "${args[@]}" --user="$user" >"$f"
    fi
    echo "== $1, $2, $3 screen, run $4 ($(cut -d' ' -f1-3 /proc/loadavg) load)"
    cat "$f"
}

whos=(root)
[ -n "$user" ] && whos+=(user)
[ "$(id -u)" = 0 ] || whos=(user)
loads=(${LATENCY_LOADS:-idle hog})
for load in "${loads[@]}"; do
    [ "$load" = hog ] && start_hogs
    for who in "${whos[@]}"; do
        for screen in still manual; do
            for rep in $(seq "$repeats"); do run "$load" "$who" "$screen" "$rep"; done
        done
    done
    [ "$load" = hog ] && stop_hogs
done

echo
echo "min / median / max over $repeats runs, ms: frame to glass, and the reply-byte interval"
printf '%-20s %-22s %-22s %-22s %-22s %-22s %-22s\n' "run" "glass mean" "glass p99" "glass max" "reply mean" \
    "reply p99" "reply max"
[ ${#display[@]} -gt 0 ] && printf '%-20s %-22s %-22s %-22s\n' "" "pixels mean" "pixels p99" "pixels max"
for load in "${loads[@]}"; do
    for who in "${whos[@]}"; do
        for screen in still manual; do
            awk -v name="$load $who $screen" '
                /frame to glass/ { gm[++n] = $(NF-5); gp[n] = $(NF-3); gx[n] = $(NF-1) }
                /reply-byte interval/ { rm[++k] = $(NF-5); rp[k] = $(NF-3); rx[k] = $(NF-1) }
                /frame to pixels/ { xm[++q] = $(NF-5); xp[q] = $(NF-3); xx[q] = $(NF-1) }
                function mmm(a, m,   i, j, t, s) {
                    for (i = 1; i <= m; i++) s[i] = a[i]
                    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (s[j] < s[i]) { t = s[i]; s[i] = s[j]; s[j] = t }
                    return sprintf("%.2f / %.2f / %.2f", s[1], s[int((m + 1) / 2)], s[m])
                }
                END {
                    printf "%-20s %-22s %-22s %-22s %-22s %-22s %-22s\n", name, mmm(gm, n), mmm(gp, n), mmm(gx, n),
                        mmm(rm, k), mmm(rp, k), mmm(rx, k)
                    if (q) printf "%-20s %-22s %-22s %-22s\n", "  at the pixels", mmm(xm, q), mmm(xp, q), mmm(xx, q)
                }
            ' "$out/$load.$who.$screen".*
        done
    done
done
