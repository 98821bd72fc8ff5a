#!/usr/bin/env python3
"""Waits until an X11 window shows the given colours at the given points (window coordinates),
reading the screen through PIL's ImageGrab. Usage:
    wait_pixels.py WINDOW_ID PID TIMEOUT_SEC TOLERANCE X Y R G B [X Y R G B ...]
Exits 0 when every point is within TOLERANCE of its colour (each channel), 1 when TIMEOUT_SEC
passes or the process PID ends first, saying what the points showed last."""
import subprocess
import sys
import time

from PIL import ImageGrab


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def alive(pid):
    """True while the process runs; an ended one not yet waited for (a zombie) counts as ended."""
    if pid <= 0:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def main():
    window, pid, timeout, tolerance = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    values = [int(v) for v in sys.argv[5:]]
    probes = [values[i:i + 5] for i in range(0, len(values), 5)]
    end = time.monotonic() + timeout
    seen = []
    while True:
        try:
            x, y, w, h = geometry(window)
            shot = ImageGrab.grab(bbox=(x, y, x + w, y + h)).convert("RGB")
            seen = [shot.getpixel((px, py)) if px < w and py < h else None for px, py, *_ in probes]
            if all(c is not None and all(abs(c[k] - p[2 + k]) <= tolerance for k in range(3)) for c, p in zip(seen, probes)):
                return 0
        except (KeyError, ValueError, OSError):
            pass  # the window is changing; look again
        if time.monotonic() > end or not alive(pid):
            for p, c in zip(probes, seen or [None] * len(probes)):
                print("  at (%d, %d) wanted %s, saw %s" % (p[0], p[1], tuple(p[2:]), c))
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
