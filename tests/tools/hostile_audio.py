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
  deep.m4a           an MP4 of 60,000 "moov" atoms each in the one before
  flood_noftyp.m4a   flood.m4a whose leading "ftyp" atom is renamed "free"
  chapters.mp3       an ID3 tag titled "Chaptered" and 20,000 CHAP frames each in the one before
  chapters.aif       an AIFF whose ID3 chunk holds that tag
  chapters.wav       a WAVE whose "id3 " chunk holds that tag
  ztxxx.mp3          a compressed TXXX frame inflating to --inflate-mb MiB, then a title "Packed"
  zcomm.mp3          the same of a COMM frame
  zpriv.mp3          four such PRIV frames
  ztit2.aif          an AIFF whose ID3 chunk holds a compressed title inflating to --inflate-mb MiB
  ztit2.wav          a WAVE whose "id3 " chunk holds the same
  ztxxx.flac         a FLAC (made by ffmpeg) titled "Packed" in its Vorbis comment, after an ID3 tag
                     holding a compressed TXXX frame inflating to --inflate-mb MiB
  split.aif          an AIFF of three ID3 chunks of --entries / 3 + 1 TXXX frames each
  split.wav          a WAVE of three "id3 " chunks of as many
  split.caf          a CAF of three info chunks of as many entries
  split.flac         a FLAC of three Vorbis comment blocks of as many entries
  after_empty.aif    an AIFF of 70,000 empty chunks, then an ID3 chunk of --entries TXXX frames
  vendor.ogg         an Ogg Vorbis file whose comment header's vendor text is 70,000 bytes long,
                     then --entries entries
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


def aiff(*id3_chunks, before=b""):
    # COMM: channels, frames, bits, 80-bit extended 44100.
    rate = b"\x40\x0e\xac\x44" + bytes(6)
    comm = struct.pack(">hIh", 2, 44100, 16) + rate
    ssnd = struct.pack(">II", 0, 0) + tone_pcm(True)
    body = b"AIFF" + chunk(b"COMM", comm, True) + chunk(b"SSND", ssnd, True) + before
    body += b"".join(chunk(b"ID3 ", c, True) for c in id3_chunks)
    return b"FORM" + len(body).to_bytes(4, "big") + body


def wave_id3(*id3_chunks):
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt, False) + chunk(b"data", tone_pcm(False), False)
    body += b"".join(chunk(b"id3 ", c, False) for c in id3_chunks)
    return b"RIFF" + len(body).to_bytes(4, "little") + body


def atom(name, body):
    return struct.pack(">I", len(body) + 8) + name + body


def nested(levels, head):
    """`levels` frames or atoms each holding the next: head(size of what it holds) + its own bytes."""
    parts, size = [], 0
    for _ in range(levels):
        part = head(size)
        parts.append(part)
        size += len(part)
    return b"".join(reversed(parts))


def nested_chapters(levels):
    return nested(levels, lambda inner: b"CHAP" + (18 + inner).to_bytes(4, "big") + b"\0\0c\0" + bytes(16))


def compressed(fid, payload):
    return frame(fid, len(payload).to_bytes(4, "big") + zlib.compress(payload, 9), b"\0\x80")


def caf(*infos):
    desc = struct.pack(">dIIIIII", 44100.0, int.from_bytes(b"lpcm", "big"), 2, 4, 1, 2, 16)
    out = b"caff\0\1\0\0" + b"desc" + len(desc).to_bytes(8, "big") + desc
    for entries in infos:
        info = len(entries).to_bytes(4, "big") + b"".join(k + b"\0" + v + b"\0" for k, v in entries)
        out += b"info" + len(info).to_bytes(8, "big") + info
    data = bytes(4) + tone_pcm(True)
    return out + b"data" + len(data).to_bytes(8, "big") + data


def gzip_bomb(mib):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    out = c.compress(b"Vgm " + bytes((1 << 20) - 4))
    zeros = bytes(1 << 20)
    for _ in range(mib - 1):
        out += c.compress(zeros)
    return out + c.flush()


def m4a_flood(plain, entries, folder, name="flood.m4a"):
    import shutil
    from mutagen.mp4 import MP4, MP4FreeForm
    path = folder + "/" + name
    shutil.copyfile(plain, path)
    song = MP4(path)
    song["\xa9nam"] = "Flooded"
    for i in range(entries):
        song["----:com.apple.iTunes:k%d" % i] = [MP4FreeForm(b"v")]
    song.save()


def flac_blocks(path, blocks):
    """Rewrites a FLAC's metadata: its STREAMINFO, then the given (type, body) blocks."""
    with open(path, "rb") as f:
        data = f.read()
    at, info = 4, None
    while True:
        head, length = data[at], int.from_bytes(data[at + 1:at + 4], "big")
        if head & 0x7F == 0:
            info = data[at + 4:at + 4 + length]
        at += 4 + length
        if head & 0x80:
            break
    out = b"fLaC" + bytes([0]) + len(info).to_bytes(3, "big") + info
    for i, (kind, body) in enumerate(blocks):
        out += bytes([kind | (0x80 if i == len(blocks) - 1 else 0)]) + len(body).to_bytes(3, "big") + body
    with open(path, "wb") as f:
        f.write(out + data[at:])


def vorbis_comment(entries):
    body = struct.pack("<I", 7) + b"hostile" + struct.pack("<I", len(entries))
    return body + b"".join(struct.pack("<I", len(e)) + e for e in entries)


def plain_flac(path):
    import subprocess
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                    "-ac", "2", "-map_metadata", "-1", path], check=True)


def vorbis_comment_flood(kind, entries, folder, name=None):
    import subprocess
    from mutagen.flac import FLAC
    from mutagen.oggvorbis import OggVorbis
    path = folder + "/" + (name or "flood." + kind)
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

    def big(fid, head=b"\0"):
        return compressed(fid, head + b"A" * (opts["--inflate-mb"] << 20))

    packed = frame(b"TIT2", b"\0Packed")
    chapters = id3(frame(b"TIT2", b"\0Chaptered") + nested_chapters(20000))
    third = n // 3 + 1

    def deep_m4a():
        return atom(b"ftyp", b"M4A \0\0\0\0M4A isom") + nested(60000, lambda inner: struct.pack(">I", inner + 8) + b"moov")

    def noftyp():
        m4a_flood(plain_m4a, n, folder, "flood_noftyp.m4a")
        with open(folder + "/flood_noftyp.m4a", "rb") as f:
            data = f.read()
        return data[:4] + b"free" + data[8:]

    def ztxxx_flac():
        path = folder + "/ztxxx.flac"
        plain_flac(path)
        flac_blocks(path, [(4, vorbis_comment([b"TITLE=Packed"]))])
        with open(path, "rb") as f:
            data = f.read()
        return id3(big(b"TXXX", b"\0k\0")) + data

    def split_flac():
        path = folder + "/split.flac"
        plain_flac(path)
        flac_blocks(path, [(4, vorbis_comment([b"K%d=v" % i for i in range(third)])) for _ in range(3)])
        with open(path, "rb") as f:
            return f.read()

    def vendor_ogg():
        vorbis_comment_flood("ogg", n, folder, "vendor.ogg")
        from mutagen.oggvorbis import OggVorbis
        song = OggVorbis(folder + "/vendor.ogg")
        song.tags.vendor = "v" * 70000
        song.save()
        with open(folder + "/vendor.ogg", "rb") as f:
            return f.read()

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
        "deep.m4a": deep_m4a,
        "flood_noftyp.m4a": noftyp,
        "chapters.mp3": lambda: chapters + mp3,
        "chapters.aif": lambda: aiff(chapters),
        "chapters.wav": lambda: wave_id3(chapters),
        "ztxxx.mp3": lambda: id3(big(b"TXXX", b"\0k\0") + packed) + mp3,
        "zcomm.mp3": lambda: id3(big(b"COMM", b"\0eng\0") + packed) + mp3,
        "zpriv.mp3": lambda: id3(b"".join(big(b"PRIV", b"o%d\0" % i) for i in range(4)) + packed) + mp3,
        "ztit2.aif": lambda: aiff(id3(big(b"TIT2"))),
        "ztit2.wav": lambda: wave_id3(id3(big(b"TIT2"))),
        "ztxxx.flac": ztxxx_flac,
        "split.aif": lambda: aiff(*[id3(txxx_flood(third)) for _ in range(3)]),
        "split.wav": lambda: wave_id3(*[id3(txxx_flood(third)) for _ in range(3)]),
        "split.caf": lambda: caf(*[[(b"k%d" % i, b"v") for i in range(third)] for _ in range(3)]),
        "split.flac": split_flac,
        "after_empty.aif": lambda: aiff(id3(txxx_flood(n) + title), before=b"JUNK\0\0\0\0" * 70000),
        "vendor.ogg": vendor_ogg,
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
