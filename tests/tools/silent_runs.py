#!/usr/bin/env python3
"""silent_runs.py FILE [MIN_MS]: the runs of digital silence (every channel exactly 0) of at least
MIN_MS milliseconds (default 2) in the 16-bit WAVE FILE, between its first and its last sound
(the silence before the music starts and after it stops is not counted). Prints one line per run,
"silent <start seconds> <length ms>", then "longest <ms>" and "runs <count>"."""
import sys
import wave

import numpy as np


def main():
    path = sys.argv[1]
    min_ms = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    with wave.open(path, "rb") as w:
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, channels)
    silent = np.all(data == 0, axis=1)
    sound = np.flatnonzero(~silent)
    runs = []
    if len(sound):
        inner = silent[sound[0]:sound[-1] + 1].astype(np.int8)
        # Starts and ends of the silent runs inside the music.
        edges = np.diff(np.concatenate(([0], inner, [0])))
        starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
        for s, e in zip(starts, ends):
            ms = (e - s) * 1000.0 / rate
            if ms >= min_ms:
                runs.append((float(sound[0] + s) / rate, ms))
    for start, ms in runs:
        print("silent %.3f %.1f" % (start, ms))
    print("longest %.1f" % max([ms for _, ms in runs], default=0.0))
    print("runs %d" % len(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
