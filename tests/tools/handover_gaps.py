#!/usr/bin/env python3
"""handover_gaps.py [--after-tone] FILE MIN_MS HZ...: the runs of digital silence (every channel
exactly 0) of at least MIN_MS milliseconds in the 16-bit WAVE FILE that end with a deck coming in:
what follows the run (its first 40 ms) is one of the tones HZ (at least 60 % of its energy at that
frequency). A transition sample's own pauses end in the sample's sound, not in a tone, and are not
counted. With --after-tone, the runs that begin where a deck stops instead: what precedes the run
(its last 40 ms) is one of the tones.
Prints "gap <start seconds> <length ms> <Hz>" for each, then "silent runs <count of all the runs
of MIN_MS>" and "gaps <count>"."""
import sys
import wave

import numpy as np


def main():
    args = sys.argv[1:]
    after_tone = bool(args) and args[0] == "--after-tone"
    if after_tone:
        args = args[1:]
    path, min_ms, tones = args[0], float(args[1]), [float(h) for h in args[2:]]
    with wave.open(path, "rb") as w:
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, channels)
    silent = np.all(data == 0, axis=1)
    sound = np.flatnonzero(~silent)
    mono = data.astype(np.float64).sum(axis=1)
    window = int(0.04 * rate)
    t = np.arange(window) / rate
    runs = gaps = 0
    if len(sound):
        inner = silent[sound[0]:sound[-1] + 1].astype(np.int8)
        edges = np.diff(np.concatenate(([0], inner, [0])))
        for s, e in zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)):
            ms = (e - s) * 1000.0 / rate
            if ms < min_ms:
                continue
            runs += 1
            if after_tone:
                near = mono[max(0, sound[0] + s - window):sound[0] + s]
            else:
                near = mono[sound[0] + e:sound[0] + e + window]
            energy = float(np.dot(near, near))
            if len(near) < window or energy == 0:
                continue
            best, share = 0.0, 0.0
            for hz in tones:
                c = np.dot(near, np.cos(2 * np.pi * hz * t))
                q = np.dot(near, np.sin(2 * np.pi * hz * t))
                part = 2 * (c * c + q * q) / (window * energy)
                if part > share:
                    best, share = hz, part
            if share >= 0.6:
                gaps += 1
                print("gap %.3f %.1f %.0f" % (float(sound[0] + s) / rate, ms, best))
    print("silent runs %d" % runs)
    print("gaps %d" % gaps)
    return 0


if __name__ == "__main__":
    sys.exit(main())
