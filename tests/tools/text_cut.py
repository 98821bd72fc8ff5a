#!/usr/bin/env python3
"""Reads an X11 window from the screen and tells whether the text in a region was cut: prints
"X0 Y0 X1 Y1 COUNT DOTS" (the box and count of the region's pixels within a colour range, as
ink_box.py, and DOTS, the longest row of dot marks found side by side in the text: an ellipsis,
"...", gives 3 or more) or "none".
Usage:
    text_cut.py WINDOW_ID X0 Y0 X1 Y1 RMIN GMIN BMIN RMAX GMAX BMAX
(or a PNG file's path instead of WINDOW_ID)
The region runs from (X0, Y0) up to, not including, (X1, Y1) and should hold one line of text.
A mark is a run of columns with ink between blank columns; a dot mark is small (at most a
quarter of the text's height high, a third of it wide) and sits in the lower half of the line,
where a full stop or the marks of an ellipsis stand. A single full stop ("00:36.11") gives 1."""
import subprocess
import sys

from PIL import Image, ImageGrab


def main():
    window = sys.argv[1]
    x0, y0, x1, y1, rmin, gmin, bmin, rmax, gmax, bmax = (int(v) for v in sys.argv[2:12])
    if window.endswith(".png"):  # a picture taken before (by hand: the screen tour's)
        shot = Image.open(window).convert("RGB").crop((x0, y0, x1, y1))
    else:
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        wx, wy = int(g["X"]), int(g["Y"])
        shot = ImageGrab.grab(bbox=(wx + x0, wy + y0, wx + x1, wy + y1)).convert("RGB")
    w, h = shot.size
    px = shot.load()
    ink = [[False] * h for _ in range(w)]
    count = 0
    for x in range(w):
        for y in range(h):
            r, g_, b = px[x, y]
            if rmin <= r <= rmax and gmin <= g_ <= gmax and bmin <= b <= bmax:
                ink[x][y] = True
                count += 1
    cols = [x for x in range(w) if any(ink[x])]
    if not cols:
        print("none")
        return 0
    rows = [y for y in range(h) if any(ink[x][y] for x in cols)]
    top, bottom = min(rows), max(rows)
    height = bottom - top + 1
    # The marks, left to right: runs of columns with ink.
    marks = []
    x = cols[0]
    while x <= cols[-1]:
        if not any(ink[x]):
            x += 1
            continue
        start = x
        while x < w and any(ink[x]):
            x += 1
        ys = [y for c in range(start, x) for y in range(h) if ink[c][y]]
        marks.append((start, x - 1, min(ys), max(ys)))
    best = run = 0
    for left, right, mtop, mbottom in marks:
        dot = (mbottom - mtop + 1) <= max(2, height / 4) and (right - left + 1) <= max(2, height / 3) \
            and mtop >= top + height / 2
        run = run + 1 if dot else 0
        best = max(best, run)
    print(x0 + cols[0], y0 + top, x0 + cols[-1], y0 + bottom, count, best)
    return 0


if __name__ == "__main__":
    sys.exit(main())
