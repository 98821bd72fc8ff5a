#!/usr/bin/env python3
"""transition_ways.py LOG: the transition samples the application's log shows, in order, one line
each: "<sample name>|refill" when the incoming deck was refilled first (it held the playing track:
"holds the song playing on deck" from auto-mix, "refilled with the playlist's next song" from
Mix), else "<sample name>|direct"; then "over <count>": how many handed over to the incoming deck."""
import re
import sys


def main():
    refilled = False
    over = 0
    with open(sys.argv[1], errors="replace") as log:
        for line in log:
            if "holds the song playing on deck" in line or "refilled with the playlist's next song" in line:
                refilled = True
            m = re.search(r'auto-mix: transition sample "(.*)" from deck', line)
            if m:
                print("%s|%s" % (m.group(1), "refill" if refilled else "direct"))
                refilled = False
            if re.search(r'transition sample ".*" over: deck', line):
                over += 1
    print("over %d" % over)
    return 0


if __name__ == "__main__":
    sys.exit(main())
