#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cross-origin reads of the remote view from a page of another origin, in a
real headless Chromium.

  remote_view_cors_browser.py GRINDHMI DATADIR

Serves a blank page on two other loopback ports, one of them allowed with
--http-allow-origin (spelt with an upper-case scheme, not as the browser
sends it: origins are compared as origins), starts
`grindhmi --demo --headless` behind a password, and from those pages has
Chromium fetch the view with the script's own Authorization header, which
makes the browser ask first (a preflight OPTIONS). The allowed page reads
state.json, metrics and the event stream; what the view does not allow (a
header of its own, a method other than GET, the page itself, the other
origin) the browser refuses to send or to show.

Chromium is `chromium` on PATH or the program named by GRIND_CHROMIUM; where
there is none the test is skipped (exit status 77). Every wait is bounded.
"""
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import DUMMY_SDL, SKIP, Processes, fail, log_tail, port_in_log  # noqa: E402
from browser import DevTools, chromium  # noqa: E402


class Blank(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!DOCTYPE html><title>plant page</title>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve_blank():
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Blank)
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    grindhmi, data = sys.argv[1], sys.argv[2]
    browser = chromium()
    if not browser:
        print("SKIP: no Chromium (install Debian's chromium or name one in GRIND_CHROMIUM)", flush=True)
        return SKIP

    tmp = tempfile.mkdtemp(prefix="grindhmi-cors-")
    with open(tmp + "/pw", "w") as f:
        f.write("correct horse\n")
    os.chmod(tmp + "/pw", 0o600)
    allowed, other = serve_blank(), serve_blank()
    procs = Processes(tmp)
    dev = None
    try:
        proc, log = procs.start("grindhmi", [grindhmi, "--demo", "--headless", "--data=" + data, "--http=127.0.0.1:0",
                                             "--http-allow-origin=HTTP://127.0.0.1:%d" % allowed.server_port,
                                             "--http-user=service", "--http-password-file=" + tmp + "/pw",
                                             "--exit-after=110"], env=DUMMY_SDL)
        port = port_in_log(proc, log, r"remote view at http://127\.0\.0\.1:(\d+)/", 20, "grindhmi's remote view")
        view = "http://127.0.0.1:%d" % port

        dev = DevTools(browser, tmp + "/profile", tmp + "/chromium.log")
        dev.attach_page()
        dev.call("Page.enable")

        def open_page(server):
            dev.call("Page.navigate", {"url": "http://127.0.0.1:%d/" % server.server_port})
            end = time.monotonic() + 15
            while time.monotonic() < end:
                try:
                    if dev.eval("document.title") == "plant page":
                        return
                except RuntimeError:
                    pass
                time.sleep(0.05)
            fail("the plant page did not load")

        def fetch(path, init):
            """What the page's script gets: [status, body start, content type] or the error's text."""
            script = ("fetch(%s, %s).then(async r => [r.status, (await r.text()).slice(0, 4000),"
                      " r.headers.get('content-type')]).catch(e => 'refused: ' + e)"
                      % (json.dumps(view + path), init))
            return dev.call("Runtime.evaluate", {"expression": script, "awaitPromise": True,
                                                 "returnByValue": True})["result"]["value"]

        auth = "{headers: {Authorization: 'Basic ' + btoa('service:correct horse')}}"
        open_page(allowed)
        # The state, once the simulated controller has sent a block.
        end = time.monotonic() + 15
        while True:
            got = fetch("/state.json", auth)
            if isinstance(got, list) and got[0] == 200:
                break
            if time.monotonic() > end:
                fail("the allowed page cannot read state.json: %r" % (got,))
            time.sleep(0.2)
        state = json.loads(got[1])
        print("allowed origin reads state.json: link %r, mode %r" % (state.get("link"), state.get("mode")),
              flush=True)
        got = fetch("/metrics", auth)
        if not (isinstance(got, list) and got[0] == 200 and "grindhmi_" in got[1]):
            fail("the allowed page cannot read /metrics: %r" % (got,))
        # The event stream with the script's own sign-in and a Last-Event-ID: its first event.
        script = ("(async () => { const c = new AbortController();"
                  " const r = await fetch(%s, {signal: c.signal, headers: {Authorization: 'Basic ' +"
                  " btoa('service:correct horse'), 'Last-Event-ID': '1'}});"
                  " const rd = r.body.getReader(); let t = '';"
                  " while (!t.includes('event: state')) { const x = await rd.read(); if (x.done) break;"
                  " t += new TextDecoder().decode(x.value); }"
                  " c.abort(); return [r.status, t.includes('event: state')]; })().catch(e => 'refused: ' + e)"
                  % json.dumps(view + "/events"))
        got = dev.call("Runtime.evaluate", {"expression": script, "awaitPromise": True,
                                            "returnByValue": True}, timeout=30)["result"]["value"]
        if got != [200, True]:
            fail("the allowed page cannot read the event stream: %r" % (got,))
        # A wrong password is an answer the page may read too (not a network error).
        got = fetch("/state.json", "{headers: {Authorization: 'Basic ' + btoa('service:wrong')}}")
        if not (isinstance(got, list) and got[0] == 401):
            fail("a wrong password from the allowed page: %r" % (got,))
        print("allowed origin reads metrics, the event stream and a 401", flush=True)

        refused = [("a header of its own", "/state.json",
                    "{headers: {Authorization: 'Basic ' + btoa('service:correct horse'), 'X-Plant': '1'}}"),
                   ("DELETE", "/state.json", "{method: 'DELETE'}"),
                   ("PUT", "/state.json", "{method: 'PUT', body: 'x'}"),
                   ("the page itself", "/", auth),
                   ("a path that is none", "/nothing", auth)]
        for what, path, init in refused:
            got = fetch(path, init)
            if not (isinstance(got, str) and got.startswith("refused")):
                fail("%s from the allowed page was let through: %r" % (what, got))
        open_page(other)
        for path in ("/state.json", "/health", "/metrics"):
            got = fetch(path, auth)
            if not (isinstance(got, str) and got.startswith("refused")):
                fail("%s from an origin not allowed was let through: %r" % (path, got))
        # Without a header of its own a read needs no preflight: the answer comes, the script may not read it.
        got = fetch("/health", "{}")
        if not (isinstance(got, str) and got.startswith("refused")):
            fail("an origin not allowed read /health: %r" % (got,))
        print("refused: another header, DELETE, PUT, the page, an unknown path, another origin", flush=True)
        if proc.poll() is not None:
            fail("grindhmi ended:\n" + log_tail(log))
        print("1 passed, 0 failed", flush=True)
        return 0
    finally:
        if dev:
            dev.close()
        procs.stop_all()
        allowed.shutdown()
        other.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
