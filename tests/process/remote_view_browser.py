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
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import DUMMY_SDL, SKIP, Processes, fail, port_in_log, stop  # noqa: E402
from browser import DevTools, chromium, page_value, png_rgb, snapshot  # noqa: E402


def shows(dev, proc, snap):
    """Whether the page's picture is the display's, pixel for pixel (waits up to 15 s for it to be)."""
    if not page_value(dev, "document.getElementById('screen') !== null", 15):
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
    browser = chromium()
    if not browser:
        print("SKIP: no Chromium (install Debian's chromium or name one in GRIND_CHROMIUM)", flush=True)
        return SKIP

    tmp = tempfile.mkdtemp(prefix="grindhmi-browser-")
    snap = tmp + "/snap.png"
    procs = Processes(tmp)

    def start(port):
        """grindhmi on the port (0: a free one); the process and its port."""
        p, log = procs.start("grindhmi", [grindhmi, "--demo", "--headless", "--data=" + data, "--snapshot=" + snap,
                                          "--http=127.0.0.1:%d" % port, "--exit-after=110"],
                             stdin=subprocess.PIPE, env=DUMMY_SDL)
        return p, port_in_log(p, log, r"remote view at http://127\.0\.0\.1:(\d+)/", 20, "grindhmi's remote view")

    dev = None
    try:
        proc, port = start(0)
        dev = DevTools(browser, tmp + "/profile", tmp + "/chromium.log")
        dev.attach_page()
        dev.call("Page.enable")
        dev.call("Emulation.setDeviceMetricsOverride",
                 {"width": 1000, "height": 700, "deviceScaleFactor": 1, "mobile": False})
        dev.call("Page.navigate", {"url": "http://127.0.0.1:%d/" % port})
        if not shows(dev, proc, snap):
            fail("the page does not show the display's picture")
        # The first picture is the page's own image; the event stream opens after it.
        page_value(dev, "document.getElementById('live').textContent === 'Live.'", 15)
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
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
