#!/usr/bin/python3
"""Draws the iPhone tab bar's icons: home, mixer, playlists, settings and about.

Usage: draw_tab_icons.py <resources folder>

Each icon is 30 x 30 points, light grey on clear, at scale 1 and (with "@2x") scale 2, drawn with
the control images' supersampled canvas (tools/controlimages/generate.py). The tab bar draws an
item's image above its title.
"""
import importlib.util
import math
import os
import sys

_spec = importlib.util.spec_from_file_location(
    "controlimages", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "controlimages", "generate.py"))
_controls = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_controls)
Canvas = _controls.Canvas

INK = (200, 200, 206, 255)
CLEAR = (0, 0, 0, 0)
SIZE = 30


def home(c):
    c.poly([(15, 3), (28, 15), (24.5, 15), (24.5, 27), (5.5, 27), (5.5, 15), (2, 15)], INK)
    c.rect(12.5, 18, 17.5, 27, CLEAR)  # the door
    c.rect(20, 5, 23, 11, INK)  # the chimney


def mixer(c):
    # A record on its platter: the groove ring, the label and the spindle hole.
    c.ellipse(2, 2, 28, 28, fill=INK)
    c.ellipse(5, 5, 25, 25, outline=CLEAR, width=1)
    c.ellipse(10, 10, 20, 20, fill=CLEAR)
    c.ellipse(11.5, 11.5, 18.5, 18.5, fill=INK)
    c.ellipse(14, 14, 16, 16, fill=CLEAR)


def playlists(c):
    # Three lines with bullets, and a note beside the last.
    for y in (5, 12, 19):
        c.ellipse(2, y, 6, y + 4, fill=INK)
        c.rrect(8, y + 0.5, 19 if y == 19 else 27, y + 3.5, 1.5, fill=INK)
    c.rect(25, 14, 27, 25, INK)
    c.poly([(27, 14), (29, 16), (29, 19), (27, 17)], INK)
    c.ellipse(20.5, 22, 27, 27.5, fill=INK)


def settings(c):
    # A gear: eight teeth around a ring with a hole.
    m = SIZE / 2
    for k in range(8):
        a = k * math.pi / 4
        pts = []
        for da, r in ((-0.22, 10), (-0.17, 14), (0.17, 14), (0.22, 10)):
            pts.append((m + r * math.cos(a + da), m + r * math.sin(a + da)))
        c.poly(pts, INK)
    c.ellipse(m - 10.5, m - 10.5, m + 10.5, m + 10.5, fill=INK)
    c.ellipse(m - 4.5, m - 4.5, m + 4.5, m + 4.5, fill=CLEAR)


def about(c):
    # An "i" in a ring.
    c.ellipse(2, 2, 28, 28, fill=INK)
    c.ellipse(4.5, 4.5, 25.5, 25.5, fill=CLEAR)
    c.ellipse(13, 7, 17, 11, fill=INK)
    c.rrect(13.2, 13, 16.8, 23.5, 1, fill=INK)


ICONS = [
    ("tab_home.png", home),
    ("tab_mixer.png", mixer),
    ("tab_playlists.png", playlists),
    ("tab_settings.png", settings),
    ("tab_about.png", about),
]


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, painter in ICONS:
        for scale in (1, 2):
            c = Canvas(SIZE, SIZE, scale)
            painter(c)
            c.save(folder, name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
