#!/usr/bin/env python3
"""Mutation soak of tag reading: random byte changes in the tag region of tagged MP3s, imported
by the built application. Not part of the test suite (minutes, not seconds); run it by hand
against the AddressSanitizer build:

    tests/tools/tag_soak.py [--build build/asan] [--files 300] [--batch 10] [--seed 1] [--keep DIR]

It makes a few tagged MP3s (ID3v2.2, v2.3 with text, compressed frames and a picture, v2.4 with
UTF-8 and UTF-16 text, an ID3v1 tag behind a v2.3 one) from a one-second tone (ffmpeg), then
--files mutants: each a copy of one of them with 1 to 8 bytes of its tag region replaced by random
ones (the seed makes the set again). They are imported --batch at a time by
`quorvane --headless --documents DIR --seconds 0` under the null audio output (a run gives its
imports 30 s before it cancels them: on a busy machine a larger batch is cut short, and its last
files are left "Import canceled"). A run that ends
by a signal, with a status other than 0, or with a sanitizer report in its log is a failure; its
files are then imported one by one to name the file at fault, and kept in --keep (default
/tmp/tag_soak_failures). Every file must end as a track ("imported") or be left in its folder
with its reason ("could not import ... (reason)").

At the end it prints the figures: files, runs, tracks, files left with a reason (and how many
for each reason), files neither, failed runs, and the files at fault.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from damaged_id3 import frame, tag  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tagged_files(plain):
    """name: the whole file, tag and audio."""
    import io
    import zlib
    from PIL import Image

    out = io.BytesIO()
    Image.new("RGB", (24, 16), (255, 0, 0)).save(out, format="PNG")
    png = out.getvalue()
    apic = b"\0image/png\0\x03\0" + png
    zipped = lambda fid, payload: frame(fid, len(payload).to_bytes(4, "big") + zlib.compress(payload), b"\0\x80")
    v1 = b"TAG" + b"Old Title".ljust(30, b"\0") + b"Old Artist".ljust(30, b"\0") + b"\0" * 30 + b"2000" + b"\0" * 30 + b"\x11"
    v22 = b"TT2" + (7).to_bytes(3, "big") + b"\0Twotwo" + b"PIC" + (len(png) + 6).to_bytes(3, "big") + b"\0PNG\x03\0" + png
    v24_title = "Vier \u2713".encode("utf-8")
    return {
        "v22.mp3": tag(v22, version=2) + plain,
        "v23.mp3": tag(frame(b"TIT2", b"\0Title") + frame(b"TPE1", b"\0Artist") + frame(b"TALB", b"\0Album") +
                       frame(b"TBPM", b"\0" + b"128") + frame(b"APIC", apic)) + plain,
        "v23_zipped.mp3": tag(zipped(b"TIT2", b"\0Zipped") + zipped(b"APIC", apic) + frame(b"TPE1", b"\0Artist")) + plain,
        "v24.mp3": tag(frame(b"TIT2", b"\3" + v24_title) + frame(b"TPE1", b"\1" + "\u00c4rtist".encode("utf-16")) +
                       frame(b"APIC", apic), version=4) + plain,
        "v23_v1.mp3": tag(frame(b"TIT2", b"\0Title")) + plain + v1,
    }


def tag_region(data):
    """(start, end) of the bytes a mutation may change: the ID3v2 header and tag, and an ID3v1 tag."""
    regions = []
    if data[:3] == b"ID3":
        size = (data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F)
        regions.append((0, min(len(data), 10 + size)))
    if data[-128:-125] == b"TAG":
        regions.append((len(data) - 128, len(data)))
    return regions


def mutate(data, rng):
    data = bytearray(data)
    regions = tag_region(data)
    for _ in range(rng.randint(1, 8)):
        start, end = rng.choice(regions)
        data[rng.randrange(start, end)] = rng.randrange(256)
    return bytes(data)


def import_folder(quorvane, folder):
    """(status, log, elapsed seconds) of a headless import of the folder."""
    env = dict(os.environ, DISPLAY="", QUORVANE_NULL_AUDIO="1",
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0"),
               UBSAN_OPTIONS=os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"))
    began = time.monotonic()
    run = subprocess.run([quorvane, "--headless", "--documents", folder, "--seconds", "0"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return run.returncode, run.stdout.decode("utf-8", "replace"), time.monotonic() - began


def failed(status, log):
    return status != 0 or "Sanitizer" in log or "runtime error:" in log


def outcome(name, folder, log, reasons):
    """'track', 'reason' (left in place with its reason, counted in `reasons`) or 'neither'."""
    if 'imported "%s"' % name in log:
        return "track"
    said = 'could not import "%s" (' % name
    at = log.find(said)
    if at >= 0 and os.path.exists(os.path.join(folder, name)):
        reason = log[at + len(said):log.find("\n", at)].rsplit(")", 1)[0]
        reasons[reason] = reasons.get(reason, 0) + 1
        return "reason"
    return "neither"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "asan"))
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--batch", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", default="/tmp/tag_soak_failures")
    args = parser.parse_args()
    quorvane = os.path.join(args.build, "quorvane")
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="tag_soak.")
    try:
        plain_path = os.path.join(work, "plain.mp3")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                        "-ac", "2", "-ar", "44100", "-id3v2_version", "0", "-write_xing", "0", plain_path], check=True)
        with open(plain_path, "rb") as f:
            plain = f.read()
        sources = sorted(tagged_files(plain).items())
        figures = {"track": 0, "reason": 0, "neither": 0}
        reasons = {}
        runs = failed_runs = 0
        at_fault = []
        seconds = 0.0
        for first in range(0, args.files, args.batch):
            folder = os.path.join(work, "batch%04d" % first)
            os.mkdir(folder)
            names = []
            for i in range(first, min(args.files, first + args.batch)):
                source_name, data = rng.choice(sources)
                name = "m%04d_%s" % (i, source_name)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(mutate(data, rng))
                names.append(name)
            kept = {n: open(os.path.join(folder, n), "rb").read() for n in names}
            status, log, took = import_folder(quorvane, folder)
            runs += 1
            seconds += took
            if failed(status, log):
                failed_runs += 1
                # One by one, to name the file at fault.
                for name in names:
                    single = os.path.join(work, "single")
                    shutil.rmtree(single, ignore_errors=True)
                    os.mkdir(single)
                    with open(os.path.join(single, name), "wb") as f:
                        f.write(kept[name])
                    s, l, _ = import_folder(quorvane, single)
                    runs += 1
                    if failed(s, l):
                        os.makedirs(args.keep, exist_ok=True)
                        shutil.copy(os.path.join(single, name) if os.path.exists(os.path.join(single, name))
                                    else os.path.join(folder, name), os.path.join(args.keep, name))
                        with open(os.path.join(args.keep, name + ".log"), "w") as f:
                            f.write(l)
                        at_fault.append(name)
                        figures["neither"] += 1
                    else:
                        figures[outcome(name, single, l, reasons)] += 1
            else:
                for name in names:
                    got = outcome(name, folder, log, reasons)
                    figures[got] += 1
                    if got == "neither":
                        print("neither a track nor left with a reason: %s" % name, flush=True)
            shutil.rmtree(folder, ignore_errors=True)
            print("%d/%d files, %d runs, %d failed" % (min(args.files, first + args.batch), args.files, runs, failed_runs),
                  flush=True)
        print("files %d (seed %d), runs %d (%.0f s), tracks %d, left with a reason %d, neither %d, failed runs %d"
              % (args.files, args.seed, runs, seconds, figures["track"], figures["reason"], figures["neither"], failed_runs))
        for reason, count in sorted(reasons.items(), key=lambda r: -r[1]):
            print("left %d: %s" % (count, reason))
        for name in at_fault:
            print("at fault: %s (kept in %s)" % (name, args.keep))
        return 1 if at_fault or figures["neither"] else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
