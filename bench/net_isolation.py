#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a flood of the remote view costs the display, now that the view runs in
grindhmi-net.

    bench/net_isolation.py [--grindhmi BIN] [--seconds N] [--repeats R] [--threads T]

Runs `grindhmi --headless --http=127.0.0.1:PORT` on a pseudo-terminal, feeds
it a status frame every 20 ms with a moving X, and for each load -- no client,
wrk with 16 connections, wrk with 200 connections (GET /state.json, and
GET /screen.png at 16) -- records over N seconds (default 10), R times
(default 3): the reply bytes' gaps (mean, and how late the 99th percentile and the
latest one came after 54.925 ms), the CPU the display's own process used (its threads only,
from /proc/PID/stat; the child's is its own) and the CPU of grindhmi-net,
and the requests a second wrk got through. Prints min/median/max over the
repeats. As root, the bytes are timed at real-time priority 10, so that a
flood delays the timing thread no more than it may delay the display.
"""
import argparse
import os
import pty
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from harness import Processes, byte_times, drain, free_port, start_feeder, status_frame  # noqa: E402

REPLY_MS = 65536 * 1000 / 1193182
TICK = os.sysconf("SC_CLK_TCK")


def frame(k):
    """The k-th frame: the manual screen, X moving by 10."""
    block = bytearray(1024)
    block[262:265] = (10 * (k + 1) & 0xFFFFFF).to_bytes(3, "big")
    return status_frame(block)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def net_child(pid):
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            for c in f.read().split():
                with open(f"/proc/{c}/comm") as g:
                    if g.read().startswith("grindhmi-net"):
                        return int(c)
    return None


def summary(values, fmt="{:.2f}"):
    return "/".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grindhmi", default="build/bin/grindhmi")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--threads", type=int, default=4)
    a = ap.parse_args()
    wrk = shutil.which("wrk")
    if not wrk:
        sys.exit("net_isolation: wrk is not installed (scripts/setup.sh installs it)")

    tmp = tempfile.mkdtemp(prefix="grindhmi-net-bench-")
    with Processes(tmp) as procs:
        results, loads = measure(a, wrk, procs)
    shutil.rmtree(tmp, ignore_errors=True)
    print(f"{a.repeats} runs of {a.seconds:.0f} s each; min/median/max over the runs")
    print(f"{'load':24} {'mean gap ms':>22} {'p99 late ms':>18} {'latest, ms late':>18} {'display CPU %':>18} "
          f"{'grindhmi-net CPU %':>20} {'requests/s':>22}")
    for name, _, _ in loads:
        r = results[name]
        print(f"{name:24} {summary([x[0] for x in r], '{:.3f}'):>22} {summary([x[5] for x in r]):>18} "
              f"{summary([x[1] for x in r]):>18} "
              f"{summary([x[2] for x in r]):>18} {summary([x[3] for x in r], '{:.0f}'):>20} "
              f"{summary([x[4] for x in r], '{:.0f}'):>22}")


def measure(a, wrk, procs):
    """The results of every load and repeat, by load; and the loads."""
    port = free_port()
    master, slave = pty.openpty()
    tty.setraw(master)
    hmi = procs.start("grindhmi", [a.grindhmi, "--headless", f"--port={os.ttyname(slave)}",
                                   f"--http=127.0.0.1:{port}"])[0]
    stop = start_feeder(master, frame)
    # The bytes are timed by this thread: above the flood where allowed (root),
    # below the display's tick (SCHED_FIFO 11), so that what is measured is the display.
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        print("timing thread: SCHED_FIFO 10")
    except OSError:
        print("timing thread: normal priority (not root): the gaps include its own delays")
    time.sleep(3)
    child = net_child(hmi.pid)
    if not child:
        sys.exit("net_isolation: no grindhmi-net under the display")

    loads = [("no client", None, None), ("wrk -c16 /state.json", 16, "/state.json"),
             ("wrk -c16 /screen.png", 16, "/screen.png"), ("wrk -c200 /state.json", 200, "/state.json")]
    results = {name: [] for name, _, _ in loads}
    for _ in range(a.repeats):
        for name, conns, path in loads:
            flood = None
            if conns:
                flood = subprocess.Popen([wrk, f"-t{a.threads}", f"-c{conns}", f"-d{a.seconds + 1:.0f}s",
                                          f"http://127.0.0.1:{port}{path}"],
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                time.sleep(0.5)
            drain(master)  # what came before is not timed
            cpu0, net0, t0 = cpu_seconds(hmi.pid), cpu_seconds(child), time.monotonic()
            times = byte_times(master, a.seconds)
            wall = time.monotonic() - t0
            cpu = (cpu_seconds(hmi.pid) - cpu0) / wall * 100
            net = (cpu_seconds(child) - net0) / wall * 100
            rate = 0.0
            if flood:
                out = flood.communicate(timeout=60)[0]
                m = re.search(r"Requests/sec:\s*([0-9.]+)", out)
                rate = float(m.group(1)) if m else 0.0
            gaps = [1000 * (b - t) for t, b in zip(times, times[1:])]
            late = sorted(g - REPLY_MS for g in gaps)
            p99 = late[int(0.99 * (len(late) - 1))]
            results[name].append((statistics.mean(gaps), late[-1], cpu, net, rate, p99))
    stop.set()
    return results, loads


if __name__ == "__main__":
    main()
