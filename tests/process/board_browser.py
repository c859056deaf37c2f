#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The machine board's page in a real headless Chromium.

  board_browser.py GRINDBOARD GRINDHMI DATADIR

Starts a Mosquitto of its own on a free loopback port, grindboard on it, one
real display (`grindhmi --demo --headless --mqtt --mqtt-screen`) and a few
machines published by hand (one with an error, one offline, one hostile),
then checks in Chromium: a tile for each, the error tile first and red, the
offline one grey, the display's thumbnail equal to its --snapshot pixel for
pixel, live updates without a reload when the display's picture and state
change, and hostile names and payloads shown as text or as broken tiles.

Skipped (exit status 77) where there is no Chromium or no Mosquitto. Every
wait is bounded.
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import DUMMY_SDL, SKIP, Processes, fail, mosquitto, port_in_log, start_broker, until  # noqa: E402
from browser import DevTools, chromium, snapshot  # noqa: E402


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    grindboard, grindhmi, data = sys.argv[1:4]
    browser = chromium()
    pub = shutil.which("mosquitto_pub")
    if not browser or not mosquitto() or not pub:
        print("SKIP: needs chromium, mosquitto and mosquitto_pub", flush=True)
        return SKIP

    tmp = tempfile.mkdtemp(prefix="grindboard-browser-")
    procs = Processes(tmp)
    dev = None
    try:
        bport = start_broker(procs)[1]

        def publish(topic, payload, retain=True):
            args = [pub, "-h", "127.0.0.1", "-p", str(bport), "-q", "1", "-t", topic]
            if retain:
                args.append("-r")
            if payload == b"":
                args.append("-n")  # an empty payload: clears the retained message
            elif isinstance(payload, bytes):
                path = tmp + "/payload"
                open(path, "wb").write(payload)
                args += ["-f", path]
            else:
                args += ["-m", payload]
            subprocess.run(args, check=True, timeout=10)

        board, log = procs.start("board", [grindboard, "--mqtt=127.0.0.1:%d" % bport, "--http=127.0.0.1:0"])
        port = port_in_log(board, log, r"the board at http://127\.0\.0\.1:(\d+)/", 10, "grindboard")

        snap = tmp + "/snap.png"
        display = procs.start("display", [grindhmi, "--demo", "--headless", "--data=" + data, "--snapshot=" + snap,
                                          "--mqtt=127.0.0.1:%d" % bport, "--mqtt-name=alpha", "--mqtt-screen",
                                          "--http=127.0.0.1:0", "--mqtt-url=http://127.0.0.1:9/alpha?a=1&b=2",
                                          "--exit-after=110"], stdin=subprocess.PIPE, env=DUMMY_SDL)[0]

        publish("grindhmi/beta/online", "true")
        publish("grindhmi/beta/state", '{"link":"up","mode":27,"mode_name":"P","program":5,"program_name":"Pgm 5",'
                                       '"message":{"number":14,'
                                       '"text":"X drive fault","kind":"error"},"active":[{"number":105,'
                                       '"text":"Cycle running","kind":"notice","source":"controller",'
                                       '"since":"2026-01-01T00:00:00.000Z"},{"number":99,"text":"Alert <b>",'
                                       '"kind":"error","source":"alert","since":"2026-01-01T00:00:00.000Z"}],'
                                       '"time":"2026-01-01T00:00:00.000Z"}')
        publish("grindhmi/gamma/online", "false")
        publish("grindhmi/gamma/state", '{"link":"up","mode":0,"program":1}')
        publish("grindhmi/<img src=x onerror=alert(1)>/state", '{"link":"up","mode":0,"program":2}')
        publish("grindhmi/evil/screen", b"\x89PNG\r\n\x1a\nnot really")
        publish("grindhmi/evil/state", "{{{{")

        dev = DevTools(browser, tmp + "/profile", tmp + "/chromium.log")
        dev.attach_page()
        dev.call("Page.enable")
        dev.call("Emulation.setDeviceMetricsOverride",
                 {"width": 1400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        dev.call("Page.navigate", {"url": "http://127.0.0.1:%d/" % port})

        names = "[...document.querySelectorAll('#wall .tile')].map(t => t.dataset.name)"
        until(lambda: len(dev.eval(names) or []) == 5, 20, "the page does not show 5 tiles: %r" % dev.eval(names))
        # Sorting settles within a tenth of a second of the last change.
        until(lambda: (dev.eval(names) or [""])[0] == "beta", 5, "the error tile is not first: %r" % dev.eval(names))
        tile = "document.querySelector('#wall .tile[data-name=\"%s\"]')"
        if not dev.eval(tile % "beta" + ".classList.contains('error')"):
            fail("the error tile is not marked as one")
        colour = dev.eval("getComputedStyle(%s.querySelector('.msgs li')).color" % (tile % "beta"))
        if colour != "rgb(255, 90, 90)":
            fail("the error is not red: %r" % colour)
        active = dev.eval("[...%s.querySelectorAll('.msgs li.active')].map(l => l.className + ':' + l.textContent)"
                          % (tile % "beta"))
        if active != ["error active:Alert <b>", "notice active:Cycle running"]:
            fail("the active messages are not listed errors first: %r" % active)
        if not dev.eval(tile % "gamma" + ".classList.contains('grey')"):
            fail("the offline tile is not grey")
        beta_what = dev.eval(tile % "beta" + ".querySelector('.what').textContent")
        if not beta_what.startswith("P (mode 27), Pgm 5"):
            fail("the tile does not name the mode and program as the display does: %r" % beta_what)
        print("tiles: %r; the error first and red, its active messages errors first %r, the offline one grey"
              % (dev.eval(names), active), flush=True)
        # The display's published url: its tile opens it.
        until(lambda: dev.eval(tile % "alpha" + ".title") == "Open http://127.0.0.1:9/alpha?a=1&b=2", 15,
              "the display's url is not on its tile: %r" % dev.eval(tile % "alpha" + ".title"))
        if not dev.eval(tile % "alpha" + ".classList.contains('link')"):
            fail("the display's tile does not open its url")

        # Hostile: a name of markup stays text; a broken screen and state show as broken.
        hostile = "[...document.querySelectorAll('#wall .tile')].find(t => t.dataset.name.startsWith('<img'))"
        if dev.eval(hostile + ".querySelector('.name').textContent") != "<img src=x onerror=alert(1)>" or \
                dev.eval("document.querySelectorAll('#wall .name img').length") != 0:
            fail("a machine's name was taken as markup")
        broken = dev.eval(tile % "evil" + ".querySelector('.problems').textContent")
        if "screen: not a PNG" not in broken or "state: not a JSON object" not in broken:
            fail("the hostile machine is not shown broken: %r" % broken)
        print("hostile name shown as text; hostile payloads as a broken tile: %r" % broken, flush=True)

        # The display's thumbnail: its pixels are the snapshot's, every other one of the doubled picture.
        pixels = ("(() => { const i = %s.querySelector('img.thumb');"
                  " if (!i || !i.complete || i.naturalWidth !== 320) return null;"
                  " const c = document.createElement('canvas'); c.width = 320; c.height = 240;"
                  " const x = c.getContext('2d'); x.drawImage(i, 0, 0);"
                  " const d = x.getImageData(0, 0, 320, 240).data; let s = '';"
                  " for (let k = 0; k < d.length; k += 4) s += String.fromCharCode(d[k], d[k+1], d[k+2]);"
                  " return btoa(s); })()") % (tile % "alpha")

        def thumb_is_snapshot():
            got = dev.eval(pixels)
            if not got:
                return False
            w, h, rgb = snapshot(display, snap)
            want = b"".join(rgb[(2 * y * w + 2 * x) * 3:(2 * y * w + 2 * x) * 3 + 3]
                            for y in range(h // 2) for x in range(w // 2))
            return base64.b64decode(got) == want

        until(thumb_is_snapshot, 20, "the display's thumbnail is not its snapshot")
        print("the display's thumbnail equals its snapshot", flush=True)

        # Live, without a reload: the selector switch changes the display's picture and mode.
        dev.eval("window.notReloaded = true")
        what = tile % "alpha" + ".querySelector('.what').textContent"
        before_what, before = dev.eval(what), snapshot(display, snap)[2]
        display.stdin.write(b"press 2\n")
        display.stdin.flush()
        until(lambda: snapshot(display, snap)[2] != before, 15, "the display's picture did not change")
        until(thumb_is_snapshot, 15, "the thumbnail did not follow the display's new picture")
        until(lambda: dev.eval(what) != before_what, 10, "the tile's mode did not follow: %r" % before_what)
        # Program selection: the display names the program as its list does.
        until(lambda: "Pgm 0" in dev.eval(what), 10, "the tile does not name the display's program: %r"
              % dev.eval(what))
        publish("grindhmi/beta/state", '{"link":"up","mode":0,"program":5,"message":null}')
        until(lambda: not dev.eval(tile % "beta" + ".classList.contains('error')"), 10,
              "the cleared error stayed on the tile")
        # A machine taken off the broker (its retained messages cleared) leaves the page.
        publish("grindhmi/gamma/state", b"")
        publish("grindhmi/gamma/online", b"")
        until(lambda: "gamma" not in (dev.eval(names) or ["gamma"]), 10,
              "the cleared machine stayed on the page: %r" % dev.eval(names))
        if dev.eval("window.notReloaded") is not True:
            fail("the page was reloaded")
        print("live: the thumbnail, the mode (%r -> %r), the cleared error and the cleared machine followed without "
              "a reload"
              % (before_what, dev.eval(what)), flush=True)
        if board.poll() is not None:
            fail("grindboard ended")
        print("1 passed, 0 failed", flush=True)
        return 0
    finally:
        if dev:
            dev.close()
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
