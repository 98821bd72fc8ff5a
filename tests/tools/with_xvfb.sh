#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: runs COMMAND under a fresh Xvfb of its own (a 1280 x 1024 x 24 screen)
# and answers its exit status. COMMAND finds the server's process id in QV_XVFB_PID.
#
# The server picks its display number itself (-displayfd) and tells it once it accepts
# connections, so runs in parallel never race for a number (xvfb-run -a guesses a free number
# from the lock files and then starts a server on it: two runs at once can take the same one,
# and its retries give up on a machine where many tests start servers) and nothing waits for a
# guessed time. The display is reached with a cookie of this run only.
set -u

dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX") || exit 1
auth="$dir/Xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file whatever display it names; the client looks for its
# display's, added below once the number is known.
xauth -q -f "$auth" add :0 . "$cookie" 2>/dev/null
Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -screen 0 1280x1024x24 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
xvfb=$!

finish() {
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap finish EXIT

# The number comes once the server is ready; a server that ends first has failed (a slow start on
# a busy machine is waited for as long as it runs).
until [ -s "$dir/display" ] && grep -q '^[0-9][0-9]*$' "$dir/display"; do
    if ! kill -0 "$xvfb" 2>/dev/null; then
        echo "with_xvfb: Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
display=":$(cat "$dir/display")"
xauth -q -f "$auth" add "$display" . "$cookie"

# QV_XVFB_PID: the server's process, for a test that takes the display away under a program.
QV_XVFB_PID=$xvfb DISPLAY="$display" XAUTHORITY="$auth" "$@"
