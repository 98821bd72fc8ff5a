#!/usr/bin/python3
# Songs for the auto-mix beat-alignment benchmark, and the measure of a recorded auto-mix.
#   beat_alignment.py songs DIR [wav|mp3]  writes the songs into DIR (MP3 unless told)
#   beat_alignment.py measure WAV LOG  prints one line per crossfade: "offset <ms>", then
#                                      "median <ms>" (incoming beats against outgoing ones)
# The songs are four-to-the-floor pieces of a few tempos (kick, snare, hats on the off-beats, a bass
# note held through each bar, a pad; an intro of two bars without kick), each with its first beat
# somewhere in its first half second.
# The measure finds onsets in the recording with aubioonset (kick band, sox low-pass): beside each
# crossfade, the outgoing song's kicks (before it) and the incoming song's (after it) are each fitted
# by a regular grid of the beat length the status lines give (the onsets that keep to one place in
# the beat are the kicks); the offset is the distance between the two grids in the fade's middle.
import os, re, subprocess, sys
import numpy as np

RATE = 44100
SONGS = [  # (title, BPM, first beat (s), seconds, root Hz)
    ("01 warm up", 124.0, 0.31, 34, 55.0),
    ("02 second wind", 126.0, 0.12, 34, 61.7),
    ("03 night shift", 122.0, 0.47, 34, 49.0),
    ("04 late train", 125.0, 0.05, 34, 58.3),
    ("05 early light", 123.0, 0.38, 34, 65.4),
    ("06 last call", 127.0, 0.22, 34, 51.9),
]


def song(bpm, first, seconds, root, seed):
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    out = np.zeros(n)
    beat = 60.0 / bpm
    t = np.arange(int(0.4 * RATE)) / RATE
    kick = np.sin(2 * np.pi * np.cumsum(50 + 100 * np.exp(-t / 0.03)) / RATE) * np.exp(-t / 0.15)
    snare = (rng.standard_normal(t.size) * 0.6 + np.sin(2 * np.pi * 190 * t)) * np.exp(-t / 0.07)
    noise = rng.standard_normal(t.size)
    hat = np.diff(noise, prepend=0.0) * np.exp(-t / 0.025)
    def put(sound, at, gain):
        s = int(round(at * RATE))
        if 0 <= s < n:
            m = min(sound.size, n - s)
            out[s:s + m] += gain * sound[:m]
    k = 0
    while first + k * beat < seconds:
        at = first + k * beat
        if k >= 8: put(kick, at, 0.8)
        if k % 4 in (1, 3): put(snare, at, 0.25)
        put(hat, at + beat / 2, 0.12)
        if k % 4 == 0:  # a bass note held through the bar, rising gently with its first beat
            note = root * [1.0, 1.2, 0.89, 1.33][(k // 4) % 4]
            tb = np.arange(int(4 * beat * RATE)) / RATE
            bass = (2 * ((tb * note) % 1.0) - 1) * np.minimum(1.0, tb / 0.03) * np.exp(-tb / 1.5)
            put(bass, at, 0.16)
        k += 1
    tt = np.arange(n) / RATE
    bar_of = np.floor(np.maximum(tt - first, 0) / (4 * beat)).astype(int) % 4
    chord = root * 4 * np.array([1.0, 1.2, 0.89, 1.33])[bar_of]
    pad = sum(np.sin(2 * np.pi * chord * r * tt) for r in (1.0, 1.26, 1.5)) / 3
    out += 0.06 * pad
    out = np.tanh(out * 1.2) * 0.8
    return out


def make_songs(folder, kind="mp3"):
    for i, (title, bpm, first, seconds, root) in enumerate(SONGS):
        x = song(bpm, first, seconds, root, i + 1)
        pcm = (np.clip(x, -1, 1) * 32767).astype('<i2')
        wav = os.path.join(folder, title + ".wav")
        import wave
        w = wave.open(wav, 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(RATE)
        w.writeframes(np.repeat(pcm, 2).tobytes()); w.close()
        if kind == "mp3":
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-b:a", "192k",
                            os.path.join(folder, title + ".mp3")], check=True)
            os.remove(wav)


def onsets(wav):
    low = wav + ".low.wav"
    subprocess.run(["sox", wav, "-c", "1", low, "sinc", "-100"], check=True)
    out = subprocess.run(["aubioonset", "-i", low, "-O", "energy", "-t", "0.3", "-M", "0.2"],
                         capture_output=True, text=True, check=True).stdout
    os.remove(low)
    return np.array([float(v) for v in out.split()])


def fit(times, beat):
    """A regular grid through the onsets that keep to one place in the beat (the kicks; others
    fall elsewhere): (phase, beat length); None with too few onsets. The place is the one most
    onsets share within 12 ms; the grid's line is fitted to those, and fitted again to the ones
    within 12 ms of it, so that a stray onset near a kick (a bass note, a late second detection)
    does not tilt it: over the nine seconds from the fitted stretch to the fade's middle a tilt
    of a millisecond and a half a beat would move the grid by some thirty. Fewer than eight such
    onsets keep the beat length the status lines give and fit the phase only."""
    if times.size < 6: return None
    place = np.mod(times, beat)
    def apart(c): return np.abs(np.mod(place - c + beat / 2, beat) - beat / 2)
    c = place[int(np.argmax([np.sum(apart(c) < 0.012) for c in place]))]
    sel = times[apart(c) < 0.012]
    if sel.size < 4: return None
    k = np.round((sel - c) / beat)
    if sel.size < 8:
        return c + float(np.median(sel - c - k * beat)), beat
    a, b = np.polyfit(k, sel, 1)
    for _ in range(3):
        keep = np.abs(sel - (b + a * k)) < 0.012
        if keep.sum() < 8: break
        a, b = np.polyfit(k[keep], sel[keep], 1)
    return b, a


def measure(wav, log):
    text = open(log).read()
    lines = [l for l in text.splitlines() if re.match(r"^\[\d+:\d\d\.\d\] A: ", l)]
    def bpm(l, deck):  # the deck's current tempo on a status line
        part = l.split("| B: ")[0] if deck == "A" else l.split("| B: ")[1]
        m = re.search(r" ([0-9.]+) BPM ", part)
        return float(m.group(1)) if m else 0.0
    def heard(l):
        return "A" if float(l.split("| crossfader ")[1].split()[0]) < 0.5 else "B"
    def elapsed(l):
        m = re.match(r"^\[(\d+):(\d\d\.\d)\]", l)
        return int(m.group(1)) * 60 + float(m.group(2))
    fades, start = [], None
    for i, l in enumerate(lines):
        mixing = " auto-mixing" in l and "transition sample" not in l
        if mixing and start is None and i > 0:
            start = elapsed(l); source = heard(lines[i - 1]); beat_out = 60.0 / max(bpm(lines[i - 1], source), 1.0)
        if not mixing and start is not None:
            fades.append((start, elapsed(l), beat_out, 60.0 / max(bpm(l, heard(l)), 1.0))); start = None
    onset = onsets(wav)
    # The recording starts with the first status line's second less one.
    shift = (elapsed(lines[0]) - 1.0) if lines else 0.0
    offsets = []
    for s, e, beat_out, beat_in in fades:
        s -= shift + 1.0; e -= shift
        before = onset[(onset > s - 9) & (onset < s - 0.5)]
        after = onset[(onset > e + 0.5) & (onset < e + 9)]
        if before.size < 6 or after.size < 6: continue
        fo, fi = fit(before, beat_out), fit(after, beat_in)
        if not fo or not fi: continue
        mid = (s + e) / 2
        bo = fo[0] + np.round((mid - fo[0]) / fo[1]) * fo[1]
        bi = fi[0] + np.round((bo - fi[0]) / fi[1]) * fi[1]
        offsets.append((bi - bo) * 1000.0)
        print("offset %.1f" % offsets[-1])
    if offsets: print("median %.1f" % float(np.median(np.abs(offsets))))


if __name__ == "__main__":
    if sys.argv[1] == "songs": make_songs(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "mp3")
    else: measure(sys.argv[2], sys.argv[3])
