#!/usr/bin/env bash
# Soak run (not in CI): the real server, the demo detector writing 10 frames per second of each kind, and the
# real client with both jobs running, for an hour; prints the server's and the client's resident memory every
# minute. Both columns must stay flat. Usage: scripts/soak-server.sh [MINUTES] [RATE] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
rate=${2:-10}
build=${3:-build-qt6}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target ombrix-server ombrix-demo soak_server
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
    "$build/bench/soak_server" "$build/server/ombrix-server" "$build/tools/ombrix-demo/ombrix-demo" "$minutes" "$rate"
