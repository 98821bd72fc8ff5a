#!/usr/bin/env python3
"""Uploads that trickle, for the servers' tests: N connections from K loopback addresses (SOURCE
and the ones after it), each declaring a body of 1,000,000,000 bytes and then sending CHUNK bytes
every INTERVAL seconds, far below any real peer's rate. READY is written once every connection
has sent its header; the script ends when the server has closed every connection or after
SECONDS, and prints "closed C of N" (C: the connections the server closed).

  trickle.py HOST PORT PATH SOURCE N K CHUNK INTERVAL SECONDS READY [DECLARED] [--reconnect] [--until STOP]

DECLARED: the body length declared instead of 1,000,000,000. --reconnect: a connection the server
closes is opened again at once (from its address) and its header sent again, until SECONDS or
until the file STOP exists; it then prints "reconnected R times" as well."""
import ipaddress
import os
import select
import socket
import sys
import time

args = sys.argv[1:]
reconnect = "--reconnect" in args
if reconnect:
    args.remove("--reconnect")
until = None
if "--until" in args:
    i = args.index("--until")
    until = args[i + 1]
    del args[i:i + 2]
sys.argv = [sys.argv[0]] + args
host, port, path, source = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
n, k, chunk, interval, seconds, ready = (int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]), float(sys.argv[8]),
                                         float(sys.argv[9]), sys.argv[10])
declared = int(sys.argv[11]) if len(sys.argv) > 11 else 1000000000
sources = [str(ipaddress.ip_address(source) + i) for i in range(k)]
for a in sources + [host]:
    if ipaddress.ip_address(a) not in ipaddress.ip_network("127.0.0.0/8"):
        raise SystemExit("not a loopback address: " + a)

head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: multipart/form-data; boundary=trickle\r\n"
        "Content-Length: %d\r\n\r\n--trickle\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"Trickle.wav\"\r\n\r\n" % (path, host, declared)).encode()


def opened(i):
    s = socket.create_connection((host, port), source_address=(sources[i % k], 0), timeout=10)
    s.sendall(head)
    s.setblocking(False)
    return s


conns = [opened(i) for i in range(n)]
reconnects = 0
with open(ready + ".tmp", "w") as f:
    f.write("ready\n")
os.rename(ready + ".tmp", ready)

closed = set()
start = time.monotonic()
next_send = start
while len(closed) < n and time.monotonic() - start < seconds and not (until and os.path.exists(until)):
    now = time.monotonic()
    if reconnect and closed:
        for i in sorted(closed):
            conns[i].close()
            try:
                conns[i] = opened(i)
                reconnects += 1
                closed.discard(i)
            except OSError:
                pass
    if now >= next_send:
        next_send = now + interval
        for i, s in enumerate(conns):
            if i in closed:
                continue
            try:
                s.send(b"\x40" * chunk)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                closed.add(i)
    open_ones = [s for i, s in enumerate(conns) if i not in closed]
    r, _, _ = select.select(open_ones, [], [], 0.1)
    for s in r:
        i = conns.index(s)
        try:
            data = s.recv(65536)
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            data = b""
        if not data:
            closed.add(i)
for s in conns:
    s.close()
print("closed %d of %d" % (len(closed), n))
if reconnect:
    print("reconnected %d times" % reconnects)
