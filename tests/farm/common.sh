# What the farm tests share: the pictures, a 200-frame script, and checks. Sourced.
#   $1 orx  $2 orx_demo_pictures  $3 the source folder
set -uo pipefail
# The tests change folders: the programs are named by absolute paths.
ORX=$(realpath "$1")
PICTURES=$(realpath "$2")
SOURCE=$(realpath "$3")
FARM_HOME=$SOURCE/examples/farm
export ORX FARM_HOME

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A 200-frame script over the demo's pictures: a fade, a ping-pong layer that moves, turns
# and grows, an additive layer and a picture merged from three channel groups.
# $1 folder, $2 output option lines
makescript() {
    local dir=$1
    mkdir -p "$dir/out"
    "$PICTURES" "$dir" >/dev/null || fail "no pictures"
    {
        printf 'pictures\\dusk.tga\n/REP 99\n/FADE 50\npictures\\dawn.tga\n/REP 49\n'
        printf '/L\npictures\\star*.tga\n/P\n/LOC -60,-30,0\n/LOC 60,20,50\n/LOC -50,30,100\n'
        printf '/ROT 0,0\n/ROT 360,100\n/SC 40,40,0\n/SC 80,80,50\n/SC 30,30,100\n'
        printf '/L\npictures\\glow.png\n/REP 23\n/CA\n/LOC 0,-35,0\n/LOC 100,-35,100\n'
        printf '/L\n/CHR\npictures\\red.tga\n/CHG\npictures\\green.tga\n/CHB\npictures\\blue.tga\n/LR\n/LB\n'
        printf '%b' "$2"
    } >"$dir/s.scr"
}

# Both folders hold the same files under out/, byte for byte.
sameoutput() { # whole farm
    local a b
    a=$(cd "$1/out" && find . -type f | sort)
    b=$(cd "$2/out" && find . -type f | sort)
    [ -n "$a" ] || fail "the whole build wrote nothing"
    [ "$a" = "$b" ] || fail "the farm wrote other files than one build: $(diff <(echo "$a") <(echo "$b") | head -5)"
    while IFS= read -r f; do
        cmp -s "$1/out/$f" "$2/out/$f" || fail "$f differs from the one build's"
    done <<<"$a"
}

SEQUENCE='/OutputFormat PNG\n/OutputColor RGB\n/Resolution Manual 160,120\n/OutputFilePath out\n'
ANIMATION='/OutputFormat FLIC\n/OutputColor CMap\n/Resolution Auto\n/OutputFilePath out\n'
AVI='/OutputFormat AVI\n/OutputColor RGB\n/Resolution Manual 160,120\n/OutputFilePath out\n'
