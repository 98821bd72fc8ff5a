# Shell helpers for the tests that drive the built application's window under Xvfb with xdotool.
# Sourced by the scripts the tests write (qvtest::runWindowSession); bash only.
#
# A tap that depends on the one before waits for what the screen shows first: the application logs
# "screen: <ClassName>" when a view controller comes up (alerts and action sheets add their title
# in quotes), so the script waits for that line, counted from its last tap, instead of sleeping a
# guess. Every wait gives up after QV_WAIT_SEC seconds (a minute: CTest runs many programs at once
# and a CI machine may have two cores), and a wait that gives up, or finds the application gone,
# ends the script with status 1 after saying what it waited for and showing the end of the log.
#
# The script sets LOG (the file the application's standard error goes to) before it calls launch.

QV_WAIT_SEC=${QV_WAIT_SEC:-60}
# The bound for a wait on work rather than on a screen (an import and an upload, say): on a busy
# two-core machine under the sanitizers that may take minutes (the imports of these tests took
# 10-30 s at a load of 25 on eight cores). Given to one wait as
# `QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfile ...`. Three minutes, so that a wait that gives up says so
# and shows the log well before CTest's 300 s end the whole test without a word.
QV_WORK_WAIT_SEC=${QV_WORK_WAIT_SEC:-180}
_tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The system's python3 has PIL; another one earlier on PATH may not.
if [ -x /usr/bin/python3 ]; then _python=/usr/bin/python3; else _python=python3; fi
MARK=0  # lines of $LOG before the last tap: waits look at what came after it

# fail MESSAGE...: reports and ends the script (and the application).
fail() {
    echo "window session: $*"
    if [ -n "${LOG:-}" ] && [ -f "$LOG" ]; then
        echo "--- the last lines of $LOG:"
        tail -n 25 "$LOG"
    fi
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit 1
}

# True while the application runs (not once it has ended, even before it is waited for).
_running() {
    local stat
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# waitfor WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after QV_WAIT_SEC
# seconds, or at once when the application has ended.
waitfor() {
    local what=$1 end=$((SECONDS + QV_WAIT_SEC))
    shift
    until "$@"; do
        if [ -n "${pid:-}" ] && ! _running; then
            "$@" && return 0
            fail "the application ended while waiting for $what"
        fi
        [ $SECONDS -ge $end ] && fail "no $what after $QV_WAIT_SEC s"
        sleep 0.1
    done
}

# The number of lines of $LOG after the mark that match (grep options and pattern).
_logcount() { tail -n "+$((MARK + 1))" "$LOG" 2>/dev/null | grep -c "$@"; }
_haslog() { [ "$(_logcount "$@")" -ge "${WANT:-1}" ]; }

# mark: later waits look only at what the application logs from now on (tap marks by itself).
mark() { MARK=$(wc -l < "$LOG" 2>/dev/null || echo 0); }

# waitlog PATTERN [N]: until N (default 1) lines since the mark match the grep pattern.
waitlog() { WANT=${2:-1} waitfor "\"$1\" in the log" _haslog -e "$1"; }

# waitscreen NAME [N]: until the screen NAME (a controller's class name, or an alert's or action
# sheet's class and quoted title) has come up N times (default 1) since the mark.
waitscreen() { WANT=${2:-1} waitfor "screen $1" _haslog -x ".*quorvane\[info\] screen: $(_literal "$1")"; }
# The text as a basic regular expression that matches just it.
_literal() { printf '%s' "$1" | sed 's/[][\.*^$/]/\\&/g'; }

# waitline FILE PATTERN: until a line of FILE (another program's log) matches the grep pattern.
_hasline() { grep -q -e "$2" "$1" 2>/dev/null; }
waitline() { waitfor "\"$2\" in $1" _hasline "$1" "$2"; }

# waitfile GLOB: until a file matches.
_hasfile() { compgen -G "$1" > /dev/null; }
waitfile() { waitfor "file $1" _hasfile "$1"; }

# waitbytes GLOB N: until the first file matching GLOB holds at least N bytes (a recording that
# has grown long enough).
_hasbytes() { local f; f=$(compgen -G "$1" | head -1) && [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" -ge "$2" ]; }
waitbytes() { waitfor "$2 bytes in $1" _hasbytes "$1" "$2"; }

# launch COMMAND...: starts the application with its output in $LOG, waits for its launch to
# finish (the log line LAUNCHED, default "launched") and then, with a display, for its window
# (named WINDOW_NAME, default Quorvane) to show: W. (Looked for earlier, a window of the same name
# that the start-up makes and drops may be found instead.)
_findwindow() { W=$(xdotool search --onlyvisible --name "${WINDOW_NAME:-Quorvane}" 2>/dev/null | head -1); [ -n "$W" ]; }
launch() {
    "$@" > "$LOG" 2>&1 &
    pid=$!
    MARK=0
    waitlog "${LAUNCHED:-launched}"
    if [ -n "${DISPLAY:-}" ]; then waitfor "a window named ${WINDOW_NAME:-Quorvane}" _findwindow; fi
}

# waitsize WIDTH HEIGHT: until the window has that size (the application turns it with the screen).
_hassize() { xdotool getwindowgeometry "$W" 2>/dev/null | grep -q "Geometry: $1x$2\$"; }
waitsize() { waitfor "a window of $1 x $2" _hassize "$1" "$2"; }

# waitpixels X Y R G B [X Y R G B...]: until the window shows each colour at its point (each
# channel within PIXEL_TOLERANCE, default 10), read from the screen.
waitpixels() {
    "$_python" "$_tools/wait_pixels.py" "$W" "${pid:-0}" "$QV_WAIT_SEC" "${PIXEL_TOLERANCE:-10}" "$@" ||
        fail "the window did not show the colours awaited"
}

# tap X Y: a touch at the point of the window; marks the log first, so that what the tap brings
# up is what the next wait looks for.
tap() {
    mark
    xdotool mousemove --window "$W" "$1" "$2"
    sleep 0.05
    xdotool mousedown 1
    sleep 0.1
    xdotool mouseup 1
}

# tapuntil X Y PATTERN: taps until a log line after the tap matches (a screen still sliding in may
# miss the first tap); up to five taps.
tapuntil() {
    for k in 1 2 3 4 5; do
        tap "$1" "$2"
        for i in $(seq 100); do _haslog -e "$3" && return 0; sleep 0.1; done
    done
    fail "no \"$3\" after five taps at $1, $2"
}

# waitend: until the application has ended (after a close or a signal; its exit saves, so a work
# wait's bound); answers its exit status.
_ended() { ! _running; }
waitend() {
    QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfor "the application to end" _ended
    wait "$pid"
}

# screenshot: the application writes its --screenshot now and ends; answers its exit status.
screenshot() {
    kill -USR1 "$pid"
    waitfor "the application to end with its screenshot" _ended
    wait "$pid"
}
