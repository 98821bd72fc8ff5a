#!/usr/bin/env python3
"""Votes at a party, for the server's tests: VOTES votes (GET /submitRating) spread over the tracks
of the DJ's current playlist, sent by THREADS connections at once (kept alive, each reading every
reply whole) from K loopback addresses (SOURCE and the ones after it). Every vote is a new device
whose id is ID_BYTES long, so each one adds to the reply. Prints one line:

  votes V replies R largest L bytes seconds S

V: the votes sent; R: the replies with status 200; L: the longest reply.

  voter.py HOST PORT SOURCE K THREADS VOTES ID_BYTES"""
import http.client
import ipaddress
import re
import sys
import threading
import time
import urllib.parse

host, port, source = sys.argv[1], int(sys.argv[2]), sys.argv[3]
k, threads, votes, id_bytes = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
sources = [str(ipaddress.ip_address(source) + i) for i in range(k)]
for a in sources + [host]:
    if ipaddress.ip_address(a) not in ipaddress.ip_network("127.0.0.0/8"):
        raise SystemExit("not a loopback address: " + a)


def connect(t):
    return http.client.HTTPConnection(host, port, timeout=120, source_address=(sources[t % k], 0))


first = connect(0)
first.request("GET", "/currentPlaylist")
playlist = first.getresponse().read().decode("utf-8", "replace")
first.close()
hashes = re.findall(r"<fileHash>([^<]+)</fileHash>", playlist)
if not hashes:
    raise SystemExit("the playlist has no tracks")

lock = threading.Lock()
next_vote = [0]
replies = [0]
largest = [0]


def run(t):
    conn = connect(t)
    while True:
        with lock:
            v = next_vote[0]
            if v >= votes:
                break
            next_vote[0] += 1
        udid = ("voter-%08d-" % v).ljust(id_bytes, "x")[:id_bytes]
        query = urllib.parse.urlencode({"itemHash": hashes[v % len(hashes)], "udid": udid,
                                        "rating": "like" if v % 3 else "dislike"})
        for attempt in range(2):
            try:
                conn.request("GET", "/submitRating?" + query)
                r = conn.getresponse()
                body = r.read()
                break
            except (http.client.HTTPException, OSError):
                # A kept-alive connection the server closed between votes: one new one.
                conn.close()
                conn = connect(t)
                if attempt:
                    raise
        with lock:
            replies[0] += r.status == 200
            largest[0] = max(largest[0], len(body))
    conn.close()


start = time.monotonic()
workers = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print("votes %d replies %d largest %d bytes seconds %.2f" % (next_vote[0], replies[0], largest[0], time.monotonic() - start))
