# SPDX-License-Identifier: MIT
"""What the test and benchmark scripts share: failing, a free loopback port,
bounded waits, the processes a script starts (each stopped within a time
bound, the last started first), a Mosquitto of its own, and the controller's
side of a line: status frames fed at a pace, reply bytes timed.

A script finds this module through its own path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import harness
"""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

SKIP = 77  # the exit status CTest reads as "skipped"

# The headless display and the tools never need a display or a sound card.
DUMMY_SDL = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")


def fail(why):
    print("FAIL: " + why, flush=True)
    sys.exit(1)


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def log_tail(log, chars=3000):
    """The end of a log, given as a path or as an open file. It is read
    through a file of its own: the writer shares the open file's offset."""
    try:
        with open(log if isinstance(log, str) else log.name, errors="replace") as f:
            return f.read()[-chars:]
    except OSError:
        return ""


def until(pred, seconds, why, interval=0.25, log=None):
    """pred's first true value within seconds; OSError, ValueError and
    KeyError from pred count as not yet. Fails with why (and the log's end)
    when the time is up."""
    end = time.monotonic() + seconds
    while True:
        try:
            got = pred()
            if got:
                return got
        except (OSError, ValueError, KeyError):
            pass
        if time.monotonic() >= end:
            fail(why + ("\n" + log_tail(log) if log is not None else ""))
        time.sleep(interval)


def wait_for(what, pred, seconds, log=None):
    return until(pred, seconds, "timed out waiting for " + what, log=log)


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False


def stop(proc, seconds=10):
    """SIGTERM, then SIGKILL if it has not ended within seconds."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=seconds)


class Processes:
    """The processes a script starts, each with its log in tmp; stop_all (or
    the end of a with block) stops them, the last started first."""

    def __init__(self, tmp):
        self.tmp, self.procs = tmp, []

    def start(self, name, cmd, stdin=subprocess.DEVNULL, **kw):
        """cmd with standard output and error in tmp/NAME.log; the process and the open log."""
        log = open(os.path.join(self.tmp, name + ".log"), "w+")
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=log, stderr=log, **kw)
        self.procs.append(proc)
        return proc, log

    def add(self, proc):
        """A process started otherwise, stopped with the others; returned as given."""
        self.procs.append(proc)
        return proc

    def stop_all(self, seconds=10):
        while self.procs:
            stop(self.procs.pop(), seconds)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()


def port_in_log(proc, log, pattern, seconds, what):
    """The port a server says it listens on: group 1 of pattern in its log.
    Fails with the log when the server ends or says nothing within seconds."""
    end = time.monotonic() + seconds
    while True:
        m = re.search(pattern, log_tail(log, 1 << 20))
        if m:
            return int(m.group(1))
        if proc.poll() is not None or time.monotonic() >= end:
            fail(what + " did not start:\n" + log_tail(log))
        time.sleep(0.05)


def mosquitto():
    """The broker's program, or None."""
    exe = shutil.which("mosquitto")
    return exe or ("/usr/sbin/mosquitto" if os.path.exists("/usr/sbin/mosquitto") else None)


def start_broker(procs, seconds=10):
    """A Mosquitto of the script's own on a free loopback port, anonymous,
    without persistence; its port once it takes connections."""
    port = free_port()
    conf = os.path.join(procs.tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
        if os.geteuid() == 0:
            f.write("user root\n")
    proc, log = procs.start("mosquitto", [mosquitto() or "mosquitto", "-c", conf])
    until(lambda: port_open(port) or proc.poll() is not None, seconds, "the broker did not start", 0.05, log)
    if proc.poll() is not None:
        fail("the broker ended:\n" + log_tail(log))
    return proc, port


def status_frame(block):
    """A status block of 1024 bytes as the controller sends it: the two sync
    bytes, the block, and the check byte that makes the sum of all 0."""
    assert len(block) == 1024
    return bytes([0xAA, 0x55]) + bytes(block) + bytes([-(0xAA + 0x55 + sum(block)) & 0xFF])


def start_feeder(fd, frame_at, period=0.02):
    """A thread that writes frame_at(0), frame_at(1), ... to fd every period
    seconds, as a controller does, until the returned event is set."""
    stop = threading.Event()

    def feed():
        k = 0
        while not stop.is_set():
            try:
                os.write(fd, frame_at(k))
            except OSError:
                return
            k += 1
            time.sleep(period)

    threading.Thread(target=feed, daemon=True).start()
    return stop


def drain(fd):
    """Reads away what waits on fd now."""
    while select.select([fd], [], [], 0)[0]:
        os.read(fd, 4096)


def byte_times(fd, seconds):
    """The arrival time (time.monotonic) of every byte read from fd over seconds."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if select.select([fd], [], [], 0.05)[0]:
            data = os.read(fd, 4096)
            times += [time.monotonic()] * len(data)
    return times
