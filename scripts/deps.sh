#!/usr/bin/env bash
# Installs the Debian 12 packages that the build (and, with --test, the tests) need and that are missing.
# Runs apt as root, or through sudo for a normal user.
set -euo pipefail

packages=(cmake ninja-build g++ pkgconf git
          qt6-base-dev libqcustomplot-dev libqcustomplot2.1-qt6 libqcustomplot2.1 qtbase5-dev
          nlohmann-json3-dev rapidjson-dev libzip-dev zipcmp zipmerge ziptool libdeflate-dev zlib1g-dev
          libtiff-dev)
if [[ "${1:-}" == "--test" ]]; then
    packages+=(ccache lld clang-14 libclang-rt-14-dev libbenchmark-dev python3-numpy python3-pyfai python3-fabio xvfb xauth
               lintian dpkg-dev
               slurmctld slurmd slurm-client munge)
fi
# HDF5 frame stacks: the library and LZ4 to build; h5py, hdf5plugin and the filter plugins write the fixtures.
packages+=(libhdf5-dev liblz4-dev)
[[ "${1:-}" == "--test" ]] && packages+=(python3-h5py python3-hdf5plugin hdf5-filter-plugin bitshuffle)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=900 "${missing[@]}"
