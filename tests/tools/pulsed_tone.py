#!/usr/bin/env python3
"""pulsed_tone.py OUT HZ BPM SECONDS: writes OUT, a 44.1 kHz 16-bit stereo WAVE of a tone of HZ that
is loud (12000) on every beat of BPM and soft (3000) for the last tenth of a second before each
beat, the two joined by 3 ms raised-cosine ramps: music whose level changes with the beat (the
analysis finds its tempo) but whose own sample-to-sample steps stay small, so that a cut from one
place of it to another, or from silence into it, or a step in its gain, steps far above them.
Prints the largest step between two neighbouring samples of the tone."""
import sys
import wave

import numpy as np


def main():
    out, hz, bpm, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    rate, ramp, loud, soft = 44100, 132.0, 12000.0, 3000.0
    i = np.arange(int(seconds * rate))
    period = rate * 60.0 / bpm
    k = np.mod(i, period)
    quiet = period - rate / 10.0
    rise = lambda x: 0.5 - 0.5 * np.cos(np.pi * x / ramp)
    level = np.full(len(i), loud)
    level = np.where(k < ramp, soft + (loud - soft) * rise(k), level)
    level = np.where((k >= quiet) & (k < quiet + ramp), loud - (loud - soft) * rise(k - quiet), level)
    level = np.where(k >= quiet + ramp, soft, level)
    tone = np.rint(level * np.sin(2 * np.pi * hz * i / rate)).astype("<i2")
    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.repeat(tone, 2).tobytes())
    print(int(np.abs(np.diff(tone.astype(int))).max()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
