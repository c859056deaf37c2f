#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The remote view's /history page in a real headless Chromium.

  history_view_browser.py GRINDHMI GRINDHISTORY DATADIR

Runs `grindhmi --demo --headless --history=DIR --http=127.0.0.1:0` for a
while (turning the selector switch once, so that the screen changes), then
opens /history for that stretch in Chromium and checks that the events are
listed (as many rows as events.json has), that the trend plot is drawn (the
plot holds coloured pixels), and that the slider's picture, at two moments,
is pixel for pixel what `grindhistory screen --at` writes for the moment the
page shows.

Chromium is `chromium` on PATH or the program named by GRIND_CHROMIUM; where
there is none the test is skipped (exit status 77). Every wait is bounded.
"""
import base64
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import DUMMY_SDL, SKIP, Processes, fail, port_in_log  # noqa: E402
from browser import DevTools, chromium, page_value, png_rgb  # noqa: E402


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def wait_for(dev, expression, what, seconds=20):
    v = page_value(dev, expression, seconds)
    if not v:
        fail(what + "; the page says: %r" % dev.eval("document.getElementById('why').textContent"))
    return v


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    grindhmi, grindhistory, data = sys.argv[1:]
    browser = chromium()
    if not browser:
        print("SKIP: no Chromium (install Debian's chromium or name one in GRIND_CHROMIUM)", flush=True)
        return SKIP

    tmp = tempfile.mkdtemp(prefix="grindhmi-history-browser-")
    hist = tmp + "/h"
    procs = Processes(tmp)
    dev = None
    try:
        t0 = time.time()
        proc, log = procs.start("grindhmi", [grindhmi, "--demo", "--headless", "--data=" + data,
                                             "--history=" + hist, "--http=127.0.0.1:0", "--exit-after=100"],
                                stdin=subprocess.PIPE, env=DUMMY_SDL)
        port = port_in_log(proc, log, r"remote view at http://127\.0\.0\.1:(\d+)/", 20, "grindhmi's remote view")
        time.sleep(3)
        proc.stdin.write(b"press 2\n")  # program selection: another screen from here on
        proc.stdin.flush()
        time.sleep(5)
        t1 = time.time()
        time.sleep(2)  # the journal has the stretch
        base = "http://127.0.0.1:%d" % port
        window = "from=%s&to=%s" % (iso(t0), iso(t1))
        with urllib.request.urlopen(base + "/history/events.json?since=%s&until=%s" % (iso(t0), iso(t1)),
                                    timeout=10) as r:
            events = json.load(r)
        if not events:
            fail("the history holds no events")

        dev = DevTools(browser, tmp + "/profile", tmp + "/chromium.log")
        dev.attach_page()
        dev.call("Page.enable")
        dev.call("Emulation.setDeviceMetricsOverride",
                 {"width": 1400, "height": 2000, "deviceScaleFactor": 1, "mobile": False})
        dev.call("Page.navigate", {"url": base + "/history#" + window + "&at=100"})

        rows = int(wait_for(dev, "document.body.dataset.events", "no events listed"))
        if rows != len(events):
            fail("the page lists %d events, events.json has %d" % (rows, len(events)))
        first = dev.eval("document.querySelector('#events tr').textContent")
        if events[0]["time"] not in first or events[0]["kind"] not in first:
            fail("the first row %r is not the first event %r" % (first, events[0]))
        print("page lists the %d events" % rows, flush=True)

        wait_for(dev, "document.body.dataset.points", "no trend plotted")
        rect = dev.eval("(() => { const r = document.getElementById('plot').getBoundingClientRect();"
                        " return [r.x, r.y, r.width, r.height]; })()")
        shot = dev.call("Page.captureScreenshot", {"format": "png", "clip": {
            "x": rect[0], "y": rect[1], "width": rect[2], "height": rect[3], "scale": 1}})
        w, h, rgb = png_rgb(base64.b64decode(shot["data"]))
        coloured = sum(1 for i in range(0, len(rgb), 3) if max(rgb[i:i + 3]) - min(rgb[i:i + 3]) > 60)
        if coloured < 200:
            fail("the plot has %d coloured pixels: no lines drawn" % coloured)
        print("page plots the trend (%d coloured pixels)" % coloured, flush=True)

        # The slider at two moments, before and after the switch turned.
        shown, pictures = None, []
        for value in (100, 900):
            dev.eval("(() => { const s = document.getElementById('slider'); s.value = '%d';"
                     " s.dispatchEvent(new Event('input')); })()" % value)
            end = time.monotonic() + 20
            while time.monotonic() < end:
                at = dev.eval("document.body.dataset.shown")
                if at and at != shown and at == dev.eval("document.getElementById('at').textContent"):
                    break
                time.sleep(0.1)
            else:
                fail("the slider's picture did not come at %d" % value)
            shown = at
            rect = dev.eval("(() => { const r = document.getElementById('past').getBoundingClientRect();"
                            " return [r.x, r.y, r.width, r.height]; })()")
            shot = dev.call("Page.captureScreenshot", {"format": "png", "clip": {
                "x": rect[0], "y": rect[1], "width": 640, "height": 480, "scale": 1}})
            w, h, rgb = png_rgb(base64.b64decode(shot["data"]))
            out = tmp + "/at.png"
            r = subprocess.run([grindhistory, "--dir=" + hist, "--data=" + data, "screen", "--at=" + at, out],
                               capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                fail("grindhistory screen --at=%s: %s" % (at, r.stderr))
            want = png_rgb(open(out, "rb").read())
            if (w, h) != (640, 480) or rect[2:] != [640, 480] or rgb != want[2]:
                fail("the slider's picture at %s is not grindhistory screen's" % at)
            pictures.append(rgb)
            print("the slider's picture at %s is grindhistory screen's" % at, flush=True)
        if pictures[0] == pictures[1]:
            fail("the slider shows the same picture before and after the switch turned")
        print("1 passed, 0 failed", flush=True)
        return 0
    finally:
        if dev:
            dev.close()
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
