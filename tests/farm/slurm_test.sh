#!/usr/bin/env bash
# The farm on a real Slurm cluster of one node, started here on localhost and stopped at
# the end whatever happens: a 200-frame build split into 8 array tasks gives the files of
# one build; a task stopped through scancel and a task that fails are put back in the queue
# and the result is still the same; the last job refuses to assemble when a frame is
# missing, naming it. Needs root (the daemons) and Debian's slurm-wlm and munge.
#   slurm_test.sh ORX ORX_DEMO_PICTURES SOURCE_DIR
. "$(dirname "$0")/common.sh"

# CI asks for the cluster (ORX_REQUIRE_SLURM=1): there a skip would hide a test that never ran.
skip() {
    [ -z "${ORX_REQUIRE_SLURM:-}" ] || fail "$* (ORX_REQUIRE_SLURM is set)"
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the Slurm test starts munged, slurmctld and slurmd: it needs root"
for p in munged slurmctld slurmd slurmstepd sbatch scontrol scancel squeue sacct; do
    command -v "$p" >/dev/null 2>&1 || [ -x "/usr/sbin/$p" ] || skip "$p is not installed (apt-get install slurm-wlm munge)"
done
export PATH=$PATH:/usr/sbin

tmp=$(mktemp -d /tmp/orxslurm.XXXXXX) || exit 1
chmod 700 "$tmp"
# Everything the cluster starts (daemons, job steps, the jobs' programs) carries this mark,
# so that nothing of it outlives the test.
export ORX_FARM_TEST=$tmp
pids=()
stopall() {
    # The daemons this test started, by their ids, the last started first; each gets 10 s.
    local i pid e
    if [ -n "${SLURM_CONF:-}" ]; then
        scancel --quiet --user=root 2>/dev/null
        within 20 noqueue
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    for e in /proc/[0-9]*/environ; do
        pid=${e#/proc/}
        pid=${pid%/environ}
        [ "$pid" != $$ ] && tr '\0' '\n' 2>/dev/null <"$e" | grep -qxF "ORX_FARM_TEST=$tmp" &&
            kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap stopall EXIT
trap 'exit 1' INT TERM

# Waits up to $1 seconds for a command to succeed.
within() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}

noqueue() { [ -z "$(squeue -h -o %i 2>/dev/null)" ]; }

freeport() {
    local p
    for _ in $(seq 50); do
        p=$((20000 + RANDOM % 20000))
        ss -ltn 2>/dev/null | grep -q ":$p " || { echo "$p"; return; }
    done
    echo 26817
}

# ---- munge, with a key of its own
mkdir -p "$tmp/munge" && chmod 700 "$tmp/munge"
head -c 1024 /dev/urandom >"$tmp/munge/munge.key" && chmod 400 "$tmp/munge/munge.key"
munged --foreground --force --key-file="$tmp/munge/munge.key" --socket="$tmp/munge/socket" \
    --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munge/munged.log" \
    --seed-file="$tmp/munge/seed" >"$tmp/munge/out" 2>&1 &
pids+=($!)
within 20 test -S "$tmp/munge/socket" || fail "munged did not start: $(cat "$tmp/munge/out" "$tmp/munge/munged.log" 2>/dev/null)"

# ---- slurmctld and slurmd, on ports of their own
host=$(hostname -s)
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/log"
cat >"$tmp/slurm.conf" <<CONF
ClusterName=orxfarm
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(freeport)
SlurmdPort=$(freeport)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool/%n
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
JobRequeue=1
KillWait=5
SchedulerParameters=sched_interval=2,bf_interval=1
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=farm Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$tmp/slurm.conf
slurmctld -D -i -f "$SLURM_CONF" >"$tmp/log/slurmctld.out" 2>&1 &
pids+=($!)
within 30 scontrol ping || fail "slurmctld did not start: $(tail -20 "$tmp/log/slurmctld.out" "$tmp/log/slurmctld.log" 2>/dev/null)"
slurmd -D -f "$SLURM_CONF" -N "$host" >"$tmp/log/slurmd.out" 2>&1 &
pids+=($!)
nodeidle() { sinfo -h -n "$host" -o %t | grep -qE '^(idle|mix|alloc)'; }
within 30 nodeidle || fail "slurmd did not come up: $(tail -20 "$tmp/log/slurmd.out" "$tmp/log/slurmd.log" 2>/dev/null)"
echo "cluster up: $(sinfo -h -o '%P %D %t %c')"

# Waits for a job (all of an array) to leave the queue; its state must then be the one given.
ended() { [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ]; }
jobstate() { scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | sort -u | tr '\n' ' '; }

# Lets every requeued task of the array start at once, for as long as the array lasts
# (at most 300 s).
releaserequeued() {
    local end=$((SECONDS + 300)) id
    while [ $SECONDS -lt $end ] && ! ended "$1"; do
        for id in $(squeue -h -j "$1" -t PD -r -o '%i %r' 2>/dev/null | awk '$2 == "BeginTime" {print $1}'); do
            scontrol update JobId="$id" StartTime=now >/dev/null 2>&1
        done
        sleep 1
    done
}

# ---- one build, and the same on the farm
makescript "$tmp/whole" "$SEQUENCE"
makescript "$tmp/farm" "$SEQUENCE"
"$ORX" build "$tmp/whole/s.scr" >/dev/null || fail "the one build failed"

# orx as the tasks see it: the real one, except that one run of task 2 is held in its build
# until the test stops it with scancel, and the first run of task 5 fails outright.
cat >"$tmp/orx" <<WRAP
#!/usr/bin/env bash
if [ "\$1" = build ] && [ "\${SLURM_RESTART_COUNT:-0}" = 0 ]; then
    case "\${SLURM_ARRAY_TASK_ID:-}" in
    2) : >"$tmp/held"
       "$ORX" "\$@" >/dev/null || exit
       # A build that takes long: what the stop interrupts.
       sleep 120 & wait \$!; exit 143 ;;
    5) exit 2 ;;
    esac
fi
exec "$ORX" "\$@"
WRAP
chmod +x "$tmp/orx"

ids=$(cd "$tmp/farm" && ORX="$tmp/orx" bash "$FARM_HOME/submit.sh" s.scr 8) || fail "submit failed"
read -r array last <<<"$ids"
echo "array job $array, last job $last"
within 120 test -e "$tmp/held" || fail "task 2 never ran: $(squeue; cat "$tmp/log/slurmctld.log" | tail -20)"
within 20 test "$(squeue -h -j "${array}_2" -t R -o %i)" != "" || fail "task 2 is not running"
# scancel goes on retrying (for a minute and more) once the task has put itself back in the
# queue, as a signal cannot reach a pending job: what counts is that the task says it
# stopped.
timeout 10 scancel --signal=TERM --full "${array}_2" 2>/dev/null
within 60 grep -q "status 143" "$tmp/farm/s-logs/task-2.log" ||
    fail "the stop did not reach task 2: $(cat "$tmp/farm/s-logs/task-2.log")"
# Slurm holds a requeued job back for two minutes; the test needs not wait that long.
releaserequeued "$array" &
releaser=$!
within 300 ended "$last" || fail "the farm did not finish: $(squeue)"
kill "$releaser" 2>/dev/null
wait "$releaser" 2>/dev/null
state=$(jobstate "$last")
[ "$state" = "COMPLETED " ] || fail "the last job ended $state: $(cat "$tmp/farm/s-logs/"*.log)"
grep -q "task 2 ended with status 143; putting it back" "$tmp/farm/s-logs/task-2.log" ||
    fail "task 2 was not put back: $(cat "$tmp/farm/s-logs/task-2.log")"
grep -q "task 5 ended with status 2; putting it back" "$tmp/farm/s-logs/task-5.log" ||
    fail "task 5 was not put back: $(cat "$tmp/farm/s-logs/task-5.log")"
grep -q "all 200 frames are there" "$tmp/farm/s-logs/assemble.log" || fail "$(cat "$tmp/farm/s-logs/assemble.log")"
sameoutput "$tmp/whole" "$tmp/farm"
echo "ok: 8 tasks, one stopped and one failed and both run again, wrote the one build's files"

# ---- an animation, assembled by the last job
makescript "$tmp/awhole" "$ANIMATION"
makescript "$tmp/afarm" "$ANIMATION"
"$ORX" build "$tmp/awhole/s.scr" >/dev/null || fail "the one animation build failed"
ids=$(cd "$tmp/afarm" && bash "$FARM_HOME/submit.sh" s.scr 8) || fail "submit failed"
read -r array last <<<"$ids"
within 300 ended "$last" || fail "the animation farm did not finish: $(squeue)"
[ "$(jobstate "$last")" = "COMPLETED " ] || fail "the last job ended $(jobstate "$last"): $(cat "$tmp/afarm/s-logs/assemble.log")"
sameoutput "$tmp/awhole" "$tmp/afarm"
echo "ok: an animation from 8 shards is the one build's"

# ---- a frame missing: the last job names it and fails
rm -rf "$tmp/afarm/out" && mkdir "$tmp/afarm/out"
rm "$tmp/afarm/s-shards/F0000123.png"
job=$(cd "$tmp/afarm" && sbatch --parsable --export=ALL --output="$tmp/missing.log" \
    "$FARM_HOME/assemble.sbatch" "$tmp/afarm/s.scr") || fail "sbatch failed"
within 120 ended "$job" || fail "the last job did not end"
[ "$(jobstate "$job")" = "FAILED " ] || fail "the last job ended $(jobstate "$job") with a frame missing"
grep -q "frame 123 is missing: .*F0000123.png" "$tmp/missing.log" || fail "the missing frame is not named: $(cat "$tmp/missing.log")"
[ -z "$(ls "$tmp/afarm/out")" ] || fail "something was assembled"
echo "ok: the last job refuses to assemble with frame 123 missing, and names it"

# ---- a farm called off: the stopped tasks stay stopped and the last job never runs
makescript "$tmp/cfarm" "$SEQUENCE"
cat >"$tmp/orxslow" <<WRAP
#!/usr/bin/env bash
[ "\$1" = build ] && { : >"$tmp/slow.\$SLURM_ARRAY_TASK_ID"; sleep 120 & wait \$!; exit 143; }
exec "$ORX" "\$@"
WRAP
chmod +x "$tmp/orxslow"
ids=$(cd "$tmp/cfarm" && ORX="$tmp/orxslow" bash "$FARM_HOME/submit.sh" s.scr 8) || fail "submit failed"
read -r array last <<<"$ids"
building() { ls "$tmp"/slow.* >/dev/null 2>&1; }
within 60 building || fail "no task of the farm to call off ran"
(cd "$tmp/cfarm" && bash "$FARM_HOME/cancel.sh" s.scr) >/dev/null || fail "cancel.sh failed"
within 60 ended "$array" || fail "the tasks went on after cancel.sh: $(squeue)"
within 60 ended "$last" || fail "the last job is still there after cancel.sh: $(squeue)"
! grep -q "putting it back" "$tmp/cfarm/s-logs/"task-*.log || fail "a task was put back after cancel.sh"
grep -q "the farm is cancelled" "$tmp/cfarm/s-logs/"task-*.log ||
    fail "no running task heard of the cancel: $(cat "$tmp/cfarm/s-logs/"task-*.log)"
[ -z "$(ls "$tmp/cfarm/out")" ] || fail "a cancelled farm wrote frames"
echo "ok: cancel.sh calls the farm off for good"
