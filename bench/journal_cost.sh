#!/bin/bash
# The cost of the rollback journal: the median one-tag save of an album track
# (4 minutes of AAC, about 8 MB) with the journal, without it, and as another
# revision's build saves it (today's synced save; by default main's).
#   bench/journal_cost.sh [build-dir] [revision] [rounds]
# The files live in $BENCH_DIR (default: a temporary directory), which should
# be on the disk whose cost is of interest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
revision=${2:-main}
rounds=${3:-101}
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/m4a-journal-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target m4a bench_journal -j8 >/dev/null
mkdir "$work/other"
git -C "$root" archive "$revision" | tar -x -C "$work/other"
cmake -S "$work/other" -B "$work/other/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM4A_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/other/build" --target m4a -j8 >/dev/null

ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=10:a=0.3 -ac 2 -c:a aac -b:a 256k "$work/short.m4a"
ffmpeg -nostdin -v error -stream_loop 23 -i "$work/short.m4a" -c copy "$work/track.m4a"

ours="$build/libm4a.so"
theirs="$work/other/build/libm4a.so"
printf '%-8s %12s %12s %12s %14s %14s\n' state journal "no journal" "$revision" "journal/none" "journal/$revision"
for state in settled fresh; do
    read -r with without today < <("$build/bench/bench_journal" "$work/track.m4a" "$rounds" "$state" \
        "journal=$ours:journal" "none=$ours:nojournal" "$revision=$theirs:journal" | awk '{ printf "%s ", $2 } END { print "" }')
    printf '%-8s %10.3fms %10.3fms %10.3fms %14.2f %14.2f\n' "$state" "$with" "$without" "$today" \
        "$(echo "$with / $without" | bc -l)" "$(echo "$with / $today" | bc -l)"
done
