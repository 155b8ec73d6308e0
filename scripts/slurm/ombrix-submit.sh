#!/bin/bash
# Submits a whole reprocessing: the array of TASKS tasks and the merge step that waits for it. Run it with
# bash (the installed copy under /usr/share/doc/ombrix/examples/slurm is not executable).
#
#   ombrix-submit.sh SETTINGS LIST OUT_DIR TASKS MERGED.h5 [sbatch options...]
#
# Extra options (a partition, an account, a time limit) go to both jobs. Prints the two job ids.
set -euo pipefail

if [ $# -lt 5 ]; then
    echo "usage: ombrix-submit.sh SETTINGS LIST OUT_DIR TASKS MERGED.h5 [sbatch options...]" >&2
    exit 2
fi
settings=$1 list=$2 out=$3 tasks=$4 merged=$5
shift 5
here=$(dirname "$(readlink -f "$0")")
array=$(sbatch --parsable "$@" --array="0-$((tasks - 1))" "$here/ombrix-array.sbatch" "$settings" "$list" "$out" \
    "$tasks")
array=${array%%;*}
merge=$(sbatch --parsable "$@" --dependency="afterany:$array" "$here/ombrix-merge.sbatch" "$out" "$merged")
echo "array job $array, merge job ${merge%%;*}"
