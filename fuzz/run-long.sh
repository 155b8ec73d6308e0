#!/usr/bin/env bash
# Fuzzes every target of the fuzz build for SECONDS each (default 600), one after another with one
# worker, and prints one line per target. Targets are found through the build's CTest list, so targets
# added to fuzz/CMakeLists.txt later join without a change here.
#
#   fuzz/run-long.sh [SECONDS] [TARGET...]      e.g. fuzz/run-long.sh 600, fuzz/run-long.sh 60 fuzz_npy
#
# The build folder is fuzz-build/ at the top of the repository (FUZZ_BUILD overrides it); it is
# configured with clang-14 when missing and brought up to date before the runs. What the runs find is
# kept in <build>/corpus/<name>/ (the committed seeds in fuzz/corpus/<name>/ are only read), a failing
# input goes to <build>/artifacts/<name>/, and the whole libFuzzer output to <build>/logs/<target>.log.
# A crash, a leak, a time-out (one input running more than 20 s) or running out of memory fails the
# target. Exit status 0 when every target passed, 1 otherwise, 2 on wrong arguments.
set -uo pipefail

fuzz_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$fuzz_dir/.." && pwd)
build=${FUZZ_BUILD:-$root/fuzz-build}
seconds=${1:-600}
[[ $# -gt 0 ]] && shift
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "usage: $0 [SECONDS] [TARGET...]" >&2
    exit 2
fi

if [[ ! -f $build/CTestTestfile.cmake ]]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    CXX=clang++-14 CC=clang-14 cmake -S "$fuzz_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${launcher[@]}" >/dev/null || exit 1
fi
cmake --build "$build" -j 2 >/dev/null || { echo "the fuzz build failed: cmake --build $build" >&2; exit 1; }

# Every CTest test "<target>_run" of the fuzz label is one target.
mapfile -t targets < <(ctest --test-dir "$build" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: \(.*\)_run$/\1/p')
if [[ $# -gt 0 ]]; then
    wanted=("$@")
    for target in "${wanted[@]}"; do
        [[ " ${targets[*]} " == *" $target "* ]] || { echo "no fuzz target $target in $build" >&2; exit 2; }
    done
    targets=("${wanted[@]}")
fi
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "no fuzz targets in $build" >&2
    exit 1
fi

# What stopped a run, from its log: the first finding libFuzzer or a sanitizer reported.
failure_kind() {
    local log=$1
    if grep -q 'ERROR: LeakSanitizer' "$log"; then echo leak
    elif grep -q 'ERROR: libFuzzer: timeout' "$log"; then echo time-out
    elif grep -q 'out-of-memory' "$log"; then echo out-of-memory
    else echo crash
    fi
}

mkdir -p "$build/logs"
printf '%-18s %8s %12s %9s %9s  %s\n' target seconds runs coverage features result
failed=0
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    corpus=$build/corpus/$name
    artifacts=$build/artifacts/$name/
    log=$build/logs/$target.log
    mkdir -p "$corpus" "$artifacts"
    seeds=()
    [[ -d $fuzz_dir/corpus/$name ]] && seeds=("$fuzz_dir/corpus/$name")
    start=$SECONDS
    "$build/$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 -detect_leaks=1 \
        -artifact_prefix="$artifacts" "$corpus" "${seeds[@]}" >"$log" 2>&1
    status=$?
    elapsed=$((SECONDS - start))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    if ((status == 0)); then
        result=ok
    else
        failed=1
        artifact=$(grep -o "Test unit written to [^ ]*" "$log" | tail -1 | cut -d' ' -f5)
        result="$(failure_kind "$log") (status $status${artifact:+, $artifact}; log $log)"
    fi
    printf '%-18s %8s %12s %9s %9s  %s\n' "$target" "$elapsed" "${runs:--}" "${coverage:--}" "${features:--}" "$result"
done
exit $failed
