#!/usr/bin/env python3
"""tones_heard.py FILE HZ...: the tones HZ heard in the 16-bit WAVE FILE, in the order they come: the
file is cut into quarter seconds, each is given to the tone that holds most of its energy (at least
60 %), a quarter without such a tone (silence, or two tones at once) to none, and runs of the same
tone are told once. Prints the tones on one line, e.g. "330 440 550"."""
import sys
import wave

import numpy as np


def main():
    path, tones = sys.argv[1], [float(h) for h in sys.argv[2:]]
    with wave.open(path, "rb") as w:
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, channels)
    mono = data.astype(np.float64).sum(axis=1)
    window = rate // 4
    t = np.arange(window) / rate
    heard = []
    for start in range(0, len(mono) - window + 1, window):
        part = mono[start:start + window]
        energy = float(np.dot(part, part))
        if energy == 0:
            continue
        # The share of the quarter's energy at each tone (a correlation with its sine and cosine).
        shares = []
        for hz in tones:
            c, s = np.dot(part, np.cos(2 * np.pi * hz * t)), np.dot(part, np.sin(2 * np.pi * hz * t))
            shares.append(2 * (c * c + s * s) / (window * energy))
        best = int(np.argmax(shares))
        if shares[best] >= 0.6 and (not heard or heard[-1] != tones[best]):
            heard.append(tones[best])
    print(" ".join("%g" % h for h in heard))
    return 0


if __name__ == "__main__":
    sys.exit(main())
