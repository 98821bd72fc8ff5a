#!/usr/bin/env python3
"""A party DJ for the guest's tests: speaks the party protocol over HTTP and publishes itself in
the loopback service registry. Prints the port on the first line of standard output.

Usage: party_dj_fixture.py --registry DIR [--name NAME] [--host 127.0.0.2] [--store DIR]
                           [--log FILE] [--scale S] [--size "{W, H}"] [--refuse] [--reply MODE]
                           [--track TITLE]... [--many-tracks N]

  --registry DIR  the loopback registry folder (QV_SERVICE_REGISTRY of the guest)
  --name NAME     the party name (default "Fixture Party")
  --host ADDR     the address to listen on and to publish (default 127.0.0.2)
  --store DIR     where received songs are kept: "<fileName>.<suffix>" and "<fileName>.zip"
  --log FILE      one line per request: method, target, and for uploads the field names in order
  --scale S       the "scale" of serverInfo (default 2)
  --size TEXT     the "loudnessImageSize" of serverInfo (default "{320, 45}")
  --refuse        serverInfo says acceptingSongs 0, uploads get code -3 "Storage limit exceeded"
  --reply MODE    the answer to an upload: ok (default), nocode (a document without "code"),
                  status413 (HTTP 413), garbage (not XML), fail (code -2 "Install failed")
  --track TITLE   a track the DJ added itself (no submitter, no votes); may be repeated
  --many-tracks N N more tracks the DJ added itself, titled "DJ track 1" and on
  --bad-info      serverInfo answers 200 with a body that is not XML
  --html-info     serverInfo answers 200 with a web page (well-formed, an "html" document)
  --hold-info FILE  serverInfo is answered only once FILE exists (at most 300 s): a guest that
                  picks a song before its DJ has told it its image size
  --nested ROUTE  the answer to ROUTE (serverInfo, currentPlaylist or submitSong) is a well-formed
                  document of --depth nested elements (default 300000): a hostile DJ; may be repeated
  --wide ROUTE    the answer to ROUTE is a well-formed document whose root holds --depth empty
                  elements side by side (four bytes each): a hostile DJ; may be repeated
  --trickle ROUTE the answer to ROUTE states its whole length and then sends one byte a second,
                  for ever (until the guest lets go): a DJ that never quite answers; may be repeated

Uploads are split the standard way (RFC 7578): a CR LF in front of a delimiter belongs to it.
The zip must hold "mediaItem.xml" and the spectral strip; the upload is refused with code -2
otherwise.
"""
import argparse
import http.server
import io
import json
import os
import signal
import socketserver
import sys
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
import zipfile

LOCK = threading.Lock()
PLAYLIST = []  # dicts: title, artist, fileHash, duration, bpm, user, likes (set), dislikes (set)


def esc(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def element(name, children=None, text=None):
    """The wire form of one element (children: list of already written child texts)."""
    if children:
        return "<%s>\r\n" % name + "".join("\t" + c for c in children) + "</%s>\r\n" % name
    if text is None:
        return "<%s />\r\n" % name
    return "<%s>%s</%s>\r\n" % (name, esc(text) if text else "\r\n", name)


def document(root):
    return ("<?xml version='1.0' encoding='UTF-8'?>\r\n" + root).encode("utf-8")


def playlist_document():
    items = []
    with LOCK:
        for t in PLAYLIST:
            kids = [element("title", text=t["title"]), element("artist", text=t["artist"]),
                    element("fileName", text=t["fileHash"]), element("fileSuffix", text="m4a"),
                    element("fileHash", text=t["fileHash"]), element("duration", text="%0.1f" % t["duration"])]
            if t["bpm"]:
                kids.append(element("bpm", text="%0.1f" % t["bpm"]))
            if t["user"]:
                kids.append(element("user", text=t["user"]))
            kids.append(element("userId", text="dj-device"))
            likes = [element("like", text=u) for u in sorted(t["likes"])]
            dislikes = [element("dislike", text=u) for u in sorted(t["dislikes"])]
            kids.append(element("likes", likes) if likes else element("likes", text=""))
            kids.append(element("dislikes", dislikes) if dislikes else element("dislikes", text=""))
            items.append(element("mediaItem", kids))
    return document(element("Playlist", items) if items else element("Playlist"))


def split_multipart(body, boundary):
    """Parts as (headers text, bytes), split by the standard framing."""
    delimiter = b"--" + boundary
    pieces = body.split(delimiter)
    parts = []
    for piece in pieces[1:]:
        if piece.startswith(b"--"):
            break
        if piece.startswith(b"\r\n"):
            piece = piece[2:]
        if piece.endswith(b"\r\n"):
            piece = piece[:-2]
        head, _, data = piece.partition(b"\r\n\r\n")
        parts.append((head.decode("utf-8", "replace"), data))
    return parts


def parameter(header, name):
    for item in header.replace("\r\n", ";").split(";"):
        key, _, value = item.strip().partition("=")
        if key.strip().lower() == name:
            return value.strip().strip('"')
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log(self, line):
        if self.server.options.log:
            with LOCK, open(self.server.options.log, "a") as f:
                f.write(line + "\n")

    def send(self, code, data):
        self.send_response(code)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def hostile(self, route):
        """Answers the route the hostile way the options ask for; True when it did."""
        o = self.server.options
        if route in o.nested:
            name = route.encode()
            body = (b"<?xml version='1.0' encoding='UTF-8'?>\r\n" + b"<" + name + b">" +
                    b"<e>" * o.depth + b"</e>" * o.depth + b"</" + name + b">\r\n")
            self.send(200, body)
            return True
        if route in o.wide:
            name = route.encode()
            body = b"<?xml version='1.0' encoding='UTF-8'?>\r\n<" + name + b">" + b"<e/>" * o.depth + b"</" + name + b">\r\n"
            self.send(200, body)
            return True
        if route in o.trickle:
            body = document(element(route, [element("code", text="0"), element("message", text="ok")]))
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) * 1000))
            self.end_headers()
            self.wfile.flush()
            try:
                for i in range(len(body) * 1000):
                    self.wfile.write(body[i % len(body):i % len(body) + 1])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass  # the guest gave up: what the fixture is for
            self.close_connection = True
            return True
        return False

    def do_GET(self):
        o = self.server.options
        self.log("GET " + self.path)
        url = urllib.parse.urlparse(self.path)
        if self.hostile(url.path.strip("/")):
            return
        if url.path.startswith("/serverInfo") and o.hold_info:
            end = time.monotonic() + 300
            while not os.path.exists(o.hold_info) and time.monotonic() < end:
                time.sleep(0.05)
        if url.path.startswith("/serverInfo") and o.bad_info:
            self.send(200, b"<serverInfo><scale>2</scale>")
        elif url.path.startswith("/serverInfo") and o.html_info:
            self.send(200, b"<html><head><title>Router</title></head><body><p>Log in</p></body></html>")
        elif url.path.startswith("/serverInfo"):
            kids = [element("scale", text=o.scale), element("loudnessImageSize", text=o.size),
                    element("acceptingSongs", text="0" if o.refuse else "1")]
            if o.refuse:
                kids.append(element("rejectSongsReason", text="1"))
            self.send(200, document(element("serverInfo", kids)))
        elif url.path.startswith("/currentPlaylist"):
            self.send(200, playlist_document())
        elif url.path.startswith("/submitRating"):
            q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
            with LOCK:
                for t in PLAYLIST:
                    if t["fileHash"] == q.get("itemHash"):
                        if q.get("rating") == "like":
                            t["likes"].add(q.get("udid", ""))
                            t["dislikes"].discard(q.get("udid", ""))
                        elif q.get("rating") == "dislike":
                            t["dislikes"].add(q.get("udid", ""))
                            t["likes"].discard(q.get("udid", ""))
            self.send(200, playlist_document())
        else:
            self.send(404, b"")

    def do_POST(self):
        o = self.server.options
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        boundary = parameter(self.headers.get("Content-Type", ""), "boundary") or ""
        parts = split_multipart(body, boundary.encode())
        names = [parameter(h, "name") for h, _ in parts]
        self.log("POST %s %s" % (self.path, ",".join(str(n) for n in names)))
        if not self.path.startswith("/submitSong"):
            self.send(405, b"")
            return
        if self.hostile("submitSong"):
            return
        if o.reply == "status413":
            self.send(413, b"")
            return
        if o.reply == "garbage":
            self.send(200, b"this is not xml")
            return
        if o.refuse:
            kids = [element("acceptingSongs", text="0"), element("rejectSongsReason", text="1"),
                    element("code", text="-3"), element("message", text="Storage limit exceeded")]
            self.send(200, document(element("submitSong", kids)))
            return
        if o.reply == "nocode":
            self.send(200, document(element("submitSong", [element("message", text="ok")])))
            return
        if o.reply == "fail":
            kids = [element("code", text="-2"), element("message", text="Install failed")]
            self.send(200, document(element("submitSong", kids)))
            return
        fields = {parameter(h, "name"): (parameter(h, "filename"), data) for h, data in parts}
        reply = self.install(fields)
        self.send(200, document(element("submitSong", [element("code", text=str(reply[0])),
                                                       element("message", text=reply[1])])))

    def install(self, fields):
        if "zipFile" not in fields or "audioFile" not in fields:
            return -1, "Missing request fields"
        zip_name, zip_bytes = fields["zipFile"]
        audio_name, audio_bytes = fields["audioFile"]
        try:
            with zipfile.ZipFile(io.BytesIO(zip_bytes)) as z:
                names = z.namelist()
                xml_text = z.read("mediaItem.xml")
        except (zipfile.BadZipFile, KeyError) as e:
            return -2, "bad package: %s" % e
        if not any(n.endswith(".si.png") for n in names):
            return -2, "no spectral strip"
        root = ET.fromstring(xml_text)

        def text(name):
            e = root.find(name)
            return (e.text or "").strip() if e is not None else ""
        track = {"title": text("title"), "artist": text("artist"), "fileHash": text("fileHash") or str(uuid.uuid4()),
                 "duration": float(text("duration") or 0), "bpm": float(text("bpm") or 0), "user": text("user"),
                 "likes": {e.text.strip() for e in root.findall("likes/like") if e.text},
                 "dislikes": {e.text.strip() for e in root.findall("dislikes/dislike") if e.text}}
        if self.server.options.store:
            base = os.path.basename(audio_name)
            with open(os.path.join(self.server.options.store, base), "wb") as f:
                f.write(audio_bytes)
            with open(os.path.join(self.server.options.store, os.path.basename(zip_name)), "wb") as f:
                f.write(zip_bytes)
        with LOCK:
            PLAYLIST.append(track)
        return 0, "ok"


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--registry", required=True)
    args.add_argument("--name", default="Fixture Party")
    args.add_argument("--host", default="127.0.0.2")
    args.add_argument("--store")
    args.add_argument("--log")
    args.add_argument("--scale", default="2")
    args.add_argument("--size", default="{320, 45}")
    args.add_argument("--refuse", action="store_true")
    args.add_argument("--reply", default="ok")
    args.add_argument("--track", action="append", default=[])
    args.add_argument("--many-tracks", type=int, default=0)
    args.add_argument("--bad-info", action="store_true")
    args.add_argument("--html-info", action="store_true")
    args.add_argument("--hold-info")
    args.add_argument("--nested", action="append", default=[])
    args.add_argument("--wide", action="append", default=[])
    args.add_argument("--depth", type=int, default=300000)
    args.add_argument("--trickle", action="append", default=[])
    options = args.parse_args()
    options.track += ["DJ track %d" % (i + 1) for i in range(options.many_tracks)]
    for i, title in enumerate(options.track):
        PLAYLIST.append({"title": title, "artist": "The DJ", "fileHash": "dj-track-%d" % i, "duration": 180.0,
                         "bpm": 120.0, "user": "", "likes": set(), "dislikes": set()})
    server = Server((options.host, 0), Handler)
    server.options = options
    port = server.server_address[1]
    os.makedirs(options.registry, exist_ok=True)
    record = {"name": options.name, "type": "_kvr_wfp._tcp.", "domain": "local.", "host": options.host,
              "port": port, "pid": os.getpid()}
    path = os.path.join(options.registry, "fixture-%d.json" % os.getpid())
    with open(path + ".tmp", "w") as f:
        json.dump(record, f)
    os.rename(path + ".tmp", path)
    # A terminated fixture withdraws its registry entry (a killed one is stale by its pid).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(port, flush=True)
    try:
        server.serve_forever()
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
