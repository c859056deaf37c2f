#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The recipe's Telegraf configuration against what grindhmi really publishes.

  telegraf_recipe.py GRINDHMI DATADIR RECIPES

Debian packages no Telegraf, so this checks what can be checked without
one: RECIPES/telegraf.conf is read by a TOML parser (Python's tomllib);
every table holds only keys that Telegraf's mqtt_consumer input, json_v2
parser and file output take (a key they do not know stops Telegraf at its
start); then Mosquitto runs on a free loopback port with two displays
publishing to it (the message scenario and the P cycle scenario), and for
every state and message event that arrives on the topics the configuration
subscribes to, each of its json_v2 paths must find a value of the type it
asks for (a path that is not `optional` in every payload), the topic
parsing must give the machine's name, and the timestamp must be one the Go
layout of `timestamp_format` reads. Without Mosquitto the test is skipped
(exit status 77). Every wait is bounded.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import DUMMY_SDL, SKIP, Processes, fail, mosquitto, start_broker  # noqa: E402

# What the tables may hold, from Telegraf's documentation of these plugins.
AGENT_KEYS = {"interval", "round_interval", "metric_batch_size", "metric_buffer_limit", "collection_jitter",
              "flush_interval", "flush_jitter", "precision", "debug", "quiet", "logfile", "hostname",
              "omit_hostname"}
CONSUMER_KEYS = {"servers", "topics", "topic_tag", "qos", "connection_timeout", "max_undelivered_messages",
                 "persistent_session", "client_id", "username", "password", "tls_ca", "tls_cert", "tls_key",
                 "insecure_skip_verify", "keep_alive", "ping_timeout", "protocol", "data_format",
                 "topic_parsing", "json_v2", "name_override", "tags"}
TOPIC_PARSING_KEYS = {"topic", "measurement", "tags", "fields", "types"}
JSON_V2_KEYS = {"measurement_name", "measurement_name_path", "timestamp_path", "timestamp_format",
                "timestamp_timezone", "field", "tag", "object"}
FIELD_KEYS = {"path", "rename", "type", "optional"}
TAG_KEYS = {"path", "rename", "optional"}
FIELD_TYPES = {"int", "uint", "float", "string", "bool"}
FILE_KEYS = {"files", "data_format", "rotation_interval", "rotation_max_size", "rotation_max_archives",
             "use_batch_format", "influx_sort_fields"}

# Go reference-time layouts the recipe may use, as what they read.
GO_LAYOUTS = {"2006-01-02T15:04:05.999Z07:00": r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$"}



def only(table, keys, where):
    extra = set(table) - keys
    if extra:
        fail("%s: keys Telegraf does not take: %s" % (where, sorted(extra)))


def matches(pattern, topic):
    """Whether an MQTT topic filter (with + and #) matches a topic."""
    p, t = pattern.split("/"), topic.split("/")
    for i, level in enumerate(p):
        if level == "#":
            return True
        if i >= len(t) or (level != "+" and level != t[i]):
            return False
    return len(p) == len(t)


def gjson(doc, path):
    """The GJSON paths the recipe uses: keys joined by dots, '#' for an array's length. None: no match."""
    v = doc
    for key in path.split("."):
        if key == "#" and isinstance(v, list):
            v = len(v)
        elif isinstance(v, dict) and key in v:
            v = v[key]
        else:
            return None
    return v


def typed(v, kind):
    if kind == "int" or kind == "uint":
        return isinstance(v, int) and not isinstance(v, bool) and (kind == "int" or v >= 0)
    if kind == "float":
        return isinstance(v, (int, float)) and not isinstance(v, bool)
    if kind == "string":
        return isinstance(v, str)
    if kind == "bool":
        return isinstance(v, bool)
    return v is not None and not isinstance(v, (dict, list))  # no type: a number, text or truth value


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    grindhmi, data, recipes = sys.argv[1:]
    sub = shutil.which("mosquitto_sub")
    if not mosquitto() or not sub:
        print("SKIP: needs mosquitto and mosquitto_sub")
        return SKIP

    with open(os.path.join(recipes, "telegraf.conf"), "rb") as f:
        try:
            conf = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            fail("telegraf.conf is not TOML: %s" % e)
    only(conf, {"agent", "inputs", "outputs", "global_tags", "processors", "aggregators"}, "telegraf.conf")
    only(conf.get("agent", {}), AGENT_KEYS, "[agent]")
    only(conf["inputs"], {"mqtt_consumer"}, "[inputs]")
    consumers = conf["inputs"]["mqtt_consumer"]
    for n, c in enumerate(consumers):
        where = "[[inputs.mqtt_consumer]] %d" % n
        only(c, CONSUMER_KEYS, where)
        if c.get("data_format") != "json_v2" or not c.get("topics") or not c.get("servers"):
            fail(where + ": servers, topics and data_format json_v2 wanted")
        if c.get("qos", 0) > 0 and not c.get("persistent_session"):
            fail(where + ": qos %d keeps nothing across a restart without persistent_session" % c["qos"])
        if c.get("persistent_session") and not c.get("client_id"):
            fail(where + ": persistent_session needs a client_id")
        for tp in c.get("topic_parsing", []):
            only(tp, TOPIC_PARSING_KEYS, where + " topic_parsing")
            if len(tp["tags"].split("/")) != len(tp["topic"].split("/")):
                fail(where + ": topic_parsing's tags have other levels than its topic")
        for j in c["json_v2"]:
            only(j, JSON_V2_KEYS, where + " json_v2")
            if j.get("timestamp_path") and j.get("timestamp_format") not in GO_LAYOUTS:
                fail(where + ": a timestamp layout this test does not know: %r" % j.get("timestamp_format"))
            for fld in j.get("field", []):
                only(fld, FIELD_KEYS, where + " field " + fld.get("path", "?"))
                if fld.get("type", "float") not in FIELD_TYPES:
                    fail(where + ": field type %r" % fld["type"])
            for tag in j.get("tag", []):
                only(tag, TAG_KEYS, where + " tag " + tag.get("path", "?"))
    only(conf["outputs"], {"file"}, "[outputs]")
    for o in conf["outputs"]["file"]:
        only(o, FILE_KEYS, "[[outputs.file]]")
    print("telegraf.conf: TOML, %d consumers, keys all known" % len(consumers), flush=True)

    tmp = tempfile.mkdtemp(prefix="grindhmi-telegraf-")
    procs = Processes(tmp)
    try:
        broker = start_broker(procs)[1]
        topics = [t for c in consumers for t in c["topics"]]
        got_path = os.path.join(tmp, "got")
        args = [sub, "-h", "127.0.0.1", "-p", str(broker), "-v", "-W", "40"]
        for t in topics:
            args += ["-t", t]
        procs.add(subprocess.Popen(args, stdout=open(got_path, "w"), stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        scenarios = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "scenarios")
        for name, scn in (("msg1", "link_and_messages.scn"), ("pcycle1", "p_cycle.scn")):
            procs.start(name, [grindhmi, "--headless", "--data=" + data, "--demo",
                               "--scenario=" + os.path.join(scenarios, scn), "--mqtt=127.0.0.1:%d" % broker,
                               "--mqtt-name=" + name, "--exit-after=12"], env=DUMMY_SDL)

        def payloads():
            out = []
            for line in open(got_path, encoding="utf-8", errors="replace"):
                topic, _, body = line.rstrip("\n").partition(" ")
                try:
                    out.append((topic, json.loads(body)))
                except ValueError:
                    fail("not JSON on %s: %r" % (topic, body[:200]))
            return out

        end = time.monotonic() + 30
        while True:
            got = payloads()
            cleared = any(t.endswith("/message") and p.get("event") == "cleared" for t, p in got)
            named = any(t == "grindhmi/pcycle1/state" and "mode_name" in p for t, p in got)
            if cleared and named:
                break
            if time.monotonic() > end:
                fail("no cleared message event or no state with a mode name within 30 s: %d payloads" % len(got))
            time.sleep(0.2)

        counted = {}
        for c in consumers:
            mine = [(t, p) for t, p in got if any(matches(f, t) for f in c["topics"])]
            if not mine:
                fail("nothing arrived on %s" % c["topics"])
            for topic, p in mine:
                for tp in c.get("topic_parsing", []):
                    if not matches(tp["topic"], topic):
                        continue
                    parts = dict(zip(tp["tags"].split("/"), topic.split("/")))
                    if parts.get("machine") not in ("msg1", "pcycle1"):
                        fail("topic_parsing of %s gives machine %r" % (topic, parts.get("machine")))
                for j in c["json_v2"]:
                    if j.get("timestamp_path"):
                        ts = gjson(p, j["timestamp_path"])
                        if not isinstance(ts, str) or not re.match(GO_LAYOUTS[j["timestamp_format"]], ts):
                            fail("%s: timestamp %r does not fit %s" % (topic, ts, j["timestamp_format"]))
                    for kind, rows in (("tag", j.get("tag", [])), ("field", j.get("field", []))):
                        for row in rows:
                            v = gjson(p, row["path"])
                            key = (j.get("measurement_name"), row.get("rename", row["path"]))
                            if v is None:
                                if not row.get("optional"):
                                    fail("%s: %s %s finds nothing in %s" % (topic, kind, row["path"],
                                                                            json.dumps(p)[:300]))
                                continue
                            if not typed(v, row.get("type") if kind == "field" else None):
                                fail("%s: %s %s is %r, not %s" % (topic, kind, row["path"], v,
                                                                  row.get("type", "a plain value")))
                            counted[key] = counted.get(key, 0) + 1
        # Every row of the configuration found a value in some payload.
        for c in consumers:
            for j in c["json_v2"]:
                for row in j.get("tag", []) + j.get("field", []):
                    key = (j.get("measurement_name"), row.get("rename", row["path"]))
                    if not counted.get(key):
                        fail("%s %s found a value in none of the payloads" % key)
        print("ok: %d payloads; every path of the recipe finds its type: %s" %
              (len(got), ", ".join("%s.%s" % k for k in sorted(counted))), flush=True)
        print("1 passed, 0 failed", flush=True)
        return 0
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
