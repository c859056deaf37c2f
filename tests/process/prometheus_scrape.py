#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""grindhmi's /metrics and /health as a real Prometheus sees them.

  prometheus_scrape.py GRINDHMI DATADIR RECIPES

Starts two displays with the remote view on free loopback ports: one on the
built-in simulated controller (its link up) and one on a pseudo-terminal
that stays silent (its link down once the watchdog's time has passed), the
second behind a password with /health left open. Checks /health on both,
then starts Prometheus (from PATH, or GRIND_PROMETHEUS) on a free loopback
port with the recipe's alert rules and a scrape job for both, and checks
that it reads the metrics and that the recipe's GrindhmiLinkDown alert
fires for the silent display and only for it; every query of the recipe's
Grafana dashboard must be one it answers. promtool checks the recipe files
first. Without Prometheus the test is skipped (exit status 77). Debian has
no Grafana: the dashboard's form is checked here as far as it goes without
one (check_dashboard), and each of its queries must find series.
Every wait is bounded.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import DUMMY_SDL, SKIP, Processes, fail, free_port, log_tail, wait_for  # noqa: E402


def get(url, auth=None, timeout=5):
    req = urllib.request.Request(url)
    if auth:
        req.add_header("Authorization", "Basic " + base64.b64encode(auth.encode()).decode())
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def check_dashboard(dash):
    """What Grafana needs to import the dashboard as it is, checked without a
    Grafana (Debian has none): the data source asked for on import and used
    by every query, panel ids and each panel's query ids unique, the panels
    on the 24-column grid without overlapping."""
    inputs = [i for i in dash.get("__inputs", []) if i.get("type") == "datasource"]
    if [i.get("pluginId") for i in inputs] != ["prometheus"]:
        fail("the dashboard asks for no Prometheus data source on import: %s" % dash.get("__inputs"))
    variables = {v["name"]: v for v in dash.get("templating", {}).get("list", [])}
    if variables.get("datasource", {}).get("type") != "datasource" or \
            variables["datasource"].get("query") != "prometheus":
        fail("the dashboard has no data source variable for Prometheus")
    if not isinstance(dash.get("schemaVersion"), int) or not dash.get("uid") or not dash.get("title"):
        fail("the dashboard lacks schemaVersion, uid or title")
    ids, cells = set(), set()
    for panel in dash["panels"]:
        title = panel.get("title", "?")
        if panel.get("id") in ids or not isinstance(panel.get("id"), int):
            fail("panel %r: its id is missing or not unique" % title)
        ids.add(panel["id"])
        if panel.get("datasource", {}).get("uid") != "${datasource}":
            fail("panel %r does not use the data source variable" % title)
        refs = [t.get("refId") for t in panel.get("targets", [])]
        if not refs or None in refs or len(set(refs)) != len(refs):
            fail("panel %r: queries without a refId, or two alike: %s" % (title, refs))
        for t in panel["targets"]:
            if t.get("datasource", panel["datasource"]).get("uid") != "${datasource}" or not t.get("expr"):
                fail("panel %r: a query without an expression or of another data source" % title)
        g = panel.get("gridPos", {})
        if not all(isinstance(g.get(k), int) for k in "xywh") or g["x"] < 0 or g["x"] + g["w"] > 24:
            fail("panel %r: not on the 24-column grid: %s" % (title, g))
        for x in range(g["x"], g["x"] + g["w"]):
            for y in range(g["y"], g["y"] + g["h"]):
                if (x, y) in cells:
                    fail("panel %r overlaps another" % title)
                cells.add((x, y))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    grindhmi, data, recipes = sys.argv[1:]
    prom = os.environ.get("GRIND_PROMETHEUS") or shutil.which("prometheus")
    promtool = shutil.which("promtool")
    if not prom or not promtool:
        print("SKIP: no prometheus/promtool on PATH (Debian package prometheus)")
        return SKIP
    rules = os.path.join(recipes, "grindhmi-alerts.yml")
    for cmd in ([promtool, "check", "rules", rules], [promtool, "check", "config", os.path.join(recipes, "prometheus.yml")]):
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            fail("promtool refused a recipe: " + r.stdout + r.stderr)

    tmp = tempfile.mkdtemp(prefix="grindhmi-prom-")
    procs = Processes(tmp)
    try:
        up_port, down_port, prom_port = free_port(), free_port(), free_port()
        pw = os.path.join(tmp, "view.pass")
        with open(pw, "w") as f:
            f.write("s3cret\n")
        os.chmod(pw, 0o600)
        master, slave = os.openpty()

        def start(name, args):
            procs.start(name, [grindhmi, "--headless", "--data=" + data] + args, env=DUMMY_SDL)

        start("up", ["--demo", "--http=127.0.0.1:%d" % up_port])
        start("down", ["--port=" + os.ttyname(slave), "--http=127.0.0.1:%d" % down_port, "--http-user=monitor",
                       "--http-password-file=" + pw, "--http-health-open"])
        auth = "monitor:s3cret"

        # /health: 200 with the link up; on the silent line 503, first while
        # the link is not yet known, then down; open without the password there.
        status, body = wait_for("/health of the demo", lambda: (lambda r: r if r[0] == 200 else None)(
            get("http://127.0.0.1:%d/health" % up_port)), 15)
        if json.loads(body)["link"] != "up":
            fail("/health with the link up: " + body)
        status, body = wait_for("/health of the silent display", lambda: get("http://127.0.0.1:%d/health" % down_port), 15)
        if status != 503:
            fail("/health of a display without its controller: %d %s" % (status, body))
        status, body = wait_for("the silent link known down", lambda: (lambda r: r if json.loads(r[1])["link"] == "down" else None)(
            get("http://127.0.0.1:%d/health" % down_port)), 15)
        if status != 503:
            fail("/health with the link down: %d" % status)
        if get("http://127.0.0.1:%d/metrics" % down_port)[0] != 401:
            fail("/metrics answered without the password")
        status, text = get("http://127.0.0.1:%d/metrics" % down_port, auth)
        if status != 200 or "grindhmi_link_up 0" not in text:
            fail("/metrics with the password: %d %s" % (status, text[:400]))

        cfg = os.path.join(tmp, "prometheus.yml")
        shutil.copy(rules, os.path.join(tmp, "grindhmi-alerts.yml"))
        with open(cfg, "w") as f:
            f.write("""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: [grindhmi-alerts.yml]
scrape_configs:
  - job_name: grindhmi
    static_configs: [{targets: ['127.0.0.1:%d']}]
  - job_name: grindhmi-locked
    basic_auth: {username: monitor, password_file: %s}
    static_configs: [{targets: ['127.0.0.1:%d']}]
""" % (up_port, pw, down_port))
        plog = procs.start("prometheus", [prom, "--config.file=" + cfg, "--storage.tsdb.path=" +
                                          os.path.join(tmp, "tsdb"), "--web.listen-address=127.0.0.1:%d" % prom_port])[1]
        api = "http://127.0.0.1:%d/api/v1/" % prom_port
        try:
            wait_for("Prometheus to answer", lambda: get(api + "status/buildinfo")[0] == 200, 30)
        except SystemExit:
            print("SKIP: Prometheus did not start:\n" + log_tail(plog, 2000))
            return SKIP

        def query(q):
            s, b = get(api + "query?query=" + urllib.request.quote(q))
            return json.loads(b)["data"]["result"] if s == 200 else []

        got = wait_for("both displays scraped", lambda: (lambda r: r if len(r) == 2 else None)(
            query("grindhmi_frames_taken_total")), 30)
        taken = {r["metric"]["job"]: float(r["value"][1]) for r in got}
        if taken["grindhmi"] <= 0 or taken["grindhmi-locked"] != 0:
            fail("frames taken as scraped: %s" % taken)
        for q in ('grindhmi_frames_refused_total{cause="check_byte"}', "grindhmi_process_resident_memory_bytes",
                  "grindhmi_link_up_seconds_total"):
            if not query(q):
                fail("Prometheus has no " + q)

        # Every query of the recipe's Grafana dashboard is one this Prometheus
        # takes and answers with a series.
        with open(os.path.join(recipes, "grafana-dashboard.json")) as f:
            dash = json.load(f)
        check_dashboard(dash)
        for panel in dash["panels"]:
            for t in panel["targets"]:
                def series(expr=t["expr"]):
                    s, b = get(api + "query?query=" + urllib.request.quote(expr))
                    if s != 200 or json.loads(b)["status"] != "success":
                        fail("the dashboard's query %r: %d %s" % (expr, s, b[:300]))
                    return json.loads(b)["data"]["result"]
                # A rate or an increase finds series from the second scrape on (one a second here).
                wait_for("series for the dashboard's query %r" % t["expr"], series, 15)

        def firing():
            s, b = get(api + "alerts")
            alerts = [a for a in json.loads(b)["data"]["alerts"] if a["state"] == "firing"]
            return alerts if any(a["labels"]["alertname"] == "GrindhmiLinkDown" for a in alerts) else None

        alerts = wait_for("GrindhmiLinkDown to fire", firing, 30)
        down = [a["labels"]["job"] for a in alerts if a["labels"]["alertname"] == "GrindhmiLinkDown"]
        if down != ["grindhmi-locked"]:
            fail("GrindhmiLinkDown fired for %s" % down)
        print("ok: /health 200 and 503, /metrics scraped from both, GrindhmiLinkDown firing for the silent line only")
        return 0
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
