#!/usr/bin/python3
"""fuzz_seeds.py FOLDER: writes the corpora of the fuzz drivers (tests/fuzz/) into FOLDER/tags,
FOLDER/pictures, FOLDER/plists, FOLDER/http, FOLDER/earphone and FOLDER/playlists, every file made
here (ffmpeg, sox, mutagen, PIL, plistlib):

  tags      short songs of every container the application reads (MP3, M4A, WAVE, AIFF, FLAC,
            Ogg, CAF, AAC) with their usual tags and pictures; tags built by structure: every
            compressed frame kind (TIT2, TXXX, COMM, PRIV, APIC, CHAP) in an MP3's tag and in the
            ID3 chunk of an AIFF and a WAVE, chapters nested, texts that are not UTF-8 whole or are
            Latin-1, sizes claimed past the end; and the cases of hostile_audio.py at small sizes
            (nesting, floods split over chunks, a vendor text, a flood behind empty chunks).
  pictures  PNGs of every colour type and depth, interlaced and not, JPEGs baseline, progressive,
            grey and CMYK, and PNGs claiming more pixels than any picture the application makes.
  plists    property lists as the library stores them (binary and XML), and built by structure:
            containers nested deep, references past the object table, a cycle of references,
            lists naming one list many times over levels, a key renamed by one byte, texts of
            each kind, dates and reals.
  http      requests as a browser, the desktop program and a party guest send them: GET with
            queries (percent-encoded, repeated keys, no "="), multipart uploads with and without
            the line breaks before delimiters, quoted boundaries and file names with folders,
            "Expect: 100-continue", a chunked body, two requests kept alive, a header past the cap.
  earphone  the link's packets both ways (sync calls and answers, audio blocks, statuses), split
            and run together, a block longer than the buffer, unknown types.
  playlists the DJ's "Playlist" document, the download service's item list (every field, an
            error element), and a track's description, nested deep and with entities.
"""
import io
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostile_audio as h  # noqa: E402


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3",
                    "-ac", "2", "-ar", "44100"] + list(args), check=True)


def png(w, h_, mode="RGB", **kw):
    from PIL import Image
    out = io.BytesIO()
    Image.new(mode, (w, h_)).save(out, format="PNG", **kw)
    return out.getvalue()


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def tags(folder, work):
    from mutagen.id3 import APIC, ID3, TALB, TBPM, TCON, TIT2, TPE1
    from mutagen.mp4 import MP4, MP4Cover
    from mutagen.flac import FLAC, Picture
    from mutagen.oggvorbis import OggVorbis
    plain_mp3, plain_m4a = os.path.join(work, "plain.mp3"), os.path.join(work, "plain.m4a")
    ffmpeg("-c:a", "libmp3lame", "-id3v2_version", "0", plain_mp3)
    ffmpeg("-c:a", "aac", "-map_metadata", "-1", plain_m4a)
    cover = png(24, 16)
    # Songs as other programs write them.
    for name, args in [("ff.mp3", ["-c:a", "libmp3lame"]), ("ff.m4a", ["-c:a", "aac"]), ("ff.wav", []),
                       ("ff.aif", []), ("ff.flac", []), ("ff.ogg", ["-c:a", "libvorbis"]), ("ff.caf", []),
                       ("ff.aac", ["-c:a", "aac", "-write_id3v2", "1"])]:
        ffmpeg(*args, "-metadata", "title=Seed title", "-metadata", "artist=Seed artist", os.path.join(folder, name))
    for version in (3, 4):
        path = os.path.join(folder, "mutagen_v2%d.mp3" % version)
        shutil.copy(plain_mp3, path)
        t = ID3()
        for f in [TIT2(encoding=1, text="Ti\u00dfel"), TPE1(encoding=3, text="Artist \u2713"), TALB(encoding=0, text="Alb"),
                  TCON(encoding=0, text="(17)"), TBPM(encoding=0, text="128"),
                  APIC(encoding=0, mime="image/png", type=3, desc="", data=cover)]:
            t.add(f)
        t.save(path, v2_version=version)
    path = os.path.join(folder, "mutagen.m4a")
    shutil.copy(plain_m4a, path)
    song = MP4(path)
    song["\xa9nam"], song["\xa9ART"], song["tmpo"] = "Title", "Artist", [120]
    song["covr"] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_PNG)]
    song.save()
    path = os.path.join(folder, "mutagen.flac")
    shutil.copy(os.path.join(folder, "ff.flac"), path)
    song = FLAC(path)
    pic = Picture()
    pic.data, pic.mime, pic.type = cover, "image/png", 3
    song.add_picture(pic)
    song["title"] = "Flac title"
    song.save()
    path = os.path.join(folder, "mutagen.ogg")
    shutil.copy(os.path.join(folder, "ff.ogg"), path)
    song = OggVorbis(path)
    song["title"] = "Ogg title"
    song.save()

    # Tags built by structure.
    with open(plain_mp3, "rb") as f:
        mp3 = f.read()
    text = h.frame(b"TIT2", b"\0Built")
    kinds = {b"TIT2": b"\3Bad\xff\xfeTitle", b"TXXX": b"\0k\0v", b"COMM": b"\0engd\0text", b"PRIV": b"owner\0data",
             b"APIC": b"\0image/png\0\3\0" + cover, b"CHAP": b"c\0" + bytes(16) + text}
    for fid, payload in kinds.items():
        tag = h.id3(h.compressed(fid, payload) + text)
        name = fid.decode().lower()
        write(folder, "z%s.mp3" % name, tag + mp3)
        write(folder, "z%s.aif" % name, h.aiff(tag))
        write(folder, "z%s.wav" % name, h.wave_id3(tag))
    chapters = h.id3(text + h.nested_chapters(8))
    write(folder, "chapters.mp3", chapters + mp3)
    write(folder, "chapters.aif", h.aiff(chapters))
    write(folder, "toc.mp3", h.id3(h.frame(b"CTOC", b"toc\0\3\2c1\0c2\0" + h.nested_chapters(2)) + text) + mp3)
    v24 = b"ID3\4\0\0" + h.syncsafe(len(b"TIT2" + h.syncsafe(9) + b"\0\0\3Bad\xffTi")) + b"TIT2" + h.syncsafe(9) + b"\0\0\3Bad\xffTi"
    write(folder, "v24_bad_utf8.mp3", v24 + mp3)
    write(folder, "v22.mp3", h.id3(b"", None)[:3] + b"\2\0\0" + h.syncsafe(13) + b"TT2" + (7).to_bytes(3, "big") +
          b"\0Twotwo" + mp3)
    write(folder, "unsync.mp3", b"ID3\3\x80\0" + h.syncsafe(len(text) + 2) + text.replace(b"Built", b"B\xff\0lt") + b"\0\0" + mp3)
    write(folder, "claimed.mp3", h.id3(text, stated=0x0FFFFFFF) + mp3)
    write(folder, "latin1_info.wav", h.wave(b"Caf\xe9"))
    write(folder, "lone_surrogate.mp3", h.id3(h.frame(b"TIT2", b"\1\xff\xfeL\0\0\xd8x\0")) + mp3)
    write(folder, "caf_info.caf", h.caf([(b"title", b"Half\xed\xa0\x80Moon"), (b"tempo", b"128")]))
    mp4 = h.atom(b"ftyp", b"M4A \0\0\0\0M4A isom") + h.atom(b"moov", h.atom(b"udta", h.atom(b"meta", bytes(4) + h.atom(
        b"ilst", h.atom(b"\xa9nam", h.atom(b"data", bytes(8) + b"Bad\xff\xfe"))))))
    write(folder, "built.m4a", mp4)
    write(folder, "deepish.m4a", h.atom(b"ftyp", b"M4A \0\0\0\0M4A isom") + h.nested(20, lambda inner: struct.pack(">I", inner + 8) + b"moov"))
    # The hostile cases at sizes a mutation loop can take many times a second.
    out = subprocess.run([sys.executable, os.path.join(HERE, "hostile_audio.py"), "--bomb-mb", "1", "--inflate-mb", "1",
                          "--entries", "4200", plain_mp3, plain_m4a, folder] +
                         ["tag_to_end.mp3", "claimed_size.mp3", "title_repeats.mp3", "zlib_title.mp3", "long_title.wav",
                          "bad_utf8.caf", "flood.aif", "flood.caf", "flood.flac", "flood.ogg", "deep.m4a",
                          "chapters.wav", "ztxxx.mp3", "ztit2.aif", "split.aif", "split.wav", "split.caf", "split.flac",
                          "vendor.ogg"], check=True, capture_output=True, text=True)
    return len(out.stdout.split())


def pictures(folder):
    from PIL import Image
    for mode in ("1", "L", "LA", "P", "RGB", "RGBA", "I;16"):
        for interlace in (0, 1):
            img = Image.new(mode, (33, 17))
            out = io.BytesIO()
            img.save(out, format="PNG", interlace=interlace) if interlace else img.save(out, format="PNG")
            write(folder, "png_%s_%d.png" % (mode.replace(";", ""), interlace), out.getvalue())
    for mode in ("RGB", "L", "CMYK"):
        for progressive in (False, True):
            out = io.BytesIO()
            Image.new(mode, (40, 24)).save(out, format="JPEG", progressive=progressive, quality=80)
            write(folder, "jpeg_%s_%d.jpg" % (mode, progressive), out.getvalue())
    for w, hgt, bits in ((11585, 11585, 1), (70000, 2, 8), (4097, 4097, 1)):
        subprocess.run([sys.executable, os.path.join(HERE, "huge_png.py"), str(w), str(hgt),
                        os.path.join(folder, "huge_%dx%d.png" % (w, hgt)), str(bits)], check=True)


def bplist(objects, top=0, ref_size=1, offset_size=None):
    """A binary property list of objects already encoded (references of ref_size bytes inside
    them), for references out of range and cycles that no writer makes."""
    body, offsets = b"bplist00", []
    for o in objects:
        offsets.append(len(body))
        body += o
    offset_size = offset_size or (1 if len(body) < 256 else 2 if len(body) < 65536 else 4)
    table = b"".join(o.to_bytes(offset_size, "big") for o in offsets)
    trailer = bytes(6) + bytes([offset_size, ref_size]) + struct.pack(">QQQ", len(objects), top, len(body))
    return body + table + trailer


def plists(folder):
    record = {"title": "Song", "artist": "Artist", "bpm": 128.0, "duration": 201.5, "firstCommonBeat": 0.25,
              "contentHash": "abc", "playCount": 3, "userCuePointPosition": 12.5, "promo": False, "shared": False,
              "fileName": "Song", "fileSuffix": "mp3", "userId": "guest", "dateCreated": __import__("datetime").datetime(2020, 1, 2),
              "cover": b"\x89PNG"}
    library = {"version": 3, "mediaItems": [dict(record, title="Song %d" % i, shared=i == 2) for i in range(6)],
               "playlists": [{"name": "WiFi Party", "items": [0, 2]}, {"name": "Mine \u2713", "items": [1, 3, 5]}]}
    write(folder, "library.bplist", plistlib.dumps(library, fmt=plistlib.FMT_BINARY))
    write(folder, "library.xml", plistlib.dumps(library, fmt=plistlib.FMT_XML))
    renamed = dict(library, mediaItems=[{("plQyCount" if k == "playCount" else k): v for k, v in record.items()}])
    write(folder, "renamed_key.bplist", plistlib.dumps(renamed, fmt=plistlib.FMT_BINARY))
    deep = []
    for _ in range(600):
        deep = [deep]
    write(folder, "deep.bplist", plistlib.dumps({"mediaItems": deep}, fmt=plistlib.FMT_BINARY))
    # Built by hand: a dictionary {"mediaItems": [cycle]} whose array holds itself; one whose
    # value's reference is past the object table; texts in ASCII, UTF-16 and a UID.
    key = b"\x5amediaItems"
    write(folder, "cycle.bplist", bplist([b"\xd1\x01\x02", key, b"\xa1\x02"]))
    write(folder, "past_table.bplist", bplist([b"\xd1\x01\x09", key]))
    # Lists naming the next list 14 times, 4 levels down: 14^4 objects from a few dozen bytes.
    write(folder, "shared_lists.bplist", bplist([b"\xd1\x01\x02", key] + [b"\xae" + bytes([i + 3]) * 14 for i in range(4)] + [b"\x51x"]))
    write(folder, "kinds.bplist", bplist([b"\xd4\x01\x02\x03\x04\x05\x06\x07\x08", key, b"\x51t", b"\x61\xd8\x00",
                                          b"\x80\x07", b"\xa2\x05\x06", b"\x23" + struct.pack(">d", 1.5),
                                          b"\x33" + struct.pack(">d", -1e300), b"\x13" + bytes(8)]))


def http(folder):
    get = b"GET /currentPlaylist?udid=guest%20one&itemHash=abc&rating=like&x&y==z HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    write(folder, "get.http", get)
    write(folder, "keepalive.http", get + b"GET /vote?itemHash=%zz&itemHash=%41%42 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")

    def upload(boundary, parts, breaks=True, quoted=False, extra=b""):
        nl = b"\r\n" if breaks else b""
        body = b""
        for i, (headers, data) in enumerate(parts):
            body += (nl if i and breaks else b"") + b"--" + boundary + b"\r\n" + headers + b"\r\n\r\n" + data
        body += nl + b"--" + boundary + b"--\r\n"
        b = b'"' + boundary + b'"' if quoted else boundary
        return (b"POST /upload?name=x HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=" + b +
                b"\r\n" + extra + b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    song = (b'Content-Disposition: form-data; name="file"; filename="Song.wav"\r\nContent-Type: audio/wav', b"RIFF" + bytes(60))
    field = (b'Content-Disposition: form-data; name="udid"', b"guest-one")
    write(folder, "upload.http", upload(b"kelvora", [field, song]))
    write(folder, "upload_nobreaks.http", upload(b"AaB03x", [song, field], breaks=False))
    write(folder, "upload_quoted.http", upload(b"a;b=c", [(b'Content-Disposition: form-data; name="file"; filename="..\\dir/Song.xml"',
                                                          b"<track><title>T</title></track>")], quoted=True))
    write(folder, "upload_continue.http", upload(b"x" * 70, [song], extra=b"Expect: 100-continue\r\n"))
    write(folder, "chunked.http", b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n")
    write(folder, "big_header.http", b"GET / HTTP/1.1\r\nHost: h\r\nX: " + b"a" * 20000 + b"\r\n\r\n")


def earphone(folder):
    def word(t):
        return struct.pack(">I", 0xE000 | t)
    sync_call = word(1) + struct.pack("<d", 8e8)
    sync_answer = word(2) + struct.pack("<d", 8e8) + struct.pack("<d", 8e8 + 0.1)
    block = struct.pack("<hh", 0, 100) + bytes(range(256)) * 4
    audio = word(3) + struct.pack("<d", 8e8 + 0.3) + struct.pack(">I", len(block)) + block
    write(folder, "mixer_side.bin", sync_answer * 6 + audio * 3 + word(5) + struct.pack(">i", 2) + word(5) + struct.pack(">i", 1))
    write(folder, "headphones_side.bin", sync_call * 6 + word(4) + struct.pack("<i", 1))
    write(folder, "long_block.bin", word(3) + struct.pack("<d", 8e8) + struct.pack(">I", 9000) + bytes(9000))
    write(folder, "unknown.bin", word(0x7f) + word(0) + struct.pack(">I", 0xFFFFFFFF) + sync_answer)


def playlists(folder):
    def el(name, text):
        return "<%s>%s</%s>" % (name, text, name)
    track = "".join(el(k, v) for k, v in [("title", "Song &amp; Co"), ("artist", "Artist"), ("fileName", "abc"),
                                          ("fileSuffix", "m4a"), ("fileHash", "abc"), ("duration", "201.5"), ("bpm", "128.0"),
                                          ("user", "Bob"), ("userId", "dj-device")])
    likes = "<likes><like>guest</like></likes><dislikes/>"
    write(folder, "party.xml", ("<?xml version='1.0' encoding='UTF-8'?>\r\n<Playlist>" +
                                ("<mediaItem>" + track + likes + "</mediaItem>") * 3 + "</Playlist>").encode())
    write(folder, "party_empty.xml", b"<?xml version='1.0'?><Playlist />")
    item = "".join(el(k, v) for k, v in [("title", " T "), ("artist", "A"), ("duration", "245.5"), ("incuepoint", "1.25"),
                                         ("outcuepoint", "240"), ("filename", "trk01"), ("filetype", "mp3"),
                                         ("filehash", "abc123"), ("filesize", "5242880"), ("url", "files/trk01.mp3"),
                                         ("bpm", " 126.5xyz"), ("fcb", "7"), ("dateuploaded", "2011-05-03 17:04:05"),
                                         ("coverimageurl", "c/c.png"), ("promo", "")])
    write(folder, "downloads.xml", ('<?xml version="1.0" encoding="utf-8"?>\n<items>' + ("<item>" + item + "</item>") * 3 +
                                    "<item><filename>../up</filename><filetype>wav</filetype></item></items>").encode())
    write(folder, "downloads_error.xml", b"<items><item><filename>a</filename></item><error/></items>")
    write(folder, "description.xml", ('<?xml version="1.0"?><track>' + track + likes + "</track>").encode())
    write(folder, "deep.xml", b"<Playlist>" + b"<mediaItem>" * 300 + b"</mediaItem>" * 300 + b"</Playlist>")
    write(folder, "entities.xml", b'<?xml version="1.0"?><!DOCTYPE t [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>'
                                  b"<items><item><title>&b;&b;&#x1F600;&#0;</title></item></items>")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    for sub in ("tags", "pictures", "plists", "http", "earphone", "playlists"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        tags(os.path.join(root, "tags"), work)
    pictures(os.path.join(root, "pictures"))
    plists(os.path.join(root, "plists"))
    http(os.path.join(root, "http"))
    earphone(os.path.join(root, "earphone"))
    playlists(os.path.join(root, "playlists"))
    for sub in ("tags", "pictures", "plists", "http", "earphone", "playlists"):
        print(sub, len(os.listdir(os.path.join(root, sub))))


if __name__ == "__main__":
    main()
