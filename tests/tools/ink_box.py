#!/usr/bin/env python3
"""Reads an X11 window from the screen and prints the bounding box of the pixels of a region whose
colour lies within a range: "X0 Y0 X1 Y1 COUNT" (inclusive, window coordinates), or "none".
Usage:
    ink_box.py WINDOW_ID X0 Y0 X1 Y1 RMIN GMIN BMIN RMAX GMAX BMAX
The region runs from (X0, Y0) up to, not including, (X1, Y1). The window tests use it to measure
text (its width and height on screen) and images (where their colours reach)."""
import subprocess
import sys

from PIL import ImageGrab


def main():
    window = sys.argv[1]
    x0, y0, x1, y1, rmin, gmin, bmin, rmax, gmax, bmax = (int(v) for v in sys.argv[2:12])
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    wx, wy = int(g["X"]), int(g["Y"])
    shot = ImageGrab.grab(bbox=(wx + x0, wy + y0, wx + x1, wy + y1)).convert("RGB")
    w, h = shot.size
    px = shot.load()
    xs, ys = [], []
    for y in range(h):
        for x in range(w):
            r, g_, b = px[x, y]
            if rmin <= r <= rmax and gmin <= g_ <= gmax and bmin <= b <= bmax:
                xs.append(x)
                ys.append(y)
    if not xs:
        print("none")
    else:
        print(x0 + min(xs), y0 + min(ys), x0 + max(xs), y0 + max(ys), len(xs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
