#!/usr/bin/env python3
"""A library of many tracks whose current playlist has deck entries, and what a stored one holds.

  deck_library.py make DOCS N TONE [ARTIST]   writes DOCS/playlists.bin (python's plistlib, binary):
      N tracks "Song number i" (audio: hard links to the WAVE file TONE in DOCS/tracks; of 50 artists
      in turn, or all of ARTIST), all in "All Songs";
      "My Playlist" (current) holds the first 30 with deck A on its entry 5 and deck B on entry 12;
      40 playlists of five entries each.
  deck_library.py summary DOCS       prints what DOCS/playlists.bin holds, read with plistutil
      (plistlib cannot read the distant-past dates the application writes): "tracks N", "hashes
      <md5 of the sorted hashes>", "playlists N", "current NAME", "decks A B" (the current
      playlist's deck entries), then "played TITLE COUNT" for each track with a play count."""
import datetime
import hashlib
import os
import plistlib
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import stored_library  # noqa: E402


def make(docs, n, tone, artist=None):
    tracks = os.path.join(docs, "tracks")
    os.makedirs(tracks, exist_ok=True)
    records, hashes = [], []
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    for i in range(n):
        h = str(uuid.uuid4()).upper()
        os.link(tone, os.path.join(tracks, h + ".wav"))
        records.append({"title": "Song number %d" % i, "artist": artist or "Artist %d" % (i % 50), "fileName": h,
                        "fileSuffix": "wav", "fileHash": h, "dateCreated": now, "fileInResourceBundle": False,
                        "hasLoudnessImage": False, "hasBeatsFile": False, "hasSpectralImage": False,
                        "duration": 3.0, "bpm": 120.0, "playCount": 0, "promo": False,
                        "userCuePointPosition": 0.0, "shared": False})
        hashes.append(h)

    def playlist(name, entries, a=-1, b=-1):
        return {"name": name, "items": entries, "channel1TrackIdx": a, "channel2TrackIdx": b}

    lists = [playlist("All Songs", hashes), playlist("My Playlist", hashes[:30], 5, 12)]
    lists += [playlist("Playlist %d" % p, [hashes[(p * 7 + k * 13) % n] for k in range(5)]) for p in range(40)]
    with open(os.path.join(docs, "playlists.bin"), "wb") as f:
        plistlib.dump({"mediaItems": records, "items": lists, "currPlistName": "My Playlist"}, f,
                      fmt=plistlib.FMT_BINARY)


def summary(docs):
    root = stored_library.read(os.path.join(docs, "playlists.bin"))
    records = root.get("mediaItems", [])
    print("tracks %d" % len(records))
    print("hashes " + hashlib.md5(",".join(sorted(r.get("fileHash", "") for r in records)).encode()).hexdigest())
    lists = root.get("items", [])
    print("playlists %d" % len(lists))
    current = root.get("currPlistName", "")
    print("current " + current)
    for p in lists:
        if p.get("name") == current:
            print("decks %s %s" % (p.get("channel1TrackIdx"), p.get("channel2TrackIdx")))
    for r in sorted(records, key=lambda r: r.get("title", "")):
        if int(r.get("playCount", "0")) != 0:
            print("played %s %s" % (r.get("title"), r.get("playCount")))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    else:
        summary(sys.argv[2])
