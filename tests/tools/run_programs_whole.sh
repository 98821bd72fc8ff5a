#!/usr/bin/env bash
# Runs every test program of a build whole - all of its tests in one process, in the program's own
# order - and lists the programs that fail that way.
#
# CTest runs each test in a process of its own, so a test that leaves state behind for the next
# one (an object left registered, a setting left changed, a thread left running, a file left in a
# shared folder) passes there and is only caught by a run like this one. It takes long (the window
# and process tests run one after another inside each program), so it is not part of ./test.sh or
# of ctest; run it by hand after a full build:
#
#   tests/tools/run_programs_whole.sh [build dir] [programs at a time] [seconds per program]
#   e.g. tests/tools/run_programs_whole.sh build/asan 3 1200
#
# The defaults are build/asan, 3 at a time and 1200 seconds. Set PROGRAMS to a space-separated list
# of program names (analysis_tests ...) to run only those. Each program runs in a temporary working
# directory of its own with the environment CTest gives it (QV_SOURCE_DIR, QV_BINARY_DIR and the
# sanitizer options of ./test.sh). For each program that fails, the failing tests are run again
# one by one: a test that passes alone depends on what an earlier test left behind; a test that
# fails alone too is a fault of its own (or the machine's load: run the program again on a quiet
# machine to tell). The logs stay in the folder named at the end. The exit status is 0 when every
# program passed whole. Google Test's own variables pass through: GTEST_SHUFFLE=1 runs each
# program's tests in a random order (the seed is in its log), which finds more of what one test
# leaves for another.
set -uo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/asan}" && pwd) || { echo "no build folder: ${1:-$here/build/asan}" >&2; exit 2; }
jobs=${2:-3}
limit=${3:-1200}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "programs at a time must be a positive number: $jobs" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || { echo "seconds per program must be a positive number: $limit" >&2; exit 2; }

# The test programs are the executables CTest discovers tests in: each has an include file (two,
# when its tests are discovered in two sets).
programs=()
while IFS= read -r exe; do
    name=$(basename "$exe")
    if [[ -n ${PROGRAMS:-} && " $PROGRAMS " != *" $name "* ]]; then continue; fi
    programs+=("$exe")
done < <(find "$build/tests" -name '*\[*\]_include.cmake' | sed 's/\[[0-9]*\]_include\.cmake$//' | sort -u)
if ((${#programs[@]} == 0)); then
    echo "no test programs found under $build/tests" >&2
    exit 2
fi

export PATH="/usr/bin:/bin:$PATH"
export QV_SOURCE_DIR="$here" QV_BINARY_DIR="$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

logs=$(mktemp -d "${TMPDIR:-/tmp}/programs-whole.XXXXXX")

# Runs one program whole, then its failing tests alone; writes <name>.result, one line:
#   passed <seconds> | failed <seconds> <status> <tests failing whole> <of them passing alone>
run_one() {
    local exe=$1 name work start rc seconds failed alone t
    name=$(basename "$exe")
    work=$(mktemp -d "$logs/$name.work.XXXXXX")
    start=$(date +%s)
    (cd "$work" && exec timeout --kill-after=30 "$limit" "$exe") >"$logs/$name.log" 2>&1
    rc=$?
    seconds=$(($(date +%s) - start))
    if ((rc == 0)); then
        echo "passed $seconds" >"$logs/$name.result"
        rm -rf "$work"
        return
    fi
    # The summary at the end lists each failed test once; a program cut short has no summary, and
    # the test it was in is the last one started.
    mapfile -t failed < <(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\).*/\1/p' "$logs/$name.log" |
        grep -v '^[0-9]*$' | sort -u)
    if ((${#failed[@]} == 0)); then
        t=$(sed -n 's/^\[ RUN      \] //p' "$logs/$name.log" | tail -1)
        [[ -n $t ]] && failed=("$t")
    fi
    alone=()
    for t in "${failed[@]}"; do
        if (cd "$work" && exec timeout --kill-after=30 "$limit" "$exe" --gtest_filter="$t") \
            >"$logs/$name.alone.$t.log" 2>&1; then
            alone+=("$t")
        fi
    done
    local status=exit$rc
    ((rc == 124 || rc == 137)) && status=timeout
    echo "failed $seconds $status ${failed[*]:-?} | passing-alone: ${alone[*]:-none}" >"$logs/$name.result"
    rm -rf "$work"
}

echo "running ${#programs[@]} test programs whole, $jobs at a time; logs in $logs"
running=0
for exe in "${programs[@]}"; do
    while ((running >= jobs)); do
        wait -n
        running=$((running - 1))
    done
    run_one "$exe" &
    running=$((running + 1))
done
wait

bad=0
for exe in "${programs[@]}"; do
    name=$(basename "$exe")
    result=$(cat "$logs/$name.result" 2>/dev/null || echo "failed ? no result")
    printf '%-40s %s\n' "$name" "$result"
    [[ $result == passed* ]] || bad=$((bad + 1))
done
echo "$bad of ${#programs[@]} programs failed whole; logs in $logs"
((bad == 0))
