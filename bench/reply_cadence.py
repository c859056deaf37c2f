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
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty


def frame(x):
    block = bytearray(1024)
    block[256] = 0  # manual mode: the axis column with X
    block[262:265] = (x & 0xFFFFFF).to_bytes(3, "big")
    check = (-sum(block)) & 0xFF
    return bytes([0xAA, 0x55]) + bytes(block) + bytes([check])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_broker(tmp):
    port = free_port()
    conf = os.path.join(tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        if os.getuid() == 0:
            f.write("user root\n")
    exe = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    broker = subprocess.Popen([exe, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), 0.1).close()
            return broker, port
        except OSError:
            time.sleep(0.01)
    sys.exit("reply_cadence: mosquitto did not start")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grindhmi", default="build/bin/grindhmi")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--stalled-broker", action="store_true")
    a = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="grindhmi-cadence-")
    broker = None
    args = [a.grindhmi, "--headless"]
    if a.stalled_broker:
        broker, port = start_broker(tmp)
        args += [f"--mqtt=127.0.0.1:{port}", "--mqtt-name=cadence"]
    master, slave = pty.openpty()
    tty.setraw(master)
    hmi = subprocess.Popen(args + [f"--port={os.ttyname(slave)}"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "grindhmi.log"), "w"))
    stop = threading.Event()

    def feed():
        x = 0
        while not stop.is_set():
            x += 10
            try:
                os.write(master, frame(x))
            except OSError:
                return
            time.sleep(0.02)

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    time.sleep(3)  # started, connected, publishing
    if broker:
        broker.send_signal(signal.SIGSTOP)
    # What waited in the line so far (the echo of a line not yet raw) is not a reply.
    while select.select([master], [], [], 0)[0]:
        os.read(master, 4096)
    times = []
    end = time.monotonic() + a.seconds
    while time.monotonic() < end:
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            data = os.read(master, 4096)
            now = time.monotonic()
            times += [now] * len(data)
    stop.set()
    hmi.send_signal(signal.SIGTERM)
    hmi.wait(10)
    if broker:
        broker.send_signal(signal.SIGCONT)
        broker.terminate()
        broker.wait(10)
    shutil.rmtree(tmp, ignore_errors=True)
    gaps = [1000 * (b - t) for t, b in zip(times, times[1:])]
    if not gaps:
        sys.exit("reply_cadence: no reply bytes")
    print(f"{len(times)} reply bytes in {a.seconds:.1f} s: {len(times) / a.seconds:.2f} a second"
          f"{' (broker stalled)' if broker else ''}")
    print(f"gaps: min {min(gaps):.1f} ms, median {statistics.median(gaps):.1f} ms, max {max(gaps):.1f} ms")


if __name__ == "__main__":
    main()
