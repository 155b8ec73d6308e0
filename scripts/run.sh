#!/usr/bin/env bash
# Installs what is missing, builds the client (Qt 6, release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BENCH=OFF -DOMBRIX_WERROR=OFF
cmake --build build-release --target ombrix
exec build-release/client/ombrix "$@"
