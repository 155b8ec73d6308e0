#!/bin/bash
# One task of an array job that reprocesses an experiment with ombrix-integrate: task K of N integrates the
# K-th share of the frames into the shared output folder and skips frames whose table is already there.
#
#   sbatch --array=0-99 ombrix-array.sbatch SETTINGS LIST OUT_DIR 100
#
# SETTINGS  an ombrix-integrate settings file (poni, mask, bins, ... as "key = value" lines)
# LIST      the frames, one path a line, in the order the merged file keeps
# OUT_DIR   the shared output folder (its ombrix-settings.conf is checked by every task)
# TASKS     the array's size; with it a task resubmitted alone (sbatch --array=7 ...) takes the same share as
#           in the full array. Without it the share comes from the array's own variables.
# Array indices run from 0 to TASKS - 1. OMBRIX_INTEGRATE names the program when it is not on PATH.
#SBATCH --job-name=ombrix-reprocess
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=500M
#SBATCH --output=ombrix-%A_%a.log
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: sbatch --array=0-N ombrix-array.sbatch SETTINGS LIST OUT_DIR [TASKS]" >&2
    exit 2
fi
settings=$1 list=$2 out=$3 tasks=${4:-}
shard=()
if [ -n "$tasks" ]; then
    shard=(--shard "$((SLURM_ARRAY_TASK_ID + 1))/$tasks")
fi
exec "${OMBRIX_INTEGRATE:-ombrix-integrate}" --settings "$settings" --files-from "$list" --out-dir "$out" \
    --threads "${SLURM_CPUS_PER_TASK:-1}" "${shard[@]}"
