#!/bin/bash
# Reprocessing on a real one-node Slurm cluster: a 4-task array over 240 frames gives the same tables as one
# process; a task stopped half way and submitted again finishes its share without redoing the frames it had
# done; the merge job, dependent on the array, gives a NeXus file whose patterns are the same bytes as the
# merge of one process's tables (once after the resubmitted task, once for a whole run submitted by
# ombrix-submit.sh). Skips (status 77) without root or without the Slurm and munge daemons.
#
# usage: tst_slurm_array.sh OMBRIX_INTEGRATE SCRIPTS_DIR
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
export OMBRIX_INTEGRATE=$1
scripts=$2
source "$here/minicluster.sh"
cluster_check

work=$(mktemp -d /tmp/ombrix-slurm.XXXXXX)
chmod 755 "$work" # munged runs as the munge user and keeps its socket inside
cleanup() {
    cluster_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    tail -n 5 "$work"/task-*.log >&2 || true
    exit 1
}
unset SLURM_ARRAY_TASK_ID SLURM_ARRAY_TASK_COUNT SLURM_ARRAY_TASK_MIN SLURM_ARRAY_TASK_STEP
cd "$work"

frames=240 tasks=4
/usr/bin/python3 "$here/make_frames.py" frames $frames
for ((k = 0; k < frames; ++k)); do echo "frames/frame_$k.edf"; done >list.txt
cat >run.conf <<'CONF'
# Settings of the test run; paths are taken from this file's folder.
poni = frames/frames.poni
units = q
bins = 64
split = bbox
polarization = 0.95
CONF

"$OMBRIX_INTEGRATE" --settings run.conf --files-from list.txt --out-dir ref 2>ref.log || fail "one process: $(cat ref.log)"

# Task 2 of 4 takes frames 60..119; frame 90 is a pipe for now, so the task stops there with 60..89 done.
# One CPU per task, so that the other tasks run beside the stalled one on the two-CPU node.
mv frames/frame_90.edf frame_90.real
mkfifo frames/frame_90.edf

cluster_start "$work/cluster" || fail "the cluster did not start"
array=$(sbatch --parsable --array=0-3 --cpus-per-task=1 --output="$work/task-%a.log" "$scripts/ombrix-array.sbatch" \
    "$work/run.conf" "$work/list.txt" "$work/out" $tasks)
for _ in $(seq 300); do
    done_before=0
    for ((k = 60; k < 90; ++k)); do [ -e "out/frame_$k.dat" ] && done_before=$((done_before + 1)); done
    [ "$done_before" -eq 30 ] && [ -z "$(squeue -h -j "$array" -o %i | grep -v "_1$")" ] && break
    sleep 0.2
done
[ "$done_before" -eq 30 ] || fail "task 2 did not reach the stalled frame"
stat -c '%n %i %Y.%y' out/frame_{60..89}.dat >before.txt
scancel "${array}_1"
cluster_wait "$array" 60 || fail "the array did not end"
for task in 0 2 3; do
    scontrol show job "${array}_$task" | grep -q "ExitCode=0:0" || fail "task $task did not succeed"
done
[ ! -e out/frame_90.dat ] && [ ! -e out/ombrix-summary-2-of-4.json ] || fail "the stopped task left a table"

rm frames/frame_90.edf
mv frame_90.real frames/frame_90.edf
again=$(sbatch --parsable --array=1 --cpus-per-task=1 --output="$work/task-again.log" "$scripts/ombrix-array.sbatch" \
    "$work/run.conf" "$work/list.txt" "$work/out" $tasks)
merge=$(sbatch --parsable --dependency="afterany:$again" --output="$work/task-merge.log" \
    "$scripts/ombrix-merge.sbatch" "$work/out" "$work/merged.h5")
cluster_wait "$again,$merge" 120 || fail "the resubmitted task or the merge did not end"
scontrol show job "$again" | grep -q "ExitCode=0:0" || fail "the resubmitted task failed"
grep -q "240 frames merged" task-merge.log || fail "the merge job: $(cat task-merge.log)"

# The whole run again through the submit script: array and dependent merge in one go.
bash "$scripts/ombrix-submit.sh" "$work/run.conf" "$work/list.txt" "$work/out2" $tasks "$work/merged2.h5" \
    --cpus-per-task=1 --output="$work/task-%x-%a.log" >submit.txt || fail "ombrix-submit.sh: $(cat submit.txt)"
jobs=$(sed -n 's/^array job \([0-9]*\), merge job \([0-9]*\)$/\1,\2/p' submit.txt)
[ -n "$jobs" ] || fail "ombrix-submit.sh printed: $(cat submit.txt)"
cluster_wait "$jobs" 120 || fail "the submitted run did not end"

"$OMBRIX_INTEGRATE" --merge -o ref.h5 ref >merge.log 2>&1 || fail "merging one process's tables: $(cat merge.log)"
for merged in merged.h5 merged2.h5; do
    /usr/bin/python3 - ref.h5 "$merged" <<'PY' || fail "$merged: its patterns differ from one process's"
import sys
import h5py
ref, got = (h5py.File(name, "r")["entry/data"] for name in sys.argv[1:])
for name in ("I", "I_errors", "q"):
    if ref[name].shape != got[name].shape or ref[name][()].tobytes() != got[name][()].tobytes():
        sys.exit(1)
sys.exit(ref["I"].shape[0] != 240)
PY
done

/usr/bin/python3 - out/ombrix-summary-2-of-4.json <<'PY' || fail "the resubmitted task's summary: $(cat out/ombrix-summary-2-of-4.json)"
import json, sys
s = json.load(open(sys.argv[1]))
sys.exit(not (s["shard"] == "2/4" and s["skipped"] == 30 and s["done"] == 30 and s["failed"] == []))
PY
stat -c '%n %i %Y.%y' out/frame_{60..89}.dat | cmp -s - before.txt || fail "frames done before the stop were redone"
# The patterns byte for byte; the headers name the files as each run was given them.
for ((k = 0; k < frames; ++k)); do
    cmp -s <(grep -v '^#' "ref/frame_$k.dat") <(grep -v '^#' "out/frame_$k.dat") ||
        fail "the pattern of frame_$k differs from one process's"
done

echo "PASS: 4 tasks over $frames frames match one process, merged as well; the stopped task resumed after 30 frames"
