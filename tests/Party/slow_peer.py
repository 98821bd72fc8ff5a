#!/usr/bin/env python3
"""A slow peer for the DJ's tests: opens N connections from one source address and sends a
request header on each, one byte a second, for a number of seconds. It writes READY (a path) once
every connection has sent its first byte, then prints what the server did: how many connections
were refused at once (a status line before the header was done), how many it held, and after how
many seconds the server closed the held ones (-1: still open at the end)."""
import select
import socket
import sys
import time

host, port, source, count, seconds, ready = (sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]),
                                             float(sys.argv[5]), sys.argv[6])
header = b"GET /serverInfo HTTP/1.1\r\nHost: dj\r\nX-Slow: " + b"a" * 200 + b"\r\n\r\n"
start = time.monotonic()
conns = []
for _ in range(count):
    s = socket.create_connection((host, port), source_address=(source, 0), timeout=10)
    s.setblocking(False)
    conns.append({"s": s, "opened": time.monotonic(), "reply": b"", "closed": None, "sent": 0})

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
            return
        c["reply"] += b

wrote_ready = False
while time.monotonic() - start < seconds:
    for c in conns:
        poll(c)
        if c["closed"] is None and c["sent"] < len(header):
            try:
                c["s"].send(header[c["sent"]:c["sent"] + 1])
                c["sent"] += 1
            except OSError:
                c["closed"] = time.monotonic() - c["opened"]
    if not wrote_ready:
        open(ready, "w").close()
        wrote_ready = True
    time.sleep(1.0)
for c in conns:
    poll(c)
refused = [c for c in conns if c["reply"].startswith(b"HTTP/1.1 503")]
held = [c for c in conns if not c["reply"]]
still_open = any(c["closed"] is None for c in held)
longest = -1 if still_open else max([c["closed"] for c in held] or [0])
print("refused %d held %d closed-after %.1f" % (len(refused), len(held), longest))
