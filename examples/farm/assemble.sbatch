#!/usr/bin/env bash
# The last job: runs once every task has succeeded (submit.sh gives it
# --dependency=afterok on the array). Checks that every frame arrived, naming each one that
# did not, and for an animation builds it from the shards' PNG sequence.
#   sbatch --dependency=afterok:ARRAYJOB assemble.sbatch SCRIPT.SCR
set -euo pipefail
# sbatch runs a copy of this file: submit.sh says where the others are.
here=${FARM_HOME:-$(cd "$(dirname "$0")" && pwd)}
. "$here/farm.sh"

script=$1
farm_names "$script"
taskscript=$(farm_taskscript "$script")
farm_check "$taskscript"
if [ "$taskscript" = "$farm_shardscript" ]; then
    "$ORX" build "$farm_assemblescript"
fi
