#!/usr/bin/env bash
# Hands a build to Slurm: a job array of TASKS tasks that build the frames in slices, and a
# last job that runs once every task has succeeded, checks that every frame arrived and, for
# an animation, builds it from the shards.
#   submit.sh SCRIPT.SCR TASKS [sbatch options for both jobs...]
# The script, its pictures and its output folder must be on a folder every node sees under
# the same path; orx is taken from $ORX or the PATH of the nodes. Prints the two job ids.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/farm.sh"

[ $# -ge 2 ] || {
    sed -n '2,8p' "$0" >&2
    exit 64
}
script=$1
tasks=$2
shift 2
[[ "$tasks" =~ ^[1-9][0-9]*$ ]] || farm_die "TASKS must be a number of tasks, 1 or more"

kind=$(farm_prepare "$script")
farm_names "$script"
[ "$kind" != none ] || farm_die "the output format of $script has no writer"
frames=$("$ORX" frames "$farm_script")
[ "$frames" -gt 0 ] || farm_die "$script builds no frames"
[ "$tasks" -le "$frames" ] || tasks=$frames

logs=$farm_logs
mkdir -p "$logs"
rm -f "$logs/cancel"
export ORX FARM_HOME=$here
array=$(sbatch --parsable --array="0-$((tasks - 1))" --requeue --export=ALL \
    --job-name="orx-$farm_base" --output="$logs/task-%a.log" --open-mode=append "$@" \
    "$here/shards.sbatch" "$farm_script" "$tasks")
array=${array%%;*}
last=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
    --export=ALL --job-name="orx-$farm_base-assemble" --output="$logs/assemble.log" "$@" \
    "$here/assemble.sbatch" "$farm_script")
last=${last%%;*}
echo "$array $last" | farm_write "$logs/jobs"
echo "$array $last"
