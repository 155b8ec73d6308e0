#!/usr/bin/env bash
# Takes the README's pictures of the running demo (docs/demo.png, and the SAXS waterfall docs/waterfall.png):
# builds the server, the demo detector and the picture program in BUILD_DIR (default build-qt6), then runs the
# demo under Xvfb with the real main window until both plot windows show live results. Needs xvfb (scripts/deps.sh --test installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-qt6}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target ombrix-server ombrix-demo ombrix-demo-shot
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    "$build/tools/demo-shot/ombrix-demo-shot" "$build/server/ombrix-server" \
    "$build/tools/ombrix-demo/ombrix-demo" docs/demo.png docs/waterfall.png
echo "wrote docs/demo.png and docs/waterfall.png"
