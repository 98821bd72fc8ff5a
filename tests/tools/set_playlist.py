#!/usr/bin/env python3
"""set_playlist.py [--bpm BPM] [--decks A B] DOCS NAME TITLE...: makes the playlist NAME of DOCS/playlists.bin hold the
library's tracks of those titles in that order (a title may come more than once: the same track
twice), makes it the current playlist, puts deck A on its first entry and leaves deck B's entry
unset (deck B then takes the entry after deck A's at start). --bpm gives every track that tempo
(0: none, so that no two tracks can be tempo-matched and auto-mix goes through transition
samples). --decks puts deck A on entry A and deck B's entry on B (deck B then takes the entry after
B at start). The file is turned into XML and back
with plistutil (python's plistlib cannot read the distant-past dates the application writes); the
playlist is added when there is none of that name."""
import subprocess
import sys
import xml.etree.ElementTree as ET


def child(d, key):
    """The value element of KEY in the plist dict element D, or None."""
    items = list(d)
    for i in range(0, len(items) - 1, 2):
        if items[i].tag == "key" and items[i].text == key:
            return items[i + 1]
    return None


def put(d, key, tag, text=None):
    """Sets KEY of the dict element D to a new element TAG (with TEXT); answers the element."""
    element = ET.Element(tag)
    element.text = text
    items = list(d)
    for i in range(0, len(items) - 1, 2):
        if items[i].tag == "key" and items[i].text == key:
            d.remove(items[i + 1])
            d.insert(i + 1, element)
            return element
    k = ET.SubElement(d, "key")
    k.text = key
    d.append(element)
    return element


def main():
    args = sys.argv[1:]
    bpm = None
    decks = ("0", "-1")
    while args[:1] in (["--bpm"], ["--decks"]):
        if args[0] == "--bpm":
            bpm, args = args[1], args[2:]
        else:
            decks, args = (args[1], args[2]), args[3:]
    docs, name, titles = args[0], args[1], args[2:]
    path = docs + "/playlists.bin"
    xml = subprocess.run(["plistutil", "-i", path, "-f", "xml"], check=True, capture_output=True).stdout
    tree = ET.ElementTree(ET.fromstring(xml))
    root = tree.getroot().find("dict")
    hashes = {}
    for record in child(root, "mediaItems"):
        title, file_hash = child(record, "title"), child(record, "fileHash")
        if title is not None and file_hash is not None:
            hashes[title.text] = file_hash.text
        if bpm is not None:
            put(record, "bpm", "real", bpm)
    missing = [t for t in titles if t not in hashes]
    if missing:
        print("no track titled: " + ", ".join(missing) + "; the library has: " + ", ".join(sorted(hashes)))
        return 1
    lists = child(root, "items")
    playlist = None
    for p in lists:
        n = child(p, "name")
        if n is not None and n.text == name:
            playlist = p
    if playlist is None:
        playlist = ET.SubElement(lists, "dict")
        put(playlist, "name", "string", name)
    entries = put(playlist, "items", "array")
    for t in titles:
        ET.SubElement(entries, "string").text = hashes[t]
    put(playlist, "channel1TrackIdx", "integer", decks[0])
    put(playlist, "channel2TrackIdx", "integer", decks[1])
    put(root, "currPlistName", "string", name)
    out = path + ".xml"
    tree.write(out, encoding="UTF-8", xml_declaration=True)
    subprocess.run(["plistutil", "-i", out, "-o", path, "-f", "bin"], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
