#!/usr/bin/env bash
# Makes the seed corpus of both fuzzers, fuzz/corpus/<target>/: tiny files with
# ffmpeg, one per layout and kind of content the engine meets. Bit-exact
# output, so running it again changes nothing unless ffmpeg changes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "${exact[@]}"; }
exact=(-fflags +bitexact -flags:a +bitexact -flags:v +bitexact)
tone="aevalsrc=0.3*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):sample_rate=44100:duration=0.1"
aac=(-c:a aac -b:a 32k)

ff -f lavfi -i "$tone" "${aac[@]}" "$seeds/movie-last.m4a"
ff -f lavfi -i "$tone" "${aac[@]}" -movflags +faststart "$seeds/movie-first.mp4"
ff -f lavfi -i "$tone" "${aac[@]}" -movflags frag_keyframe+empty_moov -frag_duration 50000 "$seeds/fragmented.m4a"
ff -f lavfi -i "sine=frequency=550:sample_rate=22050:duration=0.1" "${aac[@]}" "$seeds/mono-22k.m4a"
ff -f lavfi -i "$tone" -t 0.02 -c:a alac "$seeds/alac.m4a"
ff -f lavfi -i "$tone" -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=0.1" \
    -map 0:a -map 1:a "${aac[@]}" "$seeds/two-audio.m4a"
ff -f lavfi -i "$tone" -i "$root/tests/fixtures/cover.png" -map 0:a -map 1:v "${aac[@]}" -c:v copy \
    -disposition:v:0 attached_pic -metadata title=Seed -metadata artist=Seed -metadata track=3/12 \
    -metadata disc=1/2 -metadata genre=Ambient -metadata compilation=1 "$seeds/tagged.m4a"
ff -f lavfi -i "testsrc=size=16x16:rate=10:duration=0.1" -f lavfi -i "$tone" -map 0:v -map 1:a \
    -c:v libx264 -preset veryfast -crf 45 -pix_fmt yuv420p "${aac[@]}" "$seeds/video-audio.mp4"

for target in open roundtrip; do
    rm -rf "$root/fuzz/corpus/$target"
    mkdir -p "$root/fuzz/corpus/$target"
    cp "$seeds"/* "$root/fuzz/corpus/$target/"
done
ls -l "$root/fuzz/corpus/open"
