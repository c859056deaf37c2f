#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/seeds.py DATADIR    (DATADIR: a build tree's share/grindhmi)

Seeds are small, readable starting points; inputs that showed a fault are
added beside them by hand (named after the fault) and never regenerated.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
data_dir = sys.argv[1]


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def rng(seed):
    x = seed
    while True:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        yield (x >> 16) & 0xFF


# fuzz_screen: control byte, block, patches for the later frames.
MODES = list(range(0, 17)) + [17, 20, 21, 22, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 38, 39, 40, 200, 255]
for mode in MODES:
    for variant in range(2):
        block = bytearray(1024)
        if variant:
            r = rng(mode + 1)
            block = bytearray(next(r) for _ in range(1024))
            block[365] = mode % 3  # language
            block[235] = 0
        block[256] = mode
        ctl = 0x20 if variant else 0x00
        # frame 2: soft key 4 held, the selected row moves; frame 3: the step moves on.
        tail = struct.pack(">HB", 1024, ctl | 0x08) + struct.pack(">HB", 260, 3) + b"\xff\xff\x00"
        tail += struct.pack(">HB", 259, 2) + struct.pack(">HB", 1024, 0x10)
        put("fuzz_screen", "mode%03d-%d" % (mode, variant), bytes([ctl]) + bytes(block) + tail)
for msg in (1, 97, 98, 99, 100, 101, 103, 104, 115, 199, 255):
    block = bytearray(1024)
    block[256] = 26
    block[235] = msg
    block[363:365] = b"\x12\x34"
    put("fuzz_screen", "msg%03d" % msg, bytes([0]) + bytes(block))
for mode, pgm in ((3, 21), (13, 12), (15, 12), (22, 30), (22, 32)):
    block = bytearray(1024)
    block[256], block[257], block[366] = mode, pgm, 1
    put("fuzz_screen", "mode%03d-pgm%02d" % (mode, pgm), bytes([0x08]) + bytes(block))

# fuzz_link: op records (see fuzz_link.cpp).
# Every stream starts with a silent tick: the receiver waits for one before a frame.
put("fuzz_link", "good-frames", bytes([0x40, 0x80, 1, 0xC0, 0x80, 2, 0xC0]))
put("fuzz_link", "bad-check", bytes([0x40, 0x81, 1, 0xC0, 0x80, 3, 0xC0]))
put("fuzz_link", "no-gap", bytes([0x40, 0x82, 1, 0x80, 2, 0xC0]))
put("fuzz_link", "parity-then-good", bytes([0x40, 0x60, 0xAA, 0x24, 0x55, 0x60, 0x80, 4, 0xC0]))
put("fuzz_link", "late-ticks", bytes([0x40, 0x80, 5, 0xA0, 200, 0xA0, 255, 0x5F, 0xC0, 0x80, 6, 0xC0]))
put("fuzz_link", "gap-setting", bytes([0xE3, 0x43, 0x80, 7, 0x43, 0x80, 8, 0xC0]))
put("fuzz_link", "watchdog", bytes([0x40, 0x80, 9, 0xC0] + [0xA0, 255] * 40 + [0xC0, 0x80, 10, 0xC0]))
put("fuzz_link", "keys-and-panel", bytes([0xE8, 0x3B, 0xE8, 0x3D, 0xF8, 5, 0xA0, 70, 0xE8, 0xBB, 0x5F,
                                          0xFC, 0, 0xF0, 0x83, 0xA0, 64, 0xF0, 0x05, 0xA0, 64, 0xFC, 0, 0xA0, 64]))
# A hand-made frame: sync, 1024 zero bytes in records of 32, check byte 0x01.
raw = bytes([0x40, 0x5F, 0x01, 0xAA, 0x55])
for _ in range(32):
    raw += bytes([0x1F]) + bytes(32)
raw += bytes([0x00, 0x01, 0x41, 0xC0])
put("fuzz_link", "zero-block", raw)

# fuzz_data: the installed files.
with open(os.path.join(data_dir, "TEXTS", "INDEX.BIN"), "rb") as f:
    index = f.read()
with open(os.path.join(data_dir, "TEXTS", "TEXT.BIN"), "rb") as f:
    text = f.read()
with open(os.path.join(data_dir, "LOGO", "LOGO.BIN"), "rb") as f:
    logo = f.read()
text_pad = text + bytes((-len(text)) % 4)
for lang, mode, msg in ((0, 26, 0), (1, 8, 101), (2, 255, 199)):
    put("fuzz_data", "installed-%d" % lang,
        struct.pack(">HH", len(index), len(text_pad) // 4) + index + text_pad + logo + bytes([lang, mode, msg]))
put("fuzz_data", "short-files", struct.pack(">HH", 10, 2) + index[:10] + text[:8] + logo[:5] + bytes([0, 0, 0]))

# fuzz_mktexts: list, NUL, PO files.
po = (b'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
      b'msgctxt "0"\nmsgid ""\nmsgstr ""\n\n'
      b'msgctxt "98"\nmsgid "LINK DOWN"\nmsgstr "LINKA \xc4\x8c"\n\n'
      b'#, fuzzy\nmsgctxt "200"\nmsgid "Line one\\nline two %w"\nmsgstr "x"\n\n'
      b'msgctxt "511"\nmsgid "\\"quoted\\" \\\\ \\t"\nmsgstr ""\n')
put("fuzz_mktexts", "two-languages", b"0 CZ a.po\n# comment\n1 EN b.po\n\x00" + po + b"\x00" + po)
put("fuzz_mktexts", "three", b"0 CZ a.po\n2 DE b.po\n15 XX c.po\n\x00" + po + b"\x00" + po[:60] + b"\x00" + po)
with open(os.path.join(HERE, "..", "data", "texts", "en.po"), "rb") as f:
    en = f.read()
put("fuzz_mktexts", "english-start", b"0 EN a.po\n\x00" + en[:6000].rsplit(b"\n\n", 1)[0] + b"\n")

# fuzz_scenario: scenario texts.
put("fuzz_scenario", "basic", b"""# a cycle
period 150ms
base demo
step P cycle
  Mode = 26
  XPos = 12.5mm
  LcdLine1 = "HELLO"
  hold 300ms
step wait for F1
  wait reply 0x01 mask 0x0F timeout 2s
  keys 1
step link off
  link off
  hold 100t
step bad check
  check bad
  raw Language = 200
  hold 1s
""")
put("fuzz_scenario", "loop", b"loop\nbase zero\nstep a\n MsgNo = 101\n MsgParam = 0x1234\n hold 120t\nstep b\n WPos[3] = 5\n WPos[3].mark = 0xAA\n GroupSlots[2] = 1\n")

# fuzz_capture: header and records.
def capture(records, flags=0):
    return b"GRINDCAP" + struct.pack(">HHIIIQ", 1, 32, 1193182, 1024, flags, 0) + records


frame = bytes([0xAA, 0x55]) + bytes(1024) + bytes([0x01])
rec = b""
for i in range(0, len(frame), 9):
    chunk = frame[i:i + 9]
    rec += bytes([0x02, len(chunk)]) + chunk + bytes([0x01, 1])
rec += bytes([0x01, 2, 0x04, 0x35, 0x05, 5, 0x03, 0x04, 0xAA, 0x06, 0x01, 0x81, 0x01])
put("fuzz_capture", "one-frame", capture(rec))
put("fuzz_capture", "panel", capture(bytes([0x01, 64, 0x04, 0x60, 0x02, 2, 0xAA, 0x55]), flags=1))

# fuzz_http: what one client sends on one connection.
AUTH = b"Authorization: Basic dTpwdw==\r\n"  # u:pw, as the target is set up
put("fuzz_http", "get-page", b"GET / HTTP/1.1\r\nHost: t\r\n" + AUTH + b"\r\n")
put("fuzz_http", "each-path", b"".join(b"GET %s HTTP/1.1\r\nHost: t\r\n%s\r\n" % (p, AUTH)
                                       for p in (b"/", b"/screen.png?frame=3", b"/state.json", b"/x")))
put("fuzz_http", "head-http10", b"HEAD /state.json HTTP/1.0\r\nConnection: keep-alive\r\n" + AUTH + b"\r\n"
    b"GET /state.json HTTP/1.0\r\n" + AUTH + b"\r\n")
put("fuzz_http", "events", b"GET /events HTTP/1.1\r\nHost: t\r\n" + AUTH + b"\r\n")
put("fuzz_http", "no-auth", b"GET /state.json HTTP/1.1\r\nHost: t\r\n\r\n")
put("fuzz_http", "wrong-auth", b"GET / HTTP/1.1\r\nHost: t\r\nAuthorization: Basic dTpwWA==\r\n\r\n")
put("fuzz_http", "range-400", b"GET /screen.png HTTP/1.1\r\nHost: t\r\n" + AUTH +
    b"Range: bytes=0-" + b",0-" * 400 + b"\r\n\r\n")
put("fuzz_http", "range-past-end", b"GET /screen.png HTTP/1.1\r\nHost: t\r\n" + AUTH +
    b"Range: bytes=99999999-\r\nIf-Range: x\r\n\r\n")
put("fuzz_http", "url-64k", b"GET /" + b"a" * 65536 + b" HTTP/1.1\r\nHost: t\r\n\r\n")
put("fuzz_http", "header-flood", b"GET / HTTP/1.1\r\nHost: t\r\n" +
    b"".join(b"X-%d: y\r\n" % i for i in range(200)) + b"\r\n")
put("fuzz_http", "long-header", b"GET / HTTP/1.1\r\nHost: t\r\nX: " + b"a" * 6000 + b"\r\n\r\n")
put("fuzz_http", "pipelined", (b"GET /state.json HTTP/1.1\r\nHost: t\r\n" + AUTH + b"\r\n") * 20 +
    b"GET / HTTP/1.1\r\nHost: t\r\n" + AUTH + b"Connection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n")
put("fuzz_http", "methods", b"".join(b"%s / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\nx" % m for m in
    (b"POST", b"PUT", b"DELETE", b"PATCH", b"OPTIONS", b"TRACE", b"CONNECT", b"PROPFIND", b"get")))
put("fuzz_http", "preflight", b"".join(
    b"OPTIONS %s HTTP/1.1\r\nHost: t\r\nOrigin: %s\r\nAccess-Control-Request-Method: %s\r\n"
    b"Access-Control-Request-Headers: authorization, last-event-id\r\n\r\n" % c
    for c in ((b"/state.json", b"https://a.example", b"GET"), (b"/events", b"HTTPS://A.example:443", b"GET"),
              (b"/", b"https://a.example", b"GET"), (b"/state.json", b"https://b.example", b"HEAD"),
              (b"/metrics", b"https://a.example", b"POST"))) +
    b"GET /state.json HTTP/1.1\r\nHost: t\r\nOrigin: https://a.example\r\n" + AUTH + b"\r\n")
put("fuzz_http", "body-on-get", b"GET / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
put("fuzz_http", "smuggle", b"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nContent-Length: 44\r\n\r\n"
    b"GET /x HTTP/1.1\r\nHost: t\r\n\r\n")
put("fuzz_http", "http09", b"GET /\r\n")
put("fuzz_http", "h2-preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00")
put("fuzz_http", "h2c-upgrade", b"GET / HTTP/1.1\r\nHost: t\r\nConnection: Upgrade, HTTP2-Settings\r\n"
    b"Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n" + AUTH + b"\r\n")
put("fuzz_http", "tls-hello", bytes([0x16, 0x03, 0x01, 0x00, 0x2f, 0x01, 0x00, 0x00, 0x2b, 0x03, 0x03]) + bytes(40))
put("fuzz_http", "bare-lf-and-folding", b"GET / HTTP/1.1\nHost: t\n folded\n\n")
put("fuzz_http", "percent", b"GET /%2e%2e/%2E%2e/etc/passwd HTTP/1.1\r\nHost: t\r\n" + AUTH + b"\r\n")

# fuzz_history: the endpoint (0 screen.png, 1 events.json, 2 events.csv,
# 3 trend.json, 4 capture, 5 the page), then the query string.
put("fuzz_history", "screen-relative", b"\x00at=-30m")
put("fuzz_history", "screen-iso-zone", b"\x00at=2027-01-02T03%3A12%3A05.250%2B01%3A00")
put("fuzz_history", "screen-twice", b"\x00at=-1h&at=now")
put("fuzz_history", "events-hour", b"\x01since=-1h&until=now&kind=message,link,keys")
put("fuzz_history", "events-search", b"\x01q=SPARK&since=-2h")
put("fuzz_history", "events-csv", b"\x02since=2027-01-02 03:12&until=-1h30m")
put("fuzz_history", "events-bad-kind", b"\x02kind=,,message,alarm,")
put("fuzz_history", "trend-fields", b"\x03fields=x,z,override&from=-2h&to=now")
put("fuzz_history", "trend-empty", b"\x03fields=&from=now&to=-1d")
put("fuzz_history", "capture-minute", b"\x04from=-31m&to=-29m")
put("fuzz_history", "capture-long", b"\x04from=-1d&to=now")
put("fuzz_history", "page-params", b"\x05x=1")
put("fuzz_history", "percent-junk", b"\x01since=%ZZ%00%ff&until=%2d%31%64&%3d=%26")
