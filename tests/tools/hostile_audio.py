#!/usr/bin/env python3
"""Audio files whose tags or contents would hold a reader for long or swell its memory.

    hostile_audio.py [--bomb-mb N] [--inflate-mb N] [--entries N] PLAIN.mp3 PLAIN.m4a FOLDER [CASE ...]

Writes the named cases (all when none is named) into FOLDER and prints their names, one a line.
PLAIN.mp3 and PLAIN.m4a are short songs without tags (ffmpeg -id3v2_version 0, -map_metadata -1);
the other formats are written here, one second of a 440 Hz tone at 44100 Hz, stereo.

Cases:
  game.m4a           a gzip archive of a game-music file ("Vgm " and zeros) inflating to --bomb-mb MiB
  tag_to_end.mp3     an ID3 tag of 2,000 TXXX frames and a title whose stated size runs to the file's end
  claimed_size.mp3   an ID3 tag titled "Claimed" whose header claims 0x7f7f7f7f (256 MiB) bytes
  title_repeats.mp3  an ID3 tag of 100 title frames, "Repeat 0" ... "Repeat 99"
  zlib_title.mp3     a compressed title frame inflating to --inflate-mb MiB, then an artist "Kept"
  long_title.wav     a RIFF INFO title of 3,000 characters ("Long" and x's)
  bad_utf8.caf       a CAF info title "Half" ED A0 80 "Moon" C0 AF (a surrogate, an overlong '/')
  flood.aif          an AIFF whose "ID3 " chunk holds --entries TXXX frames and a title "Flooded"
  flood.m4a          PLAIN.m4a with --entries freeform ("----") items and a title "Flooded"
  flood.caf          a CAF whose info chunk holds --entries entries and a title "Flooded"
  flood.flac         a FLAC (made by ffmpeg) whose Vorbis comment holds --entries entries
  flood.ogg          an Ogg Vorbis file (made by ffmpeg) whose comment header holds --entries entries
"""
import functools
import math
import struct
import sys
import zlib


def frame(fid, payload, flags=b"\0\0"):
    return fid + len(payload).to_bytes(4, "big") + flags + payload


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3(body, stated=None):
    return b"ID3\3\0\0" + syncsafe(len(body) if stated is None else stated) + body


def txxx_flood(n):
    return b"".join(frame(b"TXXX", b"\0k%d\0v" % i) for i in range(n))


@functools.lru_cache(maxsize=None)
def tone_pcm(big_endian):
    fmt = ">hh" if big_endian else "<hh"
    return b"".join(struct.pack(fmt, s, s) for s in (int(8000 * math.sin(2 * math.pi * 440 * i / 44100))
                                                    for i in range(44100)))


def chunk(cid, body, big_endian):
    size = len(body).to_bytes(4, "big" if big_endian else "little")
    return cid + size + body + (b"\0" if len(body) & 1 else b"")


def wave(info_title):
    info = chunk(b"LIST", b"INFO" + chunk(b"INAM", info_title + b"\0", False), False)
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt, False) + chunk(b"data", tone_pcm(False), False) + info
    return b"RIFF" + len(body).to_bytes(4, "little") + body


def aiff(id3_chunk):
    # COMM: channels, frames, bits, 80-bit extended 44100.
    rate = b"\x40\x0e\xac\x44" + bytes(6)
    comm = struct.pack(">hIh", 2, 44100, 16) + rate
    ssnd = struct.pack(">II", 0, 0) + tone_pcm(True)
    body = b"AIFF" + chunk(b"COMM", comm, True) + chunk(b"SSND", ssnd, True) + chunk(b"ID3 ", id3_chunk, True)
    return b"FORM" + len(body).to_bytes(4, "big") + body


def caf(entries):
    desc = struct.pack(">dIIIIII", 44100.0, int.from_bytes(b"lpcm", "big"), 2, 4, 1, 2, 16)
    info = len(entries).to_bytes(4, "big") + b"".join(k + b"\0" + v + b"\0" for k, v in entries)
    out = b"caff\0\1\0\0"
    for cid, body in ((b"desc", desc), (b"info", info), (b"data", bytes(4) + tone_pcm(True))):
        out += cid + len(body).to_bytes(8, "big") + body
    return out


def gzip_bomb(mib):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    out = c.compress(b"Vgm " + bytes((1 << 20) - 4))
    zeros = bytes(1 << 20)
    for _ in range(mib - 1):
        out += c.compress(zeros)
    return out + c.flush()


def m4a_flood(plain, entries, folder):
    import shutil
    from mutagen.mp4 import MP4, MP4FreeForm
    path = folder + "/flood.m4a"
    shutil.copyfile(plain, path)
    song = MP4(path)
    song["\xa9nam"] = "Flooded"
    for i in range(entries):
        song["----:com.apple.iTunes:k%d" % i] = [MP4FreeForm(b"v")]
    song.save()


def vorbis_comment_flood(kind, entries, folder):
    import subprocess
    from mutagen.flac import FLAC
    from mutagen.oggvorbis import OggVorbis
    path = folder + "/flood." + kind
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                    "-ac", "2"] + (["-c:a", "libvorbis"] if kind == "ogg" else []) + [path], check=True)
    song = (FLAC if kind == "flac" else OggVorbis)(path)
    if song.tags is None:
        song.add_tags()
    song.tags.extend([("k%d" % i, "v") for i in range(entries)] + [("title", "Flooded")])  # a list of pairs
    song.save()


def main():
    args = sys.argv[1:]
    opts = {"--bomb-mb": 100, "--inflate-mb": 200, "--entries": 5000}
    while args and args[0] in opts:
        opts[args[0]] = int(args[1])
        args = args[2:]
    if len(args) < 3:
        sys.exit(__doc__)
    plain_mp3, plain_m4a, folder = args[:3]
    with open(plain_mp3, "rb") as f:
        mp3 = f.read()
    n = opts["--entries"]
    title = frame(b"TIT2", b"\0Flooded")

    def to_end():
        body = txxx_flood(2000) + title
        return id3(body, stated=len(body) + len(mp3)) + mp3

    def zlib_title():
        inflated = b"\0" + b"A" * (opts["--inflate-mb"] << 20)
        payload = len(inflated).to_bytes(4, "big") + zlib.compress(inflated, 9)
        return id3(frame(b"TIT2", payload, b"\0\x80") + frame(b"TPE1", b"\0Kept")) + mp3

    cases = {
        "game.m4a": lambda: gzip_bomb(opts["--bomb-mb"]),
        "tag_to_end.mp3": to_end,
        "claimed_size.mp3": lambda: id3(frame(b"TIT2", b"\0Claimed"), stated=0x0FFFFFFF) + mp3,
        "title_repeats.mp3": lambda: id3(b"".join(frame(b"TIT2", b"\0Repeat %d" % i) for i in range(100))) + mp3,
        "zlib_title.mp3": zlib_title,
        "long_title.wav": lambda: wave(b"Long" + b"x" * 2996),
        "bad_utf8.caf": lambda: caf([(b"title", b"Half\xed\xa0\x80Moon\xc0\xaf")]),
        "flood.aif": lambda: aiff(id3(txxx_flood(n) + title)),
        "flood.m4a": None,
        "flood.flac": None,
        "flood.ogg": None,
        "flood.caf": lambda: caf([(b"k%d" % i, b"v") for i in range(n)] + [(b"title", b"Flooded")]),
    }
    for name in args[3:] or list(cases):
        if name == "flood.m4a":
            m4a_flood(plain_m4a, n, folder)
        elif name in ("flood.flac", "flood.ogg"):
            vorbis_comment_flood(name[6:], n, folder)
        else:
            with open(folder + "/" + name, "wb") as f:
                f.write(cases[name]())
        print(name)


if __name__ == "__main__":
    main()
