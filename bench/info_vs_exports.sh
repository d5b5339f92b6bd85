#!/usr/bin/env bash
# m4a info over 300 files against the same reads through the twelve exports
# (bench/exports_reader.c), run side by side. Prints the median wall time of
# each and their ratio; the tool should take no more than twice the exports.
#
#   bash bench/info_vs_exports.sh [BUILD_DIR] [RUNS]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-15}"
files=300

cmake --build "$build" --target m4a_tool bench_exports_reader >/dev/null
tool="$build/tools/m4a/m4a"
reader="$build/bench/bench_exports_reader"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Copies of a tagged fixture, each with tags of its own.
for i in $(seq 1 "$files"); do
    file="$work/song$i.m4a"
    cp "$root/tests/fixtures/tagged.m4a" "$file"
    "$tool" set "$file" "title=Song $i" "artist=Artist $((i % 17))" "artist=Guest $((i % 5))" \
        "album=Album $((i % 23))" "tracknumber=$((i % 12 + 1))/12" "bpm=$((60 + i % 120))" \
        "----:com.apple.iTunes:MOOD=mood $((i % 7))" "----:org.example:SOURCE=source $i" >/dev/null
done
list=("$work"/song*.m4a)

# Wall time of one command line in microseconds.
elapsed_us() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

median_ms() {
    printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'
}

# The three commands take turns, so that a change in the machine's load
# falls on all of them alike. The first round warms the page cache.
exports_times=() info_times=() json_times=()
for run in $(seq 0 "$runs"); do
    e=$(elapsed_us "$reader" "${list[@]}")
    i=$(elapsed_us "$tool" info "${list[@]}")
    j=$(elapsed_us "$tool" info --json "${list[@]}")
    [ "$run" -eq 0 ] && continue
    exports_times+=("$e") info_times+=("$i") json_times+=("$j")
done
exports=$(median_ms "${exports_times[@]}")
info=$(median_ms "${info_times[@]}")
json=$(median_ms "${json_times[@]}")

echo "files: $files, runs: $runs (median wall time)"
echo "exports (ReadM4A, GetPredefinedMeta 0-49, GetCustom, CloseM4A): $exports ms"
echo "m4a info:        $info ms  ratio $(awk -v a="$info" -v b="$exports" 'BEGIN { printf "%.2f", a / b }')"
echo "m4a info --json: $json ms  ratio $(awk -v a="$json" -v b="$exports" 'BEGIN { printf "%.2f", a / b }')"
