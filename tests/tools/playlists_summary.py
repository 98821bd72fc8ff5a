#!/usr/bin/env python3
"""Prints the playlists of a "playlists.bin" as the standard reader sees them: plistutil turns the
binary property list into XML (python's plistlib cannot read its distant-past dates), and each
playlist becomes one line "name|hash,hash,...", in file order, then "current|<name>"."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stored_library  # noqa: E402

root = stored_library.read(sys.argv[1])
for playlist in root.get("items", []):
    print(playlist.get("name", "") + "|" + ",".join(playlist.get("items", [])))
print("current|" + root.get("currPlistName", ""))
