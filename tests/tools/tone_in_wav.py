#!/usr/bin/env python3
"""tone_in_wav.py FILE HZ [SECONDS]: whether the last SECONDS (default 1) of the 16-bit WAVE FILE
hold a tone of HZ: its strongest frequency (numpy's FFT of the first channel, Hann window) lies
within 2 % of HZ and its RMS is at least 1 % of full scale. Prints "tone <Hz> rms <RMS>" and exits
0 when it does, 1 when it does not (also for a file too short or not readable yet)."""
import sys
import wave

import numpy as np


def main():
    path, hz = sys.argv[1], float(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    try:
        with wave.open(path, "rb") as w:
            rate, channels, frames = w.getframerate(), w.getnchannels(), w.getnframes()
            want = int(rate * seconds)
            if w.getsampwidth() != 2 or frames < want:
                print("too short: %d frames" % frames)
                return 1
            w.setpos(frames - want)
            data = np.frombuffer(w.readframes(want), dtype="<i2").astype(np.float64)
    except (OSError, EOFError, wave.Error) as e:
        print("unreadable: %s" % e)
        return 1
    x = data[::channels] / 32768.0
    rms = float(np.sqrt(np.mean(x * x)))
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    peak = float(np.argmax(spectrum[1:]) + 1) * rate / len(x)
    print("tone %.1f rms %.4f" % (peak, rms))
    return 0 if rms >= 0.01 and abs(peak - hz) <= 0.02 * hz else 1


if __name__ == "__main__":
    sys.exit(main())
