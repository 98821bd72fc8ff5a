# Waits on what the window shows, measured: sourced after window_session.sh by window tests.
#   waitink WHAT X0 Y0 X1 Y1 RMIN GMIN BMIN RMAX GMAX BMAX 'TEST': until the box of the region's
#     pixels in the colour range (ink_box.py) passes TEST, a shell test over the variables w, h,
#     count, x0, y0, x1, y1 of the box, given in single quotes (a region without such pixels has
#     count 0). On giving up it says what it measured last and ends the script; with QV_INK_ALL
#     set (by hand, to see every check an older build fails) it says so, sets INK_FAILED and goes
#     on.
_inktools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_inkpass() {
    local b; b=$("$_python" "$_inktools/ink_box.py" "$W" "${@:1:10}" 2>/dev/null || echo none)
    if [ "$b" = none ]; then x0=0 y0=0 x1=-1 y1=-1 count=0; else read -r x0 y0 x1 y1 count <<< "$b"; fi
    w=$((x1 - x0 + 1)) h=$((y1 - y0 + 1))
    LAST="box x $x0-$x1 y $y0-$y1 (w $w, h $h), $count pixels"
    eval "[ ${11} ]"
}
# _waitmeasured PASS WHAT ARGS...: until PASS ARGS holds (PASS sets LAST to what it measured).
_waitmeasured() {
    local pass=$1 what=$2 end=$((SECONDS + QV_WAIT_SEC)); shift 2
    until "$pass" "$@"; do
        if [ $SECONDS -ge $end ]; then
            [ -n "${QV_INK_ALL:-}" ] || fail "$what: $LAST"
            echo "FAILED: $what: $LAST"; INK_FAILED=1; return 0
        fi
        _running || fail "the application ended while waiting for $what"
        sleep 0.2
    done
    echo "ok: $what ($LAST)"
}
waitink() { _waitmeasured _inkpass "$@"; }
# inkdone: ends the script when a check failed under QV_INK_ALL.
inkdone() { [ -z "${INK_FAILED:-}" ] || fail "some checks failed"; }
# waittext WHAT X0 Y0 X1 Y1 RMIN GMIN BMIN RMAX GMAX BMAX 'TEST': as waitink, for one line of text
#   (text_cut.py): TEST sees also dots, the longest row of dot marks in the text (3 or more: an
#   ellipsis, the text was cut).
_textpass() {
    local b; b=$("$_python" "$_inktools/text_cut.py" "$W" "${@:1:10}" 2>/dev/null || echo none)
    if [ "$b" = none ]; then x0=0 y0=0 x1=-1 y1=-1 count=0 dots=0; else read -r x0 y0 x1 y1 count dots <<< "$b"; fi
    w=$((x1 - x0 + 1)) h=$((y1 - y0 + 1))
    LAST="box x $x0-$x1 y $y0-$y1 (w $w, h $h), $count pixels, $dots dots in a row"
    eval "[ ${11} ]"
}
waittext() { _waitmeasured _textpass "$@"; }
