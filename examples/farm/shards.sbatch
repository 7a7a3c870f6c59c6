#!/usr/bin/env bash
# One task of the job array: builds its slice of the frames.
#   sbatch --array=0-(TASKS-1) --requeue shards.sbatch SCRIPT.SCR TASKS   (submit.sh does it)
# A task that fails or is stopped (scancel, a preemption) puts itself back in the queue, up
# to $FARM_RETRIES times (2), unless cancel.sh called the farm off; its re-run rewrites the
# same files, each replaced whole. Two tasks never write the same file: their slices do not
# meet.
#SBATCH --requeue
#SBATCH --cpus-per-task=1
set -uo pipefail
# sbatch runs a copy of this file: submit.sh says where the others are.
here=${FARM_HOME:-$(cd "$(dirname "$0")" && pwd)}
. "$here/farm.sh"

# The TERM a stop brings must reach orx, which finishes its frame, and not end this shell
# before it can put the task back.
stopping=0
trap 'stopping=1' TERM INT

script=$1
tasks=$2
task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
farm_names "$script"

# Ends the task: a task that did not succeed goes back in the queue while it has retries
# left and the farm is not called off.
finish() { # status
    local status=$1
    [ "$status" -eq 0 ] && exit 0
    if [ -e "$farm_logs/cancel" ]; then
        echo "farm: task $task ended with status $status; the farm is cancelled" >&2
    elif [ "${SLURM_RESTART_COUNT:-0}" -lt "${FARM_RETRIES:-2}" ]; then
        echo "farm: task $task ended with status $status; putting it back in the queue" >&2
        scontrol requeue "${SLURM_ARRAY_JOB_ID}_${task}"
    fi
    exit "$status"
}

taskscript=$(farm_taskscript "$script")
frames=$("$ORX" frames "$taskscript") || finish $?
[ "$stopping" -eq 0 ] || finish 143
range=$(farm_slice "$frames" "$task" "$tasks")
[ -n "$range" ] || exit 0

echo "farm: task $task of $tasks builds frames $range (run ${SLURM_RESTART_COUNT:-0})"
# As many workers as the task was given cores (orx would take every core it may run on).
workers=()
[ -n "${SLURM_CPUS_PER_TASK:-}" ] && workers=(-j "$SLURM_CPUS_PER_TASK")
"$ORX" build "${workers[@]}" --frames "$range" "$taskscript" &
pid=$!
while :; do
    wait "$pid"
    status=$?
    kill -0 "$pid" 2>/dev/null || break
done
finish "$status"
