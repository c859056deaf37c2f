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
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from harness import DUMMY_SDL, Processes, port_in_log, start_feeder, status_frame  # noqa: E402


def frame(mode):
    block = bytearray(1024)
    block[256] = mode
    return status_frame(block)


def main():
    grindhmi = sys.argv[1] if len(sys.argv) > 1 else "build/bin/grindhmi"
    data = sys.argv[2] if len(sys.argv) > 2 else "build/share/grindhmi"
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    master, slave = os.openpty()
    tmp = tempfile.mkdtemp(prefix="grindhmi-latency-")
    procs = Processes(tmp)
    stop, feeding = False, None
    try:
        proc, log = procs.start("grindhmi", [grindhmi, "--headless", "--port=" + os.ttyname(slave), "--data=" + data,
                                             "--http=127.0.0.1:0", "--exit-after=%d" % (count * 2 + 20)], env=DUMMY_SDL)
        port = port_in_log(proc, log, r"remote view at http://127\.0\.0\.1:(\d+)/", 20, "grindhmi's remote view")
        time.sleep(1)  # the program sets the line up
        mode = [0]
        feeding = start_feeder(master, lambda k: frame(mode[0]), 0.05)  # a block every 50 ms

        def replies():  # the reply bytes are read and dropped
            while not stop:
                try:
                    os.read(master, 4096)
                except OSError:
                    time.sleep(0.01)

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
        if feeding:
            feeding.set()
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
