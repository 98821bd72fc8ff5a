#!/usr/bin/env python3
"""Changes the BPM of tracks in a library's "playlists.bin", through plistutil (the file's dates
include the distant past, which python's plistlib cannot read). Usage:
    set_track_bpm.py PLAYLISTS_BIN TITLE BPM [TITLE BPM ...]
BPM "none" removes the track's BPM (a track whose tempo is not known)."""
import re
import subprocess
import sys


def main():
    path, pairs = sys.argv[1], sys.argv[2:]
    xml = subprocess.run(["plistutil", "-i", path, "-f", "xml"], capture_output=True, check=True).stdout.decode()
    for title, bpm in zip(pairs[0::2], pairs[1::2]):
        # The track's dictionary: the innermost <dict> ... </dict> holding its title.
        found = False
        for m in re.finditer(r"<dict>(?:(?!<dict>).)*?</dict>", xml, re.S):
            body = m.group(0)
            if "<string>%s</string>" % title not in body:
                continue
            body = re.sub(r"\s*<key>bpm</key>\s*<real>[^<]*</real>", "", body)
            if bpm != "none":
                body = body.replace("<dict>", "<dict>\n<key>bpm</key>\n<real>%s</real>" % bpm, 1)
            xml = xml[:m.start()] + body + xml[m.end():]
            found = True
            break
        if not found:
            sys.exit("no track titled %s" % title)
    subprocess.run(["plistutil", "-i", "-", "-o", path, "-f", "bin"], input=xml.encode(), check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
