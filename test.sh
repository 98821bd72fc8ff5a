#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh --test
JOBS=${JOBS:-$(nproc)}
# The tests call python3 with Debian's modules (PIL, mutagen): use the system interpreter.
export PATH="/usr/bin:/bin:$PATH"
# -Og with line tables keeps sanitizer builds quick to compile and their reports readable: with
# both sanitizers GCC spends about 40 % less time on a source at -Og than at -O1, while the heavy
# audio, picture and text work runs in the system's own optimised libraries either way.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-Og -g1" -DCMAKE_CXX_FLAGS="-Og -g1" \
  -DQV_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$JOBS"
# The program users run is the optimised release build, whose code and unwinding tables differ from
# the checked build's: the readers that throw and catch inside themselves (JSON, property lists,
# XML) are also tested there, in its build tree that ./run.sh uses.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=ON >/dev/null
cmake --build build/release -j "$JOBS" --target foundation_core_tests foundation_io_tests
(cd build/release && ctest --output-on-failure -j "${TEST_JOBS:-$((2 * JOBS))}" --timeout 300 \
   -R '^(Json|PropertyList|PropertyListNotes|XmlParser)\.')
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build/asan
# Most tests spend much of their time waiting on real time (music that plays, a window that draws,
# a peer that answers): the window tests measured here used 43 % of a core each. Two tests per
# core keep the cores busy; each test is written to pass on two busy cores.
ctest --output-on-failure -j "${TEST_JOBS:-$((2 * JOBS))}" --timeout 300
