#!/usr/bin/env python3
"""A party guest written from the wire format alone, for the DJ's tests: it packs a song package
with python's zipfile and uploads it over a raw socket with the multipart framing byte for byte
(no line break before a part's delimiter, CR LF before the closing one), or sends hostile bodies.
Prints one line per upload: the HTTP status, then the reply's "code" and "message" (or "-")."""
import argparse
import os
import random
import re
import signal
import socket
import string
import sys
import threading
import time
import zipfile

ALPHABET = string.ascii_lowercase + string.ascii_uppercase + string.digits


def xml_text(s):
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
             .replace('"', "&quot;").replace("'", "&apos;"))


def media_item_xml(file_name, suffix, file_hash, title, user, user_id, likes=(), dislikes=(), bpm=None, duration="1.0"):
    def leaf(name, text):
        if text is None:
            return "\t<%s />\r\n" % name
        if text == "":
            return "\t<%s>\r\n</%s>\r\n" % (name, name)
        return "\t<%s>%s</%s>\r\n" % (name, xml_text(text), name)
    out = "<?xml version='1.0' encoding='UTF-8'?>\r\n<mediaItem>\r\n"
    out += leaf("title", title) + leaf("artist", "Guest Artist") + leaf("fileName", file_name)
    out += leaf("fileSuffix", suffix) + leaf("fileHash", file_hash) + leaf("duration", duration)
    if bpm is not None:
        out += leaf("bpm", bpm)
    out += leaf("user", user) + leaf("userId", user_id)
    out += "\t<likes>" + ("\r\n" if not likes else "") + "".join("\t<like>%s</like>\r\n" % l for l in likes) + "</likes>\r\n"
    out += "\t<dislikes>" + ("\r\n" if not dislikes else "") + "".join("\t<dislike>%s</dislike>\r\n" % d for d in dislikes) + "</dislikes>\r\n"
    out += "</mediaItem>\r\n"
    return out.encode("utf-8")


def png_head(width, height):
    """A PNG's signature and header chunk (8-bit RGBA) for an image of the given size."""
    import struct
    import zlib
    ihdr = b"IHDR" + struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr + struct.pack(">I", zlib.crc32(ihdr))


def package(path, file_name, suffix, file_hash, title, user="guest", user_id="guest-device", likes=(), extra=(), bpm=None,
            duration="1.0", inflate=()):
    # The strip and the loudness image: PNG headers of the sizes a guest makes, then any bytes.
    images = {file_name + ".si.png": png_head(300, 70) + os.urandom(64),
              file_name + ".l.png": png_head(475, 54) + os.urandom(64)}
    inflated = {file_name + s for s, _, _ in inflate}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in images.items():
            if name not in inflated:
                z.writestr(name, data)
        for suffix_, size, dims in inflate:
            # Zeros deflate to a thousandth of their size: a small package that unpacks large.
            head = png_head(*dims) if dims else b""
            with z.open(file_name + suffix_, "w", force_zip64=True) as entry:
                entry.write(head)
                left = size - len(head)
                block = b"\0" * (1 << 20)
                while left > 0:
                    entry.write(block[:min(left, len(block))])
                    left -= len(block)
        for name, data in extra:
            z.writestr(name, data)
        z.writestr("mediaItem.xml", media_item_xml(file_name, suffix, file_hash, title, user, user_id, likes, bpm=bpm,
                                                  duration=duration))


def part(boundary, field, file_name, content_type, data):
    return (("--%s\r\n" % boundary).encode() +
            ('Content-Disposition: form-data; name="%s"; filename="%s"\r\n' % (field, file_name)).encode() +
            ("Content-Type: %s\r\n\r\n" % content_type).encode() + data)


def body_for(zip_path, audio_path, zip_name, audio_name, boundary):
    with open(zip_path, "rb") as f:
        z = f.read()
    with open(audio_path, "rb") as f:
        a = f.read()
    return (part(boundary, "zipFile", zip_name, "application/zip", z) +
            part(boundary, "audioFile", audio_name, "application/octet-stream", a) +
            ("\r\n--%s--\r\n" % boundary).encode())


def post(host, port, body, boundary, declared=None, cut=None, path="/submitSong", source=None, pace=0.0, hold=None,
         kill_on_reply=None):
    head = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: multipart/form-data; boundary=%s\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % (path, host, port, boundary,
                                                                  len(body) if declared is None else declared))
    # The request is made before the connection opens, as a client's would be: the server gives a
    # new connection a few seconds to send its header.
    data = head.encode() + (body if cut is None else body[:cut])
    s = socket.create_connection((host, port), timeout=60, source_address=(source, 0) if source else None)
    started, sent = time.monotonic(), 0
    try:
        if hold:
            # Held part-way: the first megabyte, then "HELD <body bytes declared> <body bytes sent>"
            # into hold, then the rest once hold + ".go" exists (or the connection closed, once
            # hold + ".cut" does).
            first = len(head) + min(len(data) - len(head), 1000000)
            s.sendall(data[:first])
            sent = first
            with open(hold + ".tmp", "w") as f:
                f.write("HELD %d %d\n" % (len(data) - len(head), first - len(head)))
            os.rename(hold + ".tmp", hold)
            while not os.path.exists(hold + ".go") and not os.path.exists(hold + ".cut"):
                time.sleep(0.05)
            if os.path.exists(hold + ".cut"):
                s.close()
                return "cut - -"
            s.sendall(data[first:])
            sent = len(data)
        elif pace > 0:
            # A slow network: the request goes out in 100 pieces over `pace` seconds.
            step = max(1, len(data) // 100)
            for i in range(0, len(data), step):
                s.sendall(data[i:i + step])
                sent = min(len(data), i + step)
                time.sleep(pace / 100)
        else:
            s.sendall(data)
            sent = len(data)
        if cut is not None:
            s.close()
            return "cut - -"
        reply = b""
        while True:
            b = s.recv(65536)
            if b and kill_on_reply and not reply:
                # The DJ ends the moment its answer arrives, before anything else it might do.
                os.kill(kill_on_reply, signal.SIGKILL)
            if not b:
                break
            reply += b
    except (ConnectionResetError, BrokenPipeError, socket.timeout) as e:
        # Whatever the server answered before it closed says why it did.
        said = b""
        try:
            s.settimeout(1)
            while True:
                b = s.recv(65536)
                if not b:
                    break
                said += b
        except OSError:
            pass
        first = said.split(b"\r\n", 1)[0].decode("latin-1") if said else "nothing"
        return "error - %s after %.1f s, %d of %d bytes sent (the server said: %s)" % (
            type(e).__name__, time.monotonic() - started, sent, len(data), first)
    finally:
        s.close()
    m = re.match(rb"HTTP/1\.\d (\d+)", reply)
    status = m.group(1).decode() if m else "none"
    code = re.search(rb"<code>(.*?)</code>", reply)
    msg = re.search(rb"<message>(.*?)</message>", reply, re.S)
    return "%s %s %s" % (status, code.group(1).decode() if code else "-",
                         msg.group(1).decode().strip() if msg else "-")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--work", required=True)
    ap.add_argument("--name", default="GuestSong")
    ap.add_argument("--suffix", default="wav")
    ap.add_argument("--hash", default=None)
    ap.add_argument("--title", default="Guest Song")
    ap.add_argument("--user-id", default="guest-device")
    ap.add_argument("--likes", default="")
    ap.add_argument("--bpm", default=None, help='the "bpm" text of the description (none: no "bpm" element)')
    ap.add_argument("--duration", default="1.0", help='the "duration" text of the description')
    ap.add_argument("--audio", required=True, help="the audio file to send")
    ap.add_argument("--zip-name", default=None)
    ap.add_argument("--audio-name", default=None)
    ap.add_argument("--extra", action="append", default=[], help="NAME=TEXT entries added to the package")
    ap.add_argument("--inflate", action="append", default=[],
                    help="SUFFIX=BYTES[=WxH]: an entry named after the song with SUFFIX, of BYTES zero bytes (after a "
                         "PNG header of WxH pixels when given)")
    ap.add_argument("--kill-on-reply", type=int, default=None, help="a process id killed (SIGKILL) as the reply's first "
                                                                       "bytes arrive")
    ap.add_argument("--declared", type=int, default=None)
    ap.add_argument("--cut", type=int, default=None, help="send only this many body bytes, then close")
    ap.add_argument("--songs", type=int, default=1, help="songs sent one after another (hash and name numbered)")
    ap.add_argument("--threads", type=int, default=1, help="guests sending at once")
    ap.add_argument("--source", default=None,
                    help="the address to send from; {g} stands for the guest's number from 1 (one address each)")
    ap.add_argument("--pace", type=float, default=0.0, help="seconds over which each request is sent")
    ap.add_argument("--hold", default=None, help="a path: the request stops after its first megabyte until HOLD.go (the rest sent) or HOLD.cut "
                         "(closed) exists")
    args = ap.parse_args()

    def one(guest, n):
        tag = "%s-g%d-s%d" % (args.name, guest, n) if (args.songs > 1 or args.threads > 1) else args.name
        file_hash = args.hash or ("hash-" + tag)
        zip_path = os.path.join(args.work, re.sub(r"[^A-Za-z0-9_-]", "_", tag) + ".pkg.zip")
        extra = [tuple(e.split("=", 1)) for e in args.extra]
        inflate = []
        for e in args.inflate:
            f = e.split("=")
            inflate.append((f[0], int(f[1]), tuple(int(v) for v in f[2].split("x")) if len(f) > 2 else None))
        package(zip_path, tag, args.suffix, file_hash, args.title, user_id=args.user_id,
                likes=[l for l in args.likes.split(",") if l], extra=extra, bpm=args.bpm, duration=args.duration,
                inflate=inflate)
        boundary = "".join(random.choice(ALPHABET) for _ in range(16))
        body = body_for(zip_path, args.audio, args.zip_name or tag + ".zip",
                        args.audio_name or tag + "." + args.suffix, boundary)
        source = args.source.replace("{g}", str(guest + 1)) if args.source else None
        result = post(args.host, args.port, body, boundary, args.declared, args.cut, source=source, pace=args.pace,
                      hold=args.hold, kill_on_reply=args.kill_on_reply)
        os.remove(zip_path)
        return tag + " " + result

    results = []
    lock = threading.Lock()

    def guest(g):
        for n in range(args.songs):
            r = one(g, n)
            with lock:
                results.append(r)

    threads = [threading.Thread(target=guest, args=(g,)) for g in range(args.threads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in sorted(results):
        print(r)


if __name__ == "__main__":
    main()
