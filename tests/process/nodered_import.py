#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The recipe's Node-RED flow, imported into a real Node-RED, fed by grindhmi.

  nodered_import.py GRINDHMI DATADIR RECIPES CACHE

Starts Mosquitto and Node-RED 4 (installed with npm into CACHE on the first
run, and taken from there after) on free loopback ports, imports
RECIPES/node-red-flow.json through Node-RED's admin API (POST /flows) with
only its broker port and file paths changed, then runs grindhmi on the
built-in controller playing the link-and-messages scenario, and checks the
lines the flow writes: states with the machine's name and the axis column,
a message that appeared and then cleared with its duration. grindhmi starts
only once the flow has taken a probe on each of its topics (its MQTT nodes
have subscribed: a message event is not retained, so one sent before would
be lost). Skipped (exit status 77) without node, npm, Mosquitto and its
clients, or when Node-RED cannot be installed. Every wait is bounded.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import DUMMY_SDL, SKIP, Processes, fail, free_port, mosquitto, start_broker, wait_for  # noqa: E402


PROBE = "probe"  # the machine name of the probes, which are no machine's lines


def lines(path, probes=False):
    try:
        with open(path) as f:
            got = [json.loads(l) for l in f if l.strip()]
    except FileNotFoundError:
        return []
    return [e for e in got if (e.get("machine") == PROBE) == probes]


def node_red(cache):
    red = os.path.join(cache, "node_modules", "node-red", "red.js")
    if os.path.exists(red):
        return red
    npm = shutil.which("npm")
    if not npm:
        return None
    os.makedirs(cache, exist_ok=True)
    try:
        r = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--loglevel=error", "node-red@4"], cwd=cache,
                           capture_output=True, text=True, timeout=600)
    except subprocess.TimeoutExpired:
        print("npm install node-red@4 took longer than 10 minutes")
        return None
    if r.returncode != 0:
        print("npm install node-red@4 failed: " + (r.stderr or r.stdout)[-1000:])
        return None
    return red if os.path.exists(red) else None


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    grindhmi, data, recipes, cache = sys.argv[1:]
    node, pub = shutil.which("node"), shutil.which("mosquitto_pub")
    if not node or not mosquitto() or not pub:
        print("SKIP: needs node, mosquitto and mosquitto_pub")
        return SKIP
    red = node_red(cache)
    if not red:
        print("SKIP: Node-RED 4 could not be installed from npm into " + cache)
        return SKIP

    tmp = tempfile.mkdtemp(prefix="grindhmi-nodered-")
    procs = Processes(tmp)

    def start(name, cmd, **kw):
        return procs.start(name, cmd, **kw)[1]

    try:
        broker, ui = start_broker(procs)[1], free_port()
        settings = os.path.join(tmp, "settings.js")
        with open(settings, "w") as f:
            f.write("module.exports = { uiHost: '127.0.0.1', uiPort: %d, flowFile: 'flows.json', "
                    "credentialSecret: false, logging: { console: { level: 'warn' } } };\n" % ui)
        red_log = start("node-red", [node, red, "--userDir", tmp, "--settings", settings],
                        env=dict(os.environ, NODE_RED_ENABLE_PROJECTS="false"))
        admin = "http://127.0.0.1:%d" % ui
        wait_for("Node-RED's admin API", lambda: urllib.request.urlopen(admin + "/flows", timeout=2).status == 200,
                 60, red_log)

        with open(os.path.join(recipes, "node-red-flow.json")) as f:
            flow = json.load(f)
        states, messages = os.path.join(tmp, "states.jsonl"), os.path.join(tmp, "messages.jsonl")
        for n in flow:  # what a plant would change: the broker, the paths
            if n["type"] == "mqtt-broker":
                n["broker"], n["port"] = "127.0.0.1", str(broker)
            if n["type"] == "file":
                n["filename"] = states if "states" in n["filename"] else messages
        req = urllib.request.Request(admin + "/flows", data=json.dumps(flow).encode(), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Node-RED-Deployment-Type": "full"})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                if r.status not in (200, 204):
                    fail("import: status %d" % r.status)
        except urllib.error.HTTPError as e:
            fail("Node-RED refused the flow: %d %s" % (e.code, e.read()[:500]))
        # The flow's MQTT nodes connect and subscribe: a probe on each topic
        # until the flow has written both.
        def subscribed():
            for topic in ("state", "message"):
                subprocess.run([pub, "-h", "127.0.0.1", "-p", str(broker), "-q", "1",
                                "-t", "grindhmi/%s/%s" % (PROBE, topic), "-m", '{"probe": true}'],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
            return lines(states, probes=True) and lines(messages, probes=True)

        wait_for("the flow's subscriptions (a probe on each topic written)", subscribed, 60, red_log)

        scenario = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "scenarios",
                                "link_and_messages.scn")
        g_log = start("grindhmi", [grindhmi, "--headless", "--data=" + data, "--demo", "--scenario=" + scenario,
                                   "--mqtt=127.0.0.1:%d" % broker, "--mqtt-name=red1"], env=DUMMY_SDL)

        # The scenario shows notice 105 for 3 s, then error 14.
        # 105 clears as 14 appears: the flow may write the two events in either order.
        def cleared():
            got = lines(messages)
            gone = any(e.get("event") == "cleared" and e.get("number") == 105 for e in got)
            came = any(e.get("event") == "appeared" and e.get("number") == 14 for e in got)
            return got if gone and came else None

        got = wait_for("notice 105 cleared and error 14 in the flow's file", cleared, 30, g_log)
        first = [e for e in got if e["number"] == 105]
        if first[0]["event"] != "appeared" or first[0]["machine"] != "red1" or first[0]["source"] != "controller":
            fail("the first event: %s" % first[0])
        done = [e for e in first if e["event"] == "cleared"][0]
        if not 2500 <= done["duration_ms"] <= 4500:
            fail("notice 105 was shown for 3 s, the event says %s ms" % done["duration_ms"])
        if not any(e["number"] == 14 and e["event"] == "appeared" for e in got):
            fail("no event for error 14: %s" % got)
        st = lines(states)
        if not st or st[0]["machine"] != "red1" or "axis" not in st[0] or "active" not in st[0]:
            fail("the states in the flow's file: %s" % st[:2])
        print("ok: %d states and %d message events through the recipe's flow" % (len(st), len(got)))
        return 0
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
