# A throw-away one-node Slurm cluster for tests, sourced by a test script running as root:
#   cluster_start DIR    munged, slurmctld and slurmd with everything (config, state, logs, sockets) in DIR
#   cluster_stop         stops the three daemons by their process ids (also called on exit)
# SLURM_CONF points at DIR/slurm.conf afterwards, so sbatch, squeue and scancel talk to this cluster.
# The daemons run in the foreground of background jobs, so $! is each daemon's own process id.

cluster_pids=()

cluster_skip() {
    echo "SKIP: $*" >&2
    exit 77
}

cluster_check() {
    [ "$(id -u)" -eq 0 ] || cluster_skip "the Slurm test starts munged, slurmctld and slurmd and needs root"
    local program
    for program in munged slurmctld slurmd sbatch squeue scancel scontrol sinfo setpriv /usr/bin/python3; do
        command -v "$program" >/dev/null || cluster_skip "$program is not installed (munge, slurmctld, slurmd, slurm-client)"
    done
    [ -r /etc/munge/munge.key ] || cluster_skip "/etc/munge/munge.key is missing (the munge package makes it)"
}

# Two free TCP ports on loopback, away from Slurm's defaults.
cluster_ports() {
    /usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])'
}

cluster_stop() {
    local pid
    for pid in "${cluster_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${cluster_pids[@]}"; do
        # Wait for each to end, then make sure.
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    cluster_pids=()
}

cluster_start() {
    local dir=$1 host ports
    host=$(hostname -s)
    read -r -a ports <<<"$(cluster_ports)"
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
    chmod 755 "$dir"
    chown munge:munge "$dir/munge"
    chmod 700 "$dir/munge"

    setpriv --reuid=munge --regid=munge --clear-groups munged --foreground --force \
        --socket="$dir/munge/munge.socket" --pid-file="$dir/munge/munged.pid" \
        --seed-file="$dir/munge/munged.seed" --log-file="$dir/munge/munged.log" 2>>"$dir/log/daemons.err" &
    cluster_pids+=($!)
    for _ in $(seq 50); do [ -S "$dir/munge/munge.socket" ] && break; sleep 0.1; done
    [ -S "$dir/munge/munge.socket" ] || { cat "$dir/munge/munged.log" >&2; return 1; }

    cat >"$dir/slurm.conf" <<CONF
ClusterName=ombrixtest
SlurmctldHost=$host
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MinJobAge=600
NodeName=$host CPUs=2 RealMemory=2000 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
    export SLURM_CONF=$dir/slurm.conf
    slurmctld -D -L "$dir/log/slurmctld.log" 2>>"$dir/log/daemons.err" &
    cluster_pids+=($!)
    slurmd -D -L "$dir/log/slurmd.log" 2>>"$dir/log/daemons.err" &
    cluster_pids+=($!)
    for _ in $(seq 100); do
        sinfo -h -o %t 2>/dev/null | grep -qx idle && return 0
        sleep 0.2
    done
    echo "the node did not come up:" >&2
    tail -n 20 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2
    return 1
}

# Waits until none of the given jobs is pending or running (at most $2 seconds).
cluster_wait() {
    local jobs=$1 limit=${2:-120}
    for _ in $(seq $((limit * 5))); do
        [ -z "$(squeue -h -j "$jobs" -o %i 2>/dev/null)" ] && return 0
        sleep 0.2
    done
    echo "jobs $jobs still queued after $limit s" >&2
    squeue >&2
    return 1
}
