#!/usr/bin/env bash
# Makes the small media fixtures under tests/fixtures/ and the bundled sample
# samples/demo.m4a with ffmpeg. The output is bit-exact for a given ffmpeg
# build, so running it again only changes files when ffmpeg changes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/tests/fixtures"
mkdir -p "$out" "$root/samples"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags:a +bitexact -flags:v +bitexact)

# A two-channel tone: different pitches left and right.
stereo_tone() { # sample rate, seconds
    echo "aevalsrc=0.3*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):sample_rate=$1:duration=$2"
}

# Cover pictures: one frame of the test pattern.
ff -f lavfi -i "testsrc=size=48x48:rate=1" -frames:v 1 "${exact[@]}" "$out/cover.jpg"
ff -f lavfi -i "testsrc=size=32x32:rate=1" -frames:v 1 "${exact[@]}" "$out/cover.png"

ff -f lavfi -i "$(stereo_tone 44100 2)" -c:a aac -b:a 48k "${exact[@]}" "$out/aac-44k-stereo.m4a"

ff -f lavfi -i "$(stereo_tone 44100 2)" -c:a aac -b:a 48k -movflags +faststart "${exact[@]}" \
    "$out/aac-faststart.mp4"

ff -f lavfi -i "$(stereo_tone 44100 2)" -i "$out/cover.jpg" \
    -map 0:a -map 1:v -c:a aac -b:a 48k -c:v copy -disposition:v:0 attached_pic \
    -metadata title="Fixture Title" \
    -metadata artist="Fixture Artist" \
    -metadata album_artist="Fixture Album Artist" \
    -metadata album="Fixture Album" \
    -metadata track="3/12" \
    -metadata disc="1/2" \
    -metadata genre="Ambient" \
    -metadata date="2021" \
    -metadata comment="Fixture comment" \
    -metadata compilation=1 \
    "${exact[@]}" "$out/tagged.m4a"

ff -f lavfi -i "testsrc=size=64x48:rate=10:duration=2" -f lavfi -i "$(stereo_tone 44100 2)" \
    -map 0:v -map 1:a -c:v libx264 -preset veryfast -crf 40 -pix_fmt yuv420p \
    -c:a aac -b:a 48k "${exact[@]}" "$out/video-audio.mp4"

ff -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=2" \
    -af "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0" \
    -c:a aac -b:a 96k "${exact[@]}" "$out/aac-48k-5.1.m4a"

ff -f lavfi -i "sine=frequency=550:sample_rate=22050:duration=2" \
    -c:a aac -b:a 24k "${exact[@]}" "$out/aac-22k-mono.m4a"

ff -f lavfi -i "$(stereo_tone 44100 2)" -c:a aac -b:a 48k \
    -movflags frag_keyframe+empty_moov -frag_duration 500000 "${exact[@]}" "$out/fragmented.m4a"

ff -f lavfi -i "$(stereo_tone 44100 2)" -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=2" \
    -map 0:a -map 1:a -c:a aac -b:a 48k "${exact[@]}" "$out/two-audio.m4a"

ff -f lavfi -i "$(stereo_tone 44100 4)" -i "$out/cover.jpg" \
    -map 0:a -map 1:v -c:a aac -b:a 48k -c:v copy -disposition:v:0 attached_pic \
    -metadata title="Demo Tone" -metadata artist="libm4a" \
    "${exact[@]}" "$root/samples/demo.m4a"

# A small picture for the demo to add as a second cover.
ff -f lavfi -i "color=c=red:s=64x64" -frames:v 1 "${exact[@]}" "$root/samples/cover.png"

ls -l "$out" "$root/samples"
