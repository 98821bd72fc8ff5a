#!/usr/bin/env python3
"""The texts the application draws for a person to read, for the dictionary test: the titles,
texts and placeholders of the screen layouts (resources/layouts/*.json), and the string literals
given to the alerts in the code (showAlert, AlertView, makeAlert; adjacent literals joined).
Prints "WHERE<TAB>TEXT" a line each (line breaks in a text written as spaces). Image file names
("play_rb.png") are no texts.

With --check WORDS: checks each text with aspell (English, and the product's own words of the
personal list WORDS) and prints "WHERE<TAB>WORD<TAB>TEXT" for each word it does not know. With
--stdin, the texts are read from standard input (one a line) instead.

  visible_texts.py SOURCE_DIR [--check WORDS] [--stdin]"""
import glob
import json
import os
import re
import subprocess
import sys

args = sys.argv[1:]
words = None
if "--check" in args:
    i = args.index("--check")
    words = args[i + 1]
    del args[i:i + 2]
from_stdin = "--stdin" in args
if from_stdin:
    args.remove("--stdin")
root = args[0]
LAYOUT_KEYS = ("title", "text", "placeholder", "normal", "prompt", "message")
ALERT_CALL = re.compile(r"\b(showAlert|AlertView>?|makeAlert)\s*\(")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def layout_texts(path):
    def walk(node, where):
        if isinstance(node, dict):
            for k, v in node.items():
                if k in LAYOUT_KEYS and isinstance(v, str) and v.strip():
                    yield where, v
                elif isinstance(v, (dict, list)):
                    yield from walk(v, where)
        elif isinstance(node, list):
            for v in node:
                yield from walk(v, where)
    with open(path, encoding="utf-8") as f:
        yield from walk(json.load(f), os.path.relpath(path, root))


def call_arguments(text, start):
    """The text of a call's arguments from just after its "(", to its closing parenthesis."""
    depth, i, quoted = 1, start, False
    while i < len(text) and depth:
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        i += 1
    return text[start:i - 1]


def alert_texts(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for m in ALERT_CALL.finditer(text):
        args = call_arguments(text, m.end())
        line = text.count("\n", 0, m.start()) + 1
        # Adjacent literals are one text; literals apart (commas, other words between) are not.
        pieces, last_end, current = [], None, None
        for lit in LITERAL.finditer(args):
            between = args[last_end:lit.start()] if last_end is not None else None
            value = bytes(lit.group(1), "utf-8").decode("unicode_escape", errors="ignore")
            if current is not None and between is not None and between.strip() == "":
                current += value
            else:
                if current is not None:
                    pieces.append(current)
                current = value
            last_end = lit.end()
        if current is not None:
            pieces.append(current)
        for p in pieces:
            if re.search(r"[A-Za-z]{2}", p):
                yield "%s:%d" % (os.path.relpath(path, root), line), p


def check(texts, personal):
    """(where, word, text) for each word of each text that aspell does not know."""
    # The ispell pipe: "^" makes each line a text; a line "& WORD ..." or "# WORD ..." is a word
    # it does not know, an empty line ends the text's answer.
    feed = "".join("^" + t + "\n" for _, t in texts)
    run = subprocess.run(["aspell", "-a", "--lang=en", "--encoding=utf-8", "--personal=" + os.path.abspath(personal)],
                         input=feed, capture_output=True, text=True, check=True)
    answers = run.stdout.split("\n")[1:]  # after the banner
    unknown, k = [], 0
    for line in answers:
        if k >= len(texts):
            break
        if line == "":
            k += 1
        elif line[0] in "&#":
            unknown.append((texts[k][0], line.split()[1], texts[k][1]))
    return unknown


out = []
if from_stdin:
    out = [("stdin:%d" % (n + 1), line.rstrip("\n")) for n, line in enumerate(sys.stdin) if line.strip()]
for path in ([] if from_stdin else sorted(glob.glob(os.path.join(root, "resources", "layouts", "*.json")))):
    out.extend(layout_texts(path))
for folder in (() if from_stdin else ("src", "app")):
    for path in sorted(glob.glob(os.path.join(root, folder, "**", "*.cpp"), recursive=True) +
                       glob.glob(os.path.join(root, folder, "**", "*.h"), recursive=True)):
        out.extend(alert_texts(path))
out = [(w, " ".join(t.split())) for w, t in out if not re.fullmatch(r"\S+\.(png|jpg)", t.strip())]
if words:
    for where, word, text in check(out, words):
        print("%s\t%s\t%s" % (where, word, text))
else:
    for where, text in out:
        print("%s\t%s" % (where, text))
