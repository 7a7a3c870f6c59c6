# What the farm's job scripts share; sourced by submit.sh, shards.sbatch and assemble.sbatch.
#
# A picture sequence is built in place: task k of K builds its slice of the frames with
# `orx build --frames`, and every frame lands where one `orx build` would put it. An
# animation cannot be written in slices, so its tasks build the frames as a lossless PNG
# sequence into NAME-shards/ beside the script, from NAME.shards.scr (the script with the
# output options of a shard), and the last job builds the animation from that sequence with
# NAME.assemble.scr (the script's own output options over the PNG sequence).

ORX=${ORX:-orx}

farm_die() {
    echo "farm: $*" >&2
    exit 1
}

# Sets the names the farm uses for SCRIPT: farm_dir (its folder, absolute), farm_base (its
# name without extension), farm_shards (the shard folder, relative to farm_dir) and the two
# scripts an animation needs.
farm_names() {
    local script=$1
    [ -f "$script" ] || farm_die "no script $script"
    farm_dir=$(cd "$(dirname "$script")" && pwd) || farm_die "no folder for $script"
    farm_script="$farm_dir/$(basename "$script")"
    farm_base=$(basename "$script")
    farm_base=${farm_base%.*}
    farm_shards="$farm_base-shards"
    farm_shardscript="$farm_dir/$farm_base.shards.scr"
    farm_assemblescript="$farm_dir/$farm_base.assemble.scr"
    farm_logs="$farm_dir/$farm_base-logs"
}

# Writes a file whole or not at all: the tasks and the last job may read it at any time.
farm_write() { # file, then the text on standard input
    cat >"$1.tmp.$$" && mv -f "$1.tmp.$$" "$1"
}

# Writes the shard and assembly scripts of an animation; nothing for a picture sequence.
# Prints the kind of output.
farm_prepare() {
    farm_names "$1"
    local kind
    kind=$("$ORX" frames --kind "$farm_script") || farm_die "orx cannot read $farm_script"
    if [ "$kind" = animation ]; then
        local size width height color
        size=$("$ORX" frames --size "$farm_script") || farm_die "orx cannot size $farm_script"
        read -r width height <<<"$size"
        # A shard keeps every byte of the frame the animation would be made of: RGBA frames
        # keep their alpha, every other kind is made from RGB.
        color=RGB
        if "$ORX" frames --options "$farm_script" | grep -qix '/OutputColor RGBA'; then
            color=RGBA
        fi
        mkdir -p "$farm_dir/$farm_shards"
        {
            cat "$farm_script"
            [ -z "$(tail -c 1 "$farm_script")" ] || echo
            # Option lines read later win over earlier ones.
            printf '/OutputFormat PNG\n/OutputColor %s\n/Resolution Manual %s,%s\n' \
                "$color" "$width" "$height"
            printf '/OutputFilePath "%s"\n/OutputFileName F\n' "$farm_shards"
        } | farm_write "$farm_shardscript"
        {
            printf '%s\\F*.PNG\n' "$farm_shards"
            "$ORX" frames --options "$farm_script"
        } | farm_write "$farm_assemblescript"
    fi
    echo "$kind"
}

# The script the tasks build: the shard script for an animation, the script itself otherwise.
farm_taskscript() {
    farm_names "$1"
    if [ -f "$farm_shardscript" ]; then echo "$farm_shardscript"; else echo "$farm_script"; fi
}

# Frames first-last of task k of K over n frames (empty when the task has none): the
# frames are dealt out in K slices that differ by at most one frame.
farm_slice() { # n k K
    local n=$1 k=$2 K=$3
    local first=$((k * n / K)) last=$(((k + 1) * n / K - 1))
    [ "$first" -le "$last" ] && echo "$first-$last"
    return 0
}

# Every frame file the build (or its shards) writes must be there; names each one missing.
farm_check() { # script the tasks built
    local files missing=0 i=0 f
    files=$("$ORX" frames --files "$1") || farm_die "orx cannot list the frames of $1"
    while IFS= read -r f; do
        if [ ! -f "$f" ]; then
            echo "farm: frame $i is missing: $f" >&2
            missing=$((missing + 1))
        fi
        i=$((i + 1))
    done <<<"$files"
    [ "$missing" -eq 0 ] || farm_die "$missing of $i frames are missing; not assembling"
    echo "farm: all $i frames are there"
}
