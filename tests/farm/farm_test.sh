#!/usr/bin/env bash
# The farm's job scripts run by hand as Slurm would run them, without a cluster: every
# slice of a sequence lands where one build puts it, an animation assembled from shards is
# the one build's file, and the last job refuses to assemble with a frame missing.
# The animations are a colour-mapped FLIC of automatic size and an RGB AVI.
#   farm_test.sh ORX ORX_DEMO_PICTURES SOURCE_DIR
. "$(dirname "$0")/common.sh"
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# The tasks of an array of K, one after the other, then the last job.
runfarm() { # folder K
    (
        cd "$1" || exit 1
        bash -c '. "$FARM_HOME/farm.sh" && farm_prepare s.scr' >/dev/null || exit 1
        for ((k = 0; k < $2; k++)); do
            SLURM_ARRAY_TASK_ID=$k SLURM_ARRAY_JOB_ID=0 bash "$FARM_HOME/shards.sbatch" s.scr "$2" \
                >/dev/null || exit 1
        done
        bash "$FARM_HOME/assemble.sbatch" s.scr >"$1/assemble.out" 2>&1
    )
}

for kind in sequence animation avi; do
    case $kind in
    sequence) options=$SEQUENCE ;;
    animation) options=$ANIMATION ;;
    avi) options=$AVI ;;
    esac
    makescript "$tmp/$kind-whole" "$options"
    makescript "$tmp/$kind-farm" "$options"
    [ "$("$ORX" frames "$tmp/$kind-whole/s.scr")" = 200 ] || fail "the script has not 200 frames"
    "$ORX" build "$tmp/$kind-whole/s.scr" >/dev/null || fail "the one build failed"
    runfarm "$tmp/$kind-farm" 7 || fail "the $kind farm failed: $(cat "$tmp/$kind-farm/assemble.out")"
    sameoutput "$tmp/$kind-whole" "$tmp/$kind-farm"
    echo "ok: $kind output built by 7 tasks is the one build's"
done

# A frame that did not arrive: the last job names it and assembles nothing.
rm -rf "$tmp/animation-farm/out"
mkdir -p "$tmp/animation-farm/out"
rm "$tmp/animation-farm/s-shards/F0000017.png"
if (cd "$tmp/animation-farm" && bash "$FARM_HOME/assemble.sbatch" s.scr) >"$tmp/out" 2>&1; then
    fail "the last job assembled with a frame missing"
fi
grep -q "frame 17 is missing: .*F0000017.png" "$tmp/out" || fail "the missing frame is not named: $(cat "$tmp/out")"
[ -z "$(ls "$tmp/animation-farm/out")" ] || fail "something was assembled"
echo "ok: the last job names the missing frame"
