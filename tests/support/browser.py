# SPDX-License-Identifier: MIT
"""What the browser tests share: Chromium driven through the DevTools
protocol, a PNG decoder for its screenshots and the display's snapshots, and
the display's picture taken through --snapshot."""
import json
import os
import signal
import shutil
import struct
import subprocess
import time
import zlib

from harness import fail


def chromium():
    """Chromium: GRIND_CHROMIUM, or chromium on PATH; None when there is none."""
    return os.environ.get("GRIND_CHROMIUM") or shutil.which("chromium")


def png_rgb(data):
    """(width, height, RGB bytes) of an 8-bit, non-interlaced PNG (grey, RGB, palette or with alpha)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, plte = 8, b"", b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            plte = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or interlace != 0:
        raise ValueError("unsupported PNG")
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    stride = w * bpp
    out, prev, i = bytearray(), bytearray(stride), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if ctype == 2:
            out += line
        elif ctype == 6:
            for x in range(w):
                out += line[4 * x:4 * x + 3]
        elif ctype == 3:
            for v in line:
                out += plte[3 * v:3 * v + 3]
        else:
            for x in range(w):
                out += bytes([line[bpp * x]]) * 3
    return w, h, bytes(out)


class DevTools:
    """Chromium's DevTools protocol on --remote-debugging-pipe: JSON messages ended by NUL on fds 3 and 4."""

    def __init__(self, chromium, profile, log):
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-pipe", "--force-color-profile=srgb",
                "--hide-scrollbars", "--window-size=1000,700"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        args.append("about:blank")

        def fds():  # in the child; every other descriptor of ours is close-on-exec
            r, w = os.dup(to_chrome_r), os.dup(from_chrome_w)  # out of the way of 3 and 4
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = subprocess.Popen(args, preexec_fn=fds, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(log, "w"), close_fds=False)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        os.set_blocking(self.from_chrome, False)
        self.buf, self.next_id, self.session = b"", 0, None

    def call(self, method, params=None, timeout=20):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session and not method.startswith("Target."):
            msg["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(msg).encode() + b"\0")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while b"\0" in self.buf:
                line, self.buf = self.buf.split(b"\0", 1)
                reply = json.loads(line)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError("%s: %s" % (method, reply["error"]))
                    return reply.get("result", {})
            try:
                chunk = os.read(self.from_chrome, 1 << 20)
                if not chunk:
                    raise RuntimeError("Chromium closed the pipe")
                self.buf += chunk
            except BlockingIOError:
                time.sleep(0.01)
        raise RuntimeError("no answer to %s within %d s" % (method, timeout))

    def attach_page(self):
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]

    def eval(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return r.get("result", {}).get("value")

    def close(self):
        try:
            os.write(self.to_chrome, json.dumps({"id": 0, "method": "Browser.close"}).encode() + b"\0")
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
            self.proc.wait(timeout=10)


def snapshot(proc, path):
    """The display's picture now, through --snapshot and SIGUSR1."""
    if os.path.exists(path):
        os.unlink(path)
    proc.send_signal(signal.SIGUSR1)
    end = time.monotonic() + 5
    while time.monotonic() < end:
        time.sleep(0.05)
        if os.path.exists(path):
            try:
                return png_rgb(open(path, "rb").read())
            except (ValueError, zlib.error, struct.error, UnboundLocalError):
                pass  # caught between write and rename: try again
    fail("no snapshot")


def page_value(dev, expression, seconds):
    """The page's expression's first true value within seconds, None when it
    never comes; while the page is still loading (no such element yet, no
    context to evaluate in) it is not true."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = dev.eval(expression)
            if value:
                return value
        except RuntimeError:
            pass
        time.sleep(0.05)
    return None
