#!/usr/bin/env python3
"""library_damage_soak.py [--runs N] [--seed S] [--binary PATH] [--keep DIR]: damages a real library
again and again and checks that the application never saves it in a way that drops, in silence,
what it could not take.

A library is made once by the application itself (headless, the release build is the quick one):
three songs imported from the documents folder, then two playlists of their own with entries and
deck positions (set_playlist.py), then one more start so that the file is as the application
writes it (that start must keep nothing aside). Each run copies that documents folder, overwrites
one to eight bytes of "playlists.bin" at random places with random values, starts the
application on it (`quorvane --headless --seconds 0 --documents DIR`) and sorts the outcome:

  aside      the file as read is kept as "playlists.bin.corrupt" (byte for byte) and the log
             says so
  intact     nothing kept aside, and every value the damaged file holds, as plistutil reads it,
             is in the file saved after the run (tracks taken by their fileHash, numbers by value;
             what the start adds, such as a special playlist whose name the damage changed, may
             come in addition; what a start changes by itself is left out: the plays it counts,
             the current playlist's deck positions and the lengths its deck loads measure)
  LOST       neither: something was dropped or changed in silence (a failure)
  CRASH      the application ended with a signal or an unexpected status (a failure)

Runs whose damaged file plistutil cannot read are "aside" when the application kept it aside
(it always should: a file it cannot read whole), otherwise counted as LOST. The counts are
printed at the end; the exit status is 1 when any run failed. Not part of the test suite: it
takes a few minutes (about 0.2 s a run with the release build)."""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))


def leaves_of(path):
    """The stored values of a property list as plistutil reads it: a set of (path, kind, text).
    The tracks are keyed by their fileHash, not by their place; numbers by value. None when
    plistutil cannot read the file."""
    run = subprocess.run(["plistutil", "-i", path, "-f", "xml"], capture_output=True)
    if run.returncode != 0 or not run.stdout.strip():
        return None
    # plistutil writes control characters as they are, which XML cannot hold: each is spelled out.
    xml = re.sub(rb"[\x00-\x08\x0b\x0c\x0e-\x1f]", lambda m: b"\\x%02x" % m.group(0)[0], run.stdout)
    try:
        root = ET.fromstring(xml)[0]
    except (ET.ParseError, IndexError):
        return None
    out = set()

    def walk(node, where):
        if node.tag == "dict":
            children = list(node)
            for i in range(0, len(children) - 1, 2):
                key = children[i].text or ""
                value = children[i + 1]
                if where == "" and key == "mediaItems" and value.tag == "array":
                    for n, record in enumerate(value):
                        name = str(n)
                        if record.tag == "dict":
                            kids = list(record)
                            for j in range(0, len(kids) - 1, 2):
                                if kids[j].text == "fileHash" and kids[j + 1].tag == "string":
                                    name = "#" + (kids[j + 1].text or "")
                        walk(record, "/mediaItems/" + name)
                else:
                    walk(value, where + "/" + key)
        elif node.tag == "array":
            for n, element in enumerate(node):
                walk(element, where + "/" + str(n))
        elif node.tag in ("integer", "real"):
            try:
                out.add((where, "number", repr(float(node.text))))
            except (TypeError, ValueError):
                out.add((where, node.tag, node.text or ""))
        elif node.tag in ("true", "false"):
            out.add((where, "boolean", node.tag))
        else:
            out.add((where, node.tag, node.text or ""))

    walk(root, "")
    return out


def run_app(binary, documents, seconds, timeout=120):
    env = dict(os.environ)
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    try:
        p = subprocess.run([binary, "--headless", "--seconds", str(seconds), "--documents", documents],
                           capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")


def make_library(binary, base):
    documents = os.path.join(base, "library")
    os.makedirs(documents)
    for n, hz in enumerate((330, 440, 550)):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", os.path.join(documents, "song%d.wav" % (n + 1)),
                        "synth", "4", "sine", str(hz)], check=True)
    status, log = run_app(binary, documents, 0, timeout=300)
    if status != 0:
        sys.exit("the import run failed (%s):\n%s" % (status, log))
    summary = subprocess.run([sys.executable, os.path.join(HERE, "playlists_summary.py"),
                              os.path.join(documents, "playlists.bin")], capture_output=True, text=True, check=True)
    titles = []
    root = ET.fromstring(subprocess.run(["plistutil", "-i", os.path.join(documents, "playlists.bin"), "-f", "xml"],
                                        capture_output=True, check=True).stdout)[0]
    top = list(root)
    for i in range(0, len(top) - 1, 2):
        if top[i].text == "mediaItems":
            for record in top[i + 1]:
                kids = list(record)
                for j in range(0, len(kids) - 1, 2):
                    if kids[j].text == "title":
                        titles.append(kids[j + 1].text)
    if len(titles) != 3:
        sys.exit("the library holds %d tracks, not 3:\n%s" % (len(titles), summary.stdout))
    for name, order in (("Warm Up", titles), ("Late Set", [titles[2], titles[0], titles[2]])):
        subprocess.run([sys.executable, os.path.join(HERE, "set_playlist.py"), documents, name] + order, check=True)
    # One start more: the file is then as the application writes it, and it must take it whole.
    status, log = run_app(binary, documents, 0)
    if status != 0 or any(f.endswith(".corrupt") or ".corrupt." in f for f in os.listdir(documents)):
        sys.exit("the application's own library was not read whole (%s):\n%s" % (status, log))
    status, log = run_app(binary, documents, 0)
    if status != 0 or any(".corrupt" in f for f in os.listdir(documents)):
        sys.exit("the application's own library was not read whole (%s):\n%s" % (status, log))
    # What a start changes by itself (the decks' loads count plays and move the deck positions):
    # those places are left out of the comparisons.
    shutil.copytree(documents, documents + "-probe", symlinks=True)
    probe = os.path.join(documents + "-probe", "playlists.bin")
    before = leaves_of(probe)
    run_app(binary, documents + "-probe", 0)
    after = leaves_of(probe)
    # A track's by the name of its field (the damage may change the hash the path holds).
    moving = {re.sub(r"^/mediaItems/[^/]*/", "/mediaItems/*/", leaf[0]) for leaf in before ^ after}
    # The plays a start counts, whether or not the probe's start fell in another second; both deck
    # positions of the current playlist (a position outside its list is put on its first entry).
    moving |= {"/mediaItems/*/playCount", "/mediaItems/*/dateLastPlayed"}
    # A deck's load measures its track's length from the audio (a damaged length of a few minutes
    # is then put right, not dropped).
    moving |= {"/mediaItems/*/duration"}
    moving |= {re.sub(r"channel\dTrackIdx$", k, p) for p in moving for k in ("channel1TrackIdx", "channel2TrackIdx")
               if re.search(r"channel\dTrackIdx$", p)}
    shutil.rmtree(documents + "-probe")
    return documents, moving


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "..", "build", "release", "quorvane"))
    parser.add_argument("--keep", help="a folder where the failing runs' documents are copied")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    for tool in ("plistutil", "sox"):
        if not shutil.which(tool):
            sys.exit(tool + " is needed")
    base = tempfile.mkdtemp(prefix="qv-damage-soak-")
    try:
        library, moving = make_library(binary, base)
        print("a start changes by itself: " + (", ".join(sorted(moving)) or "nothing"))
        good = open(os.path.join(library, "playlists.bin"), "rb").read()
        rng = random.Random(args.seed)
        counts = {"aside": 0, "intact": 0, "LOST": 0, "CRASH": 0}
        unreadable = 0  # of the damaged files, those plistutil cannot read
        for run in range(args.runs):
            documents = os.path.join(base, "run")
            shutil.rmtree(documents, ignore_errors=True)
            shutil.copytree(library, documents, symlinks=True)
            damaged = bytearray(good)
            places = []
            for _ in range(rng.randint(1, 8)):
                at = rng.randrange(len(damaged))
                value = rng.randrange(256)
                while value == damaged[at]:
                    value = rng.randrange(256)
                damaged[at] = value
                places.append("%d=%02x" % (at, value))
            path = os.path.join(documents, "playlists.bin")
            with open(path, "wb") as f:
                f.write(damaged)
            before = leaves_of(path)
            if before is not None:
                before = {leaf for leaf in before
                          if leaf[0] not in moving and re.sub(r"^/mediaItems/[^/]*/", "/mediaItems/*/", leaf[0]) not in moving}
            if before is None:
                unreadable += 1
            status, log = run_app(binary, documents, 0)
            aside = os.path.join(documents, "playlists.bin.corrupt")
            if status is None or status < 0 or status not in (0,):
                outcome, why = "CRASH", "status %s" % status
            elif os.path.exists(aside):
                said = "kept as playlists.bin.corrupt" in log
                same = open(aside, "rb").read() == bytes(damaged)
                outcome, why = ("aside", "") if said and same else ("LOST", "kept aside unsaid or not as read")
            elif before is None:
                outcome, why = "LOST", "plistutil cannot read it, and it was not kept aside"
            else:
                after = leaves_of(path)
                missing = sorted(before - (after or set()))
                outcome, why = ("intact", "") if after is not None and not missing else (
                    "LOST", "; ".join("%s %s %s" % m for m in missing[:6]))
            counts[outcome] += 1
            if outcome in ("LOST", "CRASH"):
                print("run %d (%s): %s: %s" % (run, " ".join(places), outcome, why))
                lines = [l for l in log.splitlines() if "library" in l or "playlists.bin" in l]
                print("   " + "\n   ".join(lines[:8]))
                if args.keep:
                    target = os.path.join(args.keep, "run%d" % run)
                    shutil.rmtree(target, ignore_errors=True)
                    shutil.copytree(documents, target, symlinks=True)
                    with open(os.path.join(target, "damaged.bin"), "wb") as f:
                        f.write(damaged)
        print("runs %d: aside %d, intact %d, LOST %d, CRASH %d (plistutil could not read %d of the damaged files)" %
              (args.runs, counts["aside"], counts["intact"], counts["LOST"], counts["CRASH"], unreadable))
        return 1 if counts["LOST"] or counts["CRASH"] else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
