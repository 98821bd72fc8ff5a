#!/usr/bin/env python3
"""A small library whose current playlist stores both decks' entries, and what a stored one holds.

  stored_decks.py make DOCS TONE A B   writes DOCS/playlists.bin (python's plistlib, binary): 20
      tracks "Track i" (audio: hard links to the WAVE file TONE in DOCS/tracks), track i played
      10 * i times, all in "All Songs" and in "Set" (current), which stores deck A on entry A and
      deck B on entry B.
  stored_decks.py summary DOCS         prints what DOCS/playlists.bin holds, read with plistutil
      (plistlib cannot read the distant-past dates the application writes): "current NAME",
      "decks A B" (the current playlist's stored entries), then "played TITLE COUNT" per track."""
import datetime
import os
import plistlib
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import stored_library  # noqa: E402

TRACKS = 20


def make(docs, tone, a, b):
    tracks = os.path.join(docs, "tracks")
    os.makedirs(tracks, exist_ok=True)
    records, hashes = [], []
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    for i in range(TRACKS):
        h = str(uuid.uuid4()).upper()
        os.link(tone, os.path.join(tracks, h + ".wav"))
        records.append({"title": "Track %d" % i, "artist": "Artist %d" % i, "fileName": h, "fileSuffix": "wav",
                        "fileHash": h, "dateCreated": now, "fileInResourceBundle": False, "hasLoudnessImage": False,
                        "hasBeatsFile": False, "hasSpectralImage": False, "duration": 30.0, "bpm": 120.0,
                        "playCount": 10 * i, "promo": False, "userCuePointPosition": 0.0, "shared": False})
        hashes.append(h)
    lists = [{"name": "All Songs", "items": hashes, "channel1TrackIdx": -1, "channel2TrackIdx": -1},
             {"name": "Set", "items": hashes, "channel1TrackIdx": a, "channel2TrackIdx": b}]
    with open(os.path.join(docs, "playlists.bin"), "wb") as f:
        plistlib.dump({"mediaItems": records, "items": lists, "currPlistName": "Set"}, f, fmt=plistlib.FMT_BINARY)


def summary(docs):
    root = stored_library.read(os.path.join(docs, "playlists.bin"))
    current = root.get("currPlistName", "")
    print("current " + current)
    for p in root.get("items", []):
        if p.get("name") == current:
            print("decks %s %s" % (p.get("channel1TrackIdx"), p.get("channel2TrackIdx")))
    for r in root.get("mediaItems", []):
        print("played %s %s" % (r.get("title"), r.get("playCount", "0")))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        summary(sys.argv[2])
