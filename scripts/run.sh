#!/usr/bin/env bash
# Installs what is missing, builds (Qt 6, release) and starts the system with its demo: the integration
# server on loopback, the demo detector writing frames for it, and the client opened with the demo's
# settings. Closing the client stops the server and the demo detector again.
#
#   ./scripts/run.sh            the demo (folder: build-release/demo, or $OMBRIX_DEMO_DIR)
#   ./scripts/run.sh --h5       the demo detector writing HDF5 stacks (a master file and data files of
#                               bitshuffle+LZ4 frames, as hybrid pixel detectors do) instead of EDF files
#   ./scripts/run.sh --no-demo  only the client, with your own remembered settings
#
# The demo client keeps its remembered settings in the demo folder, so the demo never changes yours.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=1
demo_args=()
client_args=()
for arg in "$@"; do
    case $arg in
        --no-demo) demo=0 ;;
        --h5) demo_args=(--format h5) ;;
        *) client_args+=("$arg") ;;
    esac
done

scripts/deps.sh
# Sources compiled in batches (see test.sh): a first build takes half the time.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BENCH=OFF -DOMBRIX_WERROR=OFF \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
if ((!demo)); then
    cmake --build build-release --target ombrix
    exec build-release/client/ombrix "${client_args[@]}"
fi
cmake --build build-release --target ombrix ombrix-server ombrix-demo

# A free loopback port, so that a server already running here (on 8587) is left alone.
port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=18587
while ! port_is_free "$port"; do
    port=$((port + 1))
    ((port < 18687)) || { echo "run.sh: no free port in 18587-18686" >&2; exit 1; }
done

demo_dir=${OMBRIX_DEMO_DIR:-$PWD/build-release/demo}
bin=$PWD/build-release
"$bin/tools/ombrix-demo/ombrix-demo" --prepare --host 127.0.0.1 --port "$port" "$demo_dir" >/dev/null

pids=()
stop_started() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_started EXIT
trap 'exit 130' INT TERM

"$bin/server/ombrix-server" --listen 127.0.0.1 --port "$port" &
pids+=($!)
"$bin/tools/ombrix-demo/ombrix-demo" --watch "${demo_args[@]}" --host 127.0.0.1 --port "$port" "$demo_dir" &
pids+=($!)

echo "Demo: frames in $demo_dir, server on 127.0.0.1:$port."
echo "Press \"Run WAXS\" and \"Run SAXS\" in the client to see live patterns."
XDG_CONFIG_HOME="$demo_dir/config" "$bin/client/ombrix" --load "$demo_dir/demo.obx" "${client_args[@]}"
