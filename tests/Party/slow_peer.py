#!/usr/bin/env python3
"""Slow peers for the DJ's tests: open N connections and send a request header on each, one byte
a second, for a number of seconds. It writes READY (a path) once every connection has been opened
and has sent its first byte, then prints what the server did: how many connections were refused
at once (a status line before the header was done), how many it held, and after how many seconds
the server closed the held ones (-1: still open at the end).

  slow_peer.py HOST PORT SOURCE N SECONDS READY [--addresses K] [--reconnect] [--until FILE]

--addresses K  the connections come from K addresses, SOURCE and the K - 1 after it (the last
               number counted up), N / K from each (loopback addresses only: 127.0.0.0/8)
--reconnect    a connection the server closes is opened again (once a second at most): a crowd
               that keeps trying; READY is written after its second round, once what the server
               closed in the first has been opened again; the report ends with "reopened R"
--until FILE   ends before SECONDS once FILE exists"""
import argparse
import ipaddress
import os
import select
import socket
import time

ap = argparse.ArgumentParser()
ap.add_argument("host")
ap.add_argument("port", type=int)
ap.add_argument("source")
ap.add_argument("count", type=int)
ap.add_argument("seconds", type=float)
ap.add_argument("ready")
ap.add_argument("--addresses", type=int, default=1)
ap.add_argument("--reconnect", action="store_true")
ap.add_argument("--until", default=None)
args = ap.parse_args()
loopback = ipaddress.ip_network("127.0.0.0/8")
sources = [str(ipaddress.ip_address(args.source) + k) for k in range(args.addresses)]
for a in sources + [args.host]:
    if ipaddress.ip_address(a) not in loopback:
        raise SystemExit("not a loopback address: " + a)

header = b"GET /serverInfo HTTP/1.1\r\nHost: dj\r\nX-Slow: " + b"a" * 200 + b"\r\n\r\n"
start = time.monotonic()
reopened = 0


def connect(source):
    c = {"source": source, "s": None, "opened": time.monotonic(), "reply": b"", "closed": None, "sent": 0}
    try:
        c["s"] = socket.create_connection((args.host, args.port), source_address=(source, 0), timeout=10)
        c["s"].setblocking(False)
    except OSError:
        c["closed"] = 0.0
    return c


def poll(c):
    if c["closed"] is not None:
        return
    while True:
        r, _, _ = select.select([c["s"]], [], [], 0)
        if not r:
            return
        try:
            b = c["s"].recv(4096)
        except (ConnectionResetError, BlockingIOError):
            b = b""
        if not b:
            c["closed"] = time.monotonic() - c["opened"]
            c["s"].close()
            return
        c["reply"] += b


conns = [connect(sources[i % len(sources)]) for i in range(args.count)]
first = list(conns)  # the report speaks of the first connections
rounds = 0
while time.monotonic() - start < args.seconds and not (args.until and os.path.exists(args.until)):
    for i, c in enumerate(conns):
        poll(c)
        if c["closed"] is not None and args.reconnect:
            conns[i] = c = connect(c["source"])
            reopened += 1
        if c["closed"] is None and c["sent"] < len(header):
            try:
                c["s"].send(header[c["sent"]:c["sent"] + 1])
                c["sent"] += 1
            except OSError:
                c["closed"] = time.monotonic() - c["opened"]
    rounds += 1
    if rounds == (2 if args.reconnect else 1):
        open(args.ready, "w").close()
    time.sleep(1.0)
for c in conns:
    poll(c)
refused = [c for c in first if c["reply"].startswith(b"HTTP/1.1 503")]
held = [c for c in first if not c["reply"]]
still_open = any(c["closed"] is None for c in held)
longest = -1 if still_open else max([c["closed"] for c in held] or [0])
print("refused %d held %d closed-after %.1f" % (len(refused), len(held), longest) +
      (" reopened %d" % reopened if args.reconnect else ""))
