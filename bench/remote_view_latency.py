#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How soon the remote view follows a change of the status block.

  bench/remote_view_latency.py [GRINDHMI] [DATADIR] [COUNT]
      (defaults: build/bin/grindhmi, build/share/grindhmi, 10)

Runs grindhmi --headless on a pseudo-terminal with --http on a free loopback
port, feeds it a status block every 50 ms, holds an event stream open, and
COUNT times switches the block's mode byte, measuring from the first byte of
the new block to the "frame" event, and to the end of the /screen.png that
follows it. Prints min / median / max of each.
"""
import http.client
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def frame(mode):
    block = bytearray(1024)
    block[256] = mode
    total = (0xAA + 0x55 + sum(block)) & 255
    return bytes([0xAA, 0x55]) + bytes(block) + bytes([-total & 255])


def main():
    grindhmi = sys.argv[1] if len(sys.argv) > 1 else "build/bin/grindhmi"
    data = sys.argv[2] if len(sys.argv) > 2 else "build/share/grindhmi"
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    master, slave = os.openpty()
    log = tempfile.NamedTemporaryFile(prefix="grindhmi-latency-", suffix=".log", delete=False).name
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    proc = subprocess.Popen([grindhmi, "--headless", "--port=" + os.ttyname(slave), "--data=" + data,
                             "--http=127.0.0.1:0", "--exit-after=%d" % (count * 2 + 20)],
                            stdin=subprocess.DEVNULL, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env)
    stop = False
    try:
        port, end = None, time.monotonic() + 20
        while port is None and time.monotonic() < end:
            m = re.search(r"remote view at http://127\.0\.0\.1:(\d+)/", open(log).read())
            port = m and int(m.group(1))
            time.sleep(0.05)
        if not port:
            print("grindhmi did not start its remote view:\n" + open(log).read())
            return 1
        time.sleep(1)  # the program sets the line up
        mode = [0]

        def controller():  # a block every 50 ms; the reply bytes are read and dropped
            while not stop:
                os.write(master, frame(mode[0]))
                time.sleep(0.05)

        def replies():
            while not stop:
                try:
                    os.read(master, 4096)
                except OSError:
                    time.sleep(0.01)

        threading.Thread(target=controller, daemon=True).start()
        threading.Thread(target=replies, daemon=True).start()
        events = socket.create_connection(("127.0.0.1", port))
        events.sendall(b"GET /events HTTP/1.1\r\nHost: bench\r\n\r\n")

        def drain():
            events.settimeout(0.3)
            try:
                while events.recv(65536):
                    pass
            except OSError:
                pass

        def next_frame():
            buf = b""
            events.settimeout(5)
            while b"event: frame\n" not in buf:
                buf += events.recv(65536)

        time.sleep(1.5)
        drain()
        to_event, to_picture = [], []
        for k in range(count):
            mode[0] = 1 - mode[0]
            t0 = time.monotonic()
            os.write(master, frame(mode[0]))
            next_frame()
            t1 = time.monotonic()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", "/screen.png")
            c.getresponse().read()
            t2 = time.monotonic()
            to_event.append(1000 * (t1 - t0))
            to_picture.append(1000 * (t2 - t0))
            time.sleep(1)
            drain()
        show = lambda v: "%.0f / %.0f / %.0f ms" % (min(v), statistics.median(v), max(v))
        print("%d changes of the block, min / median / max:" % count)
        print("  to the frame event:       " + show(to_event))
        print("  to the picture fetched:   " + show(to_picture))
        return 0
    finally:
        stop = True
        proc.terminate()
        proc.wait(timeout=10)
        os.unlink(log)


if __name__ == "__main__":
    sys.exit(main())
