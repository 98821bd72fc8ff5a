#!/usr/bin/env bash
# fuzz_soak.sh [--build DIR] [--seconds N] [--jobs N] [--keep DIR] [DRIVER...]: runs the fuzz
# drivers of tests/fuzz/ (fuzz_TagScan, fuzz_TagReader, fuzz_ImageDecode, fuzz_PropertyList,
# fuzz_HttpRequest, fuzz_EarphoneLink, fuzz_Playlist; all when none is named) for N seconds each
# (default 300), at most --jobs at once (default 2), over corpora made by tests/tools/fuzz_seeds.py,
# and prints each run's figures (runs, seconds, the slowest input, peak memory) or the input that
# ended it (kept in --keep, default /tmp/fuzz_soak). Not part of the test suite. Build them first:
#   cmake -S . -B build/asan -DQV_SANITIZE=ON -DQV_FUZZ=ON && cmake --build build/asan --target fuzz_TagScan ...
# The exit status is 1 when any driver ended on an input.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../../build/asan seconds=300 jobs=2 keep=/tmp/fuzz_soak
drivers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -*) sed -n '2,10p' "$0"; exit 2 ;;
    *) drivers+=("$1"); shift ;;
  esac
done
[ ${#drivers[@]} -gt 0 ] || drivers=(TagScan TagReader ImageDecode PropertyList HttpRequest EarphoneLink Playlist)
declare -A corpus=([TagScan]=tags [TagReader]=tags [ImageDecode]=pictures [PropertyList]=plists [HttpRequest]=http
                   [EarphoneLink]=earphone [Playlist]=playlists)

mkdir -p "$keep"
seeds=$keep/seeds
rm -rf "$seeds"
/usr/bin/python3 "$here/fuzz_seeds.py" "$seeds" > /dev/null || { echo "fuzz_soak: the corpora could not be made" >&2; exit 2; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:max_allocation_size_mb=1024}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/fuzz_leaks.supp}

run() {
  local d=$1 out=$keep/$1
  rm -rf "$out"; mkdir -p "$out/tmp"
  # The readers' log goes to the run's log; the figures or the report are its last lines.
  TMPDIR=$out/tmp "$build/tests/fuzz/fuzz_$d" --seconds "$seconds" --crashes "$out" "$seeds/${corpus[$d]}" > "$out/log" 2>&1
  echo $? > "$out/status"
  rm -rf "$out/tmp"
}

for d in "${drivers[@]}"; do
  [ -x "$build/tests/fuzz/fuzz_$d" ] || { echo "fuzz_soak: $build/tests/fuzz/fuzz_$d is not built" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run "$d" &
done
wait

failed=0
for d in "${drivers[@]}"; do
  status=$(cat "$keep/$d/status")
  if [ "$status" = 0 ]; then
    echo "$d: $(grep '^fuzz: .* runs in' "$keep/$d/log")"
  else
    failed=1
    echo "$d: ended with status $status: $(grep -m1 -E 'ERROR|runtime error|Assertion|ran past' "$keep/$d/log")"
    grep '^fuzz: the input is kept' "$keep/$d/log" | sed "s/^/  $d: /"
  fi
done
exit $failed
