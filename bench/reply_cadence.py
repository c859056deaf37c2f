#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The reply byte's cadence as the controller sees it, optionally while the
MQTT broker is stalled.

    bench/reply_cadence.py [--grindhmi BIN] [--seconds N] [--stalled-broker]

Runs `grindhmi --headless` on a pseudo-terminal, feeds it a status frame
every 20 ms with a moving X position (so that the machine state changes and
a publisher has something to send), and records the arrival time of every
reply byte over N seconds (default 10). With --stalled-broker it first
starts a Mosquitto of its own on a free loopback port, lets grindhmi publish
to it, then stops the broker with SIGSTOP for the whole measurement.
Prints the bytes per second and the gaps between bytes (min/median/max, ms);
the display sends one every 65536/1193182 s: 18.2 a second, 54.9 ms apart.
"""
import argparse
import os
import pty
import shutil
import signal
import statistics
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from harness import Processes, byte_times, drain, start_broker, start_feeder, status_frame  # noqa: E402


def frame(k):
    """The k-th frame: the manual screen (mode 0, the axis column with X), X moving by 10."""
    block = bytearray(1024)
    block[262:265] = (10 * (k + 1) & 0xFFFFFF).to_bytes(3, "big")
    return status_frame(block)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grindhmi", default="build/bin/grindhmi")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--stalled-broker", action="store_true")
    a = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="grindhmi-cadence-")
    broker = None
    args = [a.grindhmi, "--headless"]
    with Processes(tmp) as procs:
        if a.stalled_broker:
            broker, port = start_broker(procs)
            args += [f"--mqtt=127.0.0.1:{port}", "--mqtt-name=cadence"]
        master, slave = pty.openpty()
        tty.setraw(master)
        procs.start("grindhmi", args + [f"--port={os.ttyname(slave)}"])
        stop = start_feeder(master, frame)
        time.sleep(3)  # started, connected, publishing
        if broker:
            broker.send_signal(signal.SIGSTOP)
        # What waited in the line so far (the echo of a line not yet raw) is not a reply.
        drain(master)
        times = byte_times(master, a.seconds)
        stop.set()
        if broker:
            broker.send_signal(signal.SIGCONT)
    shutil.rmtree(tmp, ignore_errors=True)
    gaps = [1000 * (b - t) for t, b in zip(times, times[1:])]
    if not gaps:
        sys.exit("reply_cadence: no reply bytes")
    print(f"{len(times)} reply bytes in {a.seconds:.1f} s: {len(times) / a.seconds:.2f} a second"
          f"{' (broker stalled)' if broker else ''}")
    print(f"gaps: min {min(gaps):.1f} ms, median {statistics.median(gaps):.1f} ms, max {max(gaps):.1f} ms")


if __name__ == "__main__":
    main()
