#!/usr/bin/env bash
# Installs what is missing, builds the release and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target quorvane >&2
exec build/release/quorvane "$@"
