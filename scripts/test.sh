#!/usr/bin/env bash
# Installs what is missing, builds the client against Qt 6 and Qt 5.15 and the fuzz targets with clang,
# and runs every test of the three builds in one CTest run, so that one summary line covers them all.
# Warnings are errors here. Both Qt builds are Release builds (-O3, as packagers build): with the same
# compiler flags, the Qt 5 build gets every object without Qt from the compiler cache that the Qt 6 build
# filled, and compiles only what includes Qt. The layers without Qt are tested once, in the Qt 6 build; the
# Qt 5 build checks what depends on Qt.
# The builds compile each library's sources in batches of 16 (one compilation each): parsing the Qt and
# standard headers once per batch instead of once per file halves the libraries' compile time. Every file
# still compiles on its own in a plain build, which is what the developers' builds are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test

export QT_QPA_PLATFORM=offscreen
# A batch is compiled from a file in the build folder; with paths taken relative to the checkout, the Qt 5
# build finds the Qt 6 build's batches without Qt in the compiler cache.
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)
build_flags=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
# LLVM's linker links a test program in a quarter of the time of GNU ld; there are two hundred of them.
build_flags+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
cmake -S . -B build-qt6 -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_WERROR=ON "${build_flags[@]}"
cmake --build build-qt6 -j "$jobs"
cmake -S . -B build-qt5 -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_QT5=ON -DOMBRIX_BENCH=OFF -DOMBRIX_WERROR=ON \
    -DOMBRIX_QT_PARTS_ONLY=ON "${build_flags[@]}"
cmake --build build-qt5 -j "$jobs"
if [[ -f fuzz/CMakeLists.txt ]]; then
    CXX=clang++-14 CC=clang-14 cmake -S fuzz -B fuzz-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${build_flags[@]}"
    cmake --build fuzz-build -j "$jobs"
fi

mkdir -p build-all
{
    echo 'subdirs("../build-qt6")'
    echo 'subdirs("../build-qt5")'
    [[ -d fuzz-build ]] && echo 'subdirs("../fuzz-build")'
} > build-all/CTestTestfile.cmake
# Tests labelled "slow" (minutes of a live demo) run on their own: ctest --test-dir build-all -L slow
ctest --test-dir build-all --output-on-failure -j "$jobs" -LE slow
