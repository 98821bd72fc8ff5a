#!/usr/bin/env python3
"""Grows a library file (the XML form of "playlists.bin", as plistutil writes it) by copies of
its first track: each copy a record of its own (new fileHash and title) that names the same audio
file, listed in "All Songs". Usage: grow_library.py in.xml out.xml COUNT"""
import copy
import sys
import xml.etree.ElementTree as ET


def value(d, key):
    children = list(d)
    for i in range(0, len(children) - 1, 2):
        if children[i].tag == 'key' and children[i].text == key:
            return children[i + 1]
    return None


def main():
    src, dst, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    tree = ET.parse(src)
    root = tree.getroot()[0]
    tracks = value(root, 'mediaItems')
    first = tracks[0]
    all_songs = next(p for p in value(root, 'items') if value(p, 'name').text == 'All Songs')
    entries = value(all_songs, 'items')
    for i in range(count):
        t = copy.deepcopy(first)
        h = '00000000-0000-4000-8000-%012d' % i
        value(t, 'fileHash').text = h
        value(t, 'title').text = 'Copy %d' % i
        tracks.append(t)
        ET.SubElement(entries, 'string').text = h
    tree.write(dst, xml_declaration=True, encoding='UTF-8')


if __name__ == '__main__':
    main()
