# slurm-cluster.sh: a one-node Slurm cluster on loopback for one test, sourced by
# bash test scripts. Everything lives in one temporary folder: its own munge key,
# munged socket and seed, a generated slurm.conf with free loopback ports, state,
# spool, logs and pid files. Nothing is written outside that folder, and
# slurm_cluster_stop (run it from an EXIT trap) cancels the jobs, stops the daemons
# and removes the folder.
#
#   slurm_cluster_start          starts munged, slurmctld and slurmd and waits until
#                                the node takes jobs; sets SLURM_CONF (every Slurm
#                                command then talks to this cluster only) and
#                                SLURM_CLUSTER_DIR (the folder; jobs may write there)
#   slurm_submit ARGS...         sbatch --parsable ARGS; prints the job id
#   slurm_wait JOBID [SECONDS]   waits until squeue no longer lists the job (an
#                                array: all its tasks), 120 s at most
#   slurm_job_states JOBID       one line per task: "TASK STATE EXIT" from
#                                scontrol (completed jobs stay listed for MinJobAge)
#   slurm_expect_completed JOBID every task COMPLETED with exit 0:0, or says which not
#   slurm_cluster_logs           the daemons' logs, for a failure's report
#   slurm_cluster_stop
#
# The daemons run as the user who runs the test (SlurmUser and SlurmdUser are that
# user). As root, jobs run as root. As another user, slurmctld and munged run as
# that user too; slurmd then runs jobs of its own user only (it cannot change user
# without root), which is all a test needs. sacct needs slurmdbd and a database, so
# the harness reads jobs with squeue and scontrol instead.

SLURM_CLUSTER_DIR=""
SLURM_CLUSTER_NODE=skewbit-node
_slurm_pids=()

_slurm_free_ports() {  # prints N free TCP ports of 127.0.0.1
    python3 -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))' "$1"
}

_slurm_say() { echo "slurm-cluster: $*" >&2; }

# _slurm_until SECONDS WHAT COMMAND...: runs COMMAND until it succeeds; fails after
# SECONDS, or at once when a daemon of the cluster has died.
_slurm_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds)) pid
    until "$@" >/dev/null 2>&1; do
        for pid in "${_slurm_pids[@]}"; do
            if ! kill -0 "$pid" 2>/dev/null; then
                _slurm_say "a daemon (pid $pid) ended while waiting for $what"
                return 1
            fi
        done
        if [ $SECONDS -ge $deadline ]; then
            _slurm_say "no $what after $seconds s"
            return 1
        fi
        sleep 0.1
    done
}

_slurm_node_idle() { [ "$(sinfo -h -n "$SLURM_CLUSTER_NODE" -o %T 2>/dev/null)" = idle ]; }

_slurm_write_conf() {  # CTLD_PORT SLURMD_PORT
    local d=$SLURM_CLUSTER_DIR user
    user=$(id -un)
    cat >"$d/slurm.conf" <<EOF
# A one-node test cluster on loopback; everything in $d.
ClusterName=skewbit-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
# Both daemons bind the loopback address only, not every interface.
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/run/munge.socket
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/run/slurmctld.pid
SlurmdPidFile=$d/run/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
PlugStackConfig=$d/plugstack.conf
MailProg=/bin/true
# No cgroups, no accounting: processes tracked by their parents, nothing outside $d.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
# A job whose dependency can never be met (a failed segment under a join) is cancelled.
DependencyParameters=kill_invalid_depend
MinJobAge=600
NodeName=$SLURM_CLUSTER_NODE NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$SLURM_CLUSTER_NODE Default=YES MaxTime=INFINITE State=UP
EOF
    : >"$d/plugstack.conf"
}

slurm_cluster_start() {
    local tool
    for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo python3; do
        command -v "$tool" >/dev/null 2>&1 || { _slurm_say "$tool is missing: scripts/install-deps all"; return 1; }
    done
    SLURM_CLUSTER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/slurm-XXXXXX") || return 1
    local d=$SLURM_CLUSTER_DIR
    # munged wants its socket's folder open to all (execute) and its key private.
    chmod 711 "$d"
    mkdir -m 700 "$d/munge" "$d/state" "$d/spool" "$d/log"
    mkdir -m 755 "$d/run"
    mungekey --create --keyfile="$d/munge/munge.key" || return 1
    munged --foreground --key-file="$d/munge/munge.key" --socket="$d/run/munge.socket" \
        --pid-file="$d/run/munged.pid" --log-file="$d/log/munged.log" --seed-file="$d/munge/seed" \
        >"$d/log/munged.out" 2>&1 &
    _slurm_pids+=($!)
    _slurm_until 20 "munged socket" test -S "$d/run/munge.socket" || return 1

    export SLURM_CONF=$d/slurm.conf
    # The ports are free when chosen; should another program take one first, the
    # daemon ends at once and the cluster is started again on new ones.
    local attempt
    for attempt in 1 2 3; do
        read -r ctld_port slurmd_port < <(_slurm_free_ports 2)
        _slurm_write_conf "$ctld_port" "$slurmd_port"
        slurmctld -D -f "$SLURM_CONF" >"$d/log/slurmctld.out" 2>&1 &
        local ctld=$!
        slurmd -D -N "$SLURM_CLUSTER_NODE" -f "$SLURM_CONF" >"$d/log/slurmd.out" 2>&1 &
        local slurmd=$!
        _slurm_pids+=("$ctld" "$slurmd")
        if _slurm_until 60 "idle node" _slurm_node_idle; then
            return 0
        fi
        kill "$ctld" "$slurmd" 2>/dev/null
        wait "$ctld" "$slurmd" 2>/dev/null
        _slurm_pids=("${_slurm_pids[0]}")
        rm -rf "$d/state" "$d/spool" && mkdir -m 700 "$d/state" "$d/spool"
        _slurm_say "start $attempt failed; its logs:"
        slurm_cluster_logs >&2
    done
    return 1
}

slurm_submit() { sbatch --parsable "$@" | cut -d';' -f1; }

slurm_wait() {
    local job=$1 seconds=${2:-120}
    _slurm_until "$seconds" "end of job $job" sh -c '[ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && \
        scontrol -o show job "$1" >/dev/null 2>&1' sh "$job"
}

slurm_job_states() {
    scontrol -o show job "$1" | awk '{
        task = "-"; state = ""; code = ""
        for (i = 1; i <= NF; ++i) {
            if ($i ~ /^ArrayTaskId=/) task = substr($i, 13)
            if ($i ~ /^JobState=/) state = substr($i, 10)
            if ($i ~ /^ExitCode=/) code = substr($i, 10)
        }
        print task, state, code
    }' | sort -n
}

slurm_expect_completed() {
    local states bad
    states=$(slurm_job_states "$1")
    bad=$(echo "$states" | awk '$2 != "COMPLETED" || $3 != "0:0"')
    if [ -z "$states" ] || [ -n "$bad" ]; then
        _slurm_say "job $1 did not complete (task state exit):"
        echo "${states:-no tasks}" >&2
        return 1
    fi
}

slurm_cluster_logs() {
    local f
    for f in "$SLURM_CLUSTER_DIR"/log/*; do
        [ -s "$f" ] || continue
        echo "--- $(basename "$f") (last 20 lines)"
        tail -n 20 "$f"
    done
}

slurm_cluster_stop() {
    [ -n "$SLURM_CLUSTER_DIR" ] || return 0
    if [ -n "${SLURM_CONF:-}" ] && [ ${#_slurm_pids[@]} -gt 1 ]; then
        scancel --full --user="$(id -un)" >/dev/null 2>&1
        _slurm_until 30 "jobs cancelled" sh -c '[ -z "$(squeue -h -o %i 2>/dev/null)" ]' ||
            _slurm_say "jobs were still listed when the cluster stopped"
    fi
    # slurmd and slurmctld first (munged answers them to the end), each waited for.
    local i pid
    for ((i = ${#_slurm_pids[@]} - 1; i >= 0; --i)); do
        pid=${_slurm_pids[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        local deadline=$((SECONDS + 20))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    _slurm_pids=()
    rm -rf "$SLURM_CLUSTER_DIR"
    SLURM_CLUSTER_DIR=""
    unset SLURM_CONF
}
