#!/usr/bin/env python3
"""sound_end.py FILE: how the sound of the 16-bit WAVE FILE ends: where its last frame that is not
digital silence lies, the peak of the millisecond that ends there, the peak of the 100 ms before
that millisecond, the step from that last frame to silence, and the largest step between
neighbouring frames in those 100 ms (a tone's own). Prints "end <seconds> last_ms_peak <v>
before_peak <v> end_step <v> before_step <v>"; exits 1 for a file without sound."""
import sys
import wave

import numpy as np


def main():
    with wave.open(sys.argv[1], "rb") as w:
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, channels).astype(np.int64)
    sound = np.flatnonzero(np.any(data != 0, axis=1))
    if not len(sound):
        print("no sound")
        return 1
    last = int(sound[-1])
    ms = rate // 1000
    tail = data[max(0, last + 1 - ms):last + 1]
    before = data[max(0, last + 1 - ms - rate // 10):max(0, last + 1 - ms)]
    steps = np.abs(np.diff(before, axis=0)) if len(before) > 1 else np.zeros((1, channels), dtype=np.int64)
    print("end %.3f last_ms_peak %d before_peak %d end_step %d before_step %d" %
          (last / rate, int(np.abs(tail).max()), int(np.abs(before).max()) if len(before) else 0,
           int(np.abs(data[last]).max()), int(steps.max())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
