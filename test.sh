#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh --test
JOBS=${JOBS:-$(nproc)}
# The tests call python3 with Debian's modules (PIL, mutagen): use the system interpreter.
export PATH="/usr/bin:/bin:$PATH"
# -O1 with line tables keeps sanitizer builds quick to compile and their reports readable.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DQV_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build/asan
ctest --output-on-failure -j "$JOBS" --timeout 300
