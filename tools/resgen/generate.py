#!/usr/bin/env python3
"""Makes the built-in sounds of the application at build time.

Everything is synthesised here (drums, bass, sweeps, horns, scratches) or spoken by espeak-ng, then
encoded to AAC in an ".m4a" with ffmpeg. Nothing binary is kept in the repository.

Outputs, in the output folder:
  - the sound-effect samples of the catalogue, "<file name>.m4a", each of its catalogue duration;
  - the built-in demo tracks "<name>.m4a" with their beats files "<name>.html";
  - "BuiltinTracks.plist": title, artist, file name, duration, tempo and first common beat of
    each demo track, for the start-up that fills an empty library.

Usage: generate.py OUTPUT_FOLDER
"""

import math
import os
import plistlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100


# ---------------------------------------------------------------------------------------------
# A small stereo buffer with mixing helpers (pure Python: no numpy on the build machine).

class Buffer:
    def __init__(self, seconds):
        self.n = int(round(seconds * RATE))
        self.left = [0.0] * self.n
        self.right = [0.0] * self.n

    def add(self, start_sec, mono, gain=1.0, pan=0.0):
        start = int(start_sec * RATE)
        gl = gain * math.cos((pan + 1) * math.pi / 4)
        gr = gain * math.sin((pan + 1) * math.pi / 4)
        for i, s in enumerate(mono):
            j = start + i
            if j >= self.n:
                break
            if j >= 0:
                self.left[j] += s * gl
                self.right[j] += s * gr

    def normalise(self, peak=0.89):
        m = max(max(abs(x) for x in self.left), max(abs(x) for x in self.right), 1e-9)
        k = peak / m
        self.left = [x * k for x in self.left]
        self.right = [x * k for x in self.right]

    def write_wav(self, path):
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            frames = bytearray()
            for l, r in zip(self.left, self.right):
                frames += struct.pack("<hh", clip16(l), clip16(r))
            w.writeframes(bytes(frames))


def clip16(x):
    v = int(round(x * 32767))
    return max(-32768, min(32767, v))


def envelope(n, attack, decay_tau):
    a = max(1, int(attack * RATE))
    out = []
    for i in range(n):
        t = i / RATE
        e = (i / a) if i < a else math.exp(-(t - attack) / decay_tau)
        out.append(e)
    return out


# ---------------------------------------------------------------------------------------------
# Instruments

def kick(rng):
    n = int(0.35 * RATE)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        f = 45 + 110 * math.exp(-t * 30)
        phase += 2 * math.pi * f / RATE
        out.append(math.sin(phase) * math.exp(-t * 9))
    return out


def snare(rng):
    n = int(0.22 * RATE)
    out = []
    for i in range(n):
        t = i / RATE
        noise = rng.uniform(-1, 1) * math.exp(-t * 22)
        tone = math.sin(2 * math.pi * 190 * t) * math.exp(-t * 30)
        out.append(0.7 * noise + 0.4 * tone)
    return out


def hat(rng, length=0.05):
    n = int(length * RATE)
    out, prev = [], 0.0
    for i in range(n):
        t = i / RATE
        x = rng.uniform(-1, 1)
        hp = x - prev  # crude high-pass
        prev = x
        out.append(hp * 0.5 * math.exp(-t * 80))
    return out


def bass_note(freq, seconds):
    n = int(seconds * RATE)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        phase += freq / RATE
        saw = 2 * (phase % 1.0) - 1
        env = min(1.0, t * 200) * math.exp(-t * 3)
        out.append((0.6 * math.sin(2 * math.pi * phase) + 0.3 * saw) * env)
    return out


def chord(freqs, seconds):
    n = int(seconds * RATE)
    out = []
    for i in range(n):
        t = i / RATE
        s = sum(math.sin(2 * math.pi * f * t) + 0.3 * math.sin(4 * math.pi * f * t) for f in freqs)
        env = min(1.0, t * 50) * math.exp(-t * 4)
        out.append(s / len(freqs) * env)
    return out


def sweep(f0, f1, seconds, wobble=0.0):
    n = int(seconds * RATE)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        x = t / seconds
        f = f0 * (f1 / f0) ** x
        if wobble:
            f *= 1 + 0.15 * math.sin(2 * math.pi * wobble * t)
        phase += f / RATE
        fade = min(1.0, t * 100, (seconds - t) * 30)
        out.append((0.7 * math.sin(2 * math.pi * phase) + 0.3 * (2 * (phase % 1.0) - 1)) * fade)
    return out


def horn(freq, seconds, rng, detune=1.004):
    n = int(seconds * RATE)
    out = []
    p1 = p2 = 0.0
    for i in range(n):
        t = i / RATE
        p1 += freq / RATE
        p2 += freq * detune / RATE
        saw = (2 * (p1 % 1.0) - 1) + (2 * (p2 % 1.0) - 1)
        env = min(1.0, t * 20) * min(1.0, (seconds - t) * 8)
        out.append(0.4 * saw * env)
    return out


def scratch(seconds, rate_hz, rng):
    """A record scratch: a noisy tone whose pitch follows a hand moving back and forth."""
    n = int(seconds * RATE)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        speed = math.sin(2 * math.pi * rate_hz * t)
        f = 80 + 900 * abs(speed)
        phase += f / RATE
        body = math.sin(2 * math.pi * phase) * 0.6 + rng.uniform(-0.4, 0.4) * abs(speed)
        out.append(body * abs(speed) * min(1.0, (seconds - t) * 20))
    return out


def spinback(seconds, rng, touch=False):
    """A track slowing down to a stop backwards: a drum loop read at a falling, reversed speed."""
    loop = Buffer(1.0)
    loop.add(0.0, kick(rng))
    loop.add(0.25, hat(rng))
    loop.add(0.5, snare(rng), 0.7)
    loop.add(0.75, hat(rng))
    # The music under the drums never pauses, as a record's does not: a bass and a chord held
    # through the whole loop (partials of whole hertz, so that the loop wraps without a step). Read
    # backwards at the falling speed they sweep down with it; without them the gaps between the
    # drums were dead air of up to 140 ms.
    for i in range(loop.n):
        t = i / RATE
        loop.left[i] += sum(a * math.sin(2 * math.pi * f * t) for f, a in ((55, 0.22), (110, 0.12), (165, 0.08), (220, 0.06)))
    src = loop.left
    n = int(seconds * RATE)
    out, pos = [], len(src) - 1.0
    for i in range(n):
        x = i / n
        speed = (1 - x) ** 2 * (3.0 if not touch else 1.2)
        if touch and x < 0.25:
            speed = -0.4  # the hand holds the record, then lets it run backwards
        pos = (pos - speed) % len(src)
        # A stylus gives out less the slower the record turns: the sound dies away as the record
        # slows, and is gone before its pitch falls below hearing (a bass of a few hertz would be
        # heard as a silence that still holds off the next track).
        level = min(1.0, max(0.0, (abs(speed) - 0.15) / 0.35))
        out.append(src[int(pos)] * level * min(1.0, (1 - x) * 10))
    return out


# ---------------------------------------------------------------------------------------------
# Encoding

def encode_m4a(buf, path, work):
    wav = os.path.join(work, "tmp.wav")
    buf.write_wav(wav)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "160k", path], check=True)


def spoken(text, seconds, path, work, rng):
    wav = os.path.join(work, "speech.wav")
    buf = Buffer(seconds)
    if shutil.which("espeak-ng"):
        subprocess.run(["espeak-ng", "-s", "150", "-w", wav, text], check=True, stdout=subprocess.DEVNULL)
        fixed = os.path.join(work, "speech44.wav")
        subprocess.run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", fixed], check=True)
        with wave.open(fixed, "rb") as w:
            raw = w.readframes(w.getnframes())
        mono = [s / 32768.0 for (s,) in struct.iter_unpack("<h", raw)]
        buf.add(0.05, mono[: buf.n - int(0.05 * RATE)])
    else:
        buf.add(0.0, horn(220, seconds * 0.8, rng))
    buf.normalise(0.8)
    encode_m4a(buf, path, work)


# ---------------------------------------------------------------------------------------------
# Catalogue of the built-in effects: file name -> (duration, maker)

def effect_makers(rng):
    def fx(seconds, fill):
        def make():
            b = Buffer(seconds)
            fill(b)
            b.normalise(0.85)
            return b
        return make

    def drum_cut(b):
        t = 0.0
        step = 0.125
        while t < 1.6:
            b.add(t, snare(rng), 0.6 + 0.4 * t / 1.6)
            t += step
            step = max(0.04, step * 0.9)
        b.add(1.7, kick(rng))

    return {
        "fast_drum_cut": (2, fx(2, drum_cut)),
        "spinback_short": (1, fx(1, lambda b: b.add(0, spinback(1, rng)))),
        "spinback_long": (2, fx(2, lambda b: b.add(0, spinback(2, rng)))),
        "touch_record": (2, fx(2, lambda b: b.add(0, spinback(2, rng, touch=True)))),
        "touch_record3": (2, fx(2, lambda b: b.add(0, spinback(1.9, rng, touch=True)))),
        "hand_on_record1": (1, fx(1, lambda b: b.add(0, spinback(1, rng, touch=True)))),
        "Spinback": (2, fx(2, lambda b: b.add(0, spinback(1.6, rng)))),
        "slow_scratch": (2, fx(2, lambda b: b.add(0, scratch(2, 1.5, rng)))),
        "fast_scratch11": (2, fx(2, lambda b: b.add(0, scratch(2, 4, rng)))),
        "very_fast_scratch": (2, fx(2, lambda b: b.add(0, scratch(2, 8, rng)))),
        "party_horn": (1, fx(1, lambda b: b.add(0, horn(520, 0.9, rng, 1.01)))),
        "AlienHorn": (1, fx(1, lambda b: b.add(0, sweep(300, 1400, 0.95, wobble=9)))),
        "Horn 1.1": (3, fx(3, lambda b: b.add(0, horn(233, 2.9, rng)))),
        "Horn 2.1": (3, fx(3, lambda b: (b.add(0, horn(196, 1.2, rng)), b.add(1.4, horn(261, 1.5, rng))))),
        "horn": (2, fx(2, lambda b: b.add(0, horn(110, 1.9, rng, 1.002)))),
        "lowhorn": (2, fx(2, lambda b: b.add(0, horn(73, 1.9, rng, 1.002)))),
    }


SPOKEN = {
    "yo": (2.54, "Yo!"),
    "thisdj": (3.36, "This DJ is out of his mind"),
    "sexy": (4, "This one for all the sexy ladies"),
}


# ---------------------------------------------------------------------------------------------
# Demo tracks

DEMO_TRACKS = [
    # name, title, bpm, root frequency, beats
    ("quorvane_demo_night_drive", "Night Drive", 96.0, 55.0, 56),
    ("quorvane_demo_city_lights", "City Lights", 120.0, 61.74, 64),
    ("quorvane_demo_open_air", "Open Air", 128.0, 49.0, 72),
]
LEAD_IN = 0.1  # seconds before the first beat


def demo_track(title, bpm, root, beats, rng):
    beat = 60.0 / bpm
    seconds = LEAD_IN + beats * beat + 1.0
    b = Buffer(seconds)
    k, s = kick(rng), snare(rng)
    progression = [1.0, 1.0, 4 / 3, 3 / 2, 6 / 5, 6 / 5, 4 / 3, 3 / 2]
    for i in range(beats):
        t = LEAD_IN + i * beat
        bar, pos = divmod(i, 4)
        b.add(t, k, 0.9)
        if pos in (1, 3):
            b.add(t, s, 0.5, pan=0.1)
        for h in range(2):
            b.add(t + h * beat / 2, hat(rng, 0.03 if h == 0 else 0.06), 0.25, pan=-0.3)
        f = root * progression[bar % len(progression)]
        b.add(t + beat / 2, bass_note(f, beat * 0.45), 0.45)
        if pos == 0 and bar % 2 == 0:
            b.add(t, chord([f * 4, f * 5, f * 6], beat * 3), 0.2, pan=0.3)
    b.normalise(0.9)
    return b, seconds


def beats_html(bpm, beats):
    beat = 60.0 / bpm
    rows = []
    for i in range(beats):
        start = LEAD_IN + i * beat
        rows.append("<tr><td>%d</td><td>%.3f</td><td>%.3f</td></tr>" % (i % 4 + 1, start, start + beat))
    return "<html><body><table>\n" + "\n".join(rows) + "\n</table></body></html>\n"


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20110203)
    with tempfile.TemporaryDirectory() as work:
        for name, (seconds, make) in effect_makers(rng).items():
            encode_m4a(make(), os.path.join(out, name + ".m4a"), work)
        for name, (seconds, text) in SPOKEN.items():
            spoken(text, seconds, os.path.join(out, name + ".m4a"), work, rng)
        manifest = []
        for name, title, bpm, root, beats in DEMO_TRACKS:
            buf, seconds = demo_track(title, bpm, root, beats, rng)
            encode_m4a(buf, os.path.join(out, name + ".m4a"), work)
            with open(os.path.join(out, name + ".html"), "w") as f:
                f.write(beats_html(bpm, beats))
            manifest.append({
                "title": title,
                "artist": "Quorvane",
                "fileName": name,
                "fileSuffix": "m4a",
                "duration": round(seconds, 3),
                "bpm": bpm,
                "firstCommonBeat": 16,
                "hasBeatsFile": True,
            })
        with open(os.path.join(out, "BuiltinTracks.plist"), "wb") as f:
            plistlib.dump(manifest, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
