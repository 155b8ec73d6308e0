#!/usr/bin/env bash
# Hostile run (not in CI): the real server and the demo detector with both jobs running, attacked from
# several threads at once for MINUTES (default 10) by scripts/hostile_client.py: bombs, FIFOs, huge files,
# long lists, floods, garbage, idle and excess connections, frames truncated while read. Every state reply
# must come within 1 s, the server's peak memory is printed, and SIGTERM must end it with status 0 within
# 2 s. Usage: scripts/hostile-server.sh [MINUTES] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
build=${2:-build}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target ombrix-server ombrix-demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/hostile_client.py "$build/server/ombrix-server" "$build/tools/ombrix-demo/ombrix-demo" "$minutes" "$work"
