#!/usr/bin/env python3
"""bars_from_first_sound.py TRACKS_FOLDER: renumbers the beats files ("<name>.html") of the tracks in
TRACKS_FOLDER so that a bar of four beats starts on the beat nearest each track's first sound (the
first sample of its "<name>.wav" that is not 0), as a DJ marks the downbeat of a click track whose
first click starts a bar. The beats' times are left as the analysis found them. Prints
"<name> <first sound seconds> <beat time it put beat 1 on>" for each."""
import glob
import os
import re
import sys
import wave

import numpy as np

ROW = re.compile(r"<tr><td>(\d+)</td><td>([0-9.]+)</td><td>([0-9.]+)</td></tr>")


def first_sound(path):
    with wave.open(path, "rb") as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        channels, rate = w.getnchannels(), w.getframerate()
    loud = np.flatnonzero(data != 0)
    return float(loud[0] // channels) / rate if len(loud) else 0.0


def main():
    for beats in sorted(glob.glob(os.path.join(sys.argv[1], "*.html"))):
        audio = beats[:-len(".html")] + ".wav"
        if not os.path.exists(audio):
            continue
        t0 = first_sound(audio)
        with open(beats) as f:
            text = f.read()
        times = [float(m.group(2)) for m in ROW.finditer(text)]
        if not times:
            continue
        first = min(range(len(times)), key=lambda i: abs(times[i] - t0))
        index = iter(range(len(times)))

        def renumber(m):
            i = next(index)
            return "<tr><td>%d</td><td>%s</td><td>%s</td></tr>" % ((i - first) % 4 + 1, m.group(2), m.group(3))

        with open(beats, "w") as f:
            f.write(ROW.sub(renumber, text))
        print("%s %.4f %.4f" % (os.path.basename(beats), t0, times[first]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
