#!/usr/bin/env bash
# Calls off the farm of a script for good: its tasks no longer put themselves back in the
# queue when they are stopped, and its jobs are cancelled.
#   cancel.sh SCRIPT.SCR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/farm.sh"
[ $# -eq 1 ] || {
    sed -n '2,4p' "$0" >&2
    exit 64
}
farm_names "$1"
[ -f "$farm_logs/jobs" ] || farm_die "no farm was submitted for $1"
: >"$farm_logs/cancel"
read -r array last <"$farm_logs/jobs"
scancel "$last" "$array"
echo "farm: cancelled jobs $array and $last"
