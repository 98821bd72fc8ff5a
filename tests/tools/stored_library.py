"""Reads a "playlists.bin" the way the standard reader sees it: plistutil turns the binary property
list into XML (python's plistlib cannot read the distant-past dates the application writes), and
read(path) answers its root as python values (dicts, lists, and texts for every other kind)."""
import subprocess
import xml.etree.ElementTree as ET


def value(node):
    if node.tag == "dict":
        children = list(node)
        return {children[i].text: value(children[i + 1]) for i in range(0, len(children), 2)}
    if node.tag == "array":
        return [value(c) for c in node]
    return node.text or ""


def read(path):
    xml = subprocess.run(["plistutil", "-i", path, "-f", "xml"], check=True, capture_output=True).stdout
    return value(ET.fromstring(xml).find("dict"))
