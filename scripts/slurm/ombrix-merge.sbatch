#!/bin/bash
# The step after the array: collects the tables of every task into one NeXus file, in the order of the
# run's frame list, with a summary of the frames done, skipped and failed.
#
#   sbatch --dependency=afterany:ARRAY_JOB_ID ombrix-merge.sbatch OUT_DIR MERGED.h5
#
# afterany: the merge also runs when a task failed, and its summary names the frames without a table
# (it then ends with status 1).
#SBATCH --job-name=ombrix-merge
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --output=ombrix-merge-%j.log
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: sbatch --dependency=afterany:JOB ombrix-merge.sbatch OUT_DIR MERGED.h5" >&2
    exit 2
fi
exec "${OMBRIX_INTEGRATE:-ombrix-integrate}" --merge -o "$2" "$1"
