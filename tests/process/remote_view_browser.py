#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The remote view's page in a real headless Chromium.

  remote_view_browser.py GRINDHMI DATADIR

Starts `grindhmi --demo --headless --http=127.0.0.1:0`, opens its page in
Chromium (driven through the DevTools protocol on a pipe), and checks that
the page shows the display's picture pixel for pixel; then turns the
selector switch, which makes the simulated controller send another status
block, and checks that the page shows the new picture without a reload;
then checks the picture's size at three window sizes (whole multiples of
320x240 device pixels, a phone's width without sideways scrolling) and the
page's icon; then restarts the display on the same port, checks that the
page calls the link unknown while it has no connection, and that it picks
the display up again by itself.

Chromium is `chromium` on PATH or the program named by GRIND_CHROMIUM; where
there is none the test is skipped (exit status 77). Every wait is bounded.
"""
import base64
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77


def fail(why):
    print("FAIL: " + why, flush=True)
    sys.exit(1)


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


def wait_for(dev, expression, seconds):
    """Whether the page's expression comes true within seconds; while the page
    is still loading (no such element yet, no context to evaluate in) it is not."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if dev.eval(expression) is True:
                return True
        except RuntimeError:
            pass
        time.sleep(0.05)
    return False


def shows(dev, proc, snap):
    """Whether the page's picture is the display's, pixel for pixel (waits up to 15 s for it to be)."""
    if not wait_for(dev, "document.getElementById('screen') !== null", 15):
        fail("the page has no picture element")
    end = time.monotonic() + 15
    while time.monotonic() < end:
        # The view sends the 320x240 frame; the page shows it at 640x480, every pixel doubled.
        rect = dev.eval("(() => { const e = document.getElementById('screen'); if (!e) return null;"
                        " const r = e.getBoundingClientRect();"
                        " return [r.x, r.y, r.width, r.height, e.naturalWidth, e.naturalHeight]; })()")
        if rect is None:
            time.sleep(0.05)
            continue
        shot = dev.call("Page.captureScreenshot", {
            "format": "png", "clip": {"x": rect[0], "y": rect[1], "width": 640, "height": 480, "scale": 1}})
        w, h, rgb = png_rgb(base64.b64decode(shot["data"]))
        want = snapshot(proc, snap)
        if (w, h) == (640, 480) and rect[2:] == [640, 480, 320, 240] and rgb == want[2]:
            return True
        time.sleep(0.2)
    return False


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    grindhmi, data = sys.argv[1], sys.argv[2]
    chromium = os.environ.get("GRIND_CHROMIUM") or shutil.which("chromium")
    if not chromium:
        print("SKIP: no Chromium (install Debian's chromium or name one in GRIND_CHROMIUM)", flush=True)
        return SKIP

    tmp = tempfile.mkdtemp(prefix="grindhmi-browser-")
    snap, log = tmp + "/snap.png", tmp + "/grindhmi.log"
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")

    def start(port):
        """grindhmi on the port (0: a free one); the process and its port."""
        p = subprocess.Popen([grindhmi, "--demo", "--headless", "--data=" + data, "--snapshot=" + snap,
                              "--http=127.0.0.1:%d" % port, "--exit-after=110"],
                             stdin=subprocess.PIPE, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env)
        end = time.monotonic() + 20
        while time.monotonic() < end:
            m = re.search(r"remote view at http://127\.0\.0\.1:(\d+)/", open(log).read())
            if m:
                return p, int(m.group(1))
            if p.poll() is not None:
                break
            time.sleep(0.05)
        fail("grindhmi did not start its remote view:\n" + open(log).read())

    def stop(p):
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(timeout=10)

    proc, port = start(0)
    dev = None
    try:
        dev = DevTools(chromium, tmp + "/profile", tmp + "/chromium.log")
        dev.attach_page()
        dev.call("Page.enable")
        dev.call("Emulation.setDeviceMetricsOverride",
                 {"width": 1000, "height": 700, "deviceScaleFactor": 1, "mobile": False})
        dev.call("Page.navigate", {"url": "http://127.0.0.1:%d/" % port})
        if not shows(dev, proc, snap):
            fail("the page does not show the display's picture")
        # The first picture is the page's own image; the event stream opens after it.
        wait_for(dev, "document.getElementById('live').textContent === 'Live.'", 15)
        title = dev.eval("document.getElementById('machine').textContent")
        link = dev.eval("document.getElementById('link').textContent")
        live = dev.eval("document.getElementById('live').textContent")
        print("page shows the picture; machine %r, link %r, %r" % (title, link, live), flush=True)
        if link not in ("up", "down"):
            fail("the page shows no link state")
        if live != "Live.":
            fail("the page's event stream is not open")

        before = snapshot(proc, snap)[2]
        dev.eval("window.notReloaded = true")
        proc.stdin.write(b"press 2\n")  # the selector switch: the controller sends another block
        proc.stdin.flush()
        end = time.monotonic() + 15
        while snapshot(proc, snap)[2] == before:
            if time.monotonic() > end:
                fail("the display's picture did not change")
            time.sleep(0.1)
        if not shows(dev, proc, snap):
            fail("the page does not follow the display's new picture")
        if dev.eval("window.notReloaded") is not True:
            fail("the page was reloaded")
        print("page follows the new picture without a reload", flush=True)

        # The picture at whole multiples of 320x240 device pixels where they
        # fit; on a phone, within its width and without sideways scrolling.
        # The renderer takes the new metrics in its own time (a busy machine
        # may take more than a moment): the size is read until it is the
        # one wanted, for 10 s at most, and the last one read is judged.
        def size_at(width, height, dpr, mobile, want):
            dev.call("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": dpr, "mobile": mobile})
            end = time.monotonic() + 10
            while True:
                got = dev.eval("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                               " return [window.innerWidth, r.width, r.height,"
                               " document.documentElement.scrollWidth]; })()")
                if (got[0] == width and got[1:3] == list(want) and got[3] <= width) or time.monotonic() > end:
                    return got[1:]
                time.sleep(0.1)
        for (width, height, dpr, mobile), want in (((1600, 1100, 1, False), (1280, 960)),
                                                   ((390, 844, 3, True), (320, 240)),
                                                   ((1000, 700, 1, False), (640, 480))):
            got = size_at(width, height, dpr, mobile, want)
            if got[:2] != list(want) or got[2] > width:
                fail("at %dx%d (device pixel ratio %d) the picture is %r, the page %r wide; wanted %r" %
                     (width, height, dpr, got[:2], got[2], want))
        icon = dev.call("Runtime.evaluate", {"expression": "fetch(document.querySelector('link[rel=icon]').href)"
                                             ".then(r => r.status + ' ' + r.headers.get('content-type'))",
                                             "awaitPromise": True, "returnByValue": True})["result"]["value"]
        if icon != "200 image/svg+xml":
            fail("the page's icon: " + icon)
        print("picture at 1280x960, 320x240 on a phone, 640x480; the icon", flush=True)

        # The display restarts (on the manual screen again): the page comes back by itself.
        stop(proc)
        end = time.monotonic() + 10
        while dev.eval("document.getElementById('live').className") != "lost":
            if time.monotonic() > end:
                fail("the page did not notice the lost connection")
            time.sleep(0.1)
        link = dev.eval("[document.getElementById('link').className, document.getElementById('link').textContent]")
        if link[0] != "unknown":
            fail("while the connection is lost the page still says the link is %r" % link[1])
        print("while the connection is lost: link %r" % link[1], flush=True)
        proc, port = start(port)
        if not shows(dev, proc, snap) or dev.eval("window.notReloaded") is not True:
            fail("the page did not pick up the restarted display by itself")
        end = time.monotonic() + 10
        while dev.eval("document.getElementById('link').className") not in ("up", "down"):
            if time.monotonic() > end:
                fail("the link state did not come back with the connection")
            time.sleep(0.1)
        print("page picks up the restarted display by itself", flush=True)
        print("1 passed, 0 failed", flush=True)
        return 0
    finally:
        if dev:
            dev.close()
        stop(proc)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
