#!/usr/bin/env bash
# Installs what is missing, builds the release and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# The tests are configured only where their framework is installed (./test.sh installs it).
tests=OFF
if dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed"; then tests=ON; fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=$tests >/dev/null
cmake --build build/release -j "$(nproc)" --target quorvane >&2
exec build/release/quorvane "$@"
