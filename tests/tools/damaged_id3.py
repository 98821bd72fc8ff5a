#!/usr/bin/env python3
"""MP3 files whose ID3v2.3 tags are damaged in the ways other programs and bit rot damage them.

    damaged_id3.py PLAIN.mp3 FOLDER
    damaged_id3.py --flood N PLAIN.mp3 OUT.mp3

The first writes one file per case into FOLDER (the audio of PLAIN.mp3, which should carry no
tag, behind the damaged tag) and prints their names, one a line; each tag also holds an intact
TPE1 frame ("Kept") after the damaged one. The second writes OUT.mp3: the audio behind a tag of
N TXXX frames (about 19 bytes each) and a TIT2 frame "Flooded".

Cases: a compressed frame whose data does not inflate; one whose stated size is false; a
compressed frame of no bytes; an encrypted frame; a grouped frame without its group byte; a frame
whose size runs past the tag; a compressed picture that does not inflate.
"""
import sys
import zlib


def frame(fid, payload, flags=b"\0\0"):
    return fid + len(payload).to_bytes(4, "big") + flags + payload


def tag(body, version=3):
    n = len(body)
    return b"ID3" + bytes([version, 0, 0, (n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F]) + body


KEPT = frame(b"TPE1", b"\0Kept")
COMPRESSED = b"\0\x80"
ENCRYPTED = b"\0\x40"
GROUPED = b"\0\x20"


def damaged_tags():
    """The cases, by file name: each a whole ID3v2.3 tag."""
    lying = zlib.compress(b"\0Liar")
    return {
        "bad_zlib.mp3": tag(frame(b"TIT2", b"\0\0\x03\xe8garbagegarbage", COMPRESSED) + KEPT),
        "lying_size.mp3": tag(frame(b"TIT2", b"\xff\xff\xff\xf0" + lying, COMPRESSED) + KEPT),
        "empty_compressed.mp3": tag(frame(b"TIT2", b"", COMPRESSED) + KEPT),
        "encrypted.mp3": tag(frame(b"TIT2", b"\x80secret!", ENCRYPTED) + KEPT),
        "no_group_byte.mp3": tag(frame(b"TIT2", b"", GROUPED) + KEPT),
        "past_the_tag.mp3": tag(KEPT + b"TIT2" + (0x7FFFFFF0).to_bytes(4, "big") + b"\0\0\0Long"),
        "bad_compressed_picture.mp3": tag(
            frame(b"APIC", (5000).to_bytes(4, "big") + b"not zlib at all, really", COMPRESSED) + KEPT),
    }


def flood(frames):
    """A tag of `frames` TXXX frames, then a title."""
    body = b"".join(frame(b"TXXX", b"\0k%d\0v" % i) for i in range(frames))
    return tag(body + frame(b"TIT2", b"\0Flooded"))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--flood":
        with open(sys.argv[3], "rb") as f:
            audio = f.read()
        with open(sys.argv[4], "wb") as f:
            f.write(flood(int(sys.argv[2])) + audio)
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        audio = f.read()
    for name, tag_bytes in damaged_tags().items():
        with open(sys.argv[2] + "/" + name, "wb") as f:
            f.write(tag_bytes + audio)
        print(name)


if __name__ == "__main__":
    main()
