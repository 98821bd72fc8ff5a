#!/usr/bin/env bash
# The screen tour: opens every screen reachable from the iPad's main menu and the iPhone's tabs in
# the built quorvane, under a private Xvfb, and writes one PNG per screen and scale:
#     tools/screen_tour.sh [OUTDIR]          (default: build/tour, beside the sources)
# giving OUTDIR/ipad-<screen>@1x.png, ...@2x.png and OUTDIR/iphone-<screen>@1x.png, ...@2x.png,
# each with the texts it drew beside it (.texts instead of .png: "whole", "ellipsis" or "cut", a
# tab, the text); at the end it lists the texts that lost lines without an ellipsis.
#
# The application runs with a library of the built-in tracks and against a local web service
# (tests/tools/fixture_server.py) that serves a downloads list with three tracks, their previews
# and cover pictures, and an effects pack. Each screen is reached from a fresh start, so one
# screen that goes wrong does not spoil the next; a screen that does not come up is reported and
# the tour goes on.
#
# QV_TOUR_ONLY (an extended regular expression) keeps the screens whose "device name" matches,
# e.g. QV_TOUR_ONLY='^iphone' or 'ipad (menu|library)'. QV_TOUR_SCALES (default "1 2") picks the
# scales, e.g. QV_TOUR_SCALES=1 for a quicker look.
#
# It uses QV_TOUR_APP when set, else build/asan/quorvane or build/tour/quorvane; when there is
# none it configures build/tour and builds quorvane (a fresh clone needs nothing else). Needs
# Xvfb (xvfb-run), xdotool and the system python3 with PIL.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/build/tour}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export PATH="/usr/bin:/bin:$PATH"

app=${QV_TOUR_APP:-}
if [ -z "$app" ]; then
    for candidate in "$src/build/asan/quorvane" "$src/build/tour/quorvane"; do
        [ -x "$candidate" ] && app=$candidate && break
    done
fi
if [ -z "$app" ]; then
    echo "screen tour: building quorvane in build/tour"
    cmake -S "$src" -B "$src/build/tour" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
    cmake --build "$src/build/tour" -j "${JOBS:-4}" --target quorvane || exit 1
    app=$src/build/tour/quorvane
fi
for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "screen tour: $tool is missing"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-tour.XXXXXX")
server=
pid=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The application's temporary folder is the tour's own: covers and previews cached by earlier runs
# must not stand in for what the service serves now.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
# The library: the built-in tracks, added by a headless run.
export QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0
"$app" --headless --seconds 0 --documents "$work/library" >"$work/fill.log" 2>&1 || {
    echo "screen tour: the library could not be made"; cat "$work/fill.log"; exit 1; }

# The web service: a downloads list of three tracks with previews and covers.
/usr/bin/python3 - "$work/service" "$src/resources/Info.plist" <<'EOF'
import math, os, plistlib, struct, sys, wave
from PIL import Image, ImageDraw
root = sys.argv[1]
# The list lies in the application's "RootFolder" of the service.
with open(sys.argv[2], "rb") as f:
    folder = plistlib.load(f).get("RootFolder", "")
for d in (folder, "audio", "img", "preview"):
    os.makedirs(os.path.join(root, d), exist_ok=True)
items = []
for n, (title, colour) in enumerate([("Sunrise Groove", (230, 120, 40)), ("Harbour Lights", (40, 120, 230)),
                                     ("Last Call", (120, 200, 80))]):
    name = "tour%d" % n
    second = b"".join(struct.pack("<hh", int(8000 * math.sin(i * 0.05)), int(8000 * math.sin(i * 0.05)))
                      for i in range(44100))
    with wave.open(os.path.join(root, "audio", name + ".wav"), "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(second)
    # A preview as long as the service's (30 s), so that a preview started by a tap still plays
    # when its picture is taken.
    with wave.open(os.path.join(root, "preview", name + ".high.wav"), "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(second * 30)
    for size, suffix in ((300, ".png"), (100, ".sq.png")):
        im = Image.new("RGB", (size, size), colour)
        ImageDraw.Draw(im).ellipse((size // 5, size // 5, size * 4 // 5, size * 4 // 5), fill=(20, 20, 20))
        im.save(os.path.join(root, "img", name + suffix))
    os.link(os.path.join(root, "preview", name + ".high.wav"), os.path.join(root, "preview", name + ".low.wav"))
    items.append("<item><title>%s</title><artist>Tour Fixture</artist><filename>%s</filename><filetype>wav</filetype>"
                 "<filehash>hash-%s</filehash><url>audio/%s.wav</url><filesize>176444</filesize><duration>1</duration>"
                 "<bpm>120</bpm><coverimageurl>img/%s.png</coverimageurl><squareCoverimageurl>img/%s.sq.png</squareCoverimageurl>"
                 "<previewlowurl>preview/%s.low.wav</previewlowurl><previewhighurl>preview/%s.high.wav</previewhighurl></item>"
                 % (title, name, name, name, name, name, name, name))
with open(os.path.join(root, folder, "gpls.ashx"), "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<items>' + "".join(items) + "</items>")
# The effects pack: a small archive of one effect, so Get Effects installs it.
import zipfile
os.makedirs(os.path.join(root, folder, "effects"), exist_ok=True)
with zipfile.ZipFile(os.path.join(root, folder, "effects", "pack.zip"), "w") as z:
    z.write(os.path.join(root, "audio", "tour0.wav"), "effectsPack1/Air Horn.wav")
EOF
/usr/bin/python3 "$src/tests/tools/fixture_server.py" --root "$work/service" >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^[0-9]' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(head -1 "$work/server.out")
[ -n "$port" ] || { echo "screen tour: the fixture service did not start"; exit 1; }
export QUORVANE_SERVICE_URL="http://127.0.0.1:$port/" QUORVANE_NETWORK=online

# The screens: a name, the device (ipad or iphone) and the taps from a fresh start, in the
# screen's points; "screen" after the taps waits for the last one's screen line.
cat >"$work/screens" <<'EOF'
ipad prodj
ipad prodj-eq 278 680
ipad menu 46 745
ipad library 46 745 580 250
ipad library-list 46 745 580 250 135 150 693 42
ipad new-playlist 46 745 580 250 50 745
ipad song-commands 46 745 580 250 135 150 693 42 300 84
ipad song-details 46 745 580 250 135 150 693 42 300 84 449 228
ipad edit-title 46 745 580 250 135 150 693 42 300 84 449 228 647 263
ipad edit-bpm 46 745 580 250 135 150 693 42 300 84 449 228 647 428
ipad add-to-playlist 46 745 580 250 135 150 693 42 300 84 478 360
ipad list-editing 46 745 580 250 377 150 693 42 325 745 19 84
ipad library-artists 46 745 580 250 177 42
ipad library-downloads 46 745 580 250 975 745
ipad library-own-music 46 745 580 250 880 745
ipad music-player 46 745 580 208
ipad download-songs 46 745 580 312
ipad download-preview 46 745 580 312 408 294
ipad add-own-songs 46 745 580 374
ipad import-own-songs 46 745 580 374 379 466
ipad get-effects 46 745 580 436
ipad music-videos 46 745 580 498
ipad video-list 46 745 580 498 912 42
ipad video-playlist 46 745 580 498 870 160
ipad video-new-playlist 46 745 580 498 982 746
ipad start-party 46 745 580 560
ipad party-get-started 46 745 580 560 378 554
ipad about 46 745 128 720
ipad website 46 745 320 720
ipad demo-videos 46 745 512 720
ipad headphones 46 745 704 720
ipad tutorial 46 745 896 720
iphone mixer
iphone home 435 297
iphone playlists 435 297 160 460
iphone playlist 435 297 160 460 150 80
iphone playlist-editing 435 297 160 460 150 130 293 42 20 148
iphone song-details 435 297 160 460 150 80 295 148
iphone new-playlist 435 297 160 460 295 42
iphone own-music 435 297 160 460 160 409
iphone download-music 435 297 100 90
iphone get-effects 435 297 120 142
iphone start-party 435 297 100 226
iphone tutorial 435 297 100 278
iphone music-apps 435 297 100 330
iphone about-row 435 297 100 382
iphone settings 435 297 224 460
iphone about 435 297 288 460
EOF

if [ -n "${QV_TOUR_ONLY:-}" ]; then
    grep -E -- "$QV_TOUR_ONLY" "$work/screens" >"$work/chosen" || true
    mv "$work/chosen" "$work/screens"
fi

cat >"$work/tour.sh" <<EOF
source '$src/tests/tools/window_session.sh'
QV_WAIT_SEC=30
app='$app'; out='$out'; work='$work'
EOF
cat >>"$work/tour.sh" <<'EOF'
# A tap at the screen's point (the window is SCALE times larger); then, for up to a few seconds,
# the screen line it brings, and a moment for the screen to settle.
touch_at() {
    local x=$(( $1 * SCALE )) y=$(( $2 * SCALE )) end=$((SECONDS + 6)) before
    before=$(wc -l < "$LOG")
    xdotool mousemove --window "$W" "$x" "$y"; sleep 0.05; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1
    while [ $SECONDS -lt $end ]; do
        tail -n "+$((before + 1))" "$LOG" | grep -q 'screen: \|library shows' && break
        sleep 0.1
    done
    sleep 1
}
# Starts the application and waits for its window and its first screen (the mixer); no exit on
# failure (answers 1), so that the tour goes on.
start_app() {
    "$app" "$@" </dev/null >"$LOG" 2>&1 &
    pid=$!
    local end=$((SECONDS + 90)) first=ProDJViewController
    [ "$device" = iphone ] && first=SurfaceModeVC
    until grep -q "screen: $first" "$LOG" 2>/dev/null && _findwindow; do
        if [ $SECONDS -ge $end ] || ! _running; then return 1; fi
        sleep 0.1
    done
}
grab() {
    local g; g=$(xdotool getwindowgeometry --shell "$W" | tr '\n' ' '); eval "$g"
    "$_python" -c "import sys; from PIL import ImageGrab; ImageGrab.grab(bbox=($X, $Y, $X + $WIDTH, $Y + $HEIGHT)).save(sys.argv[1])" "$1"
}
# Whether the window shows anything but black yet.
drawn() {
    local g; g=$(xdotool getwindowgeometry --shell "$W" | tr '\n' ' '); eval "$g"
    "$_python" -c "import sys; from PIL import ImageGrab; sys.exit(ImageGrab.grab(bbox=($X, $Y, $X + $WIDTH, $Y + $HEIGHT)).convert('L').getextrema()[1] == 0)"
}
shots=0
while read -r device name taps; do
    for SCALE in ${QV_TOUR_SCALES:-1 2}; do
        docs=$work/run-$device-$name-$SCALE
        rm -rf "$docs"; cp -r "$work/library" "$docs"
        LOG=$work/app-$device-$name-$SCALE.log
        # The texts the screen drew, and how (whole, ellipsis, cut), beside its picture.
        export QUORVANE_TEXT_LOG=$out/$device-$name@${SCALE}x.texts
        rm -f "$QUORVANE_TEXT_LOG"
        args=(--documents "$docs" --scale $SCALE)
        [ "$device" = iphone ] && args+=(--iphone)
        if ! start_app "${args[@]}"; then
            echo "screen tour: $device $name at scale $SCALE: the application did not come up"
            [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
            continue
        fi
        # The first frame at scale 2 can come seconds after the screen is made (the sanitizer
        # build draws slowly): taps and the picture wait for it.
        for _ in $(seq 150); do drawn && break; sleep 0.1; done
        sleep 1.5
        set -- $taps
        while [ $# -ge 2 ]; do touch_at "$1" "$2"; shift 2; done
        grab "$out/$device-$name@${SCALE}x.png" && shots=$((shots + 1))
        kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    done
done < "$work/screens"
echo "screen tour: $shots pictures in $out"
# Texts that lost lines without an ellipsis, as the screens drew them.
for f in "$out"/*.texts; do
    [ -f "$f" ] || continue
    grep -P '^cut\t' "$f" | sort -u | sed "s|^|screen tour: $(basename "$f" .texts): |"
done
EOF
xvfb-run -a -s '-screen 0 2100x1600x24' bash "$work/tour.sh"
