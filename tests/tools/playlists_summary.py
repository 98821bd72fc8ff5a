#!/usr/bin/env python3
"""Prints the playlists of a "playlists.bin" as the standard reader sees them: plistutil turns the
binary property list into XML (python's plistlib cannot read its distant-past dates), and each
playlist becomes one line "name|hash,hash,...", in file order, then "current|<name>"."""
import subprocess
import sys
import xml.etree.ElementTree as ET


def value(node):
    if node.tag == "dict":
        children = list(node)
        return {children[i].text: value(children[i + 1]) for i in range(0, len(children), 2)}
    if node.tag == "array":
        return [value(c) for c in node]
    return node.text or ""


xml = subprocess.run(["plistutil", "-i", sys.argv[1], "-f", "xml"], check=True, capture_output=True).stdout
root = value(ET.fromstring(xml).find("dict"))
for playlist in root.get("items", []):
    print(playlist.get("name", "") + "|" + ",".join(playlist.get("items", [])))
print("current|" + root.get("currPlistName", ""))
